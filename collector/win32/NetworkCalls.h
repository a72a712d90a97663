// The socket, name and Schannel calls of the collector's channels
// (CollectorChannel.cpp, TlsSession.cpp), reached through one table so that
// a test can fail any of them: a real network and Schannel under Wine fail
// seldom, and never on cue. The table is the process's: a test puts its
// calls in before the first message and the system's back after the last.
// The certificate checks and the calls that only free (FreeContextBuffer,
// DeleteSecurityContext, FreeCredentialsHandle, freeaddrinfo) stay direct.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include "platform/win32/Handles.h"

namespace quillmark {

struct NetworkCalls {
  decltype(&::getaddrinfo) resolve;
  decltype(&::socket) open;
  decltype(&::ioctlsocket) control;
  decltype(&::connect) connect;
  decltype(&::select) select;
  decltype(&::getsockopt) option;
  decltype(&::send) send;
  decltype(&::sendto) sendTo;
  decltype(&::recv) receive;
  decltype(&::closesocket) close;
  decltype(&::AcquireCredentialsHandleW) acquireCredentials;
  decltype(&::InitializeSecurityContextW) initializeContext;
  decltype(&::QueryContextAttributesW) queryContext;
  decltype(&::EncryptMessage) encrypt;
  decltype(&::DecryptMessage) decrypt;
  decltype(&::ApplyControlToken) applyControl;
};

// The table in use: the system's calls, unless a test put others in.
NetworkCalls& CurrentNetworkCalls() noexcept;
// The system's own, for a test to forward to.
const NetworkCalls& SystemNetworkCalls() noexcept;

// A channel's socket, closed through the table, so that a test sees every
// close of what it saw opened.
struct ChannelSocketKind {
  using Value = SOCKET;
  static Value None() noexcept { return INVALID_SOCKET; }
  static void Close(Value socket) noexcept { CurrentNetworkCalls().close(socket); }
};

using ChannelSocket = Unique<ChannelSocketKind>;

}  // namespace quillmark
