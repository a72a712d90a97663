// The registry as registration leaves it: keys and values read back, the
// class entries every registration writes, and the trees it may touch.
#pragma once

#include <windows.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmark::test {

bool KeyExists(HKEY root, const std::wstring& path);
// A REG_SZ value (nullptr names the default value); none when it is missing
// or of another type.
std::optional<std::wstring> StringValue(HKEY root, const std::wstring& path, const wchar_t* name);

// "CLSID\{...}" of the class.
std::wstring ClassKey();

// One value that registration writes below a classes root.
struct RegistryEntry {
  std::wstring key;
  const wchar_t* name;  // nullptr: the default value
  std::wstring value;
};
// What registration writes for the class and its ProgID, the same under the
// machine's classes and under the user's; the server is the built DLL.
std::vector<RegistryEntry> ClassEntries();

// Every key and value of the component's own trees below HKCR (the class,
// the ProgID, the interfaces, the type library) as "path|name=type:data"
// lines: where a half-removed entry would hide.
std::set<std::wstring> RegistrationTrees();
// The keys directly below `path` of `root`, as "path\name" lines.
void AddSubkeyNames(HKEY root, const std::wstring& path, std::set<std::wstring>& out);

}  // namespace quillmark::test
