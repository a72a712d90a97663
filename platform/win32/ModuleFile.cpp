#include "platform/win32/ModuleFile.h"

#include "platform/win32/RunTimeErrors.h"

namespace quillmark {

std::wstring ModuleFileName(HMODULE module) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) RaiseOsError(::GetLastError());
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(name.size() * 2);  // cut short: a long path
  }
}

}  // namespace quillmark
