// What the robustness tests share: the long-mode switch, the seed, and a
// private copy of Quillmark.dll loaded from a folder of the test's own, so
// that every relative name the component qualifies lands in that folder.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/wine/support/Com.h"

namespace quillmark::test {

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

// Quillmark.dll copied into `folder` and loaded from there; objects are made
// through its own class object, without the registry.
class PrivateDll {
 public:
  explicit PrivateDll(const std::wstring& folder) : copy_(folder), module_(copy_.path) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    canUnload_ = module_.Export<ServerEntry>("DllCanUnloadNow");
    if (const auto get = module_.Export<GetClassObject>("DllGetClassObject")) {
      get(CLSID_Quill, IID_IClassFactory, PutVoid(factory_));
    }
  }
  PrivateDll(const PrivateDll&) = delete;
  PrivateDll& operator=(const PrivateDll&) = delete;

  bool Ok() const noexcept { return factory_ && canUnload_; }
  ComPtr<_Quill> Create() const {
    ComPtr<_Quill> quill;
    if (factory_) factory_->CreateInstance(nullptr, IID__Quill, PutVoid(quill));
    return quill;
  }
  // The class object itself counts: let it go before asking.
  void ReleaseFactory() noexcept { factory_ = {}; }
  HRESULT CanUnloadNow() const { return canUnload_ ? canUnload_() : E_FAIL; }

 private:
  // The copied file; its path is empty (and loads nothing) when the copy
  // failed. Declared first, it goes last: deleted once the module is freed.
  struct Copy {
    explicit Copy(const std::wstring& folder) {
      const std::wstring target = folder + L"\\Quillmark.dll";
      ::CreateDirectoryW(folder.c_str(), nullptr);
      if (::CopyFileW(DllPath().c_str(), target.c_str(), FALSE)) path = target;
    }
    ~Copy() {
      if (!path.empty()) ::DeleteFileW(path.c_str());
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    std::wstring path;
  };

  Copy copy_;
  LoadedModule module_;
  ComPtr<IClassFactory> factory_;
  ServerEntry canUnload_ = nullptr;
};

}  // namespace quillmark::test
