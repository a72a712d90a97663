#include "collector/win32/NetworkCalls.h"

namespace quillmark {
namespace {

const NetworkCalls kSystem{&::getaddrinfo,
                           &::socket,
                           &::ioctlsocket,
                           &::connect,
                           &::select,
                           &::getsockopt,
                           &::send,
                           &::sendto,
                           &::recv,
                           &::closesocket,
                           &::AcquireCredentialsHandleW,
                           &::InitializeSecurityContextW,
                           &::QueryContextAttributesW,
                           &::EncryptMessage,
                           &::DecryptMessage,
                           &::ApplyControlToken};

NetworkCalls g_calls = kSystem;

}  // namespace

NetworkCalls& CurrentNetworkCalls() noexcept { return g_calls; }
const NetworkCalls& SystemNetworkCalls() noexcept { return kSystem; }

}  // namespace quillmark
