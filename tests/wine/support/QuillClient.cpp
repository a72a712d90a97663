#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <shellapi.h>

// The generated header declares the GUIDs with DEFINE_GUID; this is the one
// translation unit of the test programs that defines them.
#include <initguid.h>

#include "QuillClient.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace quillmark::testing {

// --- RAII ------------------------------------------------------------------

ComApartment::ComApartment(DWORD model) : result_(::CoInitializeEx(nullptr, model)) {}

ComApartment::~ComApartment() {
  if (SUCCEEDED(result_)) ::CoUninitialize();
}

Bstr::Bstr(const std::wstring& text)
    : b_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
  if (!b_) throw std::bad_alloc();
}

Bstr Bstr::FromChars(const wchar_t* chars, size_t count) {
  return Bstr(std::wstring(chars, count));
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    ::SysFreeString(b_);
    b_ = std::exchange(other.b_, nullptr);
  }
  return *this;
}

Bstr::~Bstr() { ::SysFreeString(b_); }

BSTR* Bstr::Out() noexcept {
  ::SysFreeString(std::exchange(b_, nullptr));
  return &b_;
}

std::wstring Bstr::Str() const {
  if (!b_) return {};
  return std::wstring(b_, ::SysStringLen(b_));
}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    h_ = std::exchange(other.h_, nullptr);
  }
  return *this;
}

UniqueHandle::~UniqueHandle() { Reset(); }

void UniqueHandle::Reset() noexcept {
  if (Valid()) ::CloseHandle(h_);
  h_ = nullptr;
}

// --- the component ---------------------------------------------------------

ComPtr<_Quill> CreateQuill(HRESULT* result) {
  ComPtr<_Quill> quill;
  const HRESULT hr = ::CoCreateInstance(CLSID_Quill, nullptr, CLSCTX_INPROC_SERVER, IID__Quill,
                                        quill.PutVoid());
  if (result) *result = hr;
  if (FAILED(hr)) quill.Reset();
  return quill;
}

ComPtr<EventSink> EventSink::Create() { return ComPtr<EventSink>::Attach(new EventSink()); }

size_t EventSink::Count(DISPID id) const noexcept {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                           [id](const RecordedEvent& e) { return e.id == id; }));
}

HRESULT STDMETHODCALLTYPE EventSink::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, DIID___Quill)) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE EventSink::AddRef() {
  return static_cast<ULONG>(::InterlockedIncrement(&references_));
}

ULONG STDMETHODCALLTYPE EventSink::Release() {
  const LONG left = ::InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE EventSink::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                            VARIANT* result, EXCEPINFO*, UINT*) {
  RecordedEvent event;
  event.id = id;
  if (params) {
    event.argumentCount = params->cArgs;
    if (params->cArgs >= 1 && params->rgvarg) {
      VARIANT& first = params->rgvarg[params->cArgs - 1];
      event.argumentType = first.vt;
      if (first.vt == (VT_BYREF | VT_I2) && first.piVal) {
        event.argument = *first.piVal;
        if (store_) *first.piVal = storeValue_;
      } else if (first.vt == VT_I2) {
        event.argument = first.iVal;
      }
    }
  }
  if (result) ::VariantInit(result);
  events_.push_back(event);
  // A copy: the callback may replace itself.
  const auto callback = callback_;
  if (callback) callback(event);
  return S_OK;
}

EventConnection::EventConnection(IUnknown* source, IDispatch* sink) {
  ComPtr<IConnectionPointContainer> container;
  result_ = source->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
  if (FAILED(result_)) return;
  result_ = container->FindConnectionPoint(DIID___Quill, point_.Put());
  if (FAILED(result_)) return;
  result_ = point_->Advise(sink, &cookie_);
  if (FAILED(result_)) point_.Reset();
}

EventConnection::~EventConnection() {
  if (point_) point_->Unadvise(cookie_);
}

namespace {
thread_local BoxMomentHook* t_boxMomentHook = nullptr;

bool IsMessageBoxWindow(HWND window) {
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return std::wstring(name) == L"#32770";
}
}  // namespace

BoxMomentHook::BoxMomentHook(std::function<void()> onCreate)
    : outer_(t_boxMomentHook), onCreate_(std::move(onCreate)) {
  hook_ = ::SetWindowsHookExW(WH_CBT, HookProc, nullptr, ::GetCurrentThreadId());
  if (!hook_) throw std::runtime_error("BoxMomentHook: SetWindowsHookExW failed");
  t_boxMomentHook = this;
}

BoxMomentHook::~BoxMomentHook() {
  ::UnhookWindowsHookEx(hook_);
  t_boxMomentHook = outer_;
}

LRESULT CALLBACK BoxMomentHook::HookProc(int code, WPARAM wParam, LPARAM lParam) {
  BoxMomentHook* self = t_boxMomentHook;
  if (self && code == HCBT_CREATEWND && IsMessageBoxWindow(reinterpret_cast<HWND>(wParam))) {
    self->onCreate_();
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// --- texts -----------------------------------------------------------------

std::wstring StandardAlertText(const std::wstring& heading, const std::wstring& detail) {
  return heading + L"\r\n" + detail + L"\r\n" + kAdviceLine;
}

std::string Ansi(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

std::wstring TimeText(const SYSTEMTIME& moment) {
  wchar_t text[128] = {};
  const int length = ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &moment, nullptr, text,
                                      static_cast<int>(std::size(text)));
  return length > 0 ? std::wstring(text) : std::wstring();
}

std::wstring DateText(const SYSTEMTIME& moment) {
  wchar_t text[128] = {};
  const int length = ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &moment, nullptr, text,
                                      static_cast<int>(std::size(text)));
  return length > 0 ? std::wstring(text) : std::wstring();
}

SYSTEMTIME Now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return now;
}

namespace {

uint64_t WholeSeconds(const SYSTEMTIME& moment) {
  FILETIME file{};
  ::SystemTimeToFileTime(&moment, &file);
  const uint64_t ticks = (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return ticks / 10000000u;
}

SYSTEMTIME FromWholeSeconds(uint64_t seconds) {
  const uint64_t ticks = seconds * 10000000u;
  FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME moment{};
  ::FileTimeToSystemTime(&file, &moment);
  return moment;
}

std::vector<std::wstring> TextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last,
                                       std::wstring (*format)(const SYSTEMTIME&)) {
  std::vector<std::wstring> texts;
  const uint64_t from = WholeSeconds(first);
  const uint64_t to = std::max(from, WholeSeconds(last));
  for (uint64_t s = from; s <= to; ++s) {
    std::wstring text = format(FromWholeSeconds(s));
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

std::vector<std::wstring> TimeTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last) {
  return TextsBetween(first, last, TimeText);
}

std::vector<std::wstring> DateTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last) {
  return TextsBetween(first, last, DateText);
}

ExpectedBytes& ExpectedBytes::Fixed(const std::string& bytes) {
  pieces_.push_back({bytes});
  return *this;
}

ExpectedBytes& ExpectedBytes::OneOf(const std::vector<std::wstring>& texts) {
  std::vector<std::string> forms;
  for (const auto& text : texts) forms.push_back(Ansi(text));
  if (forms.empty()) forms.push_back({});
  pieces_.push_back(std::move(forms));
  return *this;
}

std::string ExpectedBytes::Resolve(const std::string& actual) const {
  std::string expected;
  for (const auto& forms : pieces_) {
    // The longest form that fits: "10:00:00 AM" must win over "1".
    const std::string* chosen = &forms.front();
    size_t best = 0;
    bool found = false;
    for (const auto& form : forms) {
      if (actual.compare(std::min(expected.size(), actual.size()), form.size(), form) == 0 &&
          (!found || form.size() > best)) {
        chosen = &form;
        best = form.size();
        found = true;
      }
    }
    expected += *chosen;
  }
  return expected;
}

// --- files -----------------------------------------------------------------

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(std::size(base)), base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::wstring root(base, length);
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  // Process id and a counter: parallel test programs share the temp folder.
  static LONG counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::wstring candidate = root + L"\\quillmark-" + std::to_wstring(::GetCurrentProcessId()) +
                             L"-" + std::to_wstring(::InterlockedIncrement(&counter));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("TempFolder: no folder could be made");
}

TempFolder::~TempFolder() { RemoveTree(path_); }

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = path + L"\\*";
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(path.c_str());
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFileBytes(const std::wstring& path, bool* ok) {
  if (ok) *ok = false;
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return {};
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (::ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  if (ok) *ok = true;
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  DWORD written = 0;
  return bytes.empty() || (::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                       &written, nullptr) &&
                           written == bytes.size());
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// --- child processes ---------------------------------------------------------

UniqueHandle StartSelf(const std::wstring& arguments) {
  wchar_t self[MAX_PATH + 1] = {};
  ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return UniqueHandle();
  }
  ::CloseHandle(process.hThread);
  return UniqueHandle(process.hProcess);
}

DWORD WaitForExit(const UniqueHandle& process, DWORD milliseconds) {
  if (::WaitForSingleObject(process.Get(), milliseconds) == WAIT_TIMEOUT) {
    ::TerminateProcess(process.Get(), WAIT_TIMEOUT);
    ::WaitForSingleObject(process.Get(), INFINITE);
    return WAIT_TIMEOUT;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.Get(), &code)) return static_cast<DWORD>(-1);
  return code;
}

std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> result;
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!arguments) return result;
  for (int i = 1; i < count; ++i) result.emplace_back(arguments[i]);
  ::LocalFree(arguments);
  return result;
}

}  // namespace quillmark::testing
