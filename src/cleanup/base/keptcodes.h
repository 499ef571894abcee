/* Why a directory is kept besides a Windows error: codes of the run's own,
   with bit 29 set, which Windows leaves to applications. The kept folders
   give them and the log names them. */
#ifndef UNLOADRX_KEPTCODES_H
#define UNLOADRX_KEPTCODES_H

#include "platform/platform.h"

namespace unloadrx::base {

constexpr DWORD KEPT_VOLUME_ROOT = 0x20000001U;
constexpr DWORD KEPT_KNOWN_FOLDER = 0x20000002U;
constexpr DWORD KEPT_NEW_INSTALL = 0x20000003U;
constexpr DWORD KEPT_CAME_BACK = 0x20000004U;
constexpr DWORD KEPT_UNREAD_WRITE = 0x20000005U;
}  // namespace unloadrx::base
#endif
