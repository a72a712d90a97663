// The one translation from operating-system error codes to the classic
// automation run-time error numbers (the CTL_E_* values of olectl.h, number =
// low 16 bits). Nothing else in the host services invents an error number for
// an OS failure; docs/errors.md carries the same table for host authors.
#pragma once

#include <cstdint>

#include "host/HostServices.h"

namespace quillmark {

// What the failing call was doing. Only the creating opens need telling
// apart: there "file not found" can only mean that a part of the path (under
// Wine: the drive) is missing, which Windows reports as "path not found".
enum class OsFailureContext {
  General,
  CreatingFile,
};

// Maps a GetLastError() code to its run-time error number; codes without a
// closer match give 57 (device I/O error).
int32_t RunTimeErrorFromOsError(uint32_t osError,
                                OsFailureContext context = OsFailureContext::General) noexcept;

// Throws the run-time error of an OS error code (GetLastError()).
[[noreturn]] void RaiseOsError(uint32_t osError, OsFailureContext context = OsFailureContext::General);

}  // namespace quillmark
