// A collector's backlog folder over real files (collector/win32/BacklogFolder.*):
// its calls in a real folder, the names it refuses, its folder's name per
// collector, its locks between processes (a child of this program holds one
// and is killed) and between two objects of one process, the bounded wait
// for the turn of changes, the folder's DACL, the bad input it meets (a file
// in the folder's place, read-only files, a full disk), and the backlog's
// writer and sender of collector/Backlog.h end to end over it, in processes
// of their own.
//
// The program is also its own child (--backlog-hold, --backlog-append,
// --backlog-send).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collector/Backlog.h"
#include "collector/win32/BacklogFolder.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Processes.h"

namespace quillmark::test {
namespace {

using Entries = std::vector<BacklogFiles::Entry>;

const BacklogFiles::Entry* Find(const Entries& entries, const std::string& name) {
  for (const BacklogFiles::Entry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

ULONGLONG Now() { return ::GetTickCount64(); }

std::wstring EventName(const wchar_t* what) {
  return std::wstring(L"quillmark-backlog-") + what + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(Now());
}

// ---- the children ----------------------------------------------------------

// --backlog-hold FOLDER sending|changes READY: takes the lock, signals READY,
// and waits to be killed.
[[noreturn]] void Hold(const std::vector<std::wstring>& arguments) {
  BacklogFolder folder(arguments[1]);
  if (!folder.Ready()) ::ExitProcess(1);
  const bool held = arguments[2] == L"sending" ? folder.TryLockSending() : folder.LockChanges();
  if (!held) ::ExitProcess(2);
  UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[3].c_str()));
  if (!ready || !::SetEvent(ready.get())) ::ExitProcess(3);
  ::Sleep(120000);
  ::ExitProcess(4);
}

// --backlog-append FOLDER WRITER COUNT: COUNT messages "WRITER N" in batches of 50.
[[noreturn]] void Append(const std::vector<std::wstring>& arguments) {
  BacklogFolder folder(arguments[1]);
  if (!folder.Ready()) ::ExitProcess(1);
  const std::string writer(arguments[2].begin(), arguments[2].end());
  const int count = std::stoi(arguments[3]);
  BacklogWriter backlog(folder, 64 << 20);
  for (int n = 0; n < count;) {
    std::vector<std::string> batch;
    for (int i = 0; i < 50 && n < count; ++i) batch.push_back(writer + " " + std::to_string(n++));
    const BacklogAppend result = backlog.Append(batch, 0);
    if (!result.stored || result.dropped != 0) ::ExitProcess(2);
  }
  ::ExitProcess(0);
}

// --backlog-send FOLDER OUT TOTAL: sends the backlog until TOTAL messages
// came (a minute at most), each acknowledged, and writes them to OUT, one a
// line.
[[noreturn]] void Send(const std::vector<std::wstring>& arguments) {
  BacklogFolder folder(arguments[1]);
  if (!folder.Ready()) ::ExitProcess(1);
  const size_t total = static_cast<size_t>(std::stoul(arguments[3]));
  const ULONGLONG deadline = Now() + 60000;
  std::string received;
  size_t count = 0;
  {
    BacklogSender sender(folder);
    while (!sender.Start()) {
      if (Now() > deadline) ::ExitProcess(2);
      ::Sleep(10);
    }
    while (count < total && Now() < deadline) {
      BacklogItem item;
      size_t handed = 0;
      while (sender.Next(item)) {
        if (item.notice != 0) ::ExitProcess(3);
        received += item.message + "\n";
        ++count;
        if (++handed == 100) {
          sender.Acknowledge(handed);
          handed = 0;
        }
      }
      sender.Acknowledge(handed);
      sender.Commit();
      ::Sleep(5);
    }
    sender.Stop();
    if (sender.Problems() != 0) ::ExitProcess(4);
  }
  if (!WriteFileBytes(arguments[2], received)) ::ExitProcess(5);
  ::ExitProcess(count == total ? 0 : 6);
}

// --backlog-send-and-hang FOLDER OUT ACKED READY: acknowledges (and
// commits) ACKED messages, writes them to OUT, is handed 50 more that it never
// acknowledges, signals READY and waits to be killed.
[[noreturn]] void SendAndHang(const std::vector<std::wstring>& arguments) {
  BacklogFolder folder(arguments[1]);
  if (!folder.Ready()) ::ExitProcess(1);
  const size_t acked = static_cast<size_t>(std::stoul(arguments[3]));
  BacklogSender sender(folder);
  if (!sender.Start()) ::ExitProcess(2);
  std::string received;
  BacklogItem item;
  for (size_t n = 0; n < acked; ++n) {
    if (!sender.Next(item) || item.notice != 0) ::ExitProcess(3);
    received += item.message + "\n";
    if ((n + 1) % 100 == 0) {
      sender.Acknowledge(100);
      if (!sender.Commit()) ::ExitProcess(4);
    }
  }
  for (int n = 0; n < 50; ++n) {
    if (!sender.Next(item)) ::ExitProcess(5);
  }
  if (!WriteFileBytes(arguments[2], received)) ::ExitProcess(6);
  UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[4].c_str()));
  if (!ready || !::SetEvent(ready.get())) ::ExitProcess(7);
  ::Sleep(120000);
  ::ExitProcess(8);
}

int RunChildIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() == 4 && arguments[0] == L"--backlog-hold") Hold(arguments);
  if (arguments.size() == 4 && arguments[0] == L"--backlog-append") Append(arguments);
  if (arguments.size() == 4 && arguments[0] == L"--backlog-send") Send(arguments);
  if (arguments.size() == 5 && arguments[0] == L"--backlog-send-and-hang") SendAndHang(arguments);
  return 0;
}

// Runs before GoogleTest's main: a child never reaches the tests.
const int kChildChecked = RunChildIfAsked();

// A child that holds `what` on `folder` until it is killed.
class Holder {
 public:
  Holder(const std::wstring& folder, const wchar_t* what) {
    const std::wstring readyName = EventName(L"ready");
    UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    process_ = StartSelf(L"--backlog-hold \"" + folder + L"\" " + what + L" " + readyName);
    if (!process_) return;
    const HANDLE both[] = {ready.get(), process_.get()};
    holding_ = ::WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
  }
  ~Holder() { Kill(); }
  bool Holding() const noexcept { return holding_; }
  // Ended at once, as a crash ends it: the system alone lets go of its lock.
  void Kill() {
    if (!process_) return;
    ::TerminateProcess(process_.get(), 9);
    ::WaitForSingleObject(process_.get(), INFINITE);
    process_.reset();
  }

 private:
  UniqueHandle process_;
  bool holding_ = false;
};

// ---- the folder's name -----------------------------------------------------

TEST(BacklogFolderName, OnePerCollectorOfSafeCharacters) {
  struct Case {
    CollectorTransport transport;
    const char* host;
    uint16_t port;
    const char* name;
  };
  const Case cases[] = {
      {CollectorTransport::Tcp, "logs.corp.test", 514, "tcp_logs.corp.test_514"},
      {CollectorTransport::Tls, "logs.corp.test", 6514, "tls_logs.corp.test_6514"},
      {CollectorTransport::Relp, "logs.corp.test", 2514, "relp_logs.corp.test_2514"},
      {CollectorTransport::RelpTls, "logs.corp.test", 2514, "relps_logs.corp.test_2514"},
      {CollectorTransport::Udp, "127.0.0.1", 514, "udp_127.0.0.1_514"},
      {CollectorTransport::Tcp, "Logs.CORP.Test", 514, "tcp_logs.corp.test_514"},
      {CollectorTransport::Relp, "fe80::1:AB", 2514, "relp_fe80--1-ab_2514"},
      {CollectorTransport::Tcp, "::1", 65535, "tcp_--1_65535"},
      {CollectorTransport::Tcp, "my_host-1", 1, "tcp_my_host-1_1"},
      {CollectorTransport::Tcp, "a\\b/c:d*e?f\"g<h>i|j", 514, "tcp_a_b_c-d_e_f_g_h_i_j_514"},
      {CollectorTransport::Tcp, "..", 514, "tcp_.._514"},
      {CollectorTransport::Tcp, "h\xC3\xBCst", 514, "tcp_h__st_514"},
      {CollectorTransport::None, "", 0, "none__0"},
  };
  for (const Case& c : cases) {
    Collector to;
    to.transport = c.transport;
    to.host = c.host;
    to.port = c.port;
    EXPECT_EQ(c.name, BacklogFolderName(to)) << c.host;
  }
  // A host too long for one name: cut, and told apart from another of the
  // same beginning.
  Collector a;
  a.transport = CollectorTransport::Tcp;
  a.port = 514;
  a.host = std::string(250, 'a');
  Collector b = a;
  b.host.back() = 'b';
  const std::string nameA = BacklogFolderName(a);
  EXPECT_LE(nameA.size(), 255u);
  EXPECT_NE(nameA, BacklogFolderName(b));
  Collector upper = a;
  upper.host = std::string(250, 'A');
  EXPECT_EQ(nameA, BacklogFolderName(upper));
}

TEST(BacklogFolderPlace, UnderLocalApplicationData) {
  TempFolder temp;
  wchar_t saved[MAX_PATH + 1] = {};
  const DWORD savedLength = ::GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  Collector to;
  to.transport = CollectorTransport::Relp;
  to.host = "Logs.Corp.Test";
  to.port = 2514;

  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", temp.Path().c_str()));
  BacklogFolder local(to);
  const std::wstring expected = temp.Path() + L"\\Quillmark\\Backlog\\relp_logs.corp.test_2514";
  EXPECT_EQ(expected, local.Folder());
  EXPECT_TRUE(local.Ready());
  const DWORD attributes = ::GetFileAttributesW(expected.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);

  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  BacklogFolder none(to);
  EXPECT_TRUE(none.Folder().empty());
  EXPECT_FALSE(none.Ready());
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", L"relative\\folder"));
  BacklogFolder relative(to);
  EXPECT_FALSE(relative.Ready());

  ::SetEnvironmentVariableW(L"LOCALAPPDATA", savedLength != 0 && savedLength < MAX_PATH ? saved : nullptr);
}

// ---- the calls -------------------------------------------------------------

TEST(BacklogFolderCalls, InARealFolder) {
  TempFolder temp;
  const std::wstring path = temp / L"parent\\child\\tcp_host_514";
  BacklogFolder folder(path);
  Entries entries;
  EXPECT_FALSE(folder.List(entries)) << "not ready yet";
  ASSERT_TRUE(folder.Ready()) << "the folder and its missing parents are made";
  EXPECT_TRUE(folder.Ready()) << "again: nothing changes";
  EXPECT_EQ(path, folder.Folder());

  const std::string first = backlog::SegmentName(1);
  const std::string firstTemporary = "0000000000000001.tmp";
  ASSERT_TRUE(folder.Write(firstTemporary, "first"));
  ASSERT_TRUE(folder.Write(firstTemporary, "the first"));  // truncated, written anew
  EXPECT_TRUE(folder.Rename(firstTemporary, first, false));
  ASSERT_TRUE(folder.Write("0000000000000002.tmp", "second"));
  EXPECT_FALSE(folder.Rename("0000000000000002.tmp", first, false)) << "no replacement unless asked";
  std::string bytes;
  ASSERT_TRUE(folder.Read(first, bytes));
  EXPECT_EQ("the first", bytes);
  EXPECT_TRUE(folder.Rename("0000000000000002.tmp", first, true));
  ASSERT_TRUE(folder.Read(first, bytes));
  EXPECT_EQ("second", bytes);
  EXPECT_FALSE(folder.Read("0000000000000002.tmp", bytes)) << "renamed away";
  EXPECT_TRUE(bytes.empty());

  ASSERT_TRUE(folder.Write("empty", ""));
  ASSERT_TRUE(folder.Read("empty", bytes));
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(::CreateDirectoryW((path + L"\\" + std::wstring(first.begin(), first.end()) + L"x").c_str(), nullptr));
  const std::string folderName = first + "x";

  ASSERT_TRUE(folder.List(entries));
  EXPECT_EQ(nullptr, Find(entries, ".")) << "no . or ..";
  EXPECT_EQ(nullptr, Find(entries, ".."));
  ASSERT_NE(nullptr, Find(entries, first));
  EXPECT_EQ(6u, Find(entries, first)->size);
  EXPECT_FALSE(Find(entries, first)->folder);
  ASSERT_NE(nullptr, Find(entries, folderName));
  EXPECT_TRUE(Find(entries, folderName)->folder);
  ASSERT_NE(nullptr, Find(entries, "empty"));
  EXPECT_EQ(0u, Find(entries, "empty")->size);

  EXPECT_FALSE(folder.Read(folderName, bytes)) << "a folder is no file";
  EXPECT_FALSE(folder.Write(folderName, "x")) << "nor written as one";
  EXPECT_FALSE(folder.Remove(folderName)) << "nor removed as one";
  EXPECT_TRUE(folder.Remove(first));
  EXPECT_FALSE(folder.Remove(first)) << "gone already";
  ASSERT_TRUE(folder.List(entries));
  EXPECT_EQ(nullptr, Find(entries, first));
}

TEST(BacklogFolderCalls, AFolderPastTheClassicPathLimit) {
  TempFolder temp;
  const std::wstring part(100, L'p');
  const std::wstring path = temp.Path() + L"\\" + part + L"\\" + part + L"\\" + part;
  ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
  auto folder = std::make_unique<BacklogFolder>(path);
  ASSERT_TRUE(folder->Ready());
  ASSERT_TRUE(folder->Write("0000000000000001.tmp", "long"));
  ASSERT_TRUE(folder->Rename("0000000000000001.tmp", "0000000000000001.seg", false));
  std::string bytes;
  ASSERT_TRUE(folder->Read("0000000000000001.seg", bytes));
  EXPECT_EQ("long", bytes);
  Entries entries;
  ASSERT_TRUE(folder->List(entries));
  EXPECT_NE(nullptr, Find(entries, "0000000000000001.seg"));
  EXPECT_TRUE(folder->Remove("0000000000000001.seg"));
  EXPECT_TRUE(folder->TryLockSending());
  folder->UnlockSending();
  folder.reset();
  // What the test's own clean-up cannot reach by the classic names.
  const std::wstring extended = L"\\\\?\\" + path;
  ::DeleteFileW((extended + L"\\lock").c_str());
  for (std::wstring left = extended; left.size() > temp.Path().size() + 4; left.resize(left.rfind(L'\\'))) {
    ::RemoveDirectoryW(left.c_str());
  }
}

TEST(BacklogFolderCalls, NamesOutsideTheFolderRefused) {
  TempFolder temp;
  const std::wstring path = temp / L"backlog";
  BacklogFolder folder(path);
  ASSERT_TRUE(folder.Ready());
  ASSERT_TRUE(folder.Write("inside", "bytes"));
  ASSERT_TRUE(WriteFileBytes(temp / L"outside", "bytes"));
  const std::string refused[] = {
      "", ".", "..", "..\\outside", "../outside", "a\\b", "a/b", "C:outside", "Z:\\x", "a..b", "x.", "x ",
      "a*", "a?", "a|b", "a<b", "a>b", "a\"b", std::string("a\x01", 2), "h\xC3\xBC", std::string(129, 'a'),
  };
  for (const std::string& name : refused) {
    std::string bytes;
    EXPECT_FALSE(folder.Write(name, "x")) << name;
    EXPECT_FALSE(folder.Read(name, bytes)) << name;
    EXPECT_FALSE(folder.Remove(name)) << name;
    EXPECT_FALSE(folder.Rename("inside", name, true)) << name;
    EXPECT_FALSE(folder.Rename(name, "inside", true)) << name;
  }
  EXPECT_TRUE(FileExists(temp / L"outside"));
  EXPECT_EQ("bytes", ReadFileBytes(temp / L"outside"));
  EXPECT_TRUE(FileExists(path + L"\\inside"));
}

TEST(BacklogFolderCalls, ReadRefusesAFileLongerThanASegment) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  for (const size_t size : {kLongestBacklogSegment, kLongestBacklogSegment + 1}) {
    const std::wstring file = folder.Folder() + L"\\0000000000000001.seg";
    UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(handle);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    ASSERT_TRUE(::SetFilePointerEx(handle.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle.get()));
    handle.reset();
    std::string bytes = "before";
    EXPECT_EQ(size == kLongestBacklogSegment, folder.Read("0000000000000001.seg", bytes)) << size;
    EXPECT_EQ(size == kLongestBacklogSegment ? size : 0, bytes.size()) << size;
  }
}

// ---- bad input -------------------------------------------------------------

TEST(BacklogFolderBadInput, AFileInTheFoldersPlace) {
  TempFolder temp;
  ASSERT_TRUE(WriteFileBytes(temp / L"backlog", "not a folder"));
  ASSERT_TRUE(WriteFileBytes(temp / L"parent", "not a folder"));
  for (const wchar_t* name : {L"backlog", L"parent\\backlog"}) {
    BacklogFolder folder(temp / name);
    EXPECT_FALSE(folder.Ready()) << name;
    Entries entries;
    std::string bytes;
    EXPECT_FALSE(folder.List(entries));
    EXPECT_FALSE(folder.Write("0000000000000001.tmp", "x"));
    EXPECT_FALSE(folder.Read("state", bytes));
    EXPECT_FALSE(folder.LockChanges());
    EXPECT_FALSE(folder.TryLockSending());
  }
  EXPECT_EQ("not a folder", ReadFileBytes(temp / L"backlog"));
}

TEST(BacklogFolderBadInput, ReadOnlyFilesOfOursGiveWay) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  const std::wstring base = folder.Folder() + L"\\";
  for (const wchar_t* name : {L"0000000000000001.seg", L"state", L"state.tmp"}) {
    ASSERT_TRUE(WriteFileBytes(base + name, "old"));
    ASSERT_TRUE(::SetFileAttributesW((base + name).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_TRUE(folder.Remove("0000000000000001.seg")) << ::GetLastError();
  EXPECT_FALSE(FileExists(base + L"0000000000000001.seg"));
  EXPECT_TRUE(folder.Write("state.tmp", "new state"));
  EXPECT_TRUE(folder.Rename("state.tmp", "state", true));
  EXPECT_EQ("new state", ReadFileBytes(base + L"state"));
  // The lock file read-only: the locks need no more than reading it.
  ASSERT_TRUE(::SetFileAttributesW((base + L"lock").c_str(), FILE_ATTRIBUTE_READONLY));
  BacklogFolder again(folder.Folder());
  EXPECT_TRUE(again.Ready());
  EXPECT_TRUE(again.TryLockSending());
}

// A link made from Linux in a segment's or the state's place (Wine opens
// the file it points to, under that file's name): the file outside is
// neither removed nor written.
TEST(BacklogFolderBadInput, ALinkInTheFolderLeavesTheFileOutsideAlone) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  const std::wstring outside = temp / L"outside.txt";
  ASSERT_TRUE(WriteFileBytes(outside, "not the backlog's"));
  const std::string target = UnixPath(outside);
  ASSERT_FALSE(target.empty());
  for (const wchar_t* name : {L"0000000000000001.seg", L"state.tmp"}) {
    ASSERT_TRUE(MakeUnixLink(target, folder.Folder() + L"\\" + name)) << "no link could be made";
  }
  EXPECT_FALSE(folder.Remove("0000000000000001.seg"));
  EXPECT_FALSE(folder.Write("state.tmp", "state"));
  EXPECT_EQ("not the backlog's", ReadFileBytes(outside));
  // A rename moves the link itself, and a removal of what was renamed over
  // it takes the link, never the file.
  ASSERT_TRUE(folder.Write("0000000000000002.tmp", "segment"));
  EXPECT_TRUE(folder.Rename("0000000000000002.tmp", "0000000000000001.seg", true));
  EXPECT_TRUE(folder.Remove("0000000000000001.seg"));
  EXPECT_EQ("not the backlog's", ReadFileBytes(outside));
}

TEST(BacklogFolderBadInput, AWriteThatCannotGoLeavesNothing) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  const std::wstring held = folder.Folder() + L"\\0000000000000001.tmp";
  {
    // Open elsewhere without sharing: not ours to write now.
    UniqueHandle other(::CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(other);
    EXPECT_FALSE(folder.Write("0000000000000001.tmp", "bytes"));
  }
  EXPECT_EQ("", ReadFileBytes(held));
}

TEST(BacklogFolderBadInput, AFullDiskOnTheTinyDrive) {
  const std::wstring root = TinyDriveRoot();
  if (root.empty()) GTEST_SKIP() << "no tiny drive: the fixture could not mount a tmpfs (mounting refused?)";
  EmptyFolder(root);
  BacklogFolder folder(root + L"backlog");
  ASSERT_TRUE(folder.Ready());
  ASSERT_TRUE(folder.Write("0000000000000001.tmp", std::string(8192, 's')));
  const std::string tooMuch(256 * 1024, 'x');
  EXPECT_FALSE(folder.Write("0000000000000002.tmp", tooMuch));
  EXPECT_FALSE(FileExists(folder.Folder() + L"\\0000000000000002.tmp")) << "no half file left";
  Entries entries;
  ASSERT_TRUE(folder.List(entries));
  EXPECT_EQ(nullptr, Find(entries, "0000000000000002.tmp"));
  // The writer over it: the batch is not stored, no segment half there.
  BacklogWriter writer(folder, 64 << 20);
  const BacklogAppend result = writer.Append({tooMuch}, 0);
  EXPECT_FALSE(result.stored);
  EXPECT_EQ(1u, result.notStored);
  ASSERT_TRUE(folder.List(entries));
  for (const BacklogFiles::Entry& entry : entries) {
    EXPECT_TRUE(entry.name == "lock" || entry.name == "0000000000000001.tmp") << entry.name;
  }
  EmptyFolder(root);
}

// ---- the locks -------------------------------------------------------------

TEST(BacklogFolderLocks, TwoObjectsOfOneProcessExcludeEachOther) {
  TempFolder temp;
  BacklogFolder a(temp / L"backlog");
  BacklogFolder b(temp / L"backlog");
  ASSERT_TRUE(a.Ready());
  ASSERT_TRUE(b.Ready());
  ASSERT_TRUE(a.TryLockSending());
  EXPECT_FALSE(a.TryLockSending()) << "held by this object already";
  EXPECT_FALSE(b.TryLockSending());
  a.UnlockSending();
  EXPECT_TRUE(b.TryLockSending());
  EXPECT_FALSE(a.TryLockSending());

  ASSERT_TRUE(a.LockChanges()) << "the other lock is apart from the sender's";
  const ULONGLONG start = Now();
  EXPECT_FALSE(b.LockChanges());
  EXPECT_LT(Now() - start, 10000u);
  a.UnlockChanges();
  EXPECT_TRUE(b.LockChanges());
  b.UnlockChanges();
  b.UnlockSending();
  EXPECT_TRUE(a.TryLockSending());
}

TEST(BacklogFolderLocks, TheSendersLockOfAKilledProcessIsReleased) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  Holder child(folder.Folder(), L"sending");
  ASSERT_TRUE(child.Holding());
  EXPECT_FALSE(folder.TryLockSending()) << "another process sends";
  EXPECT_TRUE(folder.LockChanges()) << "the turn of changes is apart";
  folder.UnlockChanges();
  child.Kill();
  // The process has ended; what the system does at its end may come just
  // after: a few seconds at most.
  bool released = folder.TryLockSending();
  for (const ULONGLONG start = Now(); !released && Now() - start < 5000; released = folder.TryLockSending()) {
    ::Sleep(10);
  }
  EXPECT_TRUE(released) << "the system let go of the dead process's lock";
}

TEST(BacklogFolderLocks, TheTurnOfChangesIsWaitedForABoundedTime) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  Holder child(folder.Folder(), L"changes");
  ASSERT_TRUE(child.Holding());
  const ULONGLONG start = Now();
  EXPECT_FALSE(folder.LockChanges());
  const ULONGLONG waited = Now() - start;
  EXPECT_LT(waited, 10000u);
  EXPECT_GE(waited, 1000u) << "it waits before it gives up";
  EXPECT_TRUE(folder.TryLockSending()) << "the sender's lock is apart";
  child.Kill();
  EXPECT_TRUE(folder.LockChanges());
}

// ---- the DACL --------------------------------------------------------------

struct Dacl {
  bool read = false;
  bool isProtected = false;
  std::vector<std::string> allowed;  // the SIDs as strings
  bool deniesNone = true;
};

Dacl DaclOf(const std::wstring& path) {
  Dacl result;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return result;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    result.isProtected = (control & SE_DACL_PROTECTED) != 0;
  }
  result.read = acl != nullptr;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      result.deniesNone = false;
      continue;
    }
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(sid, &text)) {
      result.allowed.emplace_back(text, text + wcslen(text));
      ::LocalFree(text);
    }
  }
  ::LocalFree(descriptor);
  return result;
}

std::string CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  unsigned char buffer[512];
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return {};
  std::string sid(text, text + wcslen(text));
  ::LocalFree(text);
  return sid;
}

TEST(BacklogFolderDacl, TheUserAndSystemAlone) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  ASSERT_TRUE(folder.Write("0000000000000001.tmp", "x"));
  const std::string user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  const std::string others[] = {"S-1-1-0" /* Everyone */, "S-1-5-32-545" /* Users */,
                                "S-1-5-11" /* Authenticated Users */, "S-1-5-32-544" /* Administrators */};
  for (const std::wstring& path : {folder.Folder(), folder.Folder() + L"\\0000000000000001.tmp"}) {
    const Dacl dacl = DaclOf(path);
    ASSERT_TRUE(dacl.read) << "no DACL read back";
    EXPECT_NE(dacl.allowed.end(), std::find(dacl.allowed.begin(), dacl.allowed.end(), user)) << "the user";
    for (const std::string& sid : dacl.allowed) {
      EXPECT_TRUE(sid == user || sid == "S-1-5-18") << "allowed: " << sid;
    }
    for (const std::string& other : others) {
      EXPECT_EQ(dacl.allowed.end(), std::find(dacl.allowed.begin(), dacl.allowed.end(), other)) << other;
    }
    EXPECT_TRUE(dacl.deniesNone);
  }
  // Wine turns a DACL into the Unix mode and reads back one made from the
  // mode, which has no protection bit to keep: Windows keeps it.
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) {
    EXPECT_TRUE(DaclOf(folder.Folder()).isProtected) << "nothing inherited from the folders above";
  }
}

// ---- the writer and the sender over it -------------------------------------

// Lines "WRITER N": each of N = 0 to count-1 of each writer exactly once,
// in order per writer.
void ExpectEachOnceInOrder(const std::string& received, const std::map<std::string, int>& writers) {
  std::map<std::string, int> seen;
  std::map<std::string, int> last;
  size_t lines = 0;
  for (size_t at = 0; at < received.size();) {
    const size_t end = received.find('\n', at);
    ASSERT_NE(std::string::npos, end);
    const std::string line = received.substr(at, end - at);
    at = end + 1;
    ++lines;
    ++seen[line];
    const std::string writer = line.substr(0, 1);
    const int n = std::stoi(line.substr(2));
    if (last.count(writer) != 0) {
      EXPECT_GT(n, last[writer]) << "in order per writer: " << line;
    }
    last[writer] = n;
  }
  size_t total = 0;
  for (const auto& [writer, count] : writers) {
    total += static_cast<size_t>(count);
    for (int n = 0; n < count; ++n) {
      const std::string line = writer + " " + std::to_string(n);
      EXPECT_EQ(1, seen[line]) << line;
      if (seen[line] != 1) break;
    }
  }
  EXPECT_EQ(total, lines);
}

// Everything delivered: no segment left.
void ExpectNoSegmentLeft(BacklogFolder& folder) {
  Entries entries;
  ASSERT_TRUE(folder.List(entries));
  for (const BacklogFiles::Entry& entry : entries) {
    EXPECT_EQ(0u, backlog::NumberOf(entry.name, ".seg")) << entry.name;
  }
}

TEST(BacklogFolderEndToEnd, AppendedInTwoProcessesSentInAThirdEachOnce) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  constexpr int kEach = 1500;
  const std::wstring out = temp / L"received.txt";
  UniqueHandle sender = StartSelf(L"--backlog-send \"" + folder.Folder() + L"\" \"" + out + L"\" " +
                                  std::to_wstring(2 * kEach));
  ASSERT_TRUE(sender);
  UniqueHandle first = StartSelf(L"--backlog-append \"" + folder.Folder() + L"\" a " + std::to_wstring(kEach));
  UniqueHandle second = StartSelf(L"--backlog-append \"" + folder.Folder() + L"\" b " + std::to_wstring(kEach));
  EXPECT_EQ(0u, WaitForExit(first, 120000));
  EXPECT_EQ(0u, WaitForExit(second, 120000));
  EXPECT_EQ(0u, WaitForExit(sender, 120000));

  ExpectEachOnceInOrder(ReadFileBytes(out), {{"a", kEach}, {"b", kEach}});
  ExpectNoSegmentLeft(folder);
}

TEST(BacklogFolderEndToEnd, ASenderKilledLeavesWhatItDidNotAcknowledgeForTheNext) {
  TempFolder temp;
  BacklogFolder folder(temp / L"backlog");
  ASSERT_TRUE(folder.Ready());
  constexpr int kTotal = 3000;
  constexpr int kAcknowledged = 700;
  BacklogWriter writer(folder, 64 << 20);
  for (int n = 0; n < kTotal; n += 50) {
    std::vector<std::string> batch;
    for (int i = n; i < n + 50; ++i) batch.push_back("a " + std::to_string(i));
    ASSERT_TRUE(writer.Append(batch, 0).stored);
  }
  const std::wstring firstOut = temp / L"first.txt";
  const std::wstring secondOut = temp / L"second.txt";
  {
    const std::wstring readyName = EventName(L"acknowledged");
    UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    UniqueHandle first = StartSelf(L"--backlog-send-and-hang \"" + folder.Folder() + L"\" \"" + firstOut + L"\" " +
                                   std::to_wstring(kAcknowledged) + L" " + readyName);
    ASSERT_TRUE(first);
    const HANDLE both[] = {ready.get(), first.get()};
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForMultipleObjects(2, both, FALSE, 60000)) << "the first sender failed";
    UniqueHandle second = StartSelf(L"--backlog-send \"" + folder.Folder() + L"\" \"" + secondOut + L"\" " +
                                    std::to_wstring(kTotal - kAcknowledged));
    ASSERT_TRUE(second);
    ::Sleep(200);
    EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(second.get(), 0)) << "it waits while the first sends";
    EXPECT_FALSE(FileExists(secondOut));
    ::TerminateProcess(first.get(), 9);
    ::WaitForSingleObject(first.get(), INFINITE);
    EXPECT_EQ(0u, WaitForExit(second, 120000));
  }
  ExpectEachOnceInOrder(ReadFileBytes(firstOut) + ReadFileBytes(secondOut), {{"a", kTotal}});
  ExpectNoSegmentLeft(folder);
}

}  // namespace
}  // namespace quillmark::test
