// boxwatch.exe: records and dismisses the message boxes that OTHER processes
// show, so that a script or an example program that raises alerts can run
// unattended and its alerts can be compared exactly afterwards.
//
//   boxwatch --record FILE (--image NAME[,NAME...] | --pid N | --any)
//            [--stop-event NAME] [--ready FILE]
//   boxwatch --signal NAME
//
// The first form polls the top-level windows for boxes (class #32770) of the
// watched processes (of any of the images named); for each one it appends
// one line to FILE and clicks OK:
//
//   <icon>|<caption>|<text>
//
// <icon> is stop, question, exclamation, information, none or unknown (read
// by boxhook.dll, which must sit next to boxwatch.exe); in
// <caption> and <text> a CR LF pair is written <CRLF>, a lone CR <CR>, a lone
// LF <LF> and any other control character <XX> (hex); the rest is UTF-8.
// It creates the READY file once its first sweep is done, and ends when the
// named event is set (after one last sweep) or, with --pid, when that process
// ends. The second form sets the named event and exits.
//
// A box is modal, so a watched program cannot end while one of its boxes is
// open: stopping the watcher after the program has ended loses nothing.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "boxhook.h"

namespace {

namespace boxhook = quillmark::boxhook;

constexpr int kTextControlId = 65535;  // the Static holding a box's text
constexpr DWORD kPollMilliseconds = 20;

struct Options {
  std::wstring record;
  std::vector<std::wstring> images;  // exe names, compared without regard to case
  DWORD pid = 0;
  bool any = false;
  std::wstring stopEvent;
  std::wstring ready;
  std::wstring signal;
};

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  const int length = ::GetClassNameW(window, name, 64);
  return std::wstring(name, length > 0 ? size_t(length) : 0);
}

// WM_GETTEXT: the window may belong to another process.
std::wstring TextOf(HWND window) {
  if (!window) return {};
  const LRESULT length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(size_t(length) + 1, L'\0');
  const LRESULT copied = ::SendMessageW(window, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
  text.resize(copied > 0 ? size_t(copied) : 0);
  return text;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// One record field on one line, line breaks made visible.
std::string Field(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
      out += L"<CRLF>";
      ++i;
    } else if (c == L'\r') {
      out += L"<CR>";
    } else if (c == L'\n') {
      out += L"<LF>";
    } else if (c < 0x20 || c == 0x7f) {
      wchar_t hex[8];
      std::swprintf(hex, 8, L"<%02X>", unsigned(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return Utf8(out);
}

// The icon is read inside the box's own process (boxhook.dll): an icon handle
// means nothing in another process.
class IconReader {
 public:
  IconReader() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, n);
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"boxhook.dll";
    module_ = ::LoadLibraryW(dll.c_str());
    if (module_) proc_ = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(module_, boxhook::kHookProcName)));
    if (!proc_) std::fprintf(stderr, "boxwatch: cannot load %ls: icons read as unknown\n", dll.c_str());
    query_ = ::RegisterWindowMessageW(boxhook::kQueryMessage);
  }
  ~IconReader() {
    if (module_) ::FreeLibrary(module_);
  }
  IconReader(const IconReader&) = delete;
  IconReader& operator=(const IconReader&) = delete;

  const char* NameOf(HWND box) const {
    switch (Ask(box)) {
      case boxhook::kNoIcon: return "none";
      case boxhook::kAnswerBase + MB_ICONHAND: return "stop";
      case boxhook::kAnswerBase + MB_ICONQUESTION: return "question";
      case boxhook::kAnswerBase + MB_ICONEXCLAMATION: return "exclamation";
      case boxhook::kAnswerBase + MB_ICONASTERISK: return "information";
      default: return "unknown";
    }
  }

 private:
  INT_PTR Ask(HWND box) const {
    if (!proc_) return 0;
    HHOOK hook = ::SetWindowsHookExW(WH_GETMESSAGE, proc_, module_, ::GetWindowThreadProcessId(box, nullptr));
    if (!hook) return 0;
    ::PostMessageW(box, query_, 0, 0);
    // The box's thread answers from its modal loop, at once; the bound only
    // keeps a box whose thread cannot load the hook (another bitness) from
    // stopping the watch.
    INT_PTR answer = 0;
    for (int i = 0; i < 500 && ::IsWindow(box); ++i) {
      answer = reinterpret_cast<INT_PTR>(::GetPropW(box, boxhook::kAnswerProperty));
      if (answer) break;
      ::Sleep(2);
    }
    ::UnhookWindowsHookEx(hook);
    return answer;
  }

  HMODULE module_ = nullptr;
  HOOKPROC proc_ = nullptr;
  UINT query_ = 0;
};

class Watcher {
 public:
  explicit Watcher(const Options& options) : options_(options) {}

  bool OpenRecord() {
    record_ = ::CreateFileW(options_.record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    return record_ != INVALID_HANDLE_VALUE;
  }
  ~Watcher() {
    if (record_ != INVALID_HANDLE_VALUE) ::CloseHandle(record_);
  }

  void Sweep() {
    candidates_.clear();
    ::EnumWindows(Collect, reinterpret_cast<LPARAM>(this));
    // Forget boxes that are gone: a later box may get the same handle.
    for (auto it = handled_.begin(); it != handled_.end();) {
      it = ::IsWindow(*it) ? std::next(it) : handled_.erase(it);
    }
    for (HWND box : candidates_) {
      if (handled_.count(box) || !IsWatched(box) || !IsReady(box)) continue;
      Record(box);
      handled_.insert(box);
      // As a click on OK; the box's own thread ends its modal loop.
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(::GetDlgItem(box, IDOK)));
    }
  }

 private:
  static BOOL CALLBACK Collect(HWND window, LPARAM context) {
    auto* self = reinterpret_cast<Watcher*>(context);
    if (ClassOf(window) == L"#32770") self->candidates_.push_back(window);
    return TRUE;
  }

  bool IsWatched(HWND box) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(box, &pid);
    if (pid == ::GetCurrentProcessId()) return false;
    if (options_.any) return true;
    if (options_.pid) return pid == options_.pid;
    const std::wstring image = ImageOf(pid);
    for (const std::wstring& watched : options_.images)
      if (_wcsicmp(image.c_str(), watched.c_str()) == 0) return true;
    return false;
  }

  static std::wstring ImageOf(DWORD pid) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    std::wstring image;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == pid) {
        image = entry.szExeFile;
        break;
      }
    }
    ::CloseHandle(snapshot);
    // Some systems report a full path.
    const size_t slash = image.find_last_of(L"\\/");
    return slash == std::wstring::npos ? image : image.substr(slash + 1);
  }

  // A modal box is shown only after its dialog initialisation has filled the
  // controls; the sent message returns once the box's thread pumps messages,
  // that is from its modal loop.
  static bool IsReady(HWND box) {
    if (!::IsWindowVisible(box) || !::GetDlgItem(box, kTextControlId)) return false;
    DWORD_PTR ignored = 0;
    return ::SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &ignored) != 0;
  }

  void Record(HWND box) {
    const std::string line = std::string(icons_.NameOf(box)) + "|" + Field(TextOf(box)) + "|" +
                             Field(TextOf(::GetDlgItem(box, kTextControlId))) + "\n";
    DWORD written = 0;
    ::WriteFile(record_, line.data(), DWORD(line.size()), &written, nullptr);
  }

  const Options& options_;
  IconReader icons_;
  HANDLE record_ = INVALID_HANDLE_VALUE;
  std::vector<HWND> candidates_;
  std::set<HWND> handled_;
};

bool Parse(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--any") {
      options.any = true;
    } else if (!hasValue) {
      return false;
    } else if (arg == L"--record") {
      options.record = argv[++i];
    } else if (arg == L"--image") {
      const std::wstring list = argv[++i];
      for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(L',', start), list.size());
        if (comma > start) options.images.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (arg == L"--pid") {
      options.pid = DWORD(std::wcstoul(argv[++i], nullptr, 10));
    } else if (arg == L"--stop-event") {
      options.stopEvent = argv[++i];
    } else if (arg == L"--ready") {
      options.ready = argv[++i];
    } else if (arg == L"--signal") {
      options.signal = argv[++i];
    } else {
      return false;
    }
  }
  if (!options.signal.empty()) return true;
  const int filters = int(options.any) + int(!options.images.empty()) + int(options.pid != 0);
  return !options.record.empty() && filters == 1;
}

int Usage() {
  std::fputs(
      "usage: boxwatch --record FILE (--image NAME[,NAME...] | --pid N | --any) [--stop-event NAME] [--ready FILE]\n"
      "       boxwatch --signal NAME\n",
      stderr);
  return 2;
}

int Run(const Options& options) {
  if (!options.signal.empty()) {
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, options.signal.c_str());
    if (!event) {
      std::fprintf(stderr, "boxwatch: no event %ls (error %lu)\n", options.signal.c_str(), ::GetLastError());
      return 1;
    }
    ::SetEvent(event);
    ::CloseHandle(event);
    return 0;
  }

  Watcher watcher(options);
  if (!watcher.OpenRecord()) {
    std::fprintf(stderr, "boxwatch: cannot open %ls (error %lu)\n", options.record.c_str(), ::GetLastError());
    return 1;
  }
  std::vector<HANDLE> ends;
  if (!options.stopEvent.empty()) {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, options.stopEvent.c_str());
    if (!event) return 1;
    ends.push_back(event);
  }
  if (options.pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, options.pid);
    if (!process) {
      std::fprintf(stderr, "boxwatch: no process %lu\n", options.pid);
      return 1;
    }
    ends.push_back(process);
  }
  if (ends.empty()) return Usage();  // nothing would ever end the watch

  watcher.Sweep();
  if (!options.ready.empty()) {
    HANDLE ready = ::CreateFileW(options.ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
  }
  while (::WaitForMultipleObjects(DWORD(ends.size()), ends.data(), FALSE, kPollMilliseconds) == WAIT_TIMEOUT) {
    watcher.Sweep();
  }
  watcher.Sweep();
  for (HANDLE h : ends) ::CloseHandle(h);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 2;
  Options options;
  const int result = Parse(argc, argv, options) ? Run(options) : Usage();
  ::LocalFree(argv);
  return result;
}
