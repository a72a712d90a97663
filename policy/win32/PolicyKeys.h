// The four registry keys of the administrator's policy, in the order they
// are read (policy/Policy.h says which wins), as the reader and the watch that
// keeps its figure both name them.
#pragma once

#include <windows.h>

namespace quillmark {

struct PolicyKey {
  HKEY root;
  const wchar_t* rootName;
  const wchar_t* path;
};

// Policies first, the machine's before the user's; then the preferences,
// the user's before the machine's.
inline const PolicyKey kPolicyKeys[] = {
    {HKEY_LOCAL_MACHINE, L"HKLM", L"SOFTWARE\\Policies\\Quillmark"},
    {HKEY_CURRENT_USER, L"HKCU", L"SOFTWARE\\Policies\\Quillmark"},
    {HKEY_CURRENT_USER, L"HKCU", L"Software\\Quillmark"},
    {HKEY_LOCAL_MACHINE, L"HKLM", L"SOFTWARE\\Quillmark"},
};
constexpr int kPolicyKeyCount = sizeof kPolicyKeys / sizeof kPolicyKeys[0];

// Both builds read the 64-bit view, where the policy tools write.
constexpr REGSAM kPolicyView = KEY_WOW64_64KEY;

}  // namespace quillmark
