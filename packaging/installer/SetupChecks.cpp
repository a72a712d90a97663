// The packages' custom action (Binary table "SetupChecks", 32-bit for every
// package: Windows runs it in a 32-bit server on 64-bit Windows too).
//
// FindOwnRegistrations tells whether the class's registration in each view
// (QUILLMARK_REGISTERED32 / 64, read by AppSearch) names one of this
// family's own DLLs (QUILLMARK_OWN32 / 64): it sets QUILLMARK_OWNED32 / 64
// to 1 when it does. The launch conditions refuse any other registration.
// The registered text is the path a host was registered with, in whatever
// spelling regsvr32 was given (an 8.3 name, another letter case, `..`, a
// trailing `\`), so files are compared, not texts: two names are the same
// DLL when they open the same file. A name whose file is missing can only be
// compared as text, after the same normalisation Windows applies when it
// opens a path.
//
// It only reads: a failure of any call makes a registration "not own", so
// the worst outcome is the refusal the package gave before this check.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "platform/win32/Handles.h"

namespace {

// A heap buffer of wide characters, freed on every path.
class WideBuffer {
 public:
  WideBuffer() noexcept = default;
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;
  ~WideBuffer() { reset(); }

  bool allocate(DWORD count) noexcept {
    reset();
    data_ = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, count * sizeof(wchar_t)));
    size_ = data_ != nullptr ? count : 0;
    return data_ != nullptr;
  }
  void swap(WideBuffer& other) noexcept {
    wchar_t* data = data_;
    DWORD size = size_;
    data_ = other.data_, size_ = other.size_;
    other.data_ = data, other.size_ = size;
  }
  wchar_t* get() const noexcept { return data_; }
  DWORD size() const noexcept { return size_; }
  bool empty() const noexcept { return data_ == nullptr || data_[0] == L'\0'; }

 private:
  void reset() noexcept {
    if (data_ != nullptr) ::HeapFree(::GetProcessHeap(), 0, data_);
    data_ = nullptr;
    size_ = 0;
  }
  wchar_t* data_ = nullptr;
  DWORD size_ = 0;
};

bool ReadProperty(MSIHANDLE install, const wchar_t* name, WideBuffer& value) noexcept {
  DWORD length = 0;
  wchar_t none[1] = {L'\0'};
  UINT result = ::MsiGetPropertyW(install, name, none, &length);
  if (result != ERROR_MORE_DATA && result != ERROR_SUCCESS) return false;
  if (!value.allocate(length + 1)) return false;
  length = value.size();
  return ::MsiGetPropertyW(install, name, value.get(), &length) == ERROR_SUCCESS;
}

// Calls that fill a buffer and answer the size they need when it is short
// (GetFullPathNameW, GetLongPathNameW, ExpandEnvironmentStringsW): the
// result replaces `text`, or false leaves it as it was.
template <typename Call>
bool Rewrite(WideBuffer& text, Call call) noexcept {
  DWORD capacity = MAX_PATH;
  for (int attempt = 0; attempt < 3; ++attempt) {
    WideBuffer out;
    if (!out.allocate(capacity)) return false;
    const DWORD needed = call(text.get(), out.get(), capacity);
    if (needed == 0) return false;
    if (needed < capacity) {
      text.swap(out);
      return true;
    }
    capacity = needed + 1;
  }
  return false;
}

bool IsAbsolute(const wchar_t* path) noexcept {
  const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                     path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool unc = (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
  return drive || unc;
}

// A registered value as AppSearch's raw form gives it ("#%" an expandable
// string, "##" a string that began with "#"), without surrounding quotes or
// trailing separators, made absolute with `.` and `..` resolved. False for
// anything that is not an absolute path.
bool AsFullPath(WideBuffer& path) noexcept {
  if (path.empty()) return false;
  wchar_t* text = path.get();
  if (text[0] == L'#') {
    if (text[1] == L'%') {
      if (!Rewrite(path, [](const wchar_t* in, wchar_t* out, DWORD size) {
            return ::ExpandEnvironmentStringsW(in + 2, out, size);
          }))
        return false;
    } else if (text[1] == L'#') {
      ::MoveMemory(text, text + 1, ::lstrlenW(text) * sizeof(wchar_t));
    } else {
      return false;  // a number or binary data, no path
    }
    text = path.get();
  }
  int length = ::lstrlenW(text);
  if (length >= 2 && text[0] == L'"' && text[length - 1] == L'"') {
    ::MoveMemory(text, text + 1, (length - 2) * sizeof(wchar_t));
    length -= 2;
    text[length] = L'\0';
  }
  while (length > 3 && (text[length - 1] == L'\\' || text[length - 1] == L'/')) text[--length] = L'\0';
  if (!IsAbsolute(text)) return false;
  return Rewrite(path, [](const wchar_t* in, wchar_t* out, DWORD size) {
    return ::GetFullPathNameW(in, size, out, nullptr);
  });
}

// The long form of a full path: the whole path where the file exists, else
// its folder's long form and the name as given.
void Lengthen(WideBuffer& path) noexcept {
  if (Rewrite(path, [](const wchar_t* in, wchar_t* out, DWORD size) { return ::GetLongPathNameW(in, out, size); }))
    return;
  wchar_t* text = path.get();
  wchar_t* slash = nullptr;
  for (wchar_t* p = text; *p != L'\0'; ++p)
    if (*p == L'\\') slash = p;
  if (slash == nullptr || slash - text < 3) return;
  WideBuffer folder;
  const int folder_length = static_cast<int>(slash - text);
  if (!folder.allocate(folder_length + 1)) return;
  ::CopyMemory(folder.get(), text, folder_length * sizeof(wchar_t));
  if (!Rewrite(folder, [](const wchar_t* in, wchar_t* out, DWORD size) { return ::GetLongPathNameW(in, out, size); }))
    return;
  WideBuffer joined;
  const int long_length = ::lstrlenW(folder.get());
  const int name_length = ::lstrlenW(slash);
  if (!joined.allocate(long_length + name_length + 1)) return;
  ::CopyMemory(joined.get(), folder.get(), long_length * sizeof(wchar_t));
  ::CopyMemory(joined.get() + long_length, slash, name_length * sizeof(wchar_t));
  path.swap(joined);
}

bool SameText(const wchar_t* a, const wchar_t* b) noexcept {
  return ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

quillmark::UniqueHFile OpenForIdentity(const wchar_t* path) noexcept {
  // Attributes only: a DLL that a host has loaded opens too.
  return quillmark::UniqueHFile(::CreateFileW(path, FILE_READ_ATTRIBUTES, quillmark::kShareAll, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Whether two full paths name the same DLL. Both open: the same file of the
// same volume, and for a file with several hard links the same link (a
// second link elsewhere is another place, whose registration a removal of
// the package would take). Otherwise: the same long path, letter case aside.
bool SameDll(WideBuffer& registered, WideBuffer& own) noexcept {
  quillmark::UniqueHFile a = OpenForIdentity(registered.get());
  quillmark::UniqueHFile b = OpenForIdentity(own.get());
  Lengthen(registered);
  Lengthen(own);
  if (a && b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!::GetFileInformationByHandle(a.get(), &ia) || !::GetFileInformationByHandle(b.get(), &ib)) return false;
    const bool same_file = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    if (!same_file) return false;
    if (ia.nNumberOfLinks <= 1) return true;
  }
  return SameText(registered.get(), own.get());
}

bool IsOwn(MSIHANDLE install, const wchar_t* registered_property) noexcept {
  for (const wchar_t* own_property : {L"QUILLMARK_OWN32", L"QUILLMARK_OWN64"}) {
    // SameDll rewrites both names: each comparison reads them afresh.
    WideBuffer own, registered;
    if (!ReadProperty(install, own_property, own) || !AsFullPath(own)) continue;
    if (!ReadProperty(install, registered_property, registered) || !AsFullPath(registered)) return false;
    if (SameDll(registered, own)) return true;
  }
  return false;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall FindOwnRegistrations(MSIHANDLE install) {
  const struct {
    const wchar_t* registered;
    const wchar_t* owned;
  } views[] = {{L"QUILLMARK_REGISTERED32", L"QUILLMARK_OWNED32"}, {L"QUILLMARK_REGISTERED64", L"QUILLMARK_OWNED64"}};
  for (const auto& view : views) {
    if (IsOwn(install, view.registered) && ::MsiSetPropertyW(install, view.owned, L"1") != ERROR_SUCCESS)
      return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(module);
  return TRUE;
}
