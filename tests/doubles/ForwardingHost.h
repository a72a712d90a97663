// A host that hands every call to another one: the base of the decorators
// that wrap a host to watch or change a few of its calls (FaultyHost, the
// tests' recorders).
#pragma once

#include "host/HostServices.h"

namespace quillmark {

// Passes each call of the seam unchanged to the one host it was given, so that a derived class
// overrides just the calls it cares about and reaches the plain behaviour through the base
// version. It keeps no state but the reference to that host. Calls which the wrapped host makes on
// itself do not come back through the decorator, so an override sees only what is called from
// outside.
class ForwardingHost : public HostServices {
 public:
  // The host is borrowed, not owned: it must outlive this object. Wrappers can be stacked, since
  // the inner host may itself be a ForwardingHost.
  explicit ForwardingHost(HostServices& inner) noexcept : inner_(inner) {}

  Text ComponentTitle() override { return inner_.ComponentTitle(); }
  Text ComponentFolder() override { return inner_.ComponentFolder(); }
  ComponentVersion ComponentVersionNumbers() override { return inner_.ComponentVersionNumbers(); }
  Text CurrentTimeText() override { return inner_.CurrentTimeText(); }
  Text CurrentDateText() override { return inner_.CurrentDateText(); }
  Text CurrentTimeStamp() override { return inner_.CurrentTimeStamp(); }
  int64_t CurrentMoment() override { return inner_.CurrentMoment(); }
  std::optional<int64_t> LocalDayOf(int64_t moment) override { return inner_.LocalDayOf(moment); }
  Policy ReadPolicy() override { return inner_.ReadPolicy(); }
  int FreeFileNumber() override { return inner_.FreeFileNumber(); }
  // The file returned is the inner host's own, so its verbs go past the decorator. One that wants
  // to see them must return a wrapper of its own, as FaultyHost does.
  SequentialFile& OpenLog(int fileNumber, const Text& path, const LogOptions& options) override {
    return inner_.OpenLog(fileNumber, path, options);
  }
  // The number travels back through the reference, so an override can read it after this call when
  // the result is not null.
  SequentialFile* OpenExistingLog(const Text& path, const LogOptions& options, int& fileNumber) override {
    return inner_.OpenExistingLog(path, options, fileNumber);
  }
  void Close(int fileNumber) override { inner_.Close(fileNumber); }
  int64_t FileLength(const Text& path) override { return inner_.FileLength(path); }
  bool ProbeFileForReading(const Text& path) override { return inner_.ProbeFileForReading(path); }
  bool RemoveFile(const Text& path) override { return inner_.RemoveFile(path); }
  std::vector<Text> FileNamesStartingWith(const Text& pathPrefix) override {
    return inner_.FileNamesStartingWith(pathPrefix);
  }
  std::vector<bool> ArePlainKeptFiles(const std::vector<Text>& paths) override {
    return inner_.ArePlainKeptFiles(paths);
  }
  KeptRemoval RemoveKeptFile(const Text& path) override { return inner_.RemoveKeptFile(path); }
  bool QueryFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) override {
    return inner_.QueryFreeSpace(rootPath, figures);
  }
  Text ReadProfileValue(const Text* section, const Text* key, const Text& fileName) override {
    return inner_.ReadProfileValue(section, key, fileName);
  }
  int32_t WriteProfileValue(const Text* section, const Text* key, const Text* value,
                            const Text& fileName) override {
    return inner_.WriteProfileValue(section, key, value, fileName);
  }
  int32_t RecycleFile(const Text& path) override { return inner_.RecycleFile(path); }
  void ShowBox(const Text& caption, const Text& text, int32_t style) override {
    inner_.ShowBox(caption, text, style);
  }
  void PlayAlertSound(uint32_t type) override { inner_.PlayAlertSound(type); }
  void RecordAlert(const Text& caption, const Text& text, int32_t style) override {
    inner_.RecordAlert(caption, text, style);
  }
  // An override must stay noexcept as well, and an exception leaving it would end the program.
  void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept override {
    inner_.SendToCollector(collector, record);
  }
  ApartmentData& Apartment() override { return inner_.Apartment(); }

 protected:
  // Gives a derived class the wrapped host directly, past its own overrides and those of classes
  // between.
  HostServices& Inner() noexcept { return inner_; }

 private:
  HostServices& inner_;
};

}  // namespace quillmark
