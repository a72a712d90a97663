#include "QuillObject.h"

#include <oleauto.h>
#include <olectl.h>

#include <new>
#include <utility>

#include "ArgumentChecks.h"
#include "Enumerators.h"
#include "Barrier.h"
#include "Module.h"
#include "ScriptArguments.h"

namespace quillmark::com {
namespace {

// Automation strings at the boundary: a null BSTR reads as empty.
Text ToText(BSTR s) {
  if (!s) return Text();
  return Text(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
}

// The settings members keep null apart from empty all the way down.
struct OptionalText {
  explicit OptionalText(const BSTR* s) : isNull(!*s), text(ToText(*s)) {}
  const Text* get() const noexcept { return isNull ? nullptr : &text; }
  bool isNull;
  Text text;
};

BSTR ToBstr(const Text& t) {
  BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t.data()), UINT(t.size()));
  if (!s) throw std::bad_alloc();
  return s;
}

template <class T>
HRESULT Store(T* out, T value) noexcept {
  *out = value;
  return S_OK;
}

}  // namespace

// A host may release its last reference from inside an event handler or
// from behind a box: the object stays until the member has returned.
template <class Body>
HRESULT QuillObject::Call(Body&& body) noexcept {
  const ComPtr<_Quill> alive = ComPtr<_Quill>::Share(this);
  return Barrier(std::forward<Body>(body));
}

HRESULT QuillObject::Create(REFIID iid, void** out) noexcept {
  return Barrier([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<const TypeLibrary> types;
    const HRESULT loaded = GetTypeLibrary(types);
    if (FAILED(loaded)) return loaded;
    QuillObject* object = new (std::nothrow) QuillObject(std::move(types));
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  });
}

QuillObject::QuillObject(std::shared_ptr<const TypeLibrary> types) noexcept
    : types_(std::move(types)),
      events_(*static_cast<_Quill*>(this), *this),
      core_(Host(), *this) {
  ObjectCreated();
  LoggerCreated();
}

QuillObject::~QuillObject() {
  LoggerDestroyed();
  ObjectDestroyed();
}

// --- IUnknown ---

HRESULT QuillObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID__Quill)
    *out = static_cast<_Quill*>(this);
  else if (iid == IID_IConnectionPointContainer)
    *out = static_cast<IConnectionPointContainer*>(this);
  else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2)
    *out = static_cast<IProvideClassInfo2*>(this);
  else if (iid == IID_ISupportErrorInfo)
    *out = static_cast<ISupportErrorInfo*>(this);
  else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG QuillObject::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

ULONG QuillObject::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return ULONG(left);
}

// --- IDispatch ---

HRESULT QuillObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT QuillObject::GetTypeInfo(UINT index, LCID, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  types_->dispatchInfo.CopyTo(out);
  return S_OK;
}

HRESULT QuillObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return Barrier([&] { return types_->interfaceInfo->GetIDsOfNames(names, count, ids); });
}

HRESULT QuillObject::Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  const ComPtr<_Quill> alive = ComPtr<_Quill>::Share(this);
  return InvokeBarrier(excepInfo, [&]() -> HRESULT {
    const Member* called = types_->members.Find(member, flags);
    ScriptArguments adapted;
    DISPPARAMS* args = params;
    if (called && params) {
      if (!HasItsArgumentCount(*called, *params)) return DISP_E_BADPARAMCOUNT;
      const UINT outOfRange = FirstOutOfRange(*called, flags, *params);
      if (outOfRange != kNoArgument) {
        if (argErr) *argErr = outOfRange;
        return DISP_E_OVERFLOW;
      }
      args = adapted.Adapt(*called, flags, params);
    }
    // The type library's Invoke may answer a mismatch without an index
    // (Wine's does): a sentinel in the caller's puArgErr tells whether it
    // gave one, and the caller's own value is put back when nothing is named.
    const UINT callersValue = argErr ? *argErr : 0;
    if (argErr) *argErr = kNoArgument;
    const HRESULT hr = types_->interfaceInfo->Invoke(static_cast<_Quill*>(this), member, flags, args, result,
                                                     excepInfo, argErr);
    if (argErr && *argErr == kNoArgument) {
      const UINT index = hr == DISP_E_TYPEMISMATCH && called && params
                             ? MismatchedArgument(*called, flags, *params)
                             : kNoArgument;
      *argErr = index != kNoArgument ? index : callersValue;
    }
    return hr;
  });
}

// --- _Quill ---

HRESULT QuillObject::DeleteToRecycleBin(BSTR FileName, VARIANT_BOOL* result) {
  return Call([&] {
    if (!result) return E_POINTER;
    return Store(result, VARIANT_BOOL(core_.DeleteToRecycleBin(ToText(FileName))));
  });
}

HRESULT QuillObject::get_INI_PathToINI(BSTR* result) {
  return Call([&] {
    if (!result) return E_POINTER;
    return Store(result, ToBstr(core_.get_INI_PathToINI()));
  });
}

HRESULT QuillObject::put_INI_PathToINI(BSTR PathToINI) {
  return Call([&] {
    core_.put_INI_PathToINI(ToText(PathToINI));
    return S_OK;
  });
}

HRESULT QuillObject::StripPath(BSTR* FullPath, BSTR* result) {
  return Call([&] {
    if (!FullPath || !result) return E_POINTER;
    return Store(result, ToBstr(core_.StripPath(ToText(*FullPath))));
  });
}

HRESULT QuillObject::INI_WriteString(BSTR* SectionName, BSTR* keyname, BSTR* WhatToWrite,
                                     LONG* result) {
  return Call([&] {
    if (!SectionName || !keyname || !WhatToWrite || !result) return E_POINTER;
    const OptionalText section(SectionName), key(keyname), value(WhatToWrite);
    return Store(result, LONG(core_.INI_WriteString(section.get(), key.get(), value.get())));
  });
}

HRESULT QuillObject::INI_ReadString(BSTR* SectionName, BSTR* keyname, BSTR* result) {
  return Call([&] {
    if (!SectionName || !keyname || !result) return E_POINTER;
    const OptionalText section(SectionName), key(keyname);
    return Store(result, ToBstr(core_.INI_ReadString(section.get(), key.get())));
  });
}

HRESULT QuillObject::EndLogFileEvents() {
  return Call([&] {
    core_.EndLogFileEvents();
    return S_OK;
  });
}

HRESULT QuillObject::WriteEventToLogFile(BSTR* Data) {
  return Call([&] {
    if (!Data) return E_POINTER;
    core_.WriteEventToLogFile(ToText(*Data));
    return S_OK;
  });
}

HRESULT QuillObject::get_SizeOfCurrentLogFile(LONG* result) {
  return Call([&] {
    if (!result) return E_POINTER;
    return Store(result, LONG(core_.get_SizeOfCurrentLogFile()));
  });
}

HRESULT QuillObject::get_OverwriteLogFile(VARIANT_BOOL* result) {
  return Call([&] {
    if (!result) return E_POINTER;
    return Store(result, VARIANT_BOOL(core_.get_OverwriteLogFile()));
  });
}

HRESULT QuillObject::put_OverwriteLogFile(VARIANT_BOOL TrueOrFalse) {
  return Call([&] {
    core_.put_OverwriteLogFile(int16_t(TrueOrFalse));
    return S_OK;
  });
}

HRESULT QuillObject::get_MaximumLogFileSize(LONG* result) {
  return Call([&] {
    if (!result) return E_POINTER;
    return Store(result, LONG(core_.get_MaximumLogFileSize()));
  });
}

HRESULT QuillObject::put_MaximumLogFileSize(LONG Size) {
  return Call([&] {
    core_.put_MaximumLogFileSize(int32_t(Size));
    return S_OK;
  });
}

HRESULT QuillObject::get_LogFileName(BSTR* result) {
  return Call([&] {
    if (!result) return E_POINTER;
    return Store(result, ToBstr(core_.get_LogFileName()));
  });
}

HRESULT QuillObject::put_LogFileName(BSTR NameOfLogFile) {
  return Call([&] {
    core_.put_LogFileName(ToText(NameOfLogFile));
    return S_OK;
  });
}

HRESULT QuillObject::get_DoesLogFileExist(VARIANT_BOOL* result) {
  return Call([&] {
    if (!result) return E_POINTER;
    return Store(result, VARIANT_BOOL(core_.get_DoesLogFileExist()));
  });
}

HRESULT QuillObject::DeleteLogFile() {
  return Call([&] {
    core_.DeleteLogFile();
    return S_OK;
  });
}

HRESULT QuillObject::DiskFreeSpace(LONG* result) {
  return Call([&] {
    if (!result) return E_POINTER;
    return Store(result, LONG(core_.DiskFreeSpace()));
  });
}

// --- events ---

void QuillObject::RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) {
  VARIANTARG arg;
  VariantInit(&arg);
  DISPPARAMS params{};
  if (runTimeErrorNum) {
    // By reference: a handler's store lands in the core's variable.
    V_VT(&arg) = VT_BYREF | VT_I2;
    V_I2REF(&arg) = runTimeErrorNum;
    params.rgvarg = &arg;
    params.cArgs = 1;
  }
  // Keep the object alive while handlers run, whatever they release.
  const ComPtr<_Quill> self = ComPtr<_Quill>::Share(this);
  events_.Fire(DISPID(event), params);
}

// --- IConnectionPointContainer ---

HRESULT QuillObject::EnumConnectionPoints(IEnumConnectionPoints** out) {
  return Barrier([&] {
    const std::vector<IConnectionPoint*> points{&events_};
    return Enumerator<ConnectionPointTraits>::Create(points, 0, out);
  });
}

HRESULT QuillObject::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != DIID___Quill) return CONNECT_E_NOCONNECTION;
  events_.AddRef();
  *out = &events_;
  return S_OK;
}

// --- IProvideClassInfo2 ---

HRESULT QuillObject::GetClassInfo(ITypeInfo** out) {
  if (!out) return E_POINTER;
  types_->classInfo.CopyTo(out);
  return S_OK;
}

HRESULT QuillObject::GetGUID(DWORD kind, GUID* out) {
  if (!out) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *out = GUID_NULL;
    return E_INVALIDARG;
  }
  *out = DIID___Quill;
  return S_OK;
}

// --- ISupportErrorInfo ---

HRESULT QuillObject::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == IID__Quill ? S_OK : S_FALSE;
}

}  // namespace quillmark::com
