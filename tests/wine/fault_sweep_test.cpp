// The disk-full sweep on a real full drive: a 64 KiB tmpfs (tiny-drive.sh)
// is filled to every byte boundary around a header and an event line, and
// the component writes. Each time the outcome is one of two: the whole line
// in the file and the success event, or the failure event with 61 and the
// file closed (it opens without sharing right after the call). Never the
// success event for a line that was cut.
//
// tmpfs hands out whole pages, so the byte at which a line is cut is set by
// where the line starts in its page: the first sweep steps the filler file
// byte by byte across the point where the header no longer fits, the second
// steps the length of an existing log byte by byte so that the appended
// event line crosses the end of the drive at each of its bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

class FaultSweep : public testing::Test {
 protected:
  void SetUp() override {
    root_ = TinyDriveRoot();
    if (root_.empty()) {
      GTEST_SKIP() << "no tiny drive (tiny-drive.sh could not mount a 64 KiB tmpfs)";
    }
    ASSERT_HRESULT_SUCCEEDED(apartment_.Result());
    Empty();
    // The drive's capacity in bytes and its page: what one filler takes.
    capacity_ = Filler(1 << 20);
    ULARGE_INTEGER available{};
    ::GetDiskFreeSpaceExW(root_.c_str(), &available, nullptr, nullptr);
    ASSERT_EQ(available.QuadPart, 0u);
    Empty();
    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(::GetDiskFreeSpaceW(root_.c_str(), &sectors, &bytes, &freeClusters, &clusters));
    page_ = sectors * bytes;
    ASSERT_GT(page_, 0u);
    std::printf("[robust] tiny drive %ls: %lu bytes take it, pages of %lu\n", root_.c_str(),
                static_cast<unsigned long>(capacity_), static_cast<unsigned long>(page_));

    HRESULT created = E_FAIL;
    quill_ = CreateQuill(&created);
    ASSERT_HRESULT_SUCCEEDED(created);
    sink_ = EventSink::Create();
    connection_ = std::make_unique<EventConnection>(quill_.get(), sink_.get());
    ASSERT_HRESULT_SUCCEEDED(connection_->Result());
    Bstr name(Log());
    ASSERT_HRESULT_SUCCEEDED(quill_->put_LogFileName(name.get()));
  }
  void TearDown() override {
    connection_.reset();
    quill_ = {};
    if (!root_.empty()) Empty();
  }

  std::wstring Log() const { return root_ + L"sweep.log"; }

  void Empty() {
    for (const wchar_t* name : {L"sweep.log", L"filler.bin"}) ::DeleteFileW((root_ + name).c_str());
  }

  // Writes up to `size` bytes of filler; returns how many the drive took.
  DWORD Filler(DWORD size) {
    UniqueHandle file(::CreateFileW((root_ + L"filler.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    const std::string chunk(4096, 'f');
    DWORD total = 0;
    while (total < size) {
      const DWORD want = std::min<DWORD>(4096, size - total);
      DWORD written = 0;
      const BOOL ok = ::WriteFile(file.get(), chunk.data(), want, &written, nullptr);
      total += written;
      if (!ok || written < want) break;
    }
    return total;
  }

  // One write by the component and what it left: the event ids, the file,
  // and whether the file could be opened without sharing at once.
  struct Outcome {
    std::vector<DISPID> events;
    int16_t number = 0;
    std::string bytes;
    bool closed = false;
    std::vector<std::wstring> times;  // the time and date texts the clock may have shown
    std::vector<std::wstring> dates;
  };
  Outcome WriteOnce(const std::wstring& data) {
    sink_->Clear();
    Outcome out;
    const SYSTEMTIME before = Now();
    Bstr text(data);
    EXPECT_HRESULT_SUCCEEDED(quill_->WriteEventToLogFile(text.InOut()));
    {
      UniqueHandle file(::CreateFileW(Log().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
      out.closed = static_cast<bool>(file);
    }
    const SYSTEMTIME after = Now();
    out.times = TimeTextsBetween(before, after);
    out.dates = DateTextsBetween(before, after);
    for (const RecordedEvent& e : sink_->Events()) {
      out.events.push_back(e.id);
      if (e.id == kErrorEvent) out.number = e.argument;
    }
    out.bytes = ReadFileBytes(Log());
    return out;
  }

  Apartment apartment_;
  std::wstring root_;
  DWORD capacity_ = 0;
  DWORD page_ = 0;
  ComPtr<_Quill> quill_;
  ComPtr<EventSink> sink_;
  std::unique_ptr<EventConnection> connection_;
  unsigned faults_ = 0;
};

const std::wstring kData = L"the line that has to fit";

// The header and event lines of a new log for one time text.
std::string NewLog(const std::wstring& time, const std::wstring& date) {
  return "Quillmark Logfile started " + Ansi(time) + " " + Ansi(date) + "\r\n\r\n" + Ansi(time) + " - " +
         Ansi(kData) + "\r\n";
}

TEST_F(FaultSweep, FillerSteppedByteByByteAcrossTheHeader) {
  BoxWatcher watcher;
  // Max 1: the low-space warning shows only when nothing is free at all.
  ASSERT_HRESULT_SUCCEEDED(quill_->put_MaximumLogFileSize(1));
  const SYSTEMTIME now = Now();
  const size_t length = NewLog(TimeText(now), DateText(now)).size();
  // The header no longer fits once the filler reaches into the last page.
  const DWORD edge = capacity_ - page_;
  unsigned successes = 0;
  for (DWORD filler = edge - static_cast<DWORD>(length) - 2; filler <= edge + length + 2; ++filler) {
    SCOPED_TRACE(testing::Message() << "filler of " << filler << " bytes");
    Empty();
    ASSERT_EQ(Filler(filler), filler);
    ULARGE_INTEGER available{};
    ::GetDiskFreeSpaceExW(root_.c_str(), &available, nullptr, nullptr);
    const Outcome out = WriteOnce(kData);
    ASSERT_TRUE(out.closed) << "the file is still open after the call";
    bool whole = false;
    for (const std::wstring& t : out.times)
      for (const std::wstring& d : out.dates) whole = whole || out.bytes == NewLog(t, d);
    if (out.events == std::vector<DISPID>{kSuccessEvent}) {
      ASSERT_TRUE(whole) << "success for a cut log: " << out.bytes;
      ASSERT_GE(available.QuadPart, length);
      ++successes;
    } else {
      ASSERT_EQ(out.events, std::vector<DISPID>{kErrorEvent});
      ASSERT_EQ(out.number, 61);
      ASSERT_FALSE(whole);
      ASSERT_LT(available.QuadPart, length);
      ++faults_;
    }
  }
  std::printf("[robust] header sweep: %u writes, %u whole, %u disk-full faults injected\n", successes + faults_,
              successes, faults_);
  EXPECT_GT(successes, 0u);
  EXPECT_GT(faults_, 0u);
}

TEST_F(FaultSweep, EventLineCutAtEachOfItsBytes) {
  BoxWatcher watcher;
  ASSERT_HRESULT_SUCCEEDED(quill_->put_MaximumLogFileSize(100000));  // the log is continued
  const SYSTEMTIME now = Now();
  const size_t line = (Ansi(TimeText(now)) + " - " + Ansi(kData) + "\r\n").size();
  unsigned successes = 0;
  // The log fills its first page up to `prior` bytes; the filler takes every
  // other page, so the line has the rest of that page and no more.
  for (DWORD prior = page_ - static_cast<DWORD>(line) - 3; prior <= page_; ++prior) {
    SCOPED_TRACE(testing::Message() << "log of " << prior << " bytes");
    Empty();
    const std::string before(prior, 'o');
    ASSERT_TRUE(WriteFileBytes(Log(), before));
    Filler(1 << 20);
    const Outcome out = WriteOnce(kData);
    ASSERT_TRUE(out.closed) << "the file is still open after the call";
    ASSERT_GE(out.bytes.size(), before.size());
    ASSERT_EQ(out.bytes.substr(0, prior), before);
    const std::string added = out.bytes.substr(prior);
    std::string full;
    for (const std::wstring& t : out.times) {
      const std::string candidate = Ansi(t) + " - " + Ansi(kData) + "\r\n";
      if (added == candidate || candidate.compare(0, added.size(), added) == 0) full = candidate;
    }
    ASSERT_FALSE(full.empty()) << "not the start of an event line: " << added;
    if (out.events == std::vector<DISPID>{kSuccessEvent}) {
      ASSERT_EQ(added, full) << "success for a cut line";
      ASSERT_LE(prior + full.size(), page_);
      ++successes;
    } else {
      ASSERT_EQ(out.events, std::vector<DISPID>{kErrorEvent});
      ASSERT_EQ(out.number, 61);
      // What the drive took of the line stays: exactly the rest of the page.
      ASSERT_EQ(added.size(), page_ - prior);
      ASSERT_LT(added.size(), full.size());
      ++faults_;
    }
  }
  std::printf("[robust] event-line sweep: %u writes, %u whole, %u disk-full faults injected\n",
              successes + faults_, successes, faults_);
  EXPECT_GT(successes, 0u);
  EXPECT_GT(faults_, 0u);
}

}  // namespace
}  // namespace quillmark::test
