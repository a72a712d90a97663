#include "host/win32/Shell.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <optional>
#include <string>

#include "platform/win32/AnsiText.h"
#include "platform/win32/Handles.h"

namespace quillmark {
namespace {

// The shell deletes a file for good where it cannot recycle it (no usable
// recycle bin, a file too big for the bin) and still answers 0. A second
// name for the file, made before the request, tells afterwards what became
// of it: recycled, the file lives on in the bin beside the second name,
// which is then dropped; destroyed, the second name is all that is left,
// and it becomes the file's own name again.
class RecycleGuard {
 public:
  explicit RecycleGuard(const Text& name) : name_(ToWide(name)) {
    static LONG counter = 0;
    const size_t slash = name_.find_last_of(L"\\/");
    wchar_t tag[40];
    std::swprintf(tag, 40, L"~qmkeep%lx-%lx.tmp", ::GetCurrentProcessId(),
                  static_cast<unsigned long>(::InterlockedIncrement(&counter)));
    guard_ = (slash == std::wstring::npos ? std::wstring() : name_.substr(0, slash + 1)) + tag;
    made_ = ::CreateHardLinkW(guard_.c_str(), name_.c_str(), nullptr) != FALSE;
  }
  RecycleGuard(const RecycleGuard&) = delete;
  RecycleGuard& operator=(const RecycleGuard&) = delete;
  ~RecycleGuard() {
    if (made_) Drop();
  }

  // Without a second name the outcome could not be told: nothing is asked.
  bool Made() const noexcept { return made_; }

  // After the shell answered 0: whether the file went to the bin. When it
  // was destroyed, it is back under its own name.
  bool Recycled() {
    made_ = false;
    if (::GetFileAttributesW(name_.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Drop();  // the shell left it where it was
      return true;
    }
    if (Links() > 1) {
      Drop();
      return true;
    }
    ::MoveFileExW(guard_.c_str(), name_.c_str(), 0);
    return false;
  }

 private:
  DWORD Links() const {
    UniqueHFile file(::CreateFileW(guard_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info)) return 0;
    return info.nNumberOfLinks;
  }

  // Removes the second name only. The attributes are the file's, shared
  // with its name in the bin: a read-only file is made deletable for the
  // moment on this handle and read-only again before it closes.
  void Drop() noexcept {
    made_ = false;
    UniqueHFile file(::CreateFileW(guard_.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) return;
    const DWORD attributes = basic.FileAttributes;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      basic.FileAttributes = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      basic.FileAttributes = attributes;
      ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    }
  }

  std::wstring name_;
  std::wstring guard_;
  bool made_ = false;
};

}  // namespace

int32_t RecycleNamedFile(const Text& path) {
  const std::optional<std::string> ansiName = AnsiFileName(path);
  if (!ansiName) return ERROR_INVALID_NAME;
  // A list of one name, ended by an empty entry: the name's NUL and one more.
  const std::string from = *ansiName + '\0';
  SHFILEOPSTRUCTA operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;  // 0x0050
  RecycleGuard guard(path);
  if (!guard.Made()) return ERROR_NOT_SUPPORTED;
  const int result = ::SHFileOperationA(&operation);
  if (result != 0) return result;
  return guard.Recycled() ? 0 : ERROR_NOT_SUPPORTED;
}

}  // namespace quillmark
