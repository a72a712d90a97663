#include "tests/wine/support/DebugOutput.h"

#include <cstring>
#include <string>

namespace quillmark::test {
namespace {

// The section's layout: the writer's process id, then its NUL-ended text.
constexpr DWORD kSectionSize = 4096;

}  // namespace

DebugOutputListener::DebugOutputListener() {
  bufferReady_ = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  const bool another = ::GetLastError() == ERROR_ALREADY_EXISTS;
  dataReady_ = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  section_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSectionSize, L"DBWIN_BUFFER");
  if (section_ != nullptr) view_ = ::MapViewOfFile(section_, FILE_MAP_READ, 0, 0, kSectionSize);
  // Another listener would take half of the messages.
  listening_ = !another && bufferReady_ != nullptr && dataReady_ != nullptr && view_ != nullptr;
  if (listening_) thread_ = std::thread([this] { Listen(); });
}

DebugOutputListener::~DebugOutputListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (view_ != nullptr) ::UnmapViewOfFile(view_);
  for (HANDLE handle : {section_, dataReady_, bufferReady_}) {
    if (handle != nullptr) ::CloseHandle(handle);
  }
}

void DebugOutputListener::Listen() {
  while (!stop_) {
    ::SetEvent(bufferReady_);
    if (::WaitForSingleObject(dataReady_, 50) != WAIT_OBJECT_0) continue;
    DebugMessage message;
    std::memcpy(&message.processId, view_, sizeof message.processId);
    const char* text = static_cast<const char*>(view_) + sizeof(DWORD);
    message.text.assign(text, ::strnlen(text, kSectionSize - sizeof(DWORD)));
    const std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
  }
}

// OutputDebugString returns before the listener has copied the text: a
// marker of our own, once it has arrived, says that all before it has.
void DebugOutputListener::Sync() const {
  if (!listening_) return;
  static std::atomic<unsigned> next{0};
  const std::string marker = "debug-output-sync " + std::to_string(++next);
  ::OutputDebugStringA(marker.c_str());
  const ULONGLONG deadline = ::GetTickCount64() + 5000;
  while (::GetTickCount64() < deadline) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (it->text == marker) {
          messages_.erase(it);
          return;
        }
      }
    }
    ::Sleep(5);
  }
}

std::vector<std::string> DebugOutputListener::OwnMessages() const {
  Sync();
  const DWORD self = ::GetCurrentProcessId();
  std::vector<std::string> own;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const DebugMessage& message : messages_) {
    if (message.processId == self) own.push_back(message.text);
  }
  return own;
}

std::vector<std::string> DebugOutputListener::AllMessages() const {
  Sync();
  std::vector<std::string> all;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const DebugMessage& message : messages_) all.push_back(message.text);
  return all;
}

void DebugOutputListener::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

}  // namespace quillmark::test
