#include "collector/win32/ExitHelper.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "collector/win32/CollectorSender.h"
#include "platform/win32/AnsiText.h"
#include "platform/win32/ModuleFile.h"

namespace quillmark {
namespace {

using ExitFlush = void(WINAPI*)();
using Arm = void(WINAPI*)(ExitFlush);

constexpr wchar_t kHelper[] = L"QuillmarkExit.dll";

std::atomic<bool> g_tried{false};
std::atomic<Arm> g_arm{nullptr};  // the helper's, once it is armed

void WINAPI FlushFromHelper() { DeliverCollectorBacklogAtExit(); }

void TellMissing(const std::wstring& path, DWORD error) noexcept {
  try {
    const std::wstring text = L"Quillmark: " + path + L" could not be loaded (error " + std::to_wstring(error) +
                              L"): at a process's end what is left for the collectors is sent from "
                              L"Quillmark.dll's own detach, where a TLS session may be unusable";
    ::OutputDebugStringA(ToAnsi(FromWide(text.data(), text.size()), "\r\n").c_str());
  } catch (...) {
    // Out of memory: nobody is told.
  }
}

}  // namespace

void ArmExitHelper() noexcept {
  if (g_tried.exchange(true)) return;
  std::wstring path;
  try {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<const wchar_t*>(&ArmExitHelper), &self)) {
      TellMissing(kHelper, ::GetLastError());
      return;
    }
    path = ModuleFileName(self);
    path.resize(path.rfind(L'\\') + 1);  // a module's name always has its folder
    path += kHelper;
  } catch (...) {
    return;  // out of memory: the flush runs from this module's detach
  }
  // By its full path, never through the search path. Its load reference is
  // kept and it is pinned too: it stays for the process's life, so that
  // DisarmExitHelper always finds it.
  const HMODULE helper = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (helper == nullptr) {
    TellMissing(path, ::GetLastError());
    return;
  }
  HMODULE pinned = nullptr;
  const Arm arm = reinterpret_cast<Arm>(reinterpret_cast<void*>(::GetProcAddress(helper, "QuillmarkExitArm")));
  if (arm == nullptr ||
      !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<const wchar_t*>(reinterpret_cast<void*>(arm)), &pinned)) {
    const DWORD error = arm == nullptr ? ERROR_PROC_NOT_FOUND : ::GetLastError();
    ::FreeLibrary(helper);  // not armed: nothing of it is called
    TellMissing(path, error);
    return;
  }
  arm(&FlushFromHelper);
  g_arm.store(arm);
}

void DisarmExitHelper() noexcept {
  if (const Arm arm = g_arm.exchange(nullptr)) arm(nullptr);
}

}  // namespace quillmark
