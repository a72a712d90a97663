// The world of the native tests: a FakeHost, whose files and folders the
// setup calls register in its model.
#include "tests/contract/HostWorld.h"

#include "tests/doubles/FakeHost.h"

namespace quillmark::test {
namespace {

class FakeWorld final : public HostWorld {
 public:
  HostServices& Host() override { return host_; }
  Text Path(std::u16string_view name) const override { return u"C:\\World\\" + Text(name); }
  void PutFile(const Text& path, const std::string& bytes) override { host_.PutFile(path, bytes); }
  std::optional<std::string> FileBytes(const Text& path) const override {
    if (!host_.HasFile(path)) return std::nullopt;
    return host_.FileBytes(path);
  }
  void MakeFolder(const Text& path) override { host_.AddFolder(path); }
  void MakeReadOnly(const Text& path) override { host_.SetReadOnly(path); }
  void SetLastWritten(const Text& path, int64_t moment) override { host_.SetLastWritten(path, moment); }
  void Rename(const Text& from, const Text& to) override { host_.RenameFile(from, to); }
  void MakeLink(const Text& path, const Text& target) override { host_.AddLink(path, target); }
  bool IsLinkTo(const Text& path, const Text& target) override { return host_.LinkTarget(path) == target; }
  Text MissingFolder(std::u16string_view name) override {
    const Text path = Path(name);
    host_.AddMissingFolder(path);
    return path;
  }
  Text MissingDrive() override {
    host_.SetMissingVolume(u"Q:\\");
    return u"Q:\\";
  }
  Text MissingShare() override {
    host_.SetMissingVolume(u"\\\\nosuch\\share\\");
    return u"\\\\nosuch\\share\\";
  }
  Text ScratchVolume() const override { return u"C:\\"; }

  std::unique_ptr<Holder> HoldElsewhere(const Text& path) override {
    host_.SetHeldElsewhere(path);
    return std::make_unique<FakeHolder>(host_, path);
  }

  std::unique_ptr<Holder> HoldWithoutDeleteSharing(const Text& path) override {
    host_.SetHeldWithoutDeleteSharing(path);
    return std::make_unique<FakeHolder>(host_, path);
  }

  void EndThread() override { host_.EndThread(); }

 private:
  class FakeHolder final : public Holder {
   public:
    FakeHolder(FakeHost& host, Text path) : host_(host), path_(std::move(path)) {}
    ~FakeHolder() override { host_.ReleaseHeldElsewhere(path_); }

   private:
    FakeHost& host_;
    Text path_;
  };

  FakeHost host_;
};

}  // namespace

std::unique_ptr<HostWorld> MakeHostWorld() { return std::make_unique<FakeWorld>(); }

}  // namespace quillmark::test
