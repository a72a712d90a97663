// The world of the Windows-side contract run: Win32Host on real files in a
// fresh temporary folder, with real handles for a file held elsewhere.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/win32/Win32Host.h"
#include "tests/contract/HostWorld.h"
#include "tests/wine/support/Files.h"

namespace quillmark::test {
namespace {

std::wstring Wide(const Text& text) { return std::wstring(text.begin(), text.end()); }
Text Narrowed(const std::wstring& wide) { return Text(wide.begin(), wide.end()); }

class Win32World final : public HostWorld {
 public:
  ~Win32World() override { Win32Host::ThreadDetach(); }

  HostServices& Host() override { return host_; }
  Text Path(std::u16string_view name) const override { return Narrowed(folder_.Path()) + u"\\" + Text(name); }
  void PutFile(const Text& path, const std::string& bytes) override {
    EXPECT_TRUE(WriteFileBytes(Wide(path), bytes)) << "cannot make a file for the case";
  }
  std::optional<std::string> FileBytes(const Text& path) const override {
    bool readable = false;
    std::string bytes = ReadFileBytes(Wide(path), &readable);
    if (!readable) return std::nullopt;
    return bytes;
  }
  void MakeFolder(const Text& path) override { ::CreateDirectoryW(Wide(path).c_str(), nullptr); }
  void MakeReadOnly(const Text& path) override {
    ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  void SetLastWritten(const Text& path, int64_t moment) override {
    UniqueHandle file(::CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                    FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME written{static_cast<DWORD>(moment), static_cast<DWORD>(static_cast<uint64_t>(moment) >> 32)};
    EXPECT_TRUE(file && ::SetFileTime(file.get(), nullptr, nullptr, &written)) << "cannot date a file for the case";
  }
  void Rename(const Text& from, const Text& to) override {
    EXPECT_TRUE(::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) << "cannot rename for the case";
  }
  void MakeLink(const Text& path, const Text& target) override {
    EXPECT_TRUE(MakeUnixLink(UnixPath(Wide(target)), Wide(path))) << "cannot make a link for the case";
  }
  bool IsLinkTo(const Text& path, const Text& target) override {
    return UnixLinkText(Wide(path)) == UnixPath(Wide(target));
  }
  Text MissingFolder(std::u16string_view name) override { return Path(name); }
  Text MissingDrive() override { return u"Q:\\"; }
  Text MissingShare() override { return u"\\\\nosuch\\share\\"; }
  Text ScratchVolume() const override { return Path(u"").substr(0, 3); }

  std::unique_ptr<Holder> HoldElsewhere(const Text& path) override {
    return std::make_unique<HandleHolder>(::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                        nullptr, OPEN_EXISTING, 0, nullptr));
  }

  std::unique_ptr<Holder> HoldWithoutDeleteSharing(const Text& path) override {
    return std::make_unique<HandleHolder>(::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                        0, nullptr));
  }

  void EndThread() override { Win32Host::ThreadDetach(); }

 private:
  class HandleHolder final : public Holder {
   public:
    explicit HandleHolder(HANDLE handle) : handle_(handle) {}

   private:
    UniqueHandle handle_;
  };

  TempFolder folder_;
  Win32Host host_{::GetModuleHandleW(nullptr)};
};

}  // namespace

std::unique_ptr<HostWorld> MakeHostWorld() { return std::make_unique<Win32World>(); }

}  // namespace quillmark::test
