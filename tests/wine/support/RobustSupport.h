// What the robustness tests share: the long-mode switch, the seed, and a
// private copy of Quillmark.dll loaded from a folder of the test's own, so
// that every relative name the component qualifies lands in that folder.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "QuillClient.h"

namespace quillmark::testing {

// QUILLMARK_LONG=1 (passed through by CTest) selects the long counts.
inline bool LongMode() {
  const char* value = std::getenv("QUILLMARK_LONG");
  return value != nullptr && std::string(value) == "1";
}

inline unsigned Count(unsigned normal, unsigned longMode) { return LongMode() ? longMode : normal; }

// A fixed seed in the normal run; a fresh one in long mode; QUILLMARK_SEED
// replays either. Always printed.
inline uint32_t ChosenSeed(const char* what) {
  uint32_t seed = 20240611u;
  if (const char* given = std::getenv("QUILLMARK_SEED")) {
    seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
  } else if (LongMode()) {
    seed = std::random_device{}() ^ ::GetTickCount();
  }
  std::printf("[robust] %s: seed %u (replay with QUILLMARK_SEED=%u)\n", what, seed, seed);
  std::fflush(stdout);
  return seed;
}

// The DLL that the build produced, as a Windows path (Wine maps / to Z:).
inline std::wstring BuiltDllPath() {
  const std::string unix = QUILLMARK_DLL_PATH;
  std::wstring path = L"Z:";
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

// Quillmark.dll copied into `folder` and loaded from there; objects are made
// through its own class object, without the registry.
class PrivateDll {
  using UnloadQuery = HRESULT(STDAPICALLTYPE*)();

 public:
  explicit PrivateDll(const std::wstring& folder) : path_(folder + L"\\Quillmark.dll") {
    ::CreateDirectoryW(folder.c_str(), nullptr);
    if (!::CopyFileW(BuiltDllPath().c_str(), path_.c_str(), FALSE)) return;
    module_ = ::LoadLibraryW(path_.c_str());
    if (!module_) return;
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "DllGetClassObject")));
    canUnload_ = reinterpret_cast<UnloadQuery>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "DllCanUnloadNow")));
    if (get) get(CLSID_Quill, IID_IClassFactory, factory_.PutVoid());
  }
  ~PrivateDll() {
    factory_.Reset();
    if (module_) ::FreeLibrary(module_);
    ::DeleteFileW(path_.c_str());
  }
  PrivateDll(const PrivateDll&) = delete;
  PrivateDll& operator=(const PrivateDll&) = delete;

  bool Ok() const noexcept { return factory_ && canUnload_; }
  ComPtr<_Quill> Create() const {
    ComPtr<_Quill> quill;
    if (factory_) factory_->CreateInstance(nullptr, IID__Quill, quill.PutVoid());
    return quill;
  }
  // The class object itself counts: let it go before asking.
  void ReleaseFactory() noexcept { factory_.Reset(); }
  HRESULT CanUnloadNow() const { return canUnload_ ? canUnload_() : E_FAIL; }

 private:
  std::wstring path_;
  HMODULE module_ = nullptr;
  ComPtr<IClassFactory> factory_;
  UnloadQuery canUnload_ = nullptr;
};

}  // namespace quillmark::testing
