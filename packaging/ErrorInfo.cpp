#include "ErrorInfo.h"

#include <oleauto.h>

#include "ComPtr.h"
#include "Quillmark_h.h"

namespace quillmark::com {
namespace {
constexpr wchar_t kSource[] = L"Quillmark";
}

const wchar_t* RunTimeErrorDescription(int32_t number) noexcept {
  namespace n = RunTimeErrorNumber;
  switch (number) {
    case n::Overflow: return L"Overflow";
    case n::OutOfMemory: return L"Out of memory";
    case n::BadFileNameOrNumber: return L"Bad file name or number";
    case n::FileNotFound: return L"File not found";
    case n::FileAlreadyOpen: return L"File already open";
    case n::DeviceIOError: return L"Device I/O error";
    case n::DiskFull: return L"Disk full";
    case n::TooManyFiles: return L"Too many files";
    case n::PermissionDenied: return L"Permission denied";
    case n::DiskNotReady: return L"Disk not ready";
    case n::PathFileAccessError: return L"Path/File access error";
    case n::PathNotFound: return L"Path not found";
    default: return L"Application-defined or object-defined error";
  }
}

HRESULT RunTimeErrorHresult(int32_t number) noexcept {
  return HRESULT(0x800A0000u | (uint32_t(number) & 0xFFFFu));
}

HRESULT ReportRunTimeError(int32_t number) noexcept {
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.put()))) {
    create->SetGUID(IID__Quill);
    create->SetSource(const_cast<LPOLESTR>(kSource));
    create->SetDescription(const_cast<LPOLESTR>(RunTimeErrorDescription(number)));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.put()))))
      SetErrorInfo(0, info.get());
  }
  return RunTimeErrorHresult(number);
}

HRESULT FillExcepInfo(EXCEPINFO* excepInfo, int32_t number) noexcept {
  const HRESULT hr = RunTimeErrorHresult(number);
  if (!excepInfo) return hr;
  *excepInfo = EXCEPINFO{};
  excepInfo->scode = hr;
  excepInfo->bstrSource = SysAllocString(kSource);
  excepInfo->bstrDescription = SysAllocString(RunTimeErrorDescription(number));
  return DISP_E_EXCEPTION;
}

}  // namespace quillmark::com
