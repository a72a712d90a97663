#include "TypeLibrary.h"

#include <atomic>

#include "Barrier.h"
#include "Module.h"
#include "Quillmark_h.h"
#include "platform/win32/Locks.h"

namespace quillmark::com {
namespace {

std::shared_ptr<const TypeLibrary> g_library;  // accessed with std::atomic_*

// One load at a time. Two threads that load at once each get the
// platform's cached library, and the one that lost the race would release
// its copy while the other still takes references: under Wine that freed
// the type information under the other thread's feet.
SRWLOCK g_loading = SRWLOCK_INIT;

HRESULT Load(std::shared_ptr<TypeLibrary>& out) {
  auto lib = std::make_shared<TypeLibrary>();
  const std::wstring path = ModulePath();
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib->library.put());
  if (FAILED(hr)) return hr;
  hr = lib->library->GetTypeInfoOfGuid(IID__Quill, lib->dispatchInfo.put());
  if (FAILED(hr)) return hr;
  // A dual interface's dispatch side refers to its vtable side as impltype -1.
  HREFTYPE vtableSide = 0;
  hr = lib->dispatchInfo->GetRefTypeOfImplType(UINT(-1), &vtableSide);
  if (FAILED(hr)) return hr;
  hr = lib->dispatchInfo->GetRefTypeInfo(vtableSide, lib->interfaceInfo.put());
  if (FAILED(hr)) return hr;
  hr = lib->library->GetTypeInfoOfGuid(CLSID_Quill, lib->classInfo.put());
  if (FAILED(hr)) return hr;
  lib->members.Build(*lib->interfaceInfo.get());
  out = std::move(lib);
  return S_OK;
}

}  // namespace

HRESULT GetTypeLibrary(std::shared_ptr<const TypeLibrary>& out) noexcept {
  return Barrier([&]() -> HRESULT {
    out = std::atomic_load(&g_library);
    if (out) return S_OK;
    const ExclusiveLock turn(g_loading);
    out = std::atomic_load(&g_library);  // loaded while this thread waited
    if (out) return S_OK;
    std::shared_ptr<TypeLibrary> loaded;
    const HRESULT hr = Load(loaded);
    if (FAILED(hr)) return hr;
    std::shared_ptr<const TypeLibrary> shared = std::move(loaded);
    std::atomic_store(&g_library, shared);
    out = std::move(shared);
    return S_OK;
  });
}

void ReleaseTypeLibrary() noexcept { std::atomic_store(&g_library, std::shared_ptr<const TypeLibrary>()); }

}  // namespace quillmark::com
