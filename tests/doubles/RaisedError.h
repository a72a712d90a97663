#pragma once
// The number of the run-time error a call raised, for the tests of the
// host's services on both sides (native against FakeHost, under Wine against
// Win32Host).
#include <cstdint>
#include <functional>

#include "host/HostServices.h"

namespace quillmark::test {

// 0 when the call raised nothing.
inline int32_t ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunTimeError& error) {
    return error.Number();
  }
  return 0;
}

}  // namespace quillmark::test
