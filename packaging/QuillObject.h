// The COM object of the class Quill: the core logger object behind the dual
// interface _Quill, its connection point for __Quill, class info and error
// info support. Each method converts its arguments, calls the core inside the
// barrier and converts the result; behaviour lives in the core.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <memory>

#include "ConnectionPoint.h"
#include "Quillmark_h.h"
#include "TypeLibrary.h"
#include "logger/Quill.h"

namespace quillmark::com {

class QuillObject final : public _Quill,
                          public IConnectionPointContainer,
                          public IProvideClassInfo2,
                          public ISupportErrorInfo,
                          private EventRaiser {
 public:
  static HRESULT Create(REFIID iid, void** out) noexcept;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch, driven by the type library
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) override;

  // _Quill, in slot order
  HRESULT STDMETHODCALLTYPE DeleteToRecycleBin(BSTR FileName, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE get_INI_PathToINI(BSTR* result) override;
  HRESULT STDMETHODCALLTYPE put_INI_PathToINI(BSTR PathToINI) override;
  HRESULT STDMETHODCALLTYPE StripPath(BSTR* FullPath, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE INI_WriteString(BSTR* SectionName, BSTR* keyname, BSTR* WhatToWrite,
                                            LONG* result) override;
  HRESULT STDMETHODCALLTYPE INI_ReadString(BSTR* SectionName, BSTR* keyname, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE EndLogFileEvents() override;
  HRESULT STDMETHODCALLTYPE WriteEventToLogFile(BSTR* Data) override;
  HRESULT STDMETHODCALLTYPE get_SizeOfCurrentLogFile(LONG* result) override;
  HRESULT STDMETHODCALLTYPE get_OverwriteLogFile(VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE put_OverwriteLogFile(VARIANT_BOOL TrueOrFalse) override;
  HRESULT STDMETHODCALLTYPE get_MaximumLogFileSize(LONG* result) override;
  HRESULT STDMETHODCALLTYPE put_MaximumLogFileSize(LONG Size) override;
  HRESULT STDMETHODCALLTYPE get_LogFileName(BSTR* result) override;
  HRESULT STDMETHODCALLTYPE put_LogFileName(BSTR NameOfLogFile) override;
  HRESULT STDMETHODCALLTYPE get_DoesLogFileExist(VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE DeleteLogFile() override;
  HRESULT STDMETHODCALLTYPE DiskFreeSpace(LONG* result) override;

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  // IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* out) override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

 private:
  explicit QuillObject(std::shared_ptr<const TypeLibrary> types) noexcept;
  ~QuillObject();

  // Runs a member's body in the barrier, keeping the object alive.
  template <class Body>
  HRESULT Call(Body&& body) noexcept;

  // EventRaiser: what the core calls to raise __Quill's events.
  void RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) override;

  LONG refs_ = 1;
  std::shared_ptr<const TypeLibrary> types_;
  ConnectionPoint events_;
  Quill core_;
};

}  // namespace quillmark::com
