// The Win32 host services under Wine, against real files in a temporary
// folder, real message boxes and a real (tiny) drive.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/RunTimeErrors.h"
#include "alerts/win32/User.h"
#include "host/win32/Win32Host.h"
#include "tests/doubles/RaisedError.h"
#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"

namespace quillmark::test {
namespace {

// Runs Win32Host and the handle owners against the real Win32 API and checks what reaches the
// disk, the screen or the debugger. File tests open a log under a number in the calling thread's
// table, print through the returned file and read the bytes back by path; ErrorOf turns a raised
// error into its number, 0 for none. Box tests need a BoxWatcher in place before ShowBox. The
// invisible-station test starts the program again as a child and collects its debug output. T and
// W convert between Text and wide strings unit by unit, without decoding.
Text T(const std::wstring& wide) { return Text(wide.begin(), wide.end()); }
std::wstring W(const Text& text) { return std::wstring(text.begin(), text.end()); }

// A null module means the executable. The result has no backslash at its end, so callers add one:
// C:\a\t.exe gives C:\a.
std::wstring ModuleFolder(HMODULE module) {
  wchar_t name[MAX_PATH * 2] = {};
  const DWORD length = ::GetModuleFileNameW(module, name, MAX_PATH * 2);
  std::wstring path(name, length);
  return path.substr(0, path.rfind(L'\\'));
}

// A failed ASSERT here returns from this helper only; the calling test carries on with its next
// statement.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << "cannot create " << std::string(path.begin(), path.end());
}

// A fresh, empty folder per test, removed afterwards. Each test also ends by
// freeing its thread's host state, so file numbers start over.
class HostTest : public testing::Test {
 protected:
  // Runs before the members are destroyed, so files that a failed test left open are closed before
  // the folder is removed.
  void TearDown() override { Win32Host::ThreadDetach(); }
  std::wstring Path(const std::wstring& name) const { return folder_ / name; }

  TempFolder folder_;
  Win32Host host_{::GetModuleHandleW(nullptr)};
};

// --- the owners of handles ---

// close() says whether the close worked and leaves its error; reset(),
// for error paths, keeps the caller's. A value closed already stands for a
// close that fails.
TEST(HandleOwners, CloseReportsTheCloseAndResetKeepsTheCallersError) {
  // release() gives up ownership, so the owner's destructor leaves the event open and the test can
  // close the raw value itself.
  const HANDLE closedEvent = [] {
    quillmark::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event.release();
  }();
  ASSERT_NE(closedEvent, nullptr);
  ASSERT_TRUE(::CloseHandle(closedEvent));
  HKEY closedKey = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &closedKey), ERROR_SUCCESS);
  ASSERT_EQ(::RegCloseKey(closedKey), ERROR_SUCCESS);

  struct Case {
    const char* name;
    std::function<bool()> close;  // the owner's close(), its result
    bool closes;
  };
  const Case cases[] = {
      {"an event", [] {
         // A successful close must also leave the owner empty, or its destructor would close the
         // same value again.
         quillmark::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
         return event && event.close() && !event;
       }, true},
      {"a file", [] {
         // The NUL device yields a real file handle without creating a file.
         quillmark::UniqueHFile file(::CreateFileW(L"NUL", GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
         return file && file.close() && !file;
       }, true},
      {"nothing owned", [] { return quillmark::UniqueHFile().close(); }, true},
      {"a closed event", [&] {
         // The owner is destroyed before the last error is read, so the code of the failed close
         // has to survive the destructor too.
         quillmark::UniqueHandle event(closedEvent);
         return event.close();
       }, false},
      {"a closed key", [&] {
         // RegCloseKey returns its error as a result, while the check below reads GetLastError, so
         // close() must put the code there.
         UniqueHKey key(closedKey);
         return key.close();
       }, false},
  };
  for (const Case& c : cases) {
    ::SetLastError(ERROR_SUCCESS);
    // The last error was set to success just before, so a code found after a failing case comes
    // from that case and not from an earlier one.
    EXPECT_EQ(c.close(), c.closes) << c.name;
    if (!c.closes) {
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.name;
    }
  }

  ::SetLastError(ERROR_ACCESS_DENIED);
  // The value is already closed, so the close inside reset() fails; the access-denied code set
  // above must still be there afterwards.
  quillmark::UniqueHandle(closedEvent).reset();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// --- sequential files ---

TEST_F(HostTest, AReaderIsNotLockedOutWhileTheFileIsOpen) {
  const std::wstring path = Path(L"tail.log");
  SequentialFile& file = host_.OpenLog(1, T(path), {});
  file.TakeTurn();
  file.PrintLine(u"visible");
  // Every printed line is already with the OS, so a reader sees it at once.
  EXPECT_EQ(ReadFileBytes(path), "visible\r\n");
  // Seven letters plus CR and LF make 9. The length is asked by path while the file is still open
  // for writing.
  EXPECT_EQ(host_.FileLength(T(path)), 9);
  host_.Close(1);
}

// The writers' turn is one byte that a reader's handle, opened for reading
// only, can lock as well: the wait for it ends as a locked file.
TEST_F(HostTest, ATurnHeldByAReaderEndsAsALockedFile) {
  const std::wstring path = Path(L"turn.log");
  WriteBytes(path, "");
  HeldTurn reader(path);
  // Without the lock in place TakeTurn would succeed at once and the test would prove nothing.
  ASSERT_TRUE(reader.Held());
  SequentialFile& file = host_.OpenLog(1, T(path), {});
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(ErrorOf([&] { file.TakeTurn(); }), 70);
  const ULONGLONG waited = ::GetTickCount64() - start;
  // The limits leave a second of slack below the bound and ten above it, for coarse ticks and a
  // slow machine.
  EXPECT_GE(waited, 4000u) << "the bound is five seconds";
  EXPECT_LT(waited, 15000u);
  host_.Close(1);
}

TEST_F(HostTest, FileLengthIsTheReal64BitLength) {
  const std::wstring small = Path(L"small.bin");
  WriteBytes(small, std::string(1234, 'x'));
  EXPECT_EQ(host_.FileLength(T(small)), 1234);

  const std::wstring empty = Path(L"empty.bin");
  WriteBytes(empty, "");
  EXPECT_EQ(host_.FileLength(T(empty)), 0);

  // A sparse file of 3 GiB: no disk space, but past every 32-bit limit.
  const std::wstring big = Path(L"big.bin");
  {
    // Share mode 0 shuts out other opens, so the block must end and close this handle before the
    // length is asked.
    UniqueHandle file(
        ::CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    LARGE_INTEGER end;
    // 3LL << 30 is 3,221,225,472, above the largest signed 32-bit value, 2,147,483,647. The LL
    // keeps the shift itself in 64 bits.
    end.QuadPart = 3LL << 30;
    ASSERT_TRUE(::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    // Moving the pointer alone does not change the length; this call extends the file to the
    // pointer without any data being written.
    ASSERT_TRUE(::SetEndOfFile(file.get()));
  }
  EXPECT_EQ(host_.FileLength(T(big)), 3LL << 30);

  // Three failures are told apart: a missing file in an existing folder is 53, a missing folder is
  // 76, and a folder given as the file is 75.
  EXPECT_EQ(ErrorOf([&] { host_.FileLength(T(Path(L"missing.bin"))); }), 53);
  EXPECT_EQ(ErrorOf([&] { host_.FileLength(T(Path(L"no folder\\x.bin"))); }), 76);
  EXPECT_EQ(ErrorOf([&] { host_.FileLength(T(folder_.Path())); }), 75);
}

// A file number belongs to the thread that opened it: another thread has a
// table of its own, in which the same number is free.
TEST_F(HostTest, EachThreadHasItsOwnFileTable) {
  const std::wstring mine = Path(L"mine.log"), theirs = Path(L"theirs.log");
  // Number 1 stays open here while the other thread runs, so a table shared between threads would
  // give that thread a different free number.
  host_.OpenLog(1, T(mine), {}).PrintLine(u"from this thread");
  int otherFree = 0;
  std::thread other([&] {
    otherFree = host_.FreeFileNumber();
    host_.OpenLog(1, T(theirs), {}).PrintLine(u"from the other thread");
    host_.Close(1);
    // TearDown frees the state of the main thread only, so this thread has to free its own before
    // it ends.
    Win32Host::ThreadDetach();
  });
  // The join must come before otherFree and the files are read: it orders the other thread's
  // writes before these checks.
  other.join();
  EXPECT_EQ(otherFree, 1);
  host_.Close(1);
  EXPECT_EQ(ReadFileBytes(mine), "from this thread\r\n");
  EXPECT_EQ(ReadFileBytes(theirs), "from the other thread\r\n");
}

TEST_F(HostTest, ThreadDetachClosesWhatTheThreadLeftOpen) {
  const std::wstring path = Path(L"left-open.log");
  host_.OpenLog(1, T(path), {});
  // Close(1) is left out on purpose. TearDown detaches once more, so a second call on a thread
  // with nothing open must work too.
  Win32Host::ThreadDetach();
  // Only an unshared open proves that no handle to the file is left.
  UniqueHandle exclusive(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(exclusive) << "error " << ::GetLastError();
}

TEST_F(HostTest, ProbeSeesAFileThatAWriterHolds) {
  const std::wstring path = Path(L"held.log");
  // The writer shares reading and writing, but a reader still gets in only if its own open shares
  // writing, since this handle already has write access.
  UniqueHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(writer);
  EXPECT_TRUE(host_.ProbeFileForReading(T(path)));
}

// --- runtime services ---

TEST(HostRuntime, TitleAndTheExecutablesOwnFolder) {
  Win32Host host(::GetModuleHandleW(nullptr));
  EXPECT_EQ(host.ComponentTitle(), u"Quillmark");
  EXPECT_EQ(W(host.ComponentFolder()), ModuleFolder(nullptr));
}

TEST(HostRuntime, VersionAndFolderComeFromTheGivenModule) {
  const std::wstring here = ModuleFolder(nullptr);
  const struct {
    const wchar_t* dll;
    ComponentVersion expected;
  } cases[] = {
      {L"qm_version_probe_1_1_0_1.dll", {1, 1, 1}},
      {L"qm_version_probe_2_3_4_5.dll", {2, 3, 5}},  // the build number is not shown
  };
  for (const auto& c : cases) {
    const LoadedModule module(here + L"\\" + c.dll);
    ASSERT_NE(module.get(), nullptr) << "cannot load " << std::string(here.begin(), here.end());
    Win32Host host(module.get());
    const ComponentVersion version = host.ComponentVersionNumbers();
    EXPECT_EQ(version.Major, c.expected.Major);
    EXPECT_EQ(version.Minor, c.expected.Minor);
    EXPECT_EQ(version.Revision, c.expected.Revision);
    EXPECT_EQ(W(host.ComponentFolder()), here);
  }
  // The test program carries no version block.
  const ComponentVersion none = Win32Host(::GetModuleHandleW(nullptr)).ComponentVersionNumbers();
  // A module without version information reports zeros instead of raising an error.
  EXPECT_EQ(none.Major, 0);
  EXPECT_EQ(none.Minor, 0);
  EXPECT_EQ(none.Revision, 0);
}

// A root keeps its backslash, unlike any deeper folder: cutting at the last backslash would leave
// C:, which Windows takes as the current folder of that drive.
TEST(HostRuntime, AComponentInADriveRootHasTheRootAsFolder) {
  const std::wstring source = ModuleFolder(nullptr) + L"\\qm_version_probe_1_1_0_1.dll";
  const std::wstring rooted = L"C:\\qm_version_probe_root.dll";
  // FALSE lets the copy replace a file left over from an interrupted run.
  ASSERT_TRUE(::CopyFileW(source.c_str(), rooted.c_str(), FALSE));
  {
    // The inner block ends the module's life before the file is deleted, because Windows refuses
    // to delete a DLL that is still loaded.
    const LoadedModule module(rooted);
    ASSERT_NE(module.get(), nullptr);
    EXPECT_EQ(W(Win32Host(module.get()).ComponentFolder()), L"C:\\");
  }
  ::DeleteFileW(rooted.c_str());
}

// 13:05:09 gives (13 * 60 + 5) * 60 + 9 = 47109.
int SecondsOfDay(const SYSTEMTIME& t) { return (t.wHour * 60 + t.wMinute) * 60 + t.wSecond; }

TEST(HostRuntime, TimeAndDateTextsFollowTheUserLocale) {
  Win32Host host(::GetModuleHandleW(nullptr));
  // The clock may tick between the calls, so the texts are checked against the span from before to
  // after, not against one moment.
  SYSTEMTIME before{}, after{};
  ::GetLocalTime(&before);
  const std::wstring time = W(host.CurrentTimeText());
  const std::wstring date = W(host.CurrentDateText());
  ::GetLocalTime(&after);
  ASSERT_FALSE(time.empty());
  ASSERT_FALSE(date.empty());
  // Other locales have passed the checks for non-empty texts by now; only the exact format is
  // skipped.
  if (::GetUserDefaultLCID() != 0x0409) GTEST_SKIP() << "the exact formats are those of en-US";

  std::wsmatch m;
  ASSERT_TRUE(std::regex_match(time, m, std::wregex(L"(1[0-2]|[1-9]):([0-5][0-9]):([0-5][0-9]) (AM|PM)")))
      << std::string(time.begin(), time.end());
  const int hour12 = std::stoi(m[1].str());
  // The remainder turns hour 12 into 0 before the afternoon is added: 12 AM gives 0, 12 PM gives
  // 12 and 1 PM gives 13.
  const int hour = hour12 % 12 + (m[4].str() == L"PM" ? 12 : 0);
  const int seconds = (hour * 60 + std::stoi(m[2].str())) * 60 + std::stoi(m[3].str());
  if (SecondsOfDay(before) <= SecondsOfDay(after)) {  // not across midnight
    EXPECT_GE(seconds, SecondsOfDay(before));
    EXPECT_LE(seconds, SecondsOfDay(after));
  }

  auto dateOf = [](const SYSTEMTIME& t) {
    return std::to_wstring(t.wMonth) + L"/" + std::to_wstring(t.wDay) + L"/" + std::to_wstring(t.wYear);
  };
  // Either day is accepted, as midnight may fall between the two clock readings.
  EXPECT_TRUE(date == dateOf(before) || date == dateOf(after)) << std::string(date.begin(), date.end());
}

// --- the message box ---

TEST(HostMessageBox, ShowsTheTextCaptionAndIcon) {
  Win32Host host(::GetModuleHandleW(nullptr));
  // Must exist before ShowBox, which would otherwise wait for a user to dismiss the box.
  BoxWatcher watcher;
  host.ShowBox(u"Quillmark.dll version 1.1.1", u"Heading\r\nDetail caf\u00e9", CriticalBox);
  host.ShowBox(u"Second", u"Unable to delete file x", InformationBox);
  // An ASSERT, because the lines below index both boxes.
  ASSERT_EQ(watcher.Boxes().size(), 2u) << "is there a display?";
  const auto& first = watcher.Boxes()[0];
  EXPECT_EQ(first.windowClass, L"#32770");
  EXPECT_EQ(first.caption, L"Quillmark.dll version 1.1.1");
  EXPECT_EQ(first.text, L"Heading\r\nDetail caf\u00e9");
  EXPECT_EQ(first.icon, CriticalBox);
  const auto& second = watcher.Boxes()[1];
  EXPECT_EQ(second.caption, L"Second");
  EXPECT_EQ(second.text, L"Unable to delete file x");
  EXPECT_EQ(second.icon, InformationBox);
}

// In a window station without WSF_VISIBLE (a service) nobody could dismiss a
// box: the alert goes to the debugger output instead. Run in a child process
// under this one as its debugger, since the station cannot be switched back.
constexpr wchar_t kChildVariable[] = L"QUILLMARK_INVISIBLE_STATION_CHILD";

// The child is this program, filtered to the one disabled test below. Its checks come back as the
// exit code, and what it sends to the debugger comes back as debug events.
TEST(HostMessageBox, InvisibleWindowStationSendsTheAlertToTheDebugger) {
  wchar_t exe[MAX_PATH * 2] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  // Kept in a writable string because CreateProcessW may modify the command line it is given. The
  // quotes allow for spaces in the path.
  std::wstring command = L"\"" + std::wstring(exe) +
                         L"\" --gtest_also_run_disabled_tests"
                         L" --gtest_filter=InvisibleStationChild.DISABLED_ShowsNoBox";
  ::SetEnvironmentVariableW(kChildVariable, L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The child copies the environment when it is created, so the variable can be cleared right
  // after this call, and before the ASSERT that may leave the test.
  const BOOL started = ::CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE,
                                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableW(kChildVariable, nullptr);
  ASSERT_TRUE(started) << "error " << ::GetLastError();
  UniqueHandle childProcess(process.hProcess), childThread(process.hThread);

  std::string debugOutput;
  // Any value but 0 will do: the check at the end must not pass unless an exit event has set the
  // code.
  DWORD exitCode = 999;
  // The flag is tested after ContinueDebugEvent, so the exit event is continued as well and the
  // child can finish ending.
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    ASSERT_TRUE(::WaitForDebugEvent(&event, INFINITE));
    DWORD continuation = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        // The debugger owns the file handles that come with process and DLL events and has to
        // close them.
        if (event.u.CreateProcessInfo.hFile) ::CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        const auto& info = event.u.DebugString;
        // The string's address is valid in the child only, so it is copied out while the child is
        // stopped at this event, before it is continued.
        std::string chunk(info.nDebugStringLength, '\0');
        SIZE_T got = 0;
        ::ReadProcessMemory(process.hProcess, info.lpDebugStringData, chunk.data(), chunk.size(), &got);
        // Keeps just the bytes that were read, so a read that got nothing adds nothing.
        chunk.resize(got);
        // The reported length includes the terminator; left in, it would split the joined text and
        // defeat the search below.
        if (!chunk.empty() && chunk.back() == '\0') chunk.pop_back();
        debugOutput += chunk;
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The loader's first breakpoint is ours to pass; everything else is
        // the child's own business.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          // Hands the exception back to the child's own handlers; reporting it as handled would
          // keep a C++ catch in the child from seeing it.
          continuation = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        exitCode = event.u.ExitProcess.dwExitCode;
        running = false;
        break;
      default:
        break;
    }
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
  }
  // A skipped test exits with 0 too, so this alone does not show that the child reached its box;
  // the text checked next does.
  EXPECT_EQ(exitCode, 0u) << "the child's checks failed; its output is above";
  EXPECT_NE(debugOutput.find("Invisible caption\r\nHeading\r\nDetail\r\n"), std::string::npos)
      << debugOutput;
}

TEST(InvisibleStationChild, DISABLED_ShowsNoBox) {
  // With no buffer the call returns the size needed, 2 for "1" and its terminator, and 0 when the
  // variable is not set.
  if (!::GetEnvironmentVariableW(kChildVariable, nullptr, 0)) GTEST_SKIP() << "runs as a child only";
  HWINSTA station = ::CreateWindowStationW(nullptr, 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(station, nullptr) << "error " << ::GetLastError();
  // Changes the station for the whole process, which is why this test has a process to itself.
  ASSERT_TRUE(::SetProcessWindowStation(station));
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  ASSERT_TRUE(::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &flags,
                                          sizeof flags, &needed));
  // Confirms with the system that the station really is invisible before the host's own answer is
  // tested.
  ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);
  EXPECT_FALSE(WindowStationIsVisible());

  Win32Host host(::GetModuleHandleW(nullptr));
  BoxWatcher watcher;
  host.ShowBox(u"Invisible caption", u"Heading\r\nDetail", CriticalBox);
  EXPECT_TRUE(watcher.Boxes().empty());
}

// --- a full disk ---

TEST_F(HostTest, DiskFullOnTheTinyDriveIsError61AndTheNextOpenWorksOnceThereIsSpace) {
  const std::wstring root = TinyDriveRoot();
  if (root.empty()) {
    GTEST_SKIP() << "no tiny drive: the fixture could not mount a tmpfs (mounting refused?)";
  }
  // The root already ends in a backslash, so the name is appended directly.
  const std::wstring fill = root + L"fill.log";
  const Text line(1000, u'x');
  SequentialFile& file = host_.OpenLog(1, T(fill), {});
  int32_t number = 0;
  int64_t printed = 0;  // lines reported as written
  // Stops at the first error. A line takes 1002 bytes, so 64 KiB holds at most 65 of them, and
  // 1000 is just a bound against an endless run.
  for (int i = 0; i < 1000 && number == 0; ++i) {
    number = ErrorOf([&] { file.PrintLine(line); });
    if (number == 0) ++printed;
  }
  EXPECT_EQ(number, 61) << "the line that crossed the limit";
  EXPECT_EQ(ErrorOf([&] { file.PrintLine(line); }), 61) << "the line after it";
  // Closing after failed writes must not raise the disk error again.
  EXPECT_EQ(ErrorOf([&] { host_.Close(1); }), 0);
  // Every line reported as written is in the file whole; only the failing
  // call may have left a part of its line.
  const int64_t length = host_.FileLength(T(fill));
  const int64_t lineBytes = 1000 + 2;
  // With 64 lines reported, the length must be at least 64128 and below 65130, which leaves room
  // for part of the failing line.
  EXPECT_GE(length, printed * lineBytes);
  EXPECT_LT(length, (printed + 1) * lineBytes);
  // An ASSERT, since the next log needs the space that this frees.
  ASSERT_TRUE(host_.RemoveFile(T(fill)));
  const std::wstring after = root + L"after.log";
  // Number 1 is used again, which also shows that the failed log has let go of it.
  host_.OpenLog(1, T(after), {}).PrintLine(u"space again");
  host_.Close(1);
  EXPECT_EQ(ReadFileBytes(after), "space again\r\n");
  ::DeleteFileW(after.c_str());
}

}  // namespace
}  // namespace quillmark::test
