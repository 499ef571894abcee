/* Resource identifiers, shared by UnloadRX.rc and the code. */
#ifndef UNLOADRX_RESOURCE_H
#define UNLOADRX_RESOURCE_H

#define IDI_UNLOADRX 1
#define IDI_UNLOADRX_DOC 2

#define UNLOADRX_VERSION_MAJOR 1
#define UNLOADRX_VERSION_MINOR 0
#define UNLOADRX_VERSION_PATCH 0
#define UNLOADRX_VERSION_TEXT "1.0.0"

#endif
