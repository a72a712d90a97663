// The type library of the DLL's own resource, loaded once for the module and
// shared by every object: IDispatch of _Quill is driven by it.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <vector>

#include "ComPtr.h"
#include "MemberTable.h"

namespace quillmark::com {

struct TypeLibrary {
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> dispatchInfo;   // _Quill as GetTypeInfo shows it
  ComPtr<ITypeInfo> interfaceInfo;  // the vtable side of the dual interface
  ComPtr<ITypeInfo> classInfo;      // the coclass Quill
  MemberTable members;
};

// The module's type library, loaded (REGKIND_NONE, from the DLL's path) on
// the first call; works whether or not the DLL is registered.
HRESULT GetTypeLibrary(std::shared_ptr<const TypeLibrary>& out) noexcept;
// Drops the module's reference (objects keep theirs).
void ReleaseTypeLibrary() noexcept;

}  // namespace quillmark::com
