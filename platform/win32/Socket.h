// The owned socket: closed with closesocket; INVALID_SOCKET is "none".
#pragma once

#include <winsock2.h>

#include "platform/win32/Handles.h"

namespace quillmark {

struct SocketKind {
  using Value = SOCKET;
  static Value None() noexcept { return INVALID_SOCKET; }
  static void Close(Value socket) noexcept { ::closesocket(socket); }
};

using UniqueSocket = Unique<SocketKind>;

}  // namespace quillmark
