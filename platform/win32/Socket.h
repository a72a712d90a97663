// The owned socket: closed with closesocket; INVALID_SOCKET is "none".
#pragma once

#include <winsock2.h>

#include "platform/win32/Handles.h"

namespace quillmark {

struct SocketKind {
  using Value = SOCKET;
  static Value None() noexcept { return INVALID_SOCKET; }
  static bool Close(Value socket) noexcept {
    if (::closesocket(socket) == 0) return true;
    ::SetLastError(static_cast<DWORD>(::WSAGetLastError()));
    return false;
  }
};

using UniqueSocket = Unique<SocketKind>;

}  // namespace quillmark
