// A log's earlier files, as its history deletes, renames and counts them:
// only plain files of the log's own folder. Each name is examined through a
// handle opened relative to a handle of the folder, and changed through
// that very handle, so that nothing put in its place meanwhile is changed.
//
// Why the examination asks what it asks (measured under Wine 8 with Unix
// symbolic links made from Linux): Wine follows a link on every open,
// FILE_FLAG_OPEN_REPARSE_POINT included, and shows a link to a file in a
// listing as a plain file whose file id is the target's; a link to a folder
// shows as a folder with FILE_ATTRIBUTE_REPARSE_POINT; a link to nothing is
// not there at all. What tells a link to a file apart is the handle's own
// name (FileNameInformation), which is the target's. On Windows a handle
// opened with FILE_OPEN_REPARSE_POINT is the link or junction itself, and
// carries FILE_ATTRIBUTE_REPARSE_POINT. Before a deletion the file id of
// the folder's entry for the name must also be the handle's. (A rename or a
// deletion through the handle never reaches a link's target: the handle is
// the plain file itself on Windows, and under Wine its Unix name, which the
// name's check found to be the folder's own entry; rename and unlink do not
// follow a link put there since.)
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host/HostServices.h"
#include "platform/win32/Handles.h"

namespace quillmark {

enum class KeptEntry {
  PlainFile,  // a plain file of the folder, held
  Missing,    // no such name (under Wine: a link to nothing too)
  LeftAlone,  // a link, a reparse point, a folder, a file of another folder
  Refused,    // there, but it cannot be opened as asked (held without sharing, access denied)
};

// What the file is examined for: counting asks only to read its attributes
// (a file held without delete sharing still counts); a change asks for
// delete access too; a deletion also checks the folder's entry.
enum class KeptUse { Count, Rename, Delete };

// The folder of a log's files, opened once for the names examined in it.
class KeptFolder {
 public:
  // The folder of `path`, a file's full name; !IsOpen when it cannot be
  // opened.
  explicit KeptFolder(const Text& path);
  bool IsOpen() const noexcept { return static_cast<bool>(folder_); }

  // The file `name` (no folder) of this folder, held in `file` when it is a
  // plain file. For a change a file held elsewhere without delete sharing
  // is Refused. Whatever is LeftAlone is told (TellLeftAlone).
  KeptEntry Examine(const Text& name, KeptUse use, UniqueHFile& file) const;
  // Whether the folder's entry for `name` is the file held now.
  bool EntryIs(const Text& name, HANDLE file) const;

 private:
  Text folderPath_;      // as given, with its "\"
  UniqueHFile folder_;
  std::wstring ownName_;  // the folder handle's name on its volume
};

// The name of a file of the folder of `path` (its last part).
Text LastPartOf(const Text& path);

// Deletes the file held, at its close (the handle is closed here). False
// where the platform refuses (read-only).
bool DeleteThrough(UniqueHFile& file) noexcept;
// Renames the file held to `newPath`, never over another file.
bool RenameThrough(HANDLE file, const Text& newPath) noexcept;

// Once per process and name, to the debugger's output: the name is left
// alone by the log's history.
void TellLeftAlone(const Text& path) noexcept;

// The seam's calls (host/HostServices.h).
std::vector<bool> KeptFilesArePlain(const std::vector<Text>& paths);
KeptRemoval RemoveKeptLogFile(const Text& path);

}  // namespace quillmark
