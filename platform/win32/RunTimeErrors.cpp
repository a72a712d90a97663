#include "platform/win32/RunTimeErrors.h"

#include <windows.h>

namespace quillmark {

int32_t RunTimeErrorFromOsError(uint32_t osError, OsFailureContext context) noexcept {
  namespace N = RunTimeErrorNumber;
  switch (osError) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return N::DiskFull;
    case ERROR_FILE_NOT_FOUND:
      return context == OsFailureContext::CreatingFile ? N::PathNotFound : N::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return N::PathNotFound;
    case ERROR_ACCESS_DENIED:
      return N::PathFileAccessError;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return N::PermissionDenied;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_HANDLE:
      return N::BadFileNameOrNumber;
    case ERROR_NOT_READY:
      return N::DiskNotReady;
    case ERROR_TOO_MANY_OPEN_FILES:
      return N::TooManyFiles;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return N::OutOfMemory;
    default:
      // Device, CRC and general failures, and whatever has no closer match.
      return N::DeviceIOError;
  }
}

void RaiseOsError(uint32_t osError, OsFailureContext context) {
  throw RunTimeError(RunTimeErrorFromOsError(osError, context));
}

}  // namespace quillmark
