// A C++ host of Quillmark that binds late, the way an office macro or a
// scripting engine does: the class by its ProgID, every member by name with
// IDispatch::GetIDsOfNames, every call with IDispatch::Invoke. It needs no
// header or type library of Quillmark at build time.
//
//   latebound-host.exe LOGFILE INIFILE
//
// The session: name the log and its maximum, write events, provoke one
// failure (a log in a folder that does not exist: the user sees a message
// box; without an event sink the host learns of it from DoesLogFileExist),
// recover, end the log, keep a setting, and print what it saw.
// Exit code 0 when the session went as described.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A VARIANT that clears itself.
struct Variant : VARIANT {
  Variant() { VariantInit(this); }
  explicit Variant(const std::wstring& text) {
    VariantInit(this);
    V_VT(this) = VT_BSTR;
    V_BSTR(this) = SysAllocStringLen(text.data(), UINT(text.size()));
  }
  explicit Variant(long number) {
    VariantInit(this);
    V_VT(this) = VT_I4;
    V_I4(this) = number;
  }
  static Variant Boolean(bool value) {
    Variant v;
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
  }
  Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
  ~Variant() { VariantClear(this); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  std::wstring Text() const {
    Variant copy;
    if (FAILED(VariantChangeType(&copy, const_cast<Variant*>(this), VARIANT_ALPHABOOL, VT_BSTR))) return L"?";
    return std::wstring(V_BSTR(&copy), SysStringLen(V_BSTR(&copy)));
  }
};

// A by-reference string argument, as VBA passes a String variable to a
// ByRef parameter: VT_BYREF|VT_BSTR pointing at the caller's BSTR.
struct StringVariable {
  BSTR value;
  explicit StringVariable(const std::wstring& text) : value(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  ~StringVariable() { SysFreeString(value); }
  StringVariable(const StringVariable&) = delete;
  StringVariable& operator=(const StringVariable&) = delete;
  VARIANT Ref() {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&v) = &value;
    return v;
  }
};

// The object, reached by names only.
class LateBound {
 public:
  explicit LateBound(IDispatch* object) : object_(object) {}

  // Property get or method call; the arguments in their natural order.
  bool Call(const wchar_t* name, WORD kind, std::vector<VARIANT> args, Variant* result) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return Report(name, "GetIDsOfNames", hr, nullptr);
    // Invoke wants the arguments last to first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.data(), nullptr, UINT(reversed.size()), 0};
    DISPID put = DISPID_PROPERTYPUT;
    if (kind == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put;  // a property put names its value
      params.cNamedArgs = 1;
    }
    EXCEPINFO error = {};
    UINT badArgument = 0;
    hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, &error, &badArgument);
    return SUCCEEDED(hr) || Report(name, "Invoke", hr, &error);
  }
  bool Get(const wchar_t* name, Variant& result) { return Call(name, DISPATCH_PROPERTYGET, {}, &result); }
  bool Put(const wchar_t* name, const VARIANT& value) { return Call(name, DISPATCH_PROPERTYPUT, {value}, nullptr); }

 private:
  // A run-time error of the component arrives as DISP_E_EXCEPTION with its
  // number (scode 0x800A0000 + number) and description.
  static bool Report(const wchar_t* name, const char* step, HRESULT hr, EXCEPINFO* error) {
    std::printf("FAILED: %s %ls: HRESULT 0x%08lX", step, name, static_cast<unsigned long>(hr));
    if (hr == DISP_E_EXCEPTION && error) {
      if (error->pfnDeferredFillIn) error->pfnDeferredFillIn(error);
      std::printf(" (run-time error %ld: %ls)", long(error->scode & 0xFFFF),
                  error->bstrDescription ? error->bstrDescription : L"");
      SysFreeString(error->bstrSource);
      SysFreeString(error->bstrDescription);
      SysFreeString(error->bstrHelpFile);
    }
    std::printf("\n");
    return false;
  }
  IDispatch* object_;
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

bool Write(LateBound& quill, const std::wstring& text) {
  StringVariable line(text);
  std::printf("WriteEventToLogFile \"%ls\"\n", text.c_str());
  return quill.Call(L"WriteEventToLogFile", DISPATCH_METHOD, {line.Ref()}, nullptr);
}

int Session(LateBound& quill, const std::wstring& logFile, const std::wstring& iniFile) {
  if (!quill.Put(L"LogFileName", Variant(logFile))) return 1;
  if (!quill.Put(L"MaximumLogFileSize", Variant(65536L))) return 1;
  if (!quill.Put(L"OverwriteLogFile", Variant::Boolean(true))) return 1;
  if (!Write(quill, L"late-bound host started") || !Write(quill, L"3 records processed")) return 1;

  // The failure: the write returns normally, the user sees the box, and the
  // log is not there afterwards.
  const std::wstring nowhere = FolderOf(logFile) + L"\\no-such-folder\\latebound.log";
  if (!quill.Put(L"LogFileName", Variant(nowhere))) return 1;
  std::printf("writing into %ls, a folder that does not exist:\n", nowhere.c_str());
  std::printf("  a message box reports the failure and waits until you click OK\n");
  std::fflush(stdout);
  if (!Write(quill, L"this line has nowhere to go")) return 1;
  Variant exists;
  if (!quill.Get(L"DoesLogFileExist", exists)) return 1;
  if (V_VT(&exists) != VT_BOOL || V_BOOL(&exists) != VARIANT_FALSE) {
    std::printf("FAILED: a log appeared in %ls\n", nowhere.c_str());
    return 1;
  }
  std::printf("handled: %ls could not be written, logging goes back to %ls\n", nowhere.c_str(), logFile.c_str());
  if (!quill.Put(L"LogFileName", Variant(logFile))) return 1;
  if (!Write(quill, L"recovered: one line was lost")) return 1;
  if (!quill.Call(L"EndLogFileEvents", DISPATCH_METHOD, {}, nullptr)) return 1;

  const wchar_t* properties[] = {L"LogFileName", L"MaximumLogFileSize", L"OverwriteLogFile", L"DoesLogFileExist",
                                 L"SizeOfCurrentLogFile"};
  for (const wchar_t* name : properties) {
    Variant value;
    if (!quill.Get(name, value)) return 1;
    std::printf("%-20ls = %ls\n", name, value.Text().c_str());
  }
  Variant free;
  if (!quill.Call(L"DiskFreeSpace", DISPATCH_METHOD, {}, &free)) return 1;
  std::printf("%-20ls = %ls\n", L"DiskFreeSpace", free.Text().c_str());

  if (!quill.Put(L"INI_PathToINI", Variant(iniFile))) return 1;
  StringVariable section(L"LastSession"), key(L"LinesLost"), value(L"1");
  Variant written, readBack;
  if (!quill.Call(L"INI_WriteString", DISPATCH_METHOD, {section.Ref(), key.Ref(), value.Ref()}, &written)) return 1;
  if (!quill.Call(L"INI_ReadString", DISPATCH_METHOD, {section.Ref(), key.Ref()}, &readBack)) return 1;
  std::printf("%-20ls = %ls\n", L"INI_WriteString", written.Text().c_str());
  std::printf("%-20ls = %ls\n", L"INI_ReadString", readBack.Text().c_str());

  StringVariable full(logFile);
  Variant fileName;
  if (!quill.Call(L"StripPath", DISPATCH_METHOD, {full.Ref()}, &fileName)) return 1;
  std::printf("%-20ls = %ls\n", L"StripPath", fileName.Text().c_str());
  return readBack.Text() == L"1" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: latebound-host LOGFILE INIFILE\n"
                "  LOGFILE  the log to write; its folder must exist (C:\\Logs\\latebound.log)\n"
                "  INIFILE  the settings file to write (C:\\Logs\\latebound.ini)\n"
                "One write fails on purpose: a message box reports it and waits until you click OK.\n");
    return 2;
  }
  const std::wstring logFile = Widen(argv[1]), iniFile = Widen(argv[2]);

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int result = 1;
  CLSID clsid;
  IDispatch* object = nullptr;
  HRESULT hr = CLSIDFromProgID(L"Quillmark.Quill", &clsid);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  }
  if (SUCCEEDED(hr)) {
    LateBound quill(object);
    result = Session(quill, logFile, iniFile);
    object->Release();
  } else {
    std::printf("FAILED: creating Quillmark.Quill: HRESULT 0x%08lX (is Quillmark.dll registered, and of this program's bitness?)\n",
                static_cast<unsigned long>(hr));
  }
  CoUninitialize();
  return result;
}
