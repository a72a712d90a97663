// The logging members of the real Quillmark.dll under Wine, called through
// the vtable of _Quill, against real files: the bytes of a session read back,
// the events in their order with the alerts, real failures (a folder, a
// missing folder, a file held by another process, a full drive, a read-only
// file) and many writers appending to one log at once.
//
// The program is also its own helper process: started again with
// --quill-hold-open or --quill-append it does that one job and exits before
// GoogleTest runs (see RunHelperIfAsked at the end).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/CalledFrom.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

constexpr VARTYPE kByRefShort = VT_BYREF | VT_I2;

void SetLogFileName(_Quill* quill, const std::wstring& name, CalledFrom = {}) {
  Bstr text(name);
  ASSERT_HRESULT_SUCCEEDED(quill->put_LogFileName(text.get()));
}

std::wstring LogFileName(_Quill* quill, CalledFrom = {}) {
  Bstr name;
  EXPECT_HRESULT_SUCCEEDED(quill->get_LogFileName(name.put()));
  return name.Str();
}

// WriteEventToLogFile takes its text by reference and must leave it as it was.
HRESULT Write(_Quill* quill, const std::wstring& text, CalledFrom = {}) {
  Bstr data(text);
  const HRESULT hr = quill->WriteEventToLogFile(data.InOut());
  EXPECT_FALSE(data.IsNull());
  EXPECT_EQ(data.Str(), text) << "WriteEventToLogFile changed its argument";
  return hr;
}

std::wstring UnableToOpen(const std::wstring& path) {
  return L"Unable to open " + path + L" on the local drive.";
}

void ExpectStandardBox(const ShownBox& box, const std::wstring& heading, const std::wstring& detail,
                       CalledFrom = {}) {
  EXPECT_EQ(box.windowClass, L"#32770");
  EXPECT_EQ(box.caption.compare(0, kCaptionStart.size(), kCaptionStart), 0) << box.caption;
  EXPECT_EQ(box.text, StandardAlertText(heading, detail));
  EXPECT_EQ(box.icon, MB_ICONHAND);
}

// The lines of a new log as the writer starts it, the clock texts being any
// of those of the seconds between `before` and `after`.
void ExpectHeader(ExpectedBytes& expected, const SYSTEMTIME& before, const SYSTEMTIME& after) {
  expected.Fixed("Quillmark Logfile started ")
      .OneOf(TimeTextsBetween(before, after))
      .Fixed(" ")
      .OneOf(DateTextsBetween(before, after))
      .Fixed("\r\n\r\n");
}

void ExpectEventLine(ExpectedBytes& expected, const SYSTEMTIME& before, const SYSTEMTIME& after,
                     const std::wstring& text) {
  expected.OneOf(TimeTextsBetween(before, after)).Fixed(" - " + Ansi(text) + "\r\n");
}

void ExpectEndMarker(ExpectedBytes& expected, const SYSTEMTIME& before, const SYSTEMTIME& after) {
  expected.Fixed("\r\nQuillmark Logfile ended ")
      .OneOf(TimeTextsBetween(before, after))
      .Fixed(" ")
      .OneOf(DateTextsBetween(before, after))
      .Fixed("\r\n\r\n");
}

// The log is a new one, begun between `before` and `after`: its header, then
// these event lines.
void ExpectNewLogHolding(const std::wstring& log, const SYSTEMTIME& before, const SYSTEMTIME& after,
                         const std::vector<std::wstring>& lines, CalledFrom = {}) {
  ExpectedBytes expected;
  ExpectHeader(expected, before, after);
  for (const std::wstring& line : lines) ExpectEventLine(expected, before, after, line);
  const std::string actual = ReadFileBytes(log);
  EXPECT_EQ(expected.Resolve(actual), actual);
}

// Every test starts with one object whose events reach a sink of its own.
class LoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(apartment_.Result());
    Reconnect();
  }

  // Lets the object go and starts again with a new one and a new sink.
  void Reconnect() {
    connected_ = ConnectQuill();
    ASSERT_TRUE(connected_.Ok()) << connected_.Describe();
  }
  _Quill* quill() const { return connected_.quill.get(); }
  EventSink& sink() const { return *connected_.sink.get(); }

  // Writes `text`, which must fail with `number` as every write failure is
  // reported: the error event alone, its one argument a reference to a short
  // that holds `number`, and after the event the box `heading` naming `log`,
  // the last box of the call. Returns every box the call showed.
  std::vector<ShownBox> ExpectWriteFailureReported(const std::wstring& text, int16_t number,
                                                   const std::wstring& heading,
                                                   const std::wstring& log, CalledFrom = {}) {
    const size_t eventsBefore = sink().Events().size();
    BoxWatcher watcher;
    std::vector<size_t> boxesAtEvent;
    sink().OnEvent([&](const RecordedEvent&) { boxesAtEvent.push_back(watcher.Boxes().size()); });
    EXPECT_HRESULT_SUCCEEDED(Write(quill(), text)) << "a failure is an event and a box, not an error";
    sink().OnEvent(nullptr);

    const std::vector<RecordedEvent> events(sink().Events().begin() + eventsBefore, sink().Events().end());
    EXPECT_EQ(events.size(), 1u);
    if (!events.empty()) {
      EXPECT_EQ(events[0].id, kErrorEvent);
      EXPECT_EQ(events[0].argumentCount, 1u);
      EXPECT_EQ(events[0].argumentType, kByRefShort);
      EXPECT_EQ(events[0].argument, number);
    }
    const std::vector<ShownBox> boxes = watcher.Boxes();
    EXPECT_FALSE(boxes.empty()) << "no box";
    if (!boxes.empty()) {
      EXPECT_EQ(boxesAtEvent, std::vector<size_t>{boxes.size() - 1}) << "the event comes before the box";
      ExpectStandardBox(boxes.back(), heading, UnableToOpen(log));
    }
    return boxes;
  }

  Apartment apartment_;
  TempFolder folder_;
  ConnectedQuill connected_;
};

// --- a session read back ---------------------------------------------------

TEST_F(LoggingTest, SessionOfWritesAndEndMarkersReadsBackByteForByte) {
  const std::wstring log = folder_ / L"session.log";
  SetLogFileName(quill(), log);
  ASSERT_EQ(LogFileName(quill()), log) << "a full path is stored unchanged";

  struct Step {
    bool endMarker;
    std::wstring text;
  };
  const Step session[] = {
      {false, L"Service started"},
      {false, L"caf\u00e9 \u00bd in the ANSI code page"},
      {false, L""},
      {false, L"two\r\nlines"},
      {true, L""},
      {false, L"after the marker"},
      {true, L""},
      {true, L""},
  };

  BoxWatcher watcher;
  ExpectedBytes expected;
  size_t writes = 0;
  bool first = true;
  for (const Step& step : session) {
    SCOPED_TRACE(step.endMarker ? std::wstring(L"end marker") : L"write \"" + step.text + L"\"");
    const SYSTEMTIME before = Now();
    if (step.endMarker) {
      ASSERT_HRESULT_SUCCEEDED(quill()->EndLogFileEvents());
    } else {
      ASSERT_HRESULT_SUCCEEDED(Write(quill(), step.text));
      ++writes;
    }
    const SYSTEMTIME after = Now();
    if (step.endMarker) {
      ExpectEndMarker(expected, before, after);
    } else {
      if (first) ExpectHeader(expected, before, after);
      first = false;
      ExpectEventLine(expected, before, after, step.text);
    }
    // One success event per write, none for an end marker, no error.
    EXPECT_EQ(sink().Count(kSuccessEvent), writes);
    EXPECT_EQ(sink().Events().size(), writes);
  }

  const std::string actual = ReadFileBytes(log);
  EXPECT_EQ(expected.Resolve(actual), actual);
  EXPECT_TRUE(watcher.Boxes().empty()) << watcher.Boxes().size() << " boxes, the first: "
                                       << (watcher.Boxes().empty() ? std::string()
                                                                   : Ansi(watcher.Boxes()[0].text));
  for (const RecordedEvent& event : sink().Events()) EXPECT_EQ(event.argumentCount, 0u);
}

// --- write failures ---------------------------------------------------------

struct FailureCase {
  const char* name;
  std::wstring (*logName)(const TempFolder& folder);
  int16_t number;
  bool handlerStoresZero;
  const wchar_t* heading;  // as the box shows it
};

const FailureCase kFailureCases[] = {
    {"a folder as the log name", [](const TempFolder& f) { return f.Path(); }, 75, false,
     L"Path/File Error!"},
    {"a missing folder", [](const TempFolder& f) { return f / L"no such folder\\x.log"; }, 76,
     false, L"Run Time Error Number 76 occurred."},
    // For 75 the argument is a temporary: what the handler stores is dropped.
    {"a folder, the handler stores 0", [](const TempFolder& f) { return f.Path(); }, 75, true,
     L"Path/File Error!"},
    // For another number the argument is LastErrorNumber itself.
    {"a missing folder, the handler stores 0",
     [](const TempFolder& f) { return f / L"no such folder\\x.log"; }, 76, true,
     L"Run Time Error Number 0 occurred."},
};

TEST_F(LoggingTest, WriteFailureRaisesTheErrorEventThenShowsTheBox) {
  for (const FailureCase& failure : kFailureCases) {
    SCOPED_TRACE(failure.name);
    ASSERT_NO_FATAL_FAILURE(Reconnect());
    const std::wstring log = failure.logName(folder_);
    SetLogFileName(quill(), log);
    if (failure.handlerStoresZero) sink().StoreIntoErrorArgument(0);
    const std::vector<ShownBox> boxes =
        ExpectWriteFailureReported(L"never written", failure.number, failure.heading, log);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(FileExists(log));
  }
  EXPECT_EQ(::GetFileAttributesW((folder_ / L"no such folder").c_str()), INVALID_FILE_ATTRIBUTES)
      << "no folder is made";
}

// The helper process holds the file open without sharing until released.
TEST_F(LoggingTest, LogHeldOpenByAnotherProcessIsError70) {
  const std::wstring log = folder_ / L"held.log";
  SetLogFileName(quill(), log);
  const SYSTEMTIME before = Now();
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"before"));
  ASSERT_EQ(sink().Count(kSuccessEvent), 1u);

  const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
  const std::wstring readyName = L"Local\\quillmark-held-ready-" + tag;
  const std::wstring releaseName = L"Local\\quillmark-held-release-" + tag;
  UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
  ASSERT_TRUE(ready && release);
  UniqueHandle helper =
      StartSelf(L"--quill-hold-open \"" + log + L"\" " + readyName + L" " + releaseName);
  ASSERT_TRUE(helper) << "CreateProcessW: " << ::GetLastError();
  const HANDLE waitFor[] = {ready.get(), helper.get()};
  ASSERT_EQ(::WaitForMultipleObjects(2, waitFor, FALSE, INFINITE), WAIT_OBJECT_0)
      << "the helper ended before it held the file; exit code " << WaitForExit(helper);

  EXPECT_EQ(ExpectWriteFailureReported(L"while held", 70, L"Run Time Error Number 70 occurred.", log).size(),
            1u);

  ASSERT_TRUE(::SetEvent(release.get()));
  EXPECT_EQ(WaitForExit(helper), 0u);

  BoxWatcher watcher;
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"after release"));
  const SYSTEMTIME after = Now();
  EXPECT_EQ(sink().Count(kSuccessEvent), 2u);
  EXPECT_TRUE(watcher.Boxes().empty());
  // The failed write changed nothing.
  ExpectNewLogHolding(log, before, after, {L"before", L"after release"});
}

// A log that may not be written: error 75, and the file keeps its bytes.
// Under Wine root writes a read-only file all the same, so the file is the
// one that denied-log.sh makes (CTest's logging_denied_log_test), which not
// even root may write; the case skips where that could not be made.
TEST_F(LoggingTest, ALogThatMayNotBeWrittenIsError75AndKeepsItsBytes) {
  wchar_t denied[MAX_PATH] = {};
  if (!::GetEnvironmentVariableW(L"QUILLMARK_DENIED_LOG", denied, MAX_PATH)) {
    GTEST_SKIP() << "no QUILLMARK_DENIED_LOG: CTest runs this case as logging_denied_log_test";
  }
  const std::wstring log = denied;
  ASSERT_EQ(ReadFileBytes(log), "kept\r\n") << "denied-log.sh makes the file";
  EXPECT_NE(::GetFileAttributesW(log.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  {
    UniqueHandle probe(::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe) GTEST_SKIP() << "this user can write the file: denied-log.sh could not make it immutable";
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  SetLogFileName(quill(), log);
  EXPECT_EQ(ExpectWriteFailureReported(L"refused", 75, L"Path/File Error!", log).size(), 1u);
  EXPECT_EQ(ReadFileBytes(log), "kept\r\n");
}

// --- the same rules through COM ----------------------------------------------
// The core's own tests pin these rules against the fake host. Here they run
// through the vtable, the connection point and real files, so the
// by-reference event argument and the real boxes are marshalled as a host
// sees them.

TEST_F(LoggingTest, InnerWriteFromTheSuccessHandlerSeesTheOuterOverwriteRequest) {
  const std::wstring log = folder_ / L"reentry.log";
  ASSERT_TRUE(WriteFileBytes(log, "an old log that the overwrite request discards\r\n"));
  SetLogFileName(quill(), log);
  ASSERT_HRESULT_SUCCEEDED(quill()->put_OverwriteLogFile(VARIANT_TRUE));

  VARIANT_BOOL overwriteInHandler = VARIANT_FALSE;
  HRESULT innerResult = E_FAIL;
  sink().OnEvent([&, q = quill()](const RecordedEvent& event) {
    if (event.id != kSuccessEvent || sink().Events().size() != 1) return;
    q->get_OverwriteLogFile(&overwriteInHandler);
    innerResult = Write(q, L"inner");
  });

  BoxWatcher watcher;
  const SYSTEMTIME before = Now();
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"outer"));
  const SYSTEMTIME after = Now();

  EXPECT_EQ(overwriteInHandler, VARIANT_TRUE) << "cleared only after the handlers return";
  EXPECT_HRESULT_SUCCEEDED(innerResult);
  EXPECT_EQ(sink().Count(kSuccessEvent), 2u);
  EXPECT_EQ(sink().Events().size(), 2u);
  VARIANT_BOOL overwrite = VARIANT_TRUE;
  ASSERT_HRESULT_SUCCEEDED(quill()->get_OverwriteLogFile(&overwrite));
  EXPECT_EQ(overwrite, VARIANT_FALSE);
  // The inner write started the file afresh once more, after the outer line.
  ExpectNewLogHolding(log, before, after, {L"inner"});
  EXPECT_TRUE(watcher.Boxes().empty());
}

// A writer killed while it started the file leaves an empty one; a log may
// be made empty by hand. Either is begun like a new one.
TEST_F(LoggingTest, AnEmptyLogIsBegunWithItsHeader) {
  const std::wstring log = folder_ / L"empty.log";
  ASSERT_TRUE(WriteFileBytes(log, ""));
  SetLogFileName(quill(), log);
  const SYSTEMTIME before = Now();
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"first line"));
  const SYSTEMTIME after = Now();
  ExpectNewLogHolding(log, before, after, {L"first line"});
}

TEST_F(LoggingTest, BoxNamesTheLogFileNameThatTheErrorHandlerSet) {
  SetLogFileName(quill(), folder_ / L"missing\\first.log");
  const std::wstring renamed = folder_ / L"missing\\renamed.log";
  sink().OnEvent([&, q = quill()](const RecordedEvent&) { SetLogFileName(q, renamed); });

  BoxWatcher watcher;
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"x"));
  ASSERT_EQ(sink().Count(kErrorEvent), 1u);
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  ExpectStandardBox(watcher.Boxes()[0], L"Run Time Error Number 76 occurred.",
                    UnableToOpen(renamed));
}

TEST_F(LoggingTest, RefusedDeletionShowsTheInformationBoxAndKeepsTheFile) {
  const std::wstring log = folder_ / L"protected.log";
  ASSERT_TRUE(WriteFileBytes(log, "protected\r\n"));
  ASSERT_TRUE(::SetFileAttributesW(log.c_str(), FILE_ATTRIBUTE_READONLY));
  SetLogFileName(quill(), log);

  BoxWatcher watcher;
  ASSERT_HRESULT_SUCCEEDED(quill()->DeleteLogFile());
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  const ShownBox& box = watcher.Boxes()[0];
  EXPECT_EQ(box.caption.compare(0, kCaptionStart.size(), kCaptionStart), 0) << box.caption;
  EXPECT_EQ(box.text, L"Unable to delete file " + log + L" or file not found!");
  EXPECT_EQ(box.icon, MB_ICONASTERISK);
  EXPECT_EQ(ReadFileBytes(log), "protected\r\n");
  EXPECT_TRUE(sink().Events().empty());
}

TEST_F(LoggingTest, DeletionRemovesTheLogSilentlyAndASecondCallShowsTheBox) {
  const std::wstring log = folder_ / L"removed.log";
  SetLogFileName(quill(), log);
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"soon gone"));
  ASSERT_TRUE(FileExists(log));

  BoxWatcher watcher;
  ASSERT_HRESULT_SUCCEEDED(quill()->DeleteLogFile());
  EXPECT_TRUE(watcher.Boxes().empty());
  EXPECT_FALSE(FileExists(log));
  VARIANT_BOOL exists = VARIANT_TRUE;
  ASSERT_HRESULT_SUCCEEDED(quill()->get_DoesLogFileExist(&exists));
  EXPECT_EQ(exists, VARIANT_FALSE);
  long size = -1;
  ASSERT_HRESULT_SUCCEEDED(quill()->get_SizeOfCurrentLogFile(&size));
  EXPECT_EQ(size, 0);

  ASSERT_HRESULT_SUCCEEDED(quill()->DeleteLogFile());
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_EQ(watcher.Boxes()[0].text, L"Unable to delete file " + log + L" or file not found!");
  EXPECT_EQ(watcher.Boxes()[0].icon, MB_ICONASTERISK);
  EXPECT_EQ(sink().Events().size(), 1u) << "the write's success event only";
}

// --- a real tiny drive ---------------------------------------------------------

class TinyDriveTest : public LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    root_ = TinyDriveRoot();
    if (root_.empty()) {
      GTEST_SKIP() << "no tiny drive (tiny-drive.sh could not mount a 64 KiB tmpfs)";
    }
    EmptyFolder(root_);
  }
  void TearDown() override {
    if (!root_.empty()) EmptyFolder(root_);
  }

  // Writes a file until the drive refuses more; returns its length.
  uint64_t FillTheDrive(const std::wstring& filler) {
    UniqueHandle file(::CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(file);
    if (!file) return 0;
    const std::string chunk(4096, 'f');
    uint64_t length = 0;
    for (int i = 0; i < 1024; ++i) {  // far more than 64 KiB: a bound, not a guess
      DWORD written = 0;
      const BOOL ok = ::WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()),
                                  &written, nullptr);
      length += written;
      if (!ok || written < chunk.size()) break;
    }
    return length;
  }

  std::wstring root_;
};

TEST_F(TinyDriveTest, LowSpaceWarningComesBeforeTheLineAndTheLineBeforeTheEvent) {
  const std::wstring log = root_ + L"low.log";
  SetLogFileName(quill(), log);

  // The component's figure is the drive's: far below the default maximum.
  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(::GetDiskFreeSpaceW(root_.c_str(), &sectors, &bytes, &freeClusters, &clusters));
  long freeSpace = -1;
  ASSERT_HRESULT_SUCCEEDED(quill()->DiskFreeSpace(&freeSpace));
  EXPECT_EQ(static_cast<uint64_t>(freeSpace), uint64_t{sectors} * bytes * freeClusters);
  ASSERT_LT(freeSpace, 2000000);

  BoxWatcher watcher;
  std::vector<std::string> logAtBox;  // what the log held when each box came up
  BoxMomentHook moment([&] { logAtBox.push_back(ReadFileBytes(log)); });
  std::vector<size_t> boxesAtEvent;
  std::vector<std::string> logAtEvent;
  sink().OnEvent([&](const RecordedEvent&) {
    boxesAtEvent.push_back(watcher.Boxes().size());
    logAtEvent.push_back(ReadFileBytes(log));
  });

  const SYSTEMTIME before = Now();
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"written on a small drive"));
  const SYSTEMTIME afterWrite = Now();
  ExpectedBytes expected;
  ExpectHeader(expected, before, afterWrite);
  ExpectEventLine(expected, before, afterWrite, L"written on a small drive");

  ASSERT_EQ(watcher.Boxes().size(), 1u);
  ExpectStandardBox(watcher.Boxes()[0], L"Warning!", L"Free drive space is getting low!");
  EXPECT_EQ(logAtBox, std::vector<std::string>{""}) << "the box comes before the line";
  ASSERT_EQ(sink().Events().size(), 1u);
  EXPECT_EQ(sink().Events()[0].id, kSuccessEvent);
  EXPECT_EQ(boxesAtEvent, std::vector<size_t>{1}) << "the event comes after the box";
  ASSERT_EQ(logAtEvent.size(), 1u);
  EXPECT_EQ(expected.Resolve(logAtEvent[0]), logAtEvent[0]) << "the line is there at the event";

  // The end marker warns with its own text, then appends.
  const std::string beforeMarker = ReadFileBytes(log);
  const SYSTEMTIME markerStart = Now();
  ASSERT_HRESULT_SUCCEEDED(quill()->EndLogFileEvents());
  const SYSTEMTIME markerEnd = Now();
  ASSERT_EQ(watcher.Boxes().size(), 2u);
  ExpectStandardBox(watcher.Boxes()[1], L"Warning!", L"Free drive space is low!");
  ASSERT_EQ(logAtBox.size(), 2u);
  EXPECT_EQ(logAtBox[1], beforeMarker) << "the box comes before the marker";
  EXPECT_EQ(sink().Events().size(), 1u) << "no event for the end marker";
  ExpectEndMarker(expected, markerStart, markerEnd);
  const std::string actual = ReadFileBytes(log);
  EXPECT_EQ(expected.Resolve(actual), actual);
}

// Half the drive taken: what is free is no longer the drive's size. The
// component's figure and its box follow the free clusters, asked of the
// drive's root (no log yet) and of the open log's handle alike: a maximum
// between the free space and the drive's size warns at both writes, one
// below the free space warns at neither.
TEST_F(TinyDriveTest, TheLowSpaceBoxFollowsTheFreeSpaceNotTheDrivesSize) {
  const std::wstring log = root_ + L"half.log";
  SetLogFileName(quill(), log);
  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(::GetDiskFreeSpaceW(root_.c_str(), &sectors, &bytes, &freeClusters, &clusters));
  const uint64_t cluster = uint64_t{sectors} * bytes;
  ASSERT_TRUE(WriteFileBytes(root_ + L"half.bin", std::string(clusters / 2 * cluster, 'h')));
  ASSERT_TRUE(::GetDiskFreeSpaceW(root_.c_str(), &sectors, &bytes, &freeClusters, &clusters));
  ASSERT_LE(uint64_t{freeClusters} + 4, clusters) << "the filler took too little of the drive";
  ASSERT_GE(freeClusters, 4u) << "the filler took too much of the drive";
  long freeSpace = -1;
  ASSERT_HRESULT_SUCCEEDED(quill()->DiskFreeSpace(&freeSpace));
  EXPECT_EQ(static_cast<uint64_t>(freeSpace), uint64_t{freeClusters} * cluster);

  BoxWatcher watcher;
  // The log takes a cluster at most: the maximum stays above what is free.
  ASSERT_HRESULT_SUCCEEDED(
      quill()->put_MaximumLogFileSize(static_cast<long>((uint64_t{freeClusters} + clusters) / 2 * cluster)));
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"no log yet: the root is asked"));
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"the log is there: its handle is asked"));
  ASSERT_EQ(watcher.Boxes().size(), 2u);
  ExpectStandardBox(watcher.Boxes()[0], L"Warning!", L"Free drive space is getting low!");
  ExpectStandardBox(watcher.Boxes()[1], L"Warning!", L"Free drive space is getting low!");

  ASSERT_HRESULT_SUCCEEDED(quill()->put_MaximumLogFileSize(static_cast<long>(cluster)));
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"below the free space"));
  EXPECT_EQ(watcher.Boxes().size(), 2u) << "no box while more than the maximum is free";
  EXPECT_EQ(SplitLines(ReadFileBytes(log)).size(), 5u) << "the header and the three lines in one file";
}

TEST_F(TinyDriveTest, DiskFullIsError61AndTheNextWriteAfterSpaceIsFreedSucceeds) {
  const std::wstring log = root_ + L"full.log";
  const std::wstring filler = root_ + L"filler.bin";
  SetLogFileName(quill(), log);
  const uint64_t filled = FillTheDrive(filler);
  ULARGE_INTEGER available{}, total{};
  ASSERT_TRUE(::GetDiskFreeSpaceExW(root_.c_str(), &available, &total, nullptr));
  ASSERT_EQ(available.QuadPart, 0u) << "the filler took " << filled << " bytes";

  // The low-space warning first, then the error event, then its box.
  const std::vector<ShownBox> boxes =
      ExpectWriteFailureReported(L"lost for want of space", 61, L"Disk is Full!", log);
  ASSERT_EQ(boxes.size(), 2u);
  ExpectStandardBox(boxes[0], L"Warning!", L"Free drive space is getting low!");

  // The failed call closed the file: it opens without sharing at once.
  ASSERT_TRUE(FileExists(log)) << "the open for output had created it";
  {
    UniqueHandle exclusive(::CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(exclusive) << "a handle is still open, error " << ::GetLastError();
  }
  EXPECT_EQ(ReadFileBytes(log), "") << "not even the header found room";

  ASSERT_TRUE(::DeleteFileW(filler.c_str()));
  BoxWatcher watcher;
  const SYSTEMTIME before = Now();
  ASSERT_HRESULT_SUCCEEDED(Write(quill(), L"written once space was freed"));
  const SYSTEMTIME after = Now();
  ASSERT_EQ(sink().Events().size(), 2u);
  EXPECT_EQ(sink().Events()[1].id, kSuccessEvent);
  ASSERT_EQ(watcher.Boxes().size(), 1u) << "only the low-space warning";
  ExpectStandardBox(watcher.Boxes()[0], L"Warning!", L"Free drive space is getting low!");
  // The empty file left behind is a new log: it begins with its header.
  ExpectNewLogHolding(log, before, after, {L"written once space was freed"});
}

// The host lets go of its last reference while the low-space box is up: the
// write goes on after the box on an object that is still there.
TEST_F(TinyDriveTest, ReleasingTheObjectBehindTheLowSpaceBoxLetsTheWriteFinish) {
  const std::wstring log = root_ + L"released.log";
  SetLogFileName(quill(), log);
  _Quill* quill = this->quill();
  BoxWatcher watcher;
  bool released = false;
  BoxMomentHook moment([&] {
    if (released) return;
    released = true;
    connected_.connection.reset();  // the connection point shares the object's count
    connected_.quill = {};
  });
  Bstr data(L"written after the box");
  EXPECT_HRESULT_SUCCEEDED(quill->WriteEventToLogFile(data.InOut()));
  EXPECT_TRUE(released);
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  ExpectStandardBox(watcher.Boxes()[0], L"Warning!", L"Free drive space is getting low!");
  const std::vector<std::string> lines = SplitLines(ReadFileBytes(log));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(" - written after the box"), std::string::npos);
}

// --- many writers, one log ---------------------------------------------------

constexpr int kLinesPerWriter = 10000;
constexpr int kWriters = 4;
constexpr long kLargeMaximum = 100000000;  // no restart, no low-space warning

// Distinct for every writer and line, so a torn or merged line cannot pass.
std::wstring LineText(int writer, int line) {
  std::wstring number = std::to_wstring(line);
  number.insert(0, 5 - std::min<size_t>(5, number.size()), L'0');
  std::wstring text = L"W" + std::to_wstring(writer) + L" L" + number + L" ";
  for (int i = 0; i < 40; ++i) text += static_cast<wchar_t>(L'a' + (writer * 7 + line + i) % 26);
  return text;
}

// What one writer saw of its own calls.
struct WriterOutcome {
  size_t successes = 0;
  size_t errors = 0;
  size_t boxes = 0;
  bool created = false;
};

WriterOutcome AppendLines(const std::wstring& log, int writer) {
  WriterOutcome outcome;
  const ConnectedQuill c = ConnectQuill();
  if (!c.Ok()) return outcome;
  _Quill* quill = c.quill.get();
  EventSink* sink = c.sink.get();
  outcome.created = true;
  BoxWatcher watcher;  // a box would otherwise stop this writer for good
  Bstr name(log);
  quill->put_LogFileName(name.get());
  quill->put_MaximumLogFileSize(kLargeMaximum);
  for (int line = 1; line <= kLinesPerWriter; ++line) {
    Bstr data(LineText(writer, line));
    quill->WriteEventToLogFile(data.InOut());
  }
  outcome.successes = sink->Count(kSuccessEvent);
  outcome.errors = sink->Count(kErrorEvent);
  outcome.boxes = watcher.Boxes().size();
  return outcome;
}

// Checks that every line of every writer is in the log once and whole, after
// the header and the first line that the test wrote itself.
void ExpectEveryLineOnceAndWhole(const std::wstring& log, const SYSTEMTIME& start,
                                 const SYSTEMTIME& end, const char* figureName) {
  const std::string bytes = ReadFileBytes(log);
  const std::vector<std::string> lines = SplitLines(bytes);
  std::vector<std::string> times;
  for (const auto& t : TimeTextsBetween(start, end)) times.push_back(Ansi(t));
  std::map<std::string, std::pair<int, int>> known;  // event text -> writer, line
  for (int w = 1; w <= kWriters; ++w) {
    for (int l = 1; l <= kLinesPerWriter; ++l) known[Ansi(LineText(w, l))] = {w, l};
  }
  std::vector<std::vector<int>> seen(kWriters + 1, std::vector<int>(kLinesPerWriter + 1, 0));
  size_t malformed = 0;
  std::string someMalformed;  // the first three, to show how lines break
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Quillmark Logfile started ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "");
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t dash = line.find(" - ");
    const bool timeOk = dash != std::string::npos &&
                        std::find(times.begin(), times.end(), line.substr(0, dash)) != times.end();
    const auto it = dash == std::string::npos ? known.end() : known.find(line.substr(dash + 3));
    if (!timeOk || it == known.end()) {
      if (malformed++ < 3) someMalformed += "\n  [" + line + "]";
      continue;
    }
    ++seen[it->second.first][it->second.second];
  }
  size_t missing = 0, duplicated = 0;
  for (int w = 1; w <= kWriters; ++w) {
    for (int l = 1; l <= kLinesPerWriter; ++l) {
      if (seen[w][l] == 0) ++missing;
      if (seen[w][l] > 1) duplicated += static_cast<size_t>(seen[w][l] - 1);
    }
  }
  const size_t eventLines = lines.size() - 3;
  std::printf("%s: %d writers x %d lines; log %zu bytes, %zu event lines, %zu missing, "
              "%zu duplicated, %zu malformed\n",
              figureName, kWriters, kLinesPerWriter, bytes.size(), eventLines, missing,
              duplicated, malformed);
  testing::Test::RecordProperty("event_lines", static_cast<int>(eventLines));
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(duplicated, 0u);
  EXPECT_EQ(malformed, 0u) << "the first ones:" << someMalformed;
  EXPECT_EQ(eventLines, static_cast<size_t>(kWriters) * kLinesPerWriter);
}

// The log exists before the writers start: two writers that both found it
// missing would both start it afresh, by the design of the component.
void StartTheSharedLog(_Quill* quill, const EventSink& sink, const std::wstring& log, CalledFrom = {}) {
  SetLogFileName(quill, log);
  ASSERT_HRESULT_SUCCEEDED(quill->put_MaximumLogFileSize(kLargeMaximum));
  ASSERT_HRESULT_SUCCEEDED(Write(quill, L"start"));
  ASSERT_EQ(sink.Count(kSuccessEvent), 1u);
}

TEST_F(LoggingTest, FourProcessesAppendTenThousandLinesEachToOneLog) {
  const std::wstring log = folder_ / L"shared-by-processes.log";
  const SYSTEMTIME start = Now();
  ASSERT_NO_FATAL_FAILURE(StartTheSharedLog(quill(), sink(), log));
  std::vector<UniqueHandle> writers;
  for (int w = 1; w <= kWriters; ++w) {
    writers.push_back(
        StartSelf(L"--quill-append \"" + log + L"\" " + std::to_wstring(w)));
    ASSERT_TRUE(writers.back()) << "CreateProcessW: " << ::GetLastError();
  }
  for (int w = 1; w <= kWriters; ++w) {
    EXPECT_EQ(WaitForExit(writers[w - 1]), 0u)
        << "writer " << w << " did not see " << kLinesPerWriter
        << " successes and nothing else (exit code: 1 no object, 2 events, 3 boxes)";
  }
  const SYSTEMTIME end = Now();
  ExpectEveryLineOnceAndWhole(log, start, end, "processes");
}

TEST_F(LoggingTest, FourObjectsOnFourThreadsAppendTenThousandLinesEachToOneLog) {
  const std::wstring log = folder_ / L"shared-by-threads.log";
  const SYSTEMTIME start = Now();
  ASSERT_NO_FATAL_FAILURE(StartTheSharedLog(quill(), sink(), log));
  std::vector<WriterOutcome> outcomes(kWriters);
  std::vector<std::thread> threads;
  for (int w = 1; w <= kWriters; ++w) {
    threads.emplace_back([&log, &outcomes, w] {
      Apartment apartment;
      outcomes[w - 1] = AppendLines(log, w);
    });
  }
  for (auto& thread : threads) thread.join();
  const SYSTEMTIME end = Now();
  for (int w = 1; w <= kWriters; ++w) {
    SCOPED_TRACE("writer " + std::to_string(w));
    const WriterOutcome& o = outcomes[w - 1];
    EXPECT_TRUE(o.created);
    EXPECT_EQ(o.successes, static_cast<size_t>(kLinesPerWriter));
    EXPECT_EQ(o.errors, 0u);
    EXPECT_EQ(o.boxes, 0u);
  }
  ExpectEveryLineOnceAndWhole(log, start, end, "threads");
}

// --- the helper process ---------------------------------------------------------

// --quill-hold-open PATH READY RELEASE: opens PATH without sharing, signals
// READY and keeps the file until RELEASE is signalled.
int HoldOpen(const std::vector<std::wstring>& arguments) {
  UniqueHandle file(::CreateFileW(arguments[1].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 10;
  UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[2].c_str()));
  UniqueHandle release(::OpenEventW(SYNCHRONIZE, FALSE, arguments[3].c_str()));
  if (!ready || !release) return 11;
  ::SetEvent(ready.get());
  ::WaitForSingleObject(release.get(), INFINITE);
  return 0;
}

// --quill-append PATH WRITER: one writer of the many-processes test.
int Append(const std::vector<std::wstring>& arguments) {
  Apartment apartment;
  const WriterOutcome o = AppendLines(arguments[1], std::stoi(arguments[2]));
  if (!o.created) return 1;
  if (o.successes != static_cast<size_t>(kLinesPerWriter) || o.errors != 0) return 2;
  if (o.boxes != 0) return 3;
  return 0;
}

int RunHelperIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() == 4 && arguments[0] == L"--quill-hold-open") {
    ::ExitProcess(static_cast<UINT>(HoldOpen(arguments)));
  }
  if (arguments.size() == 3 && arguments[0] == L"--quill-append") {
    ::ExitProcess(static_cast<UINT>(Append(arguments)));
  }
  return 0;
}

// Runs before GoogleTest's main: a helper never reaches the tests.
const int kHelperChecked = RunHelperIfAsked();

}  // namespace
}  // namespace quillmark::test
