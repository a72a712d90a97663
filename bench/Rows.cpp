#include "bench/Rows.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

#include "bench/LogFiles.h"
#include "bench/Timing.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/PolicyValues.h"

namespace quillmark::bench {
namespace {

using test::Bstr;
using test::UniqueHandle;

std::wstring Wide(const std::string& ansi) {
  std::wstring wide(ansi.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                      wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(n > 0 ? n : 0));
  return wide;
}

// --- rows 1 and 2: the component ---------------------------------------------

// Calls of the component with the message by reference, on a log reset to
// `start` bytes; every call must continue the log.
template <typename Call>
double ComponentBatch(const std::string& log, int64_t start, int lines, const char* row, Call call) {
  ResetLog(log, start);
  Bstr data(Wide(kMessage));
  BSTR* text = data.InOut();
  const double us = PerLine(row, lines, [&] {
    call(text);
    return true;
  });
  CheckContinued(row, log, start, lines);
  return us;
}

// Row 1: through the vtable, as a C++ host calls it.
double VtableBatch(_Quill* quill, const std::string& log, int64_t start, int lines,
                   const char* row) {
  return ComponentBatch(log, start, lines, row, [quill](BSTR* text) {
    const HRESULT hr = quill->WriteEventToLogFile(text);
    if (FAILED(hr)) Fail("WriteEventToLogFile", hr);
  });
}

// Row 2: IDispatch::Invoke with the string by reference, with the DISPID
// looked up once (a compiled late-bound host) or before every call (a script
// engine).
double InvokeBatch(IDispatch* dispatch, const std::string& log, int lines, bool byName,
                   const char* row) {
  LPOLESTR name = const_cast<LPOLESTR>(L"WriteEventToLogFile");
  DISPID cached = 0;
  if (FAILED(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &cached))) {
    Fail("GetIDsOfNames", 0);
  }
  return ComponentBatch(log, kSmallLog, lines, row, [&](BSTR* text) {
    DISPID id = cached;
    if (byName) {
      const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
      if (FAILED(hr)) Fail("GetIDsOfNames", hr);
    }
    VARIANTARG arg;
    ::VariantInit(&arg);
    arg.vt = VT_BYREF | VT_BSTR;
    arg.pbstrVal = text;
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXCEPINFO exception;
    std::memset(&exception, 0, sizeof exception);
    UINT badArg = 0;
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                        &params, nullptr, &exception, &badArg);
    if (FAILED(hr)) Fail("IDispatch::Invoke(WriteEventToLogFile)", hr);
  });
}

// --- rows 3 and 4: a script loop -----------------------------------------------

// A cscript child runs the loop of one .vbs and prints START and STOP around
// it; the time between the two marks is the loop alone.
std::string ScriptFolder() {
  char path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) Fail("GetModuleFileNameA", ::GetLastError());
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of('\\'));
}

double ScriptBatch(const std::string& script, const std::string& log, int lines,
                   const char* row, std::vector<double>& ownTimer) {
  ResetLog(log, kSmallLog);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) Fail("CreatePipe", ::GetLastError());
  UniqueHandle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const UniqueHandle nul(::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));

  std::string command = "cscript.exe //nologo \"" + ScriptFolder() + "\\" + script + "\" \"" +
                        log + "\" " + std::to_string(lines) + " " +
                        std::to_string(kMaximumLogFileSize);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process;
  if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    Fail("CreateProcessA(cscript)", ::GetLastError());
  }
  const UniqueHandle child(process.hProcess), thread(process.hThread);
  writer.reset();  // else the pipe never reports its end

  std::string output;
  int64_t started = 0, stopped = 0;
  char buffer[512];
  DWORD got = 0;
  while (::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    output.append(buffer, got);
    if (!started && output.find("START") != std::string::npos) started = Now();
    if (!stopped && output.find("STOP") != std::string::npos) stopped = Now();
  }
  ::WaitForSingleObject(child.get(), INFINITE);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(child.get(), &exitCode);
  if (exitCode != 0 || !started || !stopped) {
    std::fprintf(stderr, "quillmark_bench: row %s: %s exited %lu, output:\n%s\n", row,
                 script.c_str(), static_cast<unsigned long>(exitCode), output.c_str());
    std::exit(1);
  }
  // cscript stays silent about a script error: the log's growth tells.
  CheckContinued(row, log, kSmallLog, lines);
  const size_t at = output.find("TIMER ");
  ownTimer.push_back(at == std::string::npos ? 0 : std::atof(output.c_str() + at + 6) / lines);
  return Microseconds(started, stopped) / lines;
}

// --- rows 5 and 6: the OS work by hand -----------------------------------------

// The operations one write needs, ANSI as the component calls them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Probe(const char* path) {
  return static_cast<bool>(UniqueHandle(::CreateFileA(path, GENERIC_READ, kShareAll, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

bool FreeSpace(const char* root) {
  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  return ::GetDiskFreeSpaceA(root, &sectors, &bytes, &freeClusters, &clusters) != FALSE;
}

bool Length(const char* path) {
  const UniqueHandle file(::CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER length;
  return file && ::GetFileSizeEx(file.get(), &length);
}

bool WriteLine(HANDLE file) {
  DWORD written = 0;
  return ::WriteFile(file, kLine.data(), static_cast<DWORD>(kLine.size()), &written, nullptr) &&
         written == kLine.size();
}

bool AppendLine(const char* path) {
  const UniqueHandle file(::CreateFileA(path, FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && WriteLine(file.get());
}

// A row of calls by hand on a log reset to `start` bytes; `grows` when each
// call adds a line, which the log must then show.
template <typename Body>
double HandBatch(const std::string& log, int64_t start, int lines, const char* row, bool grows,
                 Body body) {
  ResetLog(log, start);
  const double us = PerLine(row, lines, body);
  if (grows) CheckContinued(row, log, start, lines);
  return us;
}

// The same on a handle of the log opened for appending before the clock
// starts and closed after it stops.
template <typename Body>
double KeptOpenBatch(const std::string& log, int lines, const char* row, bool grows, Body body) {
  ResetLog(log, kSmallLog);
  UniqueHandle file(::CreateFileA(log.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Fail((std::string(row) + ": open").c_str(), ::GetLastError());
  const double us = PerLine(row, lines, [&] { return body(file.get()); });
  file.reset();
  if (grows) CheckContinued(row, log, kSmallLog, lines);
  return us;
}

// What the two costliest extras could shrink to, measured on a handle kept
// open: the free space asked of the volume the open log lives on, and the
// byte-range lock the component takes around each line.
struct VolumeFullSize {  // FILE_FS_FULL_SIZE_INFORMATION
  LARGE_INTEGER totalAllocationUnits;
  LARGE_INTEGER callerAvailableAllocationUnits;
  LARGE_INTEGER actualAvailableAllocationUnits;
  ULONG sectorsPerAllocationUnit;
  ULONG bytesPerSector;
};
struct IoStatus {  // IO_STATUS_BLOCK
  ULONG_PTR status;
  ULONG_PTR information;
};
using QueryVolumeFn = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int kFileFsFullSizeInformation = 7;

QueryVolumeFn QueryVolume() {
  const FARPROC proc =
      ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryVolumeInformationFile");
  if (!proc) Fail("NtQueryVolumeInformationFile not found", ::GetLastError());
  QueryVolumeFn fn = nullptr;
  static_assert(sizeof fn == sizeof proc, "function pointers of one size");
  std::memcpy(&fn, &proc, sizeof fn);
  return fn;
}

bool HandleFreeSpace(HANDLE file) {
  static const QueryVolumeFn query = QueryVolume();
  VolumeFullSize size;
  IoStatus io;
  const LONG status = query(file, &io, &size, sizeof size, kFileFsFullSizeInformation);
  if (status != 0) Fail("5e: NtQueryVolumeInformationFile", static_cast<unsigned long>(status));
  return true;
}

bool LockedWriteLine(HANDLE file) {
  OVERLAPPED range;
  std::memset(&range, 0, sizeof range);
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range) && WriteLine(file) &&
         ::UnlockFileEx(file, 0, 1, 0, &range);
}

// The component's own road for one continued line, by hand: the log opened
// where it is (its handle asks the free space of its volume), the turn
// around the length and the line, the close. `unlock` false: the close alone
// ends the turn (what-if 6f); `checkName`: the log keeps history and the
// name is opened again in the turn to see that it still names this file
// (6g, what KeepLogFiles adds).
struct FileInternal {  // FILE_INTERNAL_INFORMATION
  LARGE_INTEGER index;
};
using QueryFileFn = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int kFileInternalInformation = 6;

QueryFileFn QueryFile() {
  const FARPROC proc = ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile");
  if (!proc) Fail("NtQueryInformationFile not found", ::GetLastError());
  QueryFileFn fn = nullptr;
  std::memcpy(&fn, &proc, sizeof fn);
  return fn;
}

LONGLONG FileIndex(HANDLE file) {
  static const QueryFileFn query = QueryFile();
  FileInternal internal;
  IoStatus io;
  if (query(file, &io, &internal, sizeof internal, kFileInternalInformation) != 0) Fail("FileInternalInformation", 0);
  return internal.index.QuadPart;
}

bool ComponentRoad(const char* path, bool unlock, bool checkName) {
  const UniqueHandle file(::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK || !HandleFreeSpace(file.get())) return false;
  OVERLAPPED turn;
  std::memset(&turn, 0, sizeof turn);
  turn.Offset = 0xFFFFFFFE;
  turn.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn)) return false;
  UniqueHandle named;
  if (checkName) {
    named = UniqueHandle(::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!named || ::GetFileType(named.get()) != FILE_TYPE_DISK || FileIndex(named.get()) != FileIndex(file.get())) {
      return false;
    }
  }
  LARGE_INTEGER length;
  const LARGE_INTEGER none{};
  if (!::GetFileSizeEx(file.get(), &length) || !::SetFilePointerEx(file.get(), none, nullptr, FILE_END) ||
      !WriteLine(file.get())) {
    return false;
  }
  return !unlock || ::UnlockFileEx(file.get(), 0, 1, 0, &turn);
}

bool TimeText() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char text[64];
  return ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &now, nullptr, text, sizeof text) > 0;
}


// The log dated back a day, so that the next write starts a period: an open
// by name, SetFileTime and a close, which row 1pt measures alone.
bool DateBackADay(const char* path) {
  const UniqueHandle file(::CreateFileA(path, FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER moment;
  moment.LowPart = now.dwLowDateTime;
  moment.HighPart = now.dwHighDateTime;
  moment.QuadPart -= 864000000000ULL;
  const FILETIME yesterday = {moment.LowPart, moment.HighPart};
  return file && ::SetFileTime(file.get(), nullptr, nullptr, &yesterday);
}

// Every write of the batch starts a period: the old file is kept under
// yesterday's name (KeepLogFiles = 2 deletes the one before), the new one
// begun with its header.
double PeriodBatch(_Quill* quill, const std::string& log, int lines) {
  ResetLog(log, kSmallLog);
  Bstr data(Wide(kMessage));
  BSTR* text = data.InOut();
  const double us = PerLine("1p", lines, [&] {
    if (!DateBackADay(log.c_str())) return false;
    const HRESULT hr = quill->WriteEventToLogFile(text);
    if (FAILED(hr)) Fail("WriteEventToLogFile", hr);
    return true;
  });
  // A header and one line: the last write began the log anew.
  if (FileLength(log) >= 200) Fail("1p: the log was not begun anew", 0);
  return us;
}

// An object made while one policy value is set (it keeps what it read).
template <class Set>
test::ComPtr<_Quill> OpenQuillUnder(const std::string& log, Set set) {
  test::PolicyValues policy;
  set(policy);
  return OpenQuill(log);
}

// All four values set: what an object's creation reads at most.
void SetEveryValue(test::PolicyValues& policy) {
  policy.SetText(test::PolicyKey::UserPreference, L"Alerts", L"Silent");
  policy.SetNumber(test::PolicyKey::UserPreference, L"KeepLogFiles", 3);
  policy.SetText(test::PolicyKey::UserPreference, L"Encoding", L"UTF-8");
  policy.SetText(test::PolicyKey::UserPreference, L"TimeStamps", L"ISO8601");
}

double CreationBatch(const QuillFactory& factory, int lines, const char* row) {
  return PerLine(row, lines, [&] { return factory.CreateAndRelease(); });
}

}  // namespace

RowSetup::RowSetup(const std::string& logFolder, int batchLines, int scriptBatchLines, const std::wstring& beforeDll)
    : folder(logFolder),
      root(logFolder.substr(0, 3)),
      lines(batchLines),
      scriptLines(scriptBatchLines),
      quill1(OpenQuill(Log("1"))),
      quill1b(OpenQuill(Log("1b"))),
      quill2a(OpenQuill(Log("2a"))),
      quill2b(OpenQuill(Log("2b"))),
      quillSilent(OpenQuillUnder(Log("1s"), [](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"Alerts", L"Silent");
      })),
      quillKept(OpenQuillUnder(Log("1k"), [](test::PolicyValues& p) {
        p.SetNumber(test::PolicyKey::UserPreference, L"KeepLogFiles", 3);
      })),
      quillUtf8(OpenQuillUnder(Log("1u"), [](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"Encoding", L"UTF-8");
      })),
      quillIso(OpenQuillUnder(Log("1i"), [](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"TimeStamps", L"ISO8601");
      })),
      quillDaily(OpenQuillUnder(Log("1d"), [](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"StartNewLogEvery", L"Day");
      })),
      quillPeriod(OpenQuillUnder(Log("1p"), [](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"StartNewLogEvery", L"Day");
        p.SetNumber(test::PolicyKey::UserPreference, L"KeepLogFiles", 2);
      })),
      collector(L"bench"),
      quillUdp(OpenQuillUnder(Log("1fu"), [this](test::PolicyValues& p) {
        if (!certificates.Ok()) Fail("openssl made no certificates", 0);
        collector.AddTlsInput(TlsServer(certificates));
        collector.AddRelpInput(test::RelpInput{});
        if (!collector.Start()) Fail("rsyslogd did not start", 0);
        p.SetText(test::PolicyKey::UserPreference, L"Forward", collector.UdpAddress());
      })),
      quillTcp(OpenQuillUnder(Log("1ft"), [this](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"Forward", collector.TcpAddress());
      })),
      quillTls(OpenQuillUnder(Log("1fs"), [this](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"Forward", collector.TlsAddress());
        p.SetText(test::PolicyKey::UserPreference, L"ForwardCA", certificates.Dos("ca.pem"));
      })),
      quillRelp(OpenQuillUnder(Log("1fr"), [this](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"Forward", collector.RelpAddress());
      })),
      quillClosed(OpenQuillUnder(Log("1fc"), [](test::PolicyValues& p) {
        p.SetText(test::PolicyKey::UserPreference, L"Forward", L"tcp://127.0.0.1:" + std::to_wstring(test::FreePort()));
      })),
      current(test::DllPath()) {
  if (beforeDll.empty()) return;
  before = std::make_unique<QuillFactory>(beforeDll);
  const auto made = [this](const char* key, const std::function<void(test::PolicyValues&)>& set) {
    test::PolicyValues policy;
    set(policy);
    test::ComPtr<_Quill> quill = before->Create();
    const Bstr name(Wide(Log(key)));
    if (FAILED(quill->put_LogFileName(name.get()))) Fail("put_LogFileName", 0);
    if (FAILED(quill->put_MaximumLogFileSize(kMaximumLogFileSize))) Fail("put_MaximumLogFileSize", 0);
    return quill;
  };
  quillBefore = made("1o", [](test::PolicyValues&) {});
  quillKeptBefore = made("1ko", [](test::PolicyValues& p) {
    p.SetNumber(test::PolicyKey::UserPreference, L"KeepLogFiles", 3);
  });
  quillDailyBefore = made("1do", [](test::PolicyValues& p) {
    p.SetText(test::PolicyKey::UserPreference, L"StartNewLogEvery", L"Day");
  });
  quillUdpBefore = made("1fuo", [this](test::PolicyValues& p) {
    p.SetText(test::PolicyKey::UserPreference, L"Forward", collector.UdpAddress());
  });
  quillTcpBefore = made("1fto", [this](test::PolicyValues& p) {
    p.SetText(test::PolicyKey::UserPreference, L"Forward", collector.TcpAddress());
  });
}

test::TlsInput TlsServer(const test::TestCertificates& certificates) {
  return {certificates.Unix("server.pem"), certificates.Unix("server-key.pem"), certificates.Unix("ca.pem"), "anon", "",
          ""};
}

test::ComPtr<_Quill> OpenQuill(const std::string& log) {
  HRESULT hr = E_FAIL;
  test::ComPtr<_Quill> quill = test::CreateQuill(&hr);
  if (!quill) Fail("CoCreateInstance(CLSID_Quill): is Quillmark.dll registered?", hr);
  const Bstr name(Wide(log));
  if (FAILED(quill->put_LogFileName(name.get()))) Fail("put_LogFileName", 0);
  if (FAILED(quill->put_MaximumLogFileSize(kMaximumLogFileSize))) Fail("put_MaximumLogFileSize", 0);
  return quill;
}

std::vector<Row> MakeRows(RowSetup& s) {
  const int n = s.lines;
  const std::string log5 = s.Log("5"), log5a = s.Log("5a"), log5c = s.Log("5c"),
                    log6a = s.Log("6a"), log6b = s.Log("6b"), log6c = s.Log("6c"),
                    log5e = s.Log("5e"), log6d = s.Log("6d"), log6e = s.Log("6e"), log6f = s.Log("6f"),
                    log6g = s.Log("6g");
  const char* root = s.root.c_str();
  std::vector<Row> rows;
  auto add = [&rows](const char* key, const char* what, std::function<double()> batch) {
    rows.push_back({key, what, std::move(batch), {}, 0});
  };
  add("1", "WriteEventToLogFile, vtable, log at 1 KB",
      [&s, n] { return VtableBatch(s.quill1.get(), s.Log("1"), kSmallLog, n, "1"); });
  // The other build's rows follow their own: the two run seconds apart.
  if (s.before) {
    add("1o", "  row 1 by the build given with --before-dll",
        [&s, n] { return VtableBatch(s.quillBefore.get(), s.Log("1o"), kSmallLog, n, "1o"); });
  }
  add("1b", "WriteEventToLogFile, vtable, log at 1.9 MB",
      [&s, n] { return VtableBatch(s.quill1b.get(), s.Log("1b"), kLargeLog, n, "1b"); });
  add("1s", "  row 1 by an object made under Alerts = Silent",
      [&s, n] { return VtableBatch(s.quillSilent.get(), s.Log("1s"), kSmallLog, n, "1s"); });
  add("1k", "  row 1 by an object made under KeepLogFiles = 3",
      [&s, n] { return VtableBatch(s.quillKept.get(), s.Log("1k"), kSmallLog, n, "1k"); });
  if (s.before) {
    add("1ko", "  row 1k by the build given with --before-dll",
        [&s, n] { return VtableBatch(s.quillKeptBefore.get(), s.Log("1ko"), kSmallLog, n, "1ko"); });
  }
  add("1u", "  row 1 by an object made under Encoding = UTF-8",
      [&s, n] { return VtableBatch(s.quillUtf8.get(), s.Log("1u"), kSmallLog, n, "1u"); });
  add("1i", "  row 1 by an object made under TimeStamps = ISO8601",
      [&s, n] { return VtableBatch(s.quillIso.get(), s.Log("1i"), kSmallLog, n, "1i"); });
  add("1d", "  row 1 by an object made under StartNewLogEvery = Day",
      [&s, n] { return VtableBatch(s.quillDaily.get(), s.Log("1d"), kSmallLog, n, "1d"); });
  if (s.before) {
    add("1do", "  row 1d by the build given with --before-dll",
        [&s, n] { return VtableBatch(s.quillDailyBefore.get(), s.Log("1do"), kSmallLog, n, "1do"); });
  }
  add("1p", "  1d, every write starting a period (with 1pt)",
      [&s, n] { return PeriodBatch(s.quillPeriod.get(), s.Log("1p"), n); });
  add("1pt", "  (for scale) 1p's dating of the log: open, SetFileTime, close", [&s, n] {
    const std::string log = s.Log("1pt");
    ResetLog(log, kSmallLog);
    return PerLine("1pt", n, [&] { return DateBackADay(log.c_str()); });
  });
  add("1fu", "  row 1 forwarded over UDP to a local rsyslogd",
      [&s, n] { return VtableBatch(s.quillUdp.get(), s.Log("1fu"), kSmallLog, n, "1fu"); });
  if (s.before) {
    add("1fuo", "  row 1fu by the build given with --before-dll",
        [&s, n] { return VtableBatch(s.quillUdpBefore.get(), s.Log("1fuo"), kSmallLog, n, "1fuo"); });
  }
  add("1ft", "  row 1 forwarded over TCP to a local rsyslogd",
      [&s, n] { return VtableBatch(s.quillTcp.get(), s.Log("1ft"), kSmallLog, n, "1ft"); });
  if (s.before) {
    add("1fto", "  row 1ft by the build given with --before-dll",
        [&s, n] { return VtableBatch(s.quillTcpBefore.get(), s.Log("1fto"), kSmallLog, n, "1fto"); });
  }
  add("1fs", "  row 1 forwarded over TLS to a local rsyslogd",
      [&s, n] { return VtableBatch(s.quillTls.get(), s.Log("1fs"), kSmallLog, n, "1fs"); });
  add("1fr", "  row 1 forwarded over RELP to a local rsyslogd (imrelp)",
      [&s, n] { return VtableBatch(s.quillRelp.get(), s.Log("1fr"), kSmallLog, n, "1fr"); });
  add("1fc", "  row 1 forwarded over TCP to a closed port",
      [&s, n] { return VtableBatch(s.quillClosed.get(), s.Log("1fc"), kSmallLog, n, "1fc"); });
  add("c", "creation: IClassFactory::CreateInstance + Release",
      [&s, n] { return CreationBatch(s.current, n, "c"); });
  if (s.before) {
    add("co", "  creation by the build given with --before-dll",
        [&s, n] { return CreationBatch(*s.before, n, "co"); });
  }
  add("c4", "  creation with all four policy values set", [&s, n] {
    test::PolicyValues policy;
    SetEveryValue(policy);
    return CreationBatch(s.current, n, "c4");
  });
  add("cc", "  (for scale) CoCreateInstance + Release, as a host creates", [n] {
    return PerLine("cc", n, [] {
      HRESULT hr = E_FAIL;
      return static_cast<bool>(test::CreateQuill(&hr));
    });
  });
  add("cw", "  (for scale) one look at an event: WaitForSingleObject, no wait", [n] {
    const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return PerLine("cw", n, [&] { return ::WaitForSingleObject(event.get(), 0) == WAIT_TIMEOUT; });
  });
  add("2a", "IDispatch::Invoke, cached DISPID",
      [&s, n] { return InvokeBatch(s.quill2a.get(), s.Log("2a"), n, false, "2a"); });
  add("2b", "IDispatch::Invoke, GetIDsOfNames every call",
      [&s, n] { return InvokeBatch(s.quill2b.get(), s.Log("2b"), n, true, "2b"); });
  add("3", "VBScript under cscript: WriteEventToLogFile",
      [&s] { return ScriptBatch("quill_loop.vbs", s.Log("3"), s.scriptLines, "3", s.timer3); });
  add("4", "VBScript under cscript: FSO open-append, WriteLine, Close",
      [&s] { return ScriptBatch("fso_loop.vbs", s.Log("4"), s.scriptLines, "4", s.timer4); });
  add("5", "OS work by hand: 5a + 5b + 5c + 6a", [=] {
    return HandBatch(log5, kSmallLog, n, "5", true, [&] {
      return Probe(log5.c_str()) && FreeSpace(root) && Length(log5.c_str()) &&
             AppendLine(log5.c_str());
    });
  });
  add("5a", "  existence probe: open for reading + close",
      [=] { return HandBatch(log5a, kSmallLog, n, "5a", false, [&] { return Probe(log5a.c_str()); }); });
  add("5b", "  GetDiskFreeSpaceA on the drive root",
      [=] { return HandBatch(log5a, kSmallLog, n, "5b", false, [&] { return FreeSpace(root); }); });
  add("5c", "  length: open attributes + GetFileSizeEx + close",
      [=] { return HandBatch(log5c, kSmallLog, n, "5c", false, [&] { return Length(log5c.c_str()); }); });
  add("6a", "floor: open for append + WriteFile + CloseHandle",
      [=] { return HandBatch(log6a, kSmallLog, n, "6a", true, [&] { return AppendLine(log6a.c_str()); }); });
  add("6c", "  6a with the log at 1.9 MB (does the OS append grow?)",
      [=] { return HandBatch(log6c, kLargeLog, n, "6c", true, [&] { return AppendLine(log6c.c_str()); }); });
  add("6b", "floor: WriteFile on a file kept open",
      [=] { return KeptOpenBatch(log6b, n, "6b", true, WriteLine); });
  add("5e", "  (what-if) free space from the open log's handle",
      [=] { return KeptOpenBatch(log5e, n, "5e", false, HandleFreeSpace); });
  add("6d", "  (what-if) 6b inside LockFileEx + UnlockFileEx",
      [=] { return KeptOpenBatch(log6d, n, "6d", true, LockedWriteLine); });
  add("6e", "the component's road by hand: open, free space, turn, line, close", [=] {
    return HandBatch(log6e, kSmallLog, n, "6e", true, [&] { return ComponentRoad(log6e.c_str(), true, false); });
  });
  add("6f", "  (what-if) 6e with the close alone ending the turn", [=] {
    return HandBatch(log6f, kSmallLog, n, "6f", true, [&] { return ComponentRoad(log6f.c_str(), false, false); });
  });
  add("6g", "  (for scale) 6e with the name checked in the turn (KeepLogFiles)", [=] {
    return HandBatch(log6g, kSmallLog, n, "6g", true, [&] { return ComponentRoad(log6g.c_str(), true, true); });
  });
  add("t", "  (for scale) time text: GetLocalTime + GetTimeFormatA",
      [=] { return HandBatch(log6a, kSmallLog, n, "t", false, TimeText); });
  return rows;
}

}  // namespace quillmark::bench
