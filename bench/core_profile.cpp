// The component's own work per logged line, without any OS work: the core
// writes through a host whose services do nothing, so what callgrind counts
// here is text building, conversions and bookkeeping alone.
//   valgrind --tool=callgrind build/native/bench/quillmark_core_profile 100000
#include <cstdio>
#include <cstdlib>

#include "host/HostServices.h"
#include "logger/Quill.h"

namespace {

using quillmark::Text;

class SilentFile final : public quillmark::SequentialFile {
 public:
  void TakeTurn() override {}
  bool FollowName() override { return true; }
  int64_t Length() override { return 1024; }
  void Truncate() override {}
  void PrintLine(const Text& text) override { printed_ += text.size(); }
  bool KeepAsHistory() override { return true; }
  quillmark::KeptAs KeepAs(const Text&) override { return quillmark::KeptAs::Kept; }
  std::optional<int64_t> LastWritten() override { return 0; }
  void MarkWritten(int64_t) override {}
  bool QueryVolumeFreeSpace(quillmark::FreeSpaceFigures& figures) override {
    figures = {8, 512, 19000000, 20000000};
    return true;
  }
  unsigned long long printed_ = 0;
};

class SilentHost final : public quillmark::HostServices, public quillmark::EventRaiser {
 public:
  Text ComponentTitle() override { return u"Quillmark"; }
  Text ComponentFolder() override { return u"C:\\App"; }
  quillmark::ComponentVersion ComponentVersionNumbers() override { return {1, 1, 1}; }
  Text CurrentTimeText() override { return u"10:15:02 AM"; }
  Text CurrentDateText() override { return u"12/22/2026"; }
  Text CurrentTimeStamp() override { return u"2026-12-22T10:15:02.000+01:00"; }
  int64_t CurrentMoment() override { return 0; }
  std::optional<int64_t> LocalDayOf(int64_t) override { return 0; }
  quillmark::Policy ReadPolicy() override { return {}; }
  int FreeFileNumber() override { return 1; }
  quillmark::SequentialFile& OpenLog(int, const Text&, const quillmark::LogOptions&) override { return file_; }
  quillmark::SequentialFile* OpenExistingLog(const Text&, const quillmark::LogOptions&, int& number) override {
    number = 1;
    return &file_;
  }
  void Close(int) override {}
  int64_t FileLength(const Text&) override { return 1024; }
  bool ProbeFileForReading(const Text&) override { return true; }
  bool RemoveFile(const Text&) override { return true; }
  std::vector<Text> FileNamesStartingWith(const Text&) override { return {}; }
  std::vector<bool> ArePlainKeptFiles(const std::vector<Text>& paths) override {
    return std::vector<bool>(paths.size(), true);
  }
  quillmark::KeptRemoval RemoveKeptFile(const Text&) override { return quillmark::KeptRemoval::Removed; }
  bool QueryFreeSpace(const Text&, quillmark::FreeSpaceFigures& figures) override {
    figures = {8, 512, 19000000, 20000000};
    return true;
  }
  Text ReadProfileValue(const Text*, const Text*, const Text&) override { return Text(); }
  int32_t WriteProfileValue(const Text*, const Text*, const Text*, const Text&) override { return 1; }
  int32_t RecycleFile(const Text&) override { return 0; }
  void ShowBox(const Text&, const Text&, int32_t) override {}
  void PlayAlertSound(uint32_t) override {}
  void RecordAlert(const Text&, const Text&, int32_t) override {}
  void SendToCollector(const quillmark::Collector&, const quillmark::CollectorRecord&) noexcept override {}
  quillmark::ApartmentData& Apartment() override { return apartment_; }
  void RaiseEvent(quillmark::QuillEvent, int16_t*) override { ++events_; }

  SilentFile file_;
  unsigned long events_ = 0;

 private:
  quillmark::ApartmentData apartment_;
};

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
  SilentHost host;
  quillmark::Quill quill(host, host);
  quill.put_LogFileName(u"C:\\Logs\\app.log");
  quill.put_MaximumLogFileSize(2000000);
  const Text data = u"Connection opened from 10.1.2.3, user alice";
  for (long i = 0; i < lines; ++i) quill.WriteEventToLogFile(data);
  std::printf("%ld lines, %llu characters printed, %lu events\n", lines, host.file_.printed_, host.events_);
  return host.events_ == static_cast<unsigned long>(lines) ? 0 : 1;
}
