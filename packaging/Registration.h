// Registration of the class, its ProgID and the type library, for the
// machine (HKCR, administrator rights on Windows) or for the current user
// (HKCU\Software\Classes, no rights needed, `regsvr32 /n /i:user`). The
// plain path is in Registration.cpp; what the platforms get wrong and the
// removal must repair (a DLL moved since it was registered, two builds side
// by side) is in RegistrationRepairs.cpp; the machine's registration also
// registers the event log's source (AlertSource.cpp).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace quillmark::com {

// Where a registration goes: the classes root for the class keys, and which
// pair of type library calls (machine-wide or per-user) records the library.
struct Scope {
  HKEY classesRoot;
  bool perUser;
};

// The type library's identity as the library itself states it (the one
// place its version 3.0 is written is the IDL).
struct LibraryIdentity {
  GUID id{};
  WORD major = 0;
  WORD minor = 0;
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN32;

  std::wstring IdText() const;
  // TypeLib\{id}\3.0, which both builds share.
  std::wstring VersionKey() const;
  // "3.0", as the registry spells the version.
  std::wstring VersionText() const;
  // TypeLib\{id}\3.0\409\win32 (or win64): this build's own entry.
  std::wstring OwnEntryKey() const;
  // The other build's entry beside it.
  std::wstring OtherEntryKey() const;

 private:
  std::wstring EntryKey(SYSKIND kind) const;
};

HRESULT ReadLibraryIdentity(LibraryIdentity& identity) noexcept;

// "{XXXXXXXX-...}", as the registry spells a GUID.
std::wstring GuidText(REFGUID guid);

// One value the class registration writes: a key under the classes root, a
// value name (nullptr: the key's default value) and its text.
struct RegistryValue {
  std::wstring key;
  const wchar_t* name;
  std::wstring data;
};

// The class keys: CLSID\{...} with InprocServer32, ThreadingModel, ProgID,
// TypeLib and Version, and the ProgID with its CLSID.
std::vector<RegistryValue> ClassValues(const std::wstring& dllPath, const LibraryIdentity& library);
// The trees that ClassValues creates.
std::vector<std::wstring> ClassTrees();
constexpr wchar_t kProgId[] = L"Quillmark.Quill";

// The keys that the platform's RegisterTypeLib writes for `library` when it
// is registered from `dllPath` (help folder `helpDir`): TypeLib\{id}\3.0 with
// its name, FLAGS, HELPDIR and the platform entry, and Interface\{iid} for
// each automation interface it describes. Registration itself leaves this to
// the platform call; an installer, which must not run the DLL's code, writes
// these rows instead. Split in what belongs to one build (its platform entry,
// its bitness's interface keys) and what both builds share (the version key).
struct TypeLibraryRows {
  std::vector<RegistryValue> own;
  std::vector<RegistryValue> shared;
};
HRESULT TypeLibraryValues(ITypeLib& library, const std::wstring& dllPath, const std::wstring& helpDir,
                          TypeLibraryRows& rows);

// --- the event log's source (AlertSource.cpp), machine registration only ---


// HKLM\...\EventLog\Application\Quillmark: EventMessageFile names the DLL
// whose message table formats the entries of Alerts = Silent.
constexpr wchar_t kAlertSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Quillmark";
// Error, warning and information: the kinds an alert's icon gives.
constexpr DWORD kAlertSourceTypes = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
HRESULT RegisterAlertSource(const std::wstring& dllPath);
// Removes the source only when it names this DLL; where the other build
// stays registered the source is handed to its DLL instead.
HRESULT UnregisterAlertSource(const std::wstring& dllPath);

// --- the repairs (RegistrationRepairs.cpp) ---

// Whether the other bitness's registration of the class is still there: on
// 64-bit Windows (and Wine) CLSID has a 32-bit and a 64-bit view, but the
// ProgID key is one for both, and stays while either uses it.
bool ClassInOtherView(HKEY classesRoot);
// The other bitness's registered DLL (its InprocServer32), or "".
std::wstring ServerInOtherView();

// The type library's keys removed by hand, when UnRegisterTypeLib could not
// (it reads the library from the file the registry names, which may have
// been moved or deleted since).
HRESULT RemoveTypeLibraryKeys(const LibraryIdentity& library);

// The per-user removal, where Wine's per-user call wrote machine-wide.
HRESULT UnregisterUserTypeLibrary(HKEY userRoot, const LibraryIdentity& library);

// The other bitness's interface keys, saved before this build's removal and
// put back afterwards where they went missing: Windows keeps Interface apart
// per bitness, Wine removes both views at once.
class OtherViewInterfaces {
 public:
  explicit OtherViewInterfaces(const LibraryIdentity& library);  // saves them, if the other build is registered
  void RestoreWhatWentMissing() const;

 private:
  struct Value {
    std::wstring key;
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<Value> saved_;
};

}  // namespace quillmark::com
