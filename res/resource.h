/* Resource identifiers, shared by UnloadRX.rc and the code. */
#ifndef UNLOADRX_RESOURCE_H
#define UNLOADRX_RESOURCE_H

#define IDI_UNLOADRX 1
#define IDI_UNLOADRX_DOC 2

#endif
