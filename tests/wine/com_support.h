// Shared by the COM tests: where the built DLL is, a COM apartment, a
// recording event sink and a scratch folder.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

#include "packaging/ComPtr.h"

namespace quillmark::comtest {

using com::ComPtr;
using com::UniqueBstr;

// The DLL that the build produced, as a Windows path.
std::wstring DllPath();

// "{XXXXXXXX-...}", as the registry spells a GUID.
std::wstring GuidText(REFGUID guid);

// Runs the real regsvr32 with `options` on DllPath(); its exit code, or
// DWORD(-1) when it could not be started.
DWORD RunRegsvr32(const std::wstring& options);

class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  HRESULT Result() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

struct SinkCall {
  DISPID id;
  UINT argCount;
  VARTYPE argType;        // of rgvarg[0], VT_EMPTY without arguments
  short valueOnEntry;     // *piVal for VT_BYREF|VT_I2
};

// A plain IDispatch sink for __Quill. It answers QueryInterface for the
// event interface only when told to, so both ways of Advise are reachable.
class RecordingSink final : public IDispatch {
 public:
  explicit RecordingSink(bool answersEventInterface = true) : answersEvents_(answersEventInterface) {}
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  std::vector<SinkCall> calls;
  bool storeIntoArgument = false;   // ErrorWritingToLogFile: store `storedValue`
  short storedValue = 0;
  HRESULT answer = S_OK;            // what Invoke returns
  std::function<void()> during;     // runs inside each handler
  LONG refs = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override;

 private:
  bool answersEvents_;
};

// A fresh folder under the Windows temporary folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

std::wstring ToWide(const std::string& text);

}  // namespace quillmark::comtest
