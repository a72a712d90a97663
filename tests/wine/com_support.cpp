#include "com_support.h"

// The GUIDs of the widl header are defined here, once for every test program.
#include <initguid.h>


#include "Quillmark_h.h"

namespace quillmark::comtest {

std::wstring ToWide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()));
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

std::wstring DllPath() {
  // The build gives the Unix path; Wine maps the root to drive Z:.
  std::wstring path = L"Z:" + ToWide(QUILLMARK_DLL_PATH);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

DWORD RunRegsvr32(const std::wstring& options) {
  std::wstring command = L"regsvr32.exe " + options + L" \"" + DllPath() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return DWORD(-1);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = DWORD(-1);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

HRESULT RecordingSink::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || (answersEvents_ && iid == DIID___Quill)) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT RecordingSink::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}
HRESULT RecordingSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT RecordingSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT RecordingSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                              EXCEPINFO*, UINT*) {
  SinkCall call{id, params ? params->cArgs : 0u, VT_EMPTY, 0};
  if (params && params->cArgs > 0) {
    VARIANTARG& arg = params->rgvarg[0];
    call.argType = V_VT(&arg);
    if (V_VT(&arg) == (VT_BYREF | VT_I2)) {
      call.valueOnEntry = *V_I2REF(&arg);
      if (storeIntoArgument) *V_I2REF(&arg) = storedValue;
    }
  }
  calls.push_back(call);
  if (during) during();
  return answer;
}

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Process id and a counter: test programs may run side by side.
  static LONG counter = 0;
  do {
    path_ = std::wstring(temp) + L"quillmark-com-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(InterlockedIncrement(&counter));
  } while (!CreateDirectoryW(path_.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
}

ScratchFolder::~ScratchFolder() {
  // Clean-up only: a leftover file is no test failure.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(path_.c_str());
}

}  // namespace quillmark::comtest
