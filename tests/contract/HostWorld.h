// A scratch place in which a host is tried: natively a FakeHost, under Wine
// Win32Host with a real temporary folder. The contract test and the write
// fault loop are written once against this and built into both test runs,
// so the two hosts answer the same table with the same results.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/HostServices.h"

namespace quillmark::test {

class HostWorld {
 public:
  virtual ~HostWorld() = default;

  virtual HostServices& Host() = 0;

  // The full name of `name` in the world's scratch folder.
  virtual Text Path(std::u16string_view name) const = 0;
  virtual void PutFile(const Text& path, const std::string& bytes) = 0;
  // The bytes of the file; none when it does not exist.
  virtual std::optional<std::string> FileBytes(const Text& path) const = 0;
  virtual void MakeFolder(const Text& path) = 0;
  virtual void MakeReadOnly(const Text& path) = 0;
  // The file's last write as the file system is to tell it (a moment as
  // HostServices::CurrentMoment counts).
  virtual void SetLastWritten(const Text& path, int64_t moment) = 0;
  // Another program renames the file (as a log shipper does); files open on
  // it follow it.
  virtual void Rename(const Text& from, const Text& to) = 0;
  // A symbolic link at `path` to `target` (a full name, of a file, a folder
  // or nothing), made as an administrator makes one (under Wine: from
  // Linux); and whether `path` is still that link.
  virtual void MakeLink(const Text& path, const Text& target) = 0;
  virtual bool IsLinkTo(const Text& path, const Text& target) = 0;
  // A folder of the scratch folder that does not exist.
  virtual Text MissingFolder(std::u16string_view name) = 0;
  // The root of a drive that does not exist, and of a share.
  virtual Text MissingDrive() = 0;
  virtual Text MissingShare() = 0;
  // The root of the volume that holds the scratch folder.
  virtual Text ScratchVolume() const = 0;

  // Another program holds the file open without sharing while the returned
  // object lives.
  class Holder {
   public:
    virtual ~Holder() = default;
  };
  virtual std::unique_ptr<Holder> HoldElsewhere(const Text& path) = 0;
  // Another program (a log viewer) holds the file open, sharing reading and
  // writing but not deletion: no rename or deletion of it is allowed.
  virtual std::unique_ptr<Holder> HoldWithoutDeleteSharing(const Text& path) = 0;

  // Ends what the host keeps for the calling thread (its file table and
  // apartment data), as a thread's end would.
  virtual void EndThread() = 0;
};

// Made once per test by each build: the fake world natively, the Win32 one
// under Wine.
std::unique_ptr<HostWorld> MakeHostWorld();

}  // namespace quillmark::test
