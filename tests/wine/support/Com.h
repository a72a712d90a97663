// The COM side of the Windows-side tests and the benchmark: an apartment,
// the product's COM pointer, BSTRs, Quill objects created by their class
// identity or from the built DLL, an event sink that records what the
// component raises, and the registration of the built DLL.
//
// Every string and pointer here is owned by an RAII type, so a failing
// assertion in the middle of a test leaks nothing into the next one.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quillmark_h.h"
#include "packaging/ComPtr.h"

namespace quillmark::test {

using com::ComPtr;
using com::UniqueBstr;

// For QueryInterface and the other out-parameters typed void**.
template <class T>
void** PutVoid(ComPtr<T>& pointer) noexcept {
  return reinterpret_cast<void**>(pointer.put());
}

// CoInitializeEx for the lifetime of the object (apartment-threaded by
// default, as every host of the component is).
class Apartment {
 public:
  explicit Apartment(DWORD model = COINIT_APARTMENTTHREADED);
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  HRESULT Result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

// The product's UniqueBstr with what the tests need on top. A null BSTR
// (what VB calls vbNullString) is distinct from an empty one, as the
// settings members need.
class Bstr : public UniqueBstr {
 public:
  Bstr() noexcept = default;  // null
  // Holds exactly these characters, embedded NULs included.
  explicit Bstr(const std::wstring& text);
  // Takes over a string the caller owns.
  static Bstr Adopt(BSTR owned) noexcept;
  Bstr(Bstr&& other) noexcept : UniqueBstr(other.detach()) {}
  Bstr& operator=(Bstr&& other) noexcept;

  // For an [in, out] parameter: the component may free and replace the
  // string, so the address of the owned pointer itself is handed over,
  // still holding the string.
  BSTR* InOut() noexcept;
  bool IsNull() const noexcept { return get() == nullptr; }
  // The characters, by the BSTR's length (embedded NULs kept).
  std::wstring Str() const;
};

// The events of __Quill, by DISPID.
constexpr DISPID kSuccessEvent = 1;  // LogFileWriteSuccessful
constexpr DISPID kErrorEvent = 2;    // ErrorWritingToLogFile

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
  // A plain dispatch sink answers QueryInterface for IDispatch only, not
  // for the event interface: Advise must take it all the same.
  enum Kind { kEventInterface, kPlainDispatch };
  static ComPtr<EventSink> Create(Kind kind = kEventInterface);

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
  // What every handler returns to the component.
  void AnswerWith(HRESULT answer) noexcept { answer_ = answer; }
  LONG References() const noexcept { return references_; }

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
  explicit EventSink(Kind kind) : kind_(kind) {}
  ~EventSink() = default;

  Kind kind_;
  LONG references_ = 1;
  std::vector<RecordedEvent> events_;
  bool store_ = false;
  int16_t storeValue_ = 0;
  HRESULT answer_ = S_OK;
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

// --- the component -----------------------------------------------------------

// A new Quill object through CoCreateInstance(CLSID_Quill): the class must
// be registered. Null when creation fails; `result` receives the HRESULT.
ComPtr<_Quill> CreateQuill(HRESULT* result = nullptr);

// An object with a sink connected to its events. Asserts nothing itself:
// helper processes use it before GoogleTest is set up.
struct ConnectedQuill {
  ComPtr<_Quill> quill;
  ComPtr<EventSink> sink;
  std::unique_ptr<EventConnection> connection;
  HRESULT created = E_FAIL;

  bool Ok() const { return quill && connection && SUCCEEDED(connection->Result()); }
  // Why it is not Ok(), for a failure message.
  std::string Describe() const;
};
ConnectedQuill ConnectQuill();

// The DLL that the build produced, as a Windows path.
std::wstring DllPath();

// A module loaded for the lifetime of the object.
class LoadedModule {
 public:
  explicit LoadedModule(const std::wstring& path) : module_(::LoadLibraryW(path.c_str())) {}
  ~LoadedModule() {
    if (module_) ::FreeLibrary(module_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  HMODULE get() const noexcept { return module_; }
  explicit operator bool() const noexcept { return module_ != nullptr; }
  // An export as a function of type F; null when the module lacks it.
  template <class F>
  F Export(const char* name) const noexcept {
    return module_ ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module_, name)))
                   : nullptr;
  }

 private:
  HMODULE module_;
};

// The exports an installer calls: DllRegisterServer, DllUnregisterServer,
// DllCanUnloadNow.
using ServerEntry = HRESULT(STDAPICALLTYPE*)();

// "{XXXXXXXX-...}", as the registry spells a GUID.
std::wstring GuidText(REFGUID guid);

// Runs the real regsvr32 with `options` on `dll`; its exit code, or
// DWORD(-1) when it could not be started.
DWORD Regsvr32(const std::wstring& options, const std::wstring& dll = DllPath());

}  // namespace quillmark::test
