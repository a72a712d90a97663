// A C++ host of Quillmark that binds early: it calls _Quill through its
// vtable, declared by the widl-generated header Quillmark_h.h, and receives
// both events of __Quill through a connection point.
//
//   vtable-host.exe LOGFILE INIFILE
//
// The session: name the log and its maximum, write events, provoke one
// failure (a log in a folder that does not exist: run-time error 76, reported
// by ErrorWritingToLogFile and by a message box that the user dismisses),
// recover, end the log, keep a setting, and print what it saw.
// Exit code 0 when the session went as described.
#include <initguid.h>  // makes Quillmark_h.h define its GUIDs in this file

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include <cstdio>
#include <string>

#include "Quillmark_h.h"

namespace {

// Stops the session with a message when a call fails.
bool Ok(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  std::printf("FAILED: %s: HRESULT 0x%08lX\n", what, static_cast<unsigned long>(hr));
  return false;
}

// A BSTR that frees itself.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text = L"") : p_(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  ~Bstr() { SysFreeString(p_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return p_; }
  BSTR* out() {  // for [out, retval] BSTR*: the callee allocates
    SysFreeString(p_);
    p_ = nullptr;
    return &p_;
  }
  BSTR* inout() { return &p_; }  // for [in, out] BSTR*
  std::wstring text() const { return std::wstring(p_ ? p_ : L"", SysStringLen(p_)); }

 private:
  BSTR p_;
};

// The event sink: a plain IDispatch that answers for __Quill. Quillmark
// calls Invoke with DISPID 1 (SuccessfulWriteToLogFile) or 2
// (ErrorWritingToLogFile, one VT_BYREF|VT_I2 argument).
class QuillEvents final : public IDispatch {
 public:
  int successes = 0;
  short lastError = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID___Quill) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on main's stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id == 1) {
      ++successes;
      std::printf("  event SuccessfulWriteToLogFile\n");
    } else if (id == 2 && params && params->cArgs == 1 && V_VT(&params->rgvarg[0]) == (VT_BYREF | VT_I2)) {
      lastError = *V_I2REF(&params->rgvarg[0]);
      std::printf("  event ErrorWritingToLogFile: run-time error %d\n", lastError);
    }
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
};

std::wstring Widen(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(size_t(n > 0 ? n - 1 : 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  return out;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// Prints the log as Quillmark wrote it (ANSI text, CR LF).
void PrintFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char buffer[4096];
  DWORD got = 0;
  std::string text;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.empty())
      std::printf("  |\n");
    else
      std::printf("  | %s\n", line.c_str());
    start = end + 2;
  }
}

int Session(_Quill* quill, QuillEvents& events, const std::wstring& logFile, const std::wstring& iniFile) {
  // Name the log, cap it at 64 KiB, and start it afresh.
  if (!Ok(quill->put_LogFileName(Bstr(logFile).get()), "put_LogFileName")) return 1;
  if (!Ok(quill->put_MaximumLogFileSize(65536), "put_MaximumLogFileSize")) return 1;
  if (!Ok(quill->put_OverwriteLogFile(VARIANT_TRUE), "put_OverwriteLogFile")) return 1;

  // WriteEventToLogFile takes [in, out] BSTR*; Quillmark leaves it unchanged.
  for (const wchar_t* text : {L"vtable host started", L"3 records processed"}) {
    Bstr line(text);
    std::printf("WriteEventToLogFile \"%ls\"\n", text);
    if (!Ok(quill->WriteEventToLogFile(line.inout()), "WriteEventToLogFile")) return 1;
  }

  // The failure: a log in a folder that does not exist. The call itself
  // succeeds; the outcome arrives as the event (and the user sees a box).
  const std::wstring nowhere = FolderOf(logFile) + L"\\no-such-folder\\vtable.log";
  std::printf("WriteEventToLogFile into %ls, a folder that does not exist:\n", nowhere.c_str());
  std::printf("  a message box reports the failure and waits until you click OK\n");
  std::fflush(stdout);
  if (!Ok(quill->put_LogFileName(Bstr(nowhere).get()), "put_LogFileName")) return 1;
  Bstr lost(L"this line has nowhere to go");
  if (!Ok(quill->WriteEventToLogFile(lost.inout()), "WriteEventToLogFile")) return 1;
  const short failure = events.lastError;
  if (failure == 0) {
    std::printf("FAILED: no ErrorWritingToLogFile event\n");
    return 1;
  }
  std::printf("handled: error %d, logging goes back to %ls\n", failure, logFile.c_str());
  if (!Ok(quill->put_LogFileName(Bstr(logFile).get()), "put_LogFileName")) return 1;
  Bstr note(L"recovered from run-time error " + std::to_wstring(failure));
  if (!Ok(quill->WriteEventToLogFile(note.inout()), "WriteEventToLogFile")) return 1;
  if (!Ok(quill->EndLogFileEvents(), "EndLogFileEvents")) return 1;

  // What the object reports now.
  Bstr name;
  long size = 0, free = 0, maximum = 0;
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (!Ok(quill->get_LogFileName(name.out()), "get_LogFileName")) return 1;
  if (!Ok(quill->get_MaximumLogFileSize(&maximum), "get_MaximumLogFileSize")) return 1;
  if (!Ok(quill->get_DoesLogFileExist(&exists), "get_DoesLogFileExist")) return 1;
  if (!Ok(quill->get_SizeOfCurrentLogFile(&size), "get_SizeOfCurrentLogFile")) return 1;
  if (!Ok(quill->DiskFreeSpace(&free), "DiskFreeSpace")) return 1;
  std::printf("LogFileName          = %ls\n", name.text().c_str());
  std::printf("MaximumLogFileSize   = %ld\n", maximum);
  std::printf("DoesLogFileExist     = %s\n", exists == VARIANT_TRUE ? "True" : "False");
  std::printf("SizeOfCurrentLogFile = %ld\n", size);
  std::printf("DiskFreeSpace        = %ld\n", free);
  std::printf("successful writes    = %d\n", events.successes);

  // Keep the failure's number in the settings file and read it back.
  if (!Ok(quill->put_INI_PathToINI(Bstr(iniFile).get()), "put_INI_PathToINI")) return 1;
  Bstr section(L"LastSession"), key(L"FailureNumber"), value(std::to_wstring(failure));
  long written = 0;
  if (!Ok(quill->INI_WriteString(section.inout(), key.inout(), value.inout(), &written), "INI_WriteString")) return 1;
  Bstr readBack;
  if (!Ok(quill->INI_ReadString(section.inout(), key.inout(), readBack.out()), "INI_ReadString")) return 1;
  std::printf("INI_WriteString      = %ld\n", written);
  std::printf("INI_ReadString       = %ls\n", readBack.text().c_str());

  std::printf("the log:\n");
  PrintFile(logFile);
  // Three writes succeeded, the fourth failed with 76, the setting came back.
  return events.successes == 3 && failure == 76 && readBack.text() == L"76" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: vtable-host LOGFILE INIFILE\n"
                "  LOGFILE  the log to write; its folder must exist (C:\\Logs\\vtable.log)\n"
                "  INIFILE  the settings file to write (C:\\Logs\\vtable.ini)\n"
                "One write fails on purpose: a message box reports it and waits until you click OK.\n");
    return 2;
  }
  const std::wstring logFile = Widen(argv[1]), iniFile = Widen(argv[2]);

  // Quillmark is apartment-threaded: create and call it on an STA thread.
  if (!Ok(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx")) return 1;
  int result = 1;
  _Quill* quill = nullptr;
  if (Ok(CoCreateInstance(CLSID_Quill, nullptr, CLSCTX_INPROC_SERVER, IID__Quill, reinterpret_cast<void**>(&quill)),
         "CoCreateInstance(CLSID_Quill) (is Quillmark.dll registered, and of this program's bitness?)")) {
    QuillEvents events;
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    if (Ok(quill->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
           "QueryInterface(IConnectionPointContainer)") &&
        Ok(container->FindConnectionPoint(DIID___Quill, &point), "FindConnectionPoint(__Quill)") &&
        Ok(point->Advise(&events, &cookie), "Advise")) {
      result = Session(quill, events, logFile, iniFile);
      point->Unadvise(cookie);
    }
    if (point) point->Release();
    if (container) container->Release();
    quill->Release();
  }
  CoUninitialize();
  return result;
}
