#include "host/win32/Profile.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32/AnsiText.h"
#include "platform/win32/Handles.h"

namespace quillmark {
namespace {

// A settings file that is a device takes every write and keeps nothing.
bool IsDevice(const std::string& ansiPath) {
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  return file && !IsDiskFile(file.get());
}

}  // namespace

Text ReadProfile(const Text* section, const Text* key, const Text& fileName) {
  const AnsiName ansiSection(section);
  const AnsiName ansiKey(key);
  const std::optional<std::string> ansiFile = AnsiFileName(fileName);
  if (!ansiSection.valid() || !ansiKey.valid() || !ansiFile) return Text();
  // The platform cuts what does not fit and says so only by filling the
  // buffer: size - 1 characters for a value, size - 2 for a list (a null
  // section or key). A value that fills it exactly costs one more read.
  const bool isList = section == nullptr || key == nullptr;
  DWORD size = 127;
  for (;;) {
    std::string buffer(static_cast<size_t>(size) + 1, '\0');  // room for the NUL at any size
    DWORD count = ::GetPrivateProfileStringA(ansiSection.get(), ansiKey.get(), "", buffer.data(), size,
                                             ansiFile->c_str());
    count = count > size ? size : count;
    const DWORD fullWhenCut = isList ? size - 2 : size - 1;
    if (count < fullWhenCut || size > MAXDWORD / 4) {
      // The count runs over the inner NULs of a list, which are kept.
      return FromAnsi(buffer.data(), count);
    }
    size *= 2;
  }
}

int32_t WriteProfile(const Text* section, const Text* key, const Text* value, const Text& fileName) {
  const AnsiName ansiSection(section);
  const AnsiName ansiKey(key);
  // A value the file cannot hold exactly is not stored as something else.
  const AnsiName ansiValue(value);
  const std::optional<std::string> ansiFile = AnsiFileName(fileName);
  if (!ansiSection.valid() || !ansiKey.valid() || !ansiValue.valid() || !ansiFile) return 0;
  if (IsDevice(*ansiFile)) return 0;
  return ::WritePrivateProfileStringA(ansiSection.get(), ansiKey.get(), ansiValue.get(), ansiFile->c_str());
}

}  // namespace quillmark
