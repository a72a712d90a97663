// The type library of the DLL's own resource, loaded once for the module and
// shared by every object: IDispatch of _Quill is driven by it.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <vector>

#include "ComPtr.h"

namespace quillmark::com {

// For each member: the parameters declared [in, out] BSTR*, whose script
// arguments need re-pointing before the type library's Invoke sees them.
class StringReferenceParams {
 public:
  void Build(ITypeInfo& interfaceInfo);  // throws std::bad_alloc
  // Parameter indexes of the member that `flags` (DISPATCH_*) would invoke.
  const std::vector<UINT>* Find(DISPID member, WORD flags) const noexcept;

 private:
  struct Member {
    MEMBERID id;
    INVOKEKIND kind;
    std::vector<UINT> params;
  };
  std::vector<Member> members_;
};

struct TypeLibrary {
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> dispatchInfo;   // _Quill as GetTypeInfo shows it
  ComPtr<ITypeInfo> interfaceInfo;  // the vtable side of the dual interface
  ComPtr<ITypeInfo> classInfo;      // the coclass Quill
  StringReferenceParams stringReferences;
};

// The module's type library, loaded (REGKIND_NONE, from the DLL's path) on
// the first call; works whether or not the DLL is registered.
HRESULT GetTypeLibrary(std::shared_ptr<const TypeLibrary>& out) noexcept;
// Drops the module's reference (objects keep theirs).
void ReleaseTypeLibrary() noexcept;

}  // namespace quillmark::com
