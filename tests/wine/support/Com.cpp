/*
 * Lets a test drive the component through COM: create it, pass it strings, record the events it
 * fires and register its DLL. ConnectQuill joins the parts: it creates the object, then a sink,
 * then advises the sink on the object's connection point, keeping the result codes for Describe.
 * From then on events arrive in EventSink::Invoke, which records each one and may answer it. COM
 * must be initialised on the thread first, which is what an Apartment does.
 */
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

// The generated header declares the GUIDs with DEFINE_GUID; this is the one
// translation unit of the test programs that defines them.
#include <initguid.h>

#include "tests/wine/support/Com.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "tests/wine/support/Files.h"
#include "tests/wine/support/Processes.h"

namespace quillmark::test {

Apartment::Apartment(DWORD model) : result_(::CoInitializeEx(nullptr, model)) {}

Apartment::~Apartment() {
  // S_FALSE, for a thread already initialised, counts as success too and needs its own
  // CoUninitialize; a failed call must not be balanced.
  if (SUCCEEDED(result_)) ::CoUninitialize();
}

// The length is passed along, so embedded nulls survive, and empty text gives an allocated string
// of length 0, not null.
Bstr::Bstr(const std::wstring& text)
    : UniqueBstr(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
  if (!get()) throw std::bad_alloc();
}

// Takes the string over without a copy; the caller must not free it afterwards.
Bstr Bstr::Adopt(BSTR owned) noexcept {
  Bstr adopted;
  *adopted.put() = owned;
  return adopted;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) *put() = other.detach();
  return *this;
}

// For an in/out argument: the callee sees the current string and may replace it, and whatever the
// slot holds afterwards belongs to this object.
BSTR* Bstr::InOut() noexcept {
  // put() frees what it holds; taken out first, the string survives it.
  const BSTR held = detach();
  BSTR* slot = put();
  *slot = held;
  return slot;
}

std::wstring Bstr::Str() const {
  if (!get()) return {};
  return std::wstring(get(), ::SysStringLen(get()));
}

// --- events ------------------------------------------------------------------

ComPtr<EventSink> EventSink::Create(Kind kind) { return ComPtr<EventSink>(new EventSink(kind)); }

size_t EventSink::Count(DISPID id) const noexcept {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                           [id](const RecordedEvent& e) { return e.id == id; }));
}

HRESULT STDMETHODCALLTYPE EventSink::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // The event interface is admitted only for kEventInterface; a sink of another kind refuses it
  // and answers as a plain IDispatch.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      (kind_ == kEventInterface && IsEqualIID(riid, DIID___Quill))) {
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
  // The count is kept in a local because references_ is gone after the delete.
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
      // Automation passes arguments in reverse, so the first declared one is last: with two
      // arguments it is rgvarg[1].
      VARIANT& first = params->rgvarg[params->cArgs - 1];
      event.argumentType = first.vt;
      if (first.vt == (VT_BYREF | VT_I2) && first.piVal) {
        // The incoming value is recorded before storeValue_ overwrites it, so the test sees what
        // the source sent and the source sees the answer.
        event.argument = *first.piVal;
        if (store_) *first.piVal = storeValue_;
      } else if (first.vt == VT_I2) {
        event.argument = first.iVal;
      }
    }
  }
  if (result) ::VariantInit(result);
  // Recorded before the callback runs, so a callback that calls Count finds this event included.
  events_.push_back(event);
  // A copy: the callback may replace itself.
  const auto callback = callback_;
  if (callback) callback(event);
  return answer_;
}

EventConnection::EventConnection(IUnknown* source, IDispatch* sink) {
  ComPtr<IConnectionPointContainer> container;
  result_ = source->QueryInterface(IID_IConnectionPointContainer, PutVoid(container));
  if (FAILED(result_)) return;
  result_ = container->FindConnectionPoint(DIID___Quill, point_.put());
  if (FAILED(result_)) return;
  result_ = point_->Advise(sink, &cookie_);
  // Dropped so that the destructor does not unadvise with a cookie that was never given out.
  if (FAILED(result_)) point_ = {};
}

EventConnection::~EventConnection() {
  if (point_) point_->Unadvise(cookie_);
}

// --- the component -----------------------------------------------------------

ComPtr<_Quill> CreateQuill(HRESULT* result) {
  ComPtr<_Quill> quill;
  const HRESULT hr =
      ::CoCreateInstance(CLSID_Quill, nullptr, CLSCTX_INPROC_SERVER, IID__Quill, PutVoid(quill));
  if (result) *result = hr;
  // Emptied on failure, so callers can test the pointer alone.
  if (FAILED(hr)) quill = {};
  return quill;
}

std::string ConnectedQuill::Describe() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "CoCreateInstance(CLSID_Quill) 0x%08lX (is the DLL registered?), Advise 0x%08lX",
                static_cast<unsigned long>(created),
                static_cast<unsigned long>(connection ? connection->Result() : E_FAIL));
  return text;
}

ConnectedQuill ConnectQuill() {
  ConnectedQuill result;
  result.quill = CreateQuill(&result.created);
  // Sink and connection stay null here. A failed Advise still returns all three parts, with its
  // code in connection->Result().
  if (!result.quill) return result;
  result.sink = EventSink::Create();
  result.connection = std::make_unique<EventConnection>(result.quill.get(), result.sink.get());
  return result;
}

std::wstring DllPath() { return DosPath(QUILLMARK_DLL_PATH); }

std::wstring GuidText(REFGUID guid) {
  // 32 digits, 4 hyphens, 2 braces and the closing null make 39.
  wchar_t text[39];
  ::StringFromGUID2(guid, text, 39);
  return text;
}

DWORD Regsvr32(const std::wstring& options, const std::wstring& dll) {
  const UniqueHandle process = StartProcess(L"regsvr32.exe " + options + L" \"" + dll + L"\"");
  // 0xFFFFFFFF says that regsvr32 did not start.
  if (!process) return static_cast<DWORD>(-1);
  return WaitForExit(process);
}

}  // namespace quillmark::test
