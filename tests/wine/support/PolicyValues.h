// The administrator's policy as the Windows-side tests set it: values in the
// four keys the component reads, removed again (both registry views) when the
// object goes, so that no other test meets them. Tests that set a policy run
// alone (RUN_SERIAL): every process of the session would read it.
#pragma once

#include <windows.h>

#include <string>

namespace quillmark::test {

// In the order the component reads them.
enum class PolicyKey { MachinePolicy, UserPolicy, UserPreference, MachinePreference };

// "HKLM\SOFTWARE\Policies\Quillmark" and so on, as the component names them.
std::wstring PolicyKeyName(PolicyKey key);

class PolicyValues {
 public:
  PolicyValues();   // starts from no policy at all
  ~PolicyValues();  // leaves none behind
  PolicyValues(const PolicyValues&) = delete;
  PolicyValues& operator=(const PolicyValues&) = delete;

  // In the 64-bit view (where both builds read) unless `view` says other.
  // A registry call that fails throws std::runtime_error (the test fails).
  void SetText(PolicyKey key, const wchar_t* name, const std::wstring& text, REGSAM view = KEY_WOW64_64KEY);
  void SetNumber(PolicyKey key, const wchar_t* name, DWORD number, REGSAM view = KEY_WOW64_64KEY);
  void SetRaw(PolicyKey key, const wchar_t* name, DWORD type, const void* data, DWORD size,
              REGSAM view = KEY_WOW64_64KEY);
  // The key (64-bit view, made when missing) can no longer be read by anyone:
  // its ACL denies querying values to Everyone, and allows all else, so that
  // Clear() still removes it.
  void DenyReading(PolicyKey key);
  // Every value of every key gone.
  void Clear();
};

}  // namespace quillmark::test
