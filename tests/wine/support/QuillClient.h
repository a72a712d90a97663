// What the Windows-side client tests share: a COM apartment, Quill objects
// created by their class identity, BSTRs and COM pointers that release
// themselves, an event sink that records what the component raises, a
// temporary folder, and small file helpers.
//
// Every handle and string here is owned by an RAII type, so a failing
// assertion in the middle of a test leaks nothing into the next one.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Quillmark_h.h"

namespace quillmark::testing {

// --- RAII ------------------------------------------------------------------

// CoInitializeEx for the lifetime of the object (apartment-threaded by
// default, as every host of the component is).
class ComApartment {
 public:
  explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED);
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT Result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

// An owned COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes over a reference that the caller already holds.
  static ComPtr Attach(T* p) noexcept {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  void Reset() noexcept {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T** Put() noexcept {
    Reset();
    return &p_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// An owned BSTR. A null BSTR (what VB calls vbNullString) is distinct from
// an empty one, as the settings members need.
class Bstr {
 public:
  Bstr() noexcept = default;  // null
  explicit Bstr(const std::wstring& text);
  // Holds exactly these characters, embedded NULs included.
  static Bstr FromChars(const wchar_t* chars, size_t count);
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr();

  BSTR Get() const noexcept { return b_; }
  // For an [in, out] or [out] parameter: the component may free and replace
  // the string, so the pointer to the member itself is handed over.
  BSTR* InOut() noexcept { return &b_; }
  BSTR* Out() noexcept;  // frees the current string first
  bool IsNull() const noexcept { return b_ == nullptr; }
  // The characters, by the BSTR's length (embedded NULs kept).
  std::wstring Str() const;

 private:
  BSTR b_ = nullptr;
};

// A Win32 handle closed with CloseHandle; both null and INVALID_HANDLE_VALUE
// count as empty.
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE h) noexcept : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept;
  ~UniqueHandle();
  HANDLE Get() const noexcept { return h_; }
  bool Valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void Reset() noexcept;

 private:
  HANDLE h_ = nullptr;
};

// --- the component ---------------------------------------------------------

// A new Quill object through CoCreateInstance(CLSID_Quill): the class must
// be registered. Null when creation fails; `result` receives the HRESULT.
ComPtr<_Quill> CreateQuill(HRESULT* result = nullptr);

// One event as the sink received it.
struct RecordedEvent {
  DISPID id = 0;
  UINT argumentCount = 0;
  VARTYPE argumentType = VT_EMPTY;  // of the first argument, if any
  int16_t argument = 0;             // *piVal of ErrorWritingToLogFile on entry
};

// An IDispatch sink for __Quill. It records the events in order; for
// ErrorWritingToLogFile it can store a value through the by-reference
// argument, and it can run a callback inside the handler (to call the object
// again, or to look at the world at the moment of the event).
class EventSink final : public IDispatch {
 public:
  static ComPtr<EventSink> Create();

  const std::vector<RecordedEvent>& Events() const noexcept { return events_; }
  size_t Count(DISPID id) const noexcept;
  void Clear() noexcept { events_.clear(); }
  // The next ErrorWritingToLogFile handlers store this value into their
  // argument (after it was recorded).
  void StoreIntoErrorArgument(int16_t value) noexcept {
    store_ = true;
    storeValue_ = value;
  }
  // Runs inside every handler after the event was recorded.
  void OnEvent(std::function<void(const RecordedEvent&)> callback) { callback_ = std::move(callback); }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;

 private:
  EventSink() = default;
  ~EventSink() = default;

  LONG references_ = 1;
  std::vector<RecordedEvent> events_;
  bool store_ = false;
  int16_t storeValue_ = 0;
  std::function<void(const RecordedEvent&)> callback_;
};

// The sink connected to the object's __Quill connection point for the
// lifetime of this object.
class EventConnection {
 public:
  EventConnection(IUnknown* source, IDispatch* sink);
  ~EventConnection();
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;
  HRESULT Result() const noexcept { return result_; }

 private:
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  HRESULT result_ = E_FAIL;
};

// Calls `onCreate` whenever a message box window is created on this thread,
// before its dialog runs: the moment at which the component has committed to
// the box but not yet continued past it. Installed after a BoxWatcher, it
// runs before the watcher's hook.
class BoxMomentHook {
 public:
  explicit BoxMomentHook(std::function<void()> onCreate);
  ~BoxMomentHook();
  BoxMomentHook(const BoxMomentHook&) = delete;
  BoxMomentHook& operator=(const BoxMomentHook&) = delete;

 private:
  static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);
  HHOOK hook_ = nullptr;
  BoxMomentHook* outer_ = nullptr;
  std::function<void()> onCreate_;
};

// --- texts -----------------------------------------------------------------

// The caption that every alert of the component begins with (a notice text
// of the implementer's choice follows it).
inline const std::wstring kCaptionStart = L"Quillmark.dll version 1.1.1 ";
inline const std::wstring kAdviceLine =
    L"Please consult the author of the application for any assistance.";
// heading CR LF detail CR LF advice line.
std::wstring StandardAlertText(const std::wstring& heading, const std::wstring& detail);

// The ANSI-code-page bytes of a text, as the log holds it.
std::string Ansi(const std::wstring& text);

// The time text (GetTimeFormatW, user locale, default format) and the short
// date text of one moment.
std::wstring TimeText(const SYSTEMTIME& moment);
std::wstring DateText(const SYSTEMTIME& moment);
// Every distinct time text (or date text) of the whole seconds from `first`
// to `last`: the component reads the clock somewhere in between.
std::vector<std::wstring> TimeTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last);
std::vector<std::wstring> DateTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last);
SYSTEMTIME Now();

// The expected content of a file, as pieces of which some may take one of
// several forms (the clock texts). Resolve() picks, at each piece, the form
// that the actual bytes hold at that point (the first form if none does), so
// that EXPECT_EQ(expected.Resolve(actual), actual) shows a readable
// difference when something is wrong and is exact when nothing is.
class ExpectedBytes {
 public:
  ExpectedBytes& Fixed(const std::string& bytes);
  ExpectedBytes& OneOf(const std::vector<std::wstring>& texts);
  std::string Resolve(const std::string& actual) const;

 private:
  std::vector<std::vector<std::string>> pieces_;
};

// --- files -----------------------------------------------------------------

// A new, empty folder under the Windows temporary folder, removed with all
// its content (read-only files too) when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& Path() const noexcept { return path_; }  // no trailing "\"
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Removes a folder and everything in it; read-only attributes are cleared
// first. Errors are ignored: it is clean-up.
void RemoveTree(const std::wstring& path);

bool FileExists(const std::wstring& path);  // an existing file, not a folder
// The whole content; `ok` (if given) says whether the file could be read.
std::string ReadFileBytes(const std::wstring& path, bool* ok = nullptr);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Splits at CR LF; a trailing CR LF yields no empty last element.
std::vector<std::string> SplitLines(const std::string& bytes);

// --- child processes ---------------------------------------------------------

// Starts this test program again with the given arguments (after the
// program's own name). Returns the process handle, or an empty one.
UniqueHandle StartSelf(const std::wstring& arguments);
// Waits for the process to end and returns its exit code. Without a limit
// CTest's own applies; past `milliseconds` the process is ended and the
// answer is WAIT_TIMEOUT.
DWORD WaitForExit(const UniqueHandle& process, DWORD milliseconds = INFINITE);
// This process's command-line arguments after the program name.
std::vector<std::wstring> CommandLineArguments();

}  // namespace quillmark::testing
