// quillmark_bench: what one logged line costs through Quillmark, against the
// OS work the behaviour needs, against the floors, and against what a script
// writer would write instead. Run under Wine by scripts/bench.sh.
//
// Every row runs one batch per round and the rounds interleave the rows (in
// an order that rotates from round to round), so drift of a shared, noisy
// machine falls on all rows alike; the figure of a row is the median of its
// per-line costs over the rounds.
#include <windows.h>
#include <oleauto.h>
#include <psapi.h>
#include <initguid.h>

#include "Quillmark_h.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// --- options -----------------------------------------------------------------

struct Options {
  int rounds = 15;          // odd: the median is one measured batch
  int lines = 1000;         // lines per batch of the C++ rows
  int scriptLines = 2000;   // lines per batch of the script rows
  int leakWrites = 100000;  // writes between the two resource readings
};

void Usage() {
  std::fprintf(stderr,
               "usage: quillmark_bench [--rounds N] [--lines N] [--script-lines N]"
               " [--leak-writes N]\n"
               "  --rounds N        rounds; each runs one batch of every row (15)\n"
               "  --lines N         lines per batch of the C++ rows (1000)\n"
               "  --script-lines N  lines per batch of the cscript rows (2000)\n"
               "  --leak-writes N   writes between the handle and memory readings (100000)\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    int* target = nullptr;
    if (name == "--rounds") target = &options.rounds;
    else if (name == "--lines") target = &options.lines;
    else if (name == "--script-lines") target = &options.scriptLines;
    else if (name == "--leak-writes") target = &options.leakWrites;
    if (!target || i + 1 >= argc) return false;
    char* end = nullptr;
    const long value = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || value < 1 || value > 10000000) return false;
    *target = static_cast<int>(value);
  }
  return true;
}

// --- small helpers -------------------------------------------------------------

[[noreturn]] void Fail(const char* what, unsigned long code) {
  std::fprintf(stderr, "quillmark_bench: %s (0x%08lX)\n", what, code);
  std::exit(1);
}

double TicksPerMicrosecond() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(frequency.QuadPart) / 1e6;
}
const double kTicksPerMicrosecond = TicksPerMicrosecond();

int64_t Now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Microseconds(int64_t from, int64_t to) {
  return static_cast<double>(to - from) / kTicksPerMicrosecond;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) noexcept : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() noexcept {
    if (Valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  bool Valid() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE Get() const noexcept { return h_; }

 private:
  HANDLE h_;
};

class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : b_(::SysAllocString(text)) {
    if (!b_) Fail("SysAllocString", 0);
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(b_); }
  BSTR Get() const noexcept { return b_; }
  BSTR* Address() noexcept { return &b_; }

 private:
  BSTR b_;
};

// --- log files -----------------------------------------------------------------

// The message of every row, and the line rows 5 and 6 write by hand: a time
// text of the longest usual form, " - ", the message, CR LF.
const char kMessage[] = "bench line: the quick brown fox jumps";
const std::string kLine = std::string("12:34:56 PM - ") + kMessage + "\r\n";
constexpr LONG kMaximumLogFileSize = 2000000;
constexpr int64_t kSmallLog = 1024;
constexpr int64_t kLargeLog = 1900000;

int64_t FileLength(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Brings a log to `length` bytes of plain lines before a batch (outside the
// timing): cut back when it grew, written afresh otherwise.
void ResetLog(const std::string& path, int64_t length) {
  const int64_t now = FileLength(path);
  Handle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) Fail("cannot open a log to reset it", ::GetLastError());
  if (now < length) {
    std::string content;
    content.reserve(static_cast<size_t>(length));
    const std::string filler = "12:00:00 PM - an earlier line of the log, written before the batch\r\n";
    while (static_cast<int64_t>(content.size() + filler.size()) <= length) content += filler;
    content.append(static_cast<size_t>(length) - content.size(), 'x');
    DWORD written = 0;
    if (!::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written,
                     nullptr) ||
        written != content.size()) {
      Fail("cannot write a log to reset it", ::GetLastError());
    }
  }
  LARGE_INTEGER at;
  at.QuadPart = length;
  if (!::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.Get())) {
    Fail("cannot cut a log back", ::GetLastError());
  }
}

// A batch measures the continued case only if the log grew by every line and
// was never started afresh (which would leave it shorter than before).
void CheckContinued(const char* row, const std::string& path, int64_t before, int lines) {
  const int64_t after = FileLength(path);
  const int64_t shortest = static_cast<int64_t>(std::strlen(kMessage) + 3 + 7 + 2);
  if (after < before + lines * shortest) {
    std::fprintf(stderr,
                 "quillmark_bench: row %s: the log went from %lld to %lld bytes after %d lines:"
                 " not continued (restarted or not written)\n",
                 row, static_cast<long long>(before), static_cast<long long>(after), lines);
    std::exit(1);
  }
}

// --- the rows ------------------------------------------------------------------

struct Row {
  std::string key;
  std::string what;
  std::function<double()> batch;  // one batch; returns µs per line
  std::vector<double> samples;
  double median = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

_Quill* CreateQuill(const std::string& log) {
  _Quill* quill = nullptr;
  const HRESULT hr = ::CoCreateInstance(CLSID_Quill, nullptr, CLSCTX_INPROC_SERVER, IID__Quill,
                                        reinterpret_cast<void**>(&quill));
  if (FAILED(hr)) Fail("CoCreateInstance(CLSID_Quill): is Quillmark.dll registered?", hr);
  Bstr name(Wide(log).c_str());
  if (FAILED(quill->put_LogFileName(name.Get()))) Fail("put_LogFileName", 0);
  if (FAILED(quill->put_MaximumLogFileSize(kMaximumLogFileSize))) Fail("put_MaximumLogFileSize", 0);
  return quill;
}

// Row 1: through the vtable, as a C++ host calls it.
double VtableBatch(_Quill* quill, const std::string& log, int64_t start, int lines,
                   const char* row) {
  ResetLog(log, start);
  Bstr data(Wide(kMessage).c_str());
  const int64_t t0 = Now();
  for (int i = 0; i < lines; ++i) {
    const HRESULT hr = quill->WriteEventToLogFile(data.Address());
    if (FAILED(hr)) Fail("WriteEventToLogFile", hr);
  }
  const int64_t t1 = Now();
  CheckContinued(row, log, start, lines);
  return Microseconds(t0, t1) / lines;
}

// Row 2: IDispatch::Invoke with the string by reference, with the DISPID
// looked up once (a compiled late-bound host) or before every call (a script
// engine).
double InvokeBatch(IDispatch* dispatch, const std::string& log, int lines, bool byName,
                   const char* row) {
  ResetLog(log, kSmallLog);
  Bstr data(Wide(kMessage).c_str());
  LPOLESTR name = const_cast<LPOLESTR>(L"WriteEventToLogFile");
  DISPID cached = 0;
  if (FAILED(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &cached))) {
    Fail("GetIDsOfNames", 0);
  }
  const int64_t t0 = Now();
  for (int i = 0; i < lines; ++i) {
    DISPID id = cached;
    if (byName) {
      const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
      if (FAILED(hr)) Fail("GetIDsOfNames", hr);
    }
    VARIANTARG arg;
    ::VariantInit(&arg);
    arg.vt = VT_BYREF | VT_BSTR;
    arg.pbstrVal = data.Address();
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXCEPINFO exception;
    std::memset(&exception, 0, sizeof exception);
    UINT badArg = 0;
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                        &params, nullptr, &exception, &badArg);
    if (FAILED(hr)) Fail("IDispatch::Invoke(WriteEventToLogFile)", hr);
  }
  const int64_t t1 = Now();
  CheckContinued(row, log, kSmallLog, lines);
  return Microseconds(t0, t1) / lines;
}

// Rows 3 and 4: a cscript child runs the loop of one .vbs and prints START
// and STOP around it; the time between the two marks is the loop alone.
std::string ScriptFolder() {
  char path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) Fail("GetModuleFileNameA", ::GetLastError());
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of('\\'));
}

double ScriptBatch(const std::string& script, const std::string& log, int lines,
                   const char* row, double* ownTimer) {
  ResetLog(log, kSmallLog);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) Fail("CreatePipe", ::GetLastError());
  Handle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  Handle nul(::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));

  std::string command = "cscript.exe //nologo \"" + ScriptFolder() + "\\" + script + "\" \"" +
                        log + "\" " + std::to_string(lines) + " " +
                        std::to_string(kMaximumLogFileSize);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.Get();
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process;
  if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    Fail("CreateProcessA(cscript)", ::GetLastError());
  }
  Handle child(process.hProcess), thread(process.hThread);
  writer.Close();  // else the pipe never reports its end

  std::string output;
  int64_t started = 0, stopped = 0;
  char buffer[512];
  DWORD got = 0;
  while (::ReadFile(reader.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    output.append(buffer, got);
    if (!started && output.find("START") != std::string::npos) started = Now();
    if (!stopped && output.find("STOP") != std::string::npos) stopped = Now();
  }
  ::WaitForSingleObject(child.Get(), INFINITE);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(child.Get(), &exitCode);
  if (exitCode != 0 || !started || !stopped) {
    std::fprintf(stderr, "quillmark_bench: row %s: %s exited %lu, output:\n%s\n", row,
                 script.c_str(), static_cast<unsigned long>(exitCode), output.c_str());
    std::exit(1);
  }
  // cscript stays silent about a script error: the log's growth tells.
  CheckContinued(row, log, kSmallLog, lines);
  const size_t at = output.find("TIMER ");
  *ownTimer = at == std::string::npos ? 0 : std::atof(output.c_str() + at + 6) / lines;
  return Microseconds(started, stopped) / lines;
}

// Rows 5 and 6: the operations one write needs, by hand, ANSI as the
// component calls them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Probe(const char* path) {
  HANDLE h = ::CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

bool FreeSpace(const char* root) {
  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  return ::GetDiskFreeSpaceA(root, &sectors, &bytes, &freeClusters, &clusters) != FALSE;
}

bool Length(const char* path, LARGE_INTEGER& length) {
  HANDLE h = ::CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const BOOL ok = ::GetFileSizeEx(h, &length);
  ::CloseHandle(h);
  return ok != FALSE;
}

bool AppendLine(const char* path) {
  HANDLE h = ::CreateFileA(path, FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(h, kLine.data(), static_cast<DWORD>(kLine.size()), &written, nullptr);
  ::CloseHandle(h);
  return ok && written == kLine.size();
}

template <typename Body>
double HandBatch(const std::string& log, int lines, const char* row, bool grows, Body body) {
  ResetLog(log, kSmallLog);
  const int64_t t0 = Now();
  for (int i = 0; i < lines; ++i) {
    if (!body()) Fail(row, ::GetLastError());
  }
  const int64_t t1 = Now();
  if (grows) CheckContinued(row, log, kSmallLog, lines);
  return Microseconds(t0, t1) / lines;
}

double KeptOpenBatch(const std::string& log, int lines) {
  ResetLog(log, kSmallLog);
  Handle file(::CreateFileA(log.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) Fail("6b: open", ::GetLastError());
  const int64_t t0 = Now();
  for (int i = 0; i < lines; ++i) {
    DWORD written = 0;
    if (!::WriteFile(file.Get(), kLine.data(), static_cast<DWORD>(kLine.size()), &written,
                     nullptr) ||
        written != kLine.size()) {
      Fail("6b: WriteFile", ::GetLastError());
    }
  }
  const int64_t t1 = Now();
  file.Close();
  CheckContinued("6b", log, kSmallLog, lines);
  return Microseconds(t0, t1) / lines;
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

double HandleFreeSpaceBatch(const std::string& log, int lines) {
  static const QueryVolumeFn query = QueryVolume();
  ResetLog(log, kSmallLog);
  Handle file(::CreateFileA(log.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) Fail("5e: open", ::GetLastError());
  const int64_t t0 = Now();
  for (int i = 0; i < lines; ++i) {
    VolumeFullSize size;
    IoStatus io;
    const LONG status = query(file.Get(), &io, &size, sizeof size, kFileFsFullSizeInformation);
    if (status != 0) Fail("5e: NtQueryVolumeInformationFile", static_cast<unsigned long>(status));
  }
  const int64_t t1 = Now();
  return Microseconds(t0, t1) / lines;
}

double LockedWriteBatch(const std::string& log, int lines) {
  ResetLog(log, kSmallLog);
  Handle file(::CreateFileA(log.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) Fail("6d: open", ::GetLastError());
  const int64_t t0 = Now();
  for (int i = 0; i < lines; ++i) {
    OVERLAPPED range;
    std::memset(&range, 0, sizeof range);
    DWORD written = 0;
    if (!::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range) ||
        !::WriteFile(file.Get(), kLine.data(), static_cast<DWORD>(kLine.size()), &written,
                     nullptr) ||
        written != kLine.size() || !::UnlockFileEx(file.Get(), 0, 1, 0, &range)) {
      Fail("6d: locked write", ::GetLastError());
    }
  }
  const int64_t t1 = Now();
  file.Close();
  CheckContinued("6d", log, kSmallLog, lines);
  return Microseconds(t0, t1) / lines;
}

// --- resources -----------------------------------------------------------------

struct Resources {
  unsigned long handles = 0;
  unsigned long long privateBytes = 0;
  const char* handleSource = "GetProcessHandleCount";
  const char* privateSource = "PrivateUsage";
};

// Wine 8 answers GetProcessHandleCount with 0: then the open handles are
// counted one by one (a handle value is valid when GetHandleInformation
// accepts it; Wine hands out the lowest free values first).
unsigned long CountHandlesByProbing() {
  unsigned long count = 0;
  for (ULONG_PTR value = 4; value < 0x40000; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// Wine 8 leaves PrivateUsage at 0: then the committed private memory is
// summed region by region, which is what the figure means on Windows.
unsigned long long CommittedPrivateBytes() {
  unsigned long long total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* at = nullptr;
  while (::VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

Resources ReadResources() {
  Resources r;
  DWORD handles = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &handles) && handles > 0) {
    r.handles = handles;
  } else {
    r.handles = CountHandlesByProbing();
    r.handleSource = "GetHandleInformation probe (GetProcessHandleCount gave 0)";
  }
  PROCESS_MEMORY_COUNTERS_EX memory;
  std::memset(&memory, 0, sizeof memory);
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(::GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory) &&
      memory.PrivateUsage > 0) {
    r.privateBytes = memory.PrivateUsage;
  } else {
    r.privateBytes = CommittedPrivateBytes();
    r.privateSource = "committed MEM_PRIVATE by VirtualQuery (PrivateUsage gave 0)";
  }
  return r;
}

// --- the run -------------------------------------------------------------------

std::string TempFolder() {
  char temp[MAX_PATH];
  const DWORD n = ::GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) Fail("GetTempPathA", ::GetLastError());
  std::string folder = std::string(temp, n) + "quillmark-bench-" +
                       std::to_string(::GetCurrentProcessId());
  if (!::CreateDirectoryA(folder.c_str(), nullptr)) Fail("CreateDirectoryA", ::GetLastError());
  return folder;
}

void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileA((folder + "\\" + found.cFileName).c_str());
      }
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryA(folder.c_str());
}

const Row* Find(const std::vector<Row>& rows, const std::string& key) {
  for (const Row& row : rows) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  // Only the C++ rows use the 1.9 MB log.
  const int64_t longestGrowth = int64_t{options.lines} * static_cast<int64_t>(kLine.size() + 2);
  if (kLargeLog + longestGrowth > kMaximumLogFileSize) {
    std::fprintf(stderr, "quillmark_bench: batches that long would outgrow the 1.9 MB log's"
                         " maximum and restart it; use fewer lines per batch\n");
    return 2;
  }
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init)) Fail("CoInitializeEx", init);

  const std::string folder = TempFolder();
  const std::string root = folder.substr(0, 3);  // "C:\"
  auto log = [&](const char* name) { return folder + "\\" + name + ".log"; };

  _Quill* quill1 = CreateQuill(log("row1"));
  _Quill* quill1b = CreateQuill(log("row1b"));
  _Quill* quill2a = CreateQuill(log("row2a"));
  _Quill* quill2b = CreateQuill(log("row2b"));
  const int n = options.lines, s = options.scriptLines;
  const std::string log5 = log("row5"), log5a = log("row5a"), log5c = log("row5c"),
                    log6a = log("row6a"), log6b = log("row6b"), log6c = log("row6c"),
                    log5e = log("row5e"), log6d = log("row6d");

  std::vector<Row> rows;
  rows.push_back({"1", "WriteEventToLogFile, vtable, log at 1 KB",
                  [&] { return VtableBatch(quill1, log("row1"), kSmallLog, n, "1"); }, {}, 0});
  rows.push_back({"1b", "WriteEventToLogFile, vtable, log at 1.9 MB",
                  [&] { return VtableBatch(quill1b, log("row1b"), kLargeLog, n, "1b"); }, {}, 0});
  rows.push_back({"2a", "IDispatch::Invoke, cached DISPID",
                  [&] { return InvokeBatch(quill2a, log("row2a"), n, false, "2a"); }, {}, 0});
  rows.push_back({"2b", "IDispatch::Invoke, GetIDsOfNames every call",
                  [&] { return InvokeBatch(quill2b, log("row2b"), n, true, "2b"); }, {}, 0});
  std::vector<double> timer3, timer4;
  rows.push_back({"3", "VBScript under cscript: WriteEventToLogFile", [&] {
                    double own = 0;
                    const double us = ScriptBatch("quill_loop.vbs", log("row3"), s, "3", &own);
                    timer3.push_back(own);
                    return us;
                  }, {}, 0});
  rows.push_back({"4", "VBScript under cscript: FSO open-append, WriteLine, Close", [&] {
                    double own = 0;
                    const double us = ScriptBatch("fso_loop.vbs", log("row4"), s, "4", &own);
                    timer4.push_back(own);
                    return us;
                  }, {}, 0});
  rows.push_back({"5", "OS work by hand: 5a + 5b + 5c + 6a", [&] {
                    return HandBatch(log5, n, "5", true, [&] {
                      LARGE_INTEGER length;
                      return Probe(log5.c_str()) && FreeSpace(root.c_str()) &&
                             Length(log5.c_str(), length) && AppendLine(log5.c_str());
                    });
                  }, {}, 0});
  rows.push_back({"5a", "  existence probe: open for reading + close", [&] {
                    return HandBatch(log5a, n, "5a", false, [&] { return Probe(log5a.c_str()); });
                  }, {}, 0});
  rows.push_back({"5b", "  GetDiskFreeSpaceA on the drive root", [&] {
                    return HandBatch(log5a, n, "5b", false, [&] { return FreeSpace(root.c_str()); });
                  }, {}, 0});
  rows.push_back({"5c", "  length: open attributes + GetFileSizeEx + close", [&] {
                    return HandBatch(log5c, n, "5c", false, [&] {
                      LARGE_INTEGER length;
                      return Length(log5c.c_str(), length);
                    });
                  }, {}, 0});
  rows.push_back({"6a", "floor: open for append + WriteFile + CloseHandle", [&] {
                    return HandBatch(log6a, n, "6a", true, [&] { return AppendLine(log6a.c_str()); });
                  }, {}, 0});
  rows.push_back({"6c", "  6a with the log at 1.9 MB (does the OS append grow?)", [&] {
                    ResetLog(log6c, kLargeLog);
                    const int64_t t0 = Now();
                    for (int i = 0; i < n; ++i) {
                      if (!AppendLine(log6c.c_str())) Fail("6c", ::GetLastError());
                    }
                    const int64_t t1 = Now();
                    CheckContinued("6c", log6c, kLargeLog, n);
                    return Microseconds(t0, t1) / n;
                  }, {}, 0});
  rows.push_back({"6b", "floor: WriteFile on a file kept open",
                  [&] { return KeptOpenBatch(log6b, n); }, {}, 0});
  rows.push_back({"5e", "  (what-if) free space from the open log's handle", [&] {
                    return HandleFreeSpaceBatch(log5e, n);
                  }, {}, 0});
  rows.push_back({"6d", "  (what-if) 6b inside LockFileEx + UnlockFileEx",
                  [&] { return LockedWriteBatch(log6d, n); }, {}, 0});
  rows.push_back({"t", "  (for scale) time text: GetLocalTime + GetTimeFormatA", [&] {
                    return HandBatch(log6a, n, "t", false, [] {
                      SYSTEMTIME now;
                      ::GetLocalTime(&now);
                      char text[64];
                      return ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &now, nullptr, text,
                                              sizeof text) > 0;
                    });
                  }, {}, 0});

  std::fprintf(stderr, "quillmark_bench: %d rounds of %zu rows; %d lines per C++ batch, %d per"
                       " script batch; logs in %s\n",
               options.rounds, rows.size(), n, s, folder.c_str());
  // One unrecorded round: loads the DLL, the type library and the script
  // engine, and fills the caches.
  for (Row& row : rows) row.batch();
  timer3.clear();
  timer4.clear();
  const int64_t runStart = Now();
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t k = 0; k < rows.size(); ++k) {
      Row& row = rows[(k + static_cast<size_t>(round)) % rows.size()];
      row.samples.push_back(row.batch());
    }
    std::fprintf(stderr, "  round %d/%d done\n", round + 1, options.rounds);
  }
  const double roundsSeconds = Microseconds(runStart, Now()) / 1e6;
  for (Row& row : rows) row.median = Median(row.samples);

  // Handles and private bytes around many writes of row 1; the log is cut
  // back every 10,000 lines so that every write continues it.
  ResetLog(log("row1"), kSmallLog);
  Bstr data(Wide(kMessage).c_str());
  for (int i = 0; i < 100; ++i) quill1->WriteEventToLogFile(data.Address());
  const Resources before = ReadResources();
  const int64_t leakStart = Now();
  for (int done = 0; done < options.leakWrites;) {
    ResetLog(log("row1"), kSmallLog);
    const int chunk = std::min(10000, options.leakWrites - done);
    for (int i = 0; i < chunk; ++i) {
      const HRESULT hr = quill1->WriteEventToLogFile(data.Address());
      if (FAILED(hr)) Fail("WriteEventToLogFile", hr);
    }
    done += chunk;
  }
  const double leakUs = Microseconds(leakStart, Now()) / options.leakWrites;
  const Resources after = ReadResources();

  quill1->Release();
  quill1b->Release();
  quill2a->Release();
  quill2b->Release();
  ::CoUninitialize();
  RemoveFolder(folder);

  // --- the table ---
  std::printf("Quillmark benchmark: median us per logged line over %d interleaved rounds\n"
              "(%d lines per C++ batch, %d per script batch; rounds took %.0f s)\n\n",
              options.rounds, n, s, roundsSeconds);
  std::printf("%-4s %-58s %9s %9s %9s\n", "row", "what", "median", "min", "max");
  for (const Row& row : rows) {
    const auto [lo, hi] = std::minmax_element(row.samples.begin(), row.samples.end());
    std::printf("%-4s %-58s %9.1f %9.1f %9.1f\n", row.key.c_str(), row.what.c_str(), row.median,
                *lo, *hi);
  }
  auto median = [&](const char* key) { return Find(rows, key)->median; };
  std::printf("\n     sum of the parts 5a + 5b + 5c + 6a: %.1f us\n",
              median("5a") + median("5b") + median("5c") + median("6a"));
  std::printf("     the scripts' own Timer figures (coarse): row 3 %.1f us, row 4 %.1f us\n",
              Median(timer3), Median(timer4));

  std::printf("\n%-34s %8s %8s\n", "ratio", "measured", "goal");
  std::printf("%-34s %8.3f %8s\n", "1/5   (component vs its OS work)", median("1") / median("5"),
              "<= 1.05");
  std::printf("%-34s %8.3f %8s\n", "1/6a  (vs open-append-write-close)",
              median("1") / median("6a"), "-");
  std::printf("%-34s %8.3f %8s\n", "1/6b  (vs WriteFile kept open)", median("1") / median("6b"),
              "-");
  std::printf("%-34s %8.3f %8s\n", "3/4   (script: Quillmark vs FSO)", median("3") / median("4"),
              "<= 1.00");
  std::printf("%-34s %8.3f %8s\n", "1.9MB/1KB (row 1b / row 1)", median("1b") / median("1"),
              "<= 1.05");

  std::printf("\nresources around %d writes of row 1 (%.1f us per line meanwhile)\n",
              options.leakWrites, leakUs);
  std::printf("  handle count   %12lu -> %12lu  (%+ld)   %s\n", before.handles, after.handles,
              static_cast<long>(after.handles) - static_cast<long>(before.handles),
              after.handleSource);
  std::printf("  private bytes  %12llu -> %12llu  (%+lld)   %s\n", before.privateBytes,
              after.privateBytes,
              static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes),
              after.privateSource);
  return 0;
}
