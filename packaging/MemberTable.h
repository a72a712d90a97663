// What Invoke needs to know of each member of _Quill beyond what it hands to
// the type library's Invoke: read once, with one walk over the FUNCDESCs, when
// the type library is loaded.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <vector>

namespace quillmark::com {

struct Parameter {
  VARTYPE type = VT_EMPTY;  // what an argument must convert to (a reference: what it points to)
  bool byReference = false;
};

struct Member {
  MEMBERID id = 0;
  INVOKEKIND kind = INVOKE_FUNC;
  std::vector<Parameter> parameters;  // the ones that take an argument: no retval

  // An [in, out] BSTR*: script variables reach it as VT_BYREF|VT_VARIANT.
  bool IsStringReference(size_t index) const noexcept {
    return parameters[index].byReference && parameters[index].type == VT_BSTR;
  }
};

class MemberTable {
 public:
  void Build(ITypeInfo& interfaceInfo);  // throws std::bad_alloc
  // The member that `flags` (DISPATCH_*) invokes: as the type library's
  // Invoke chooses, the first in declaration order whose kind is among them.
  const Member* Find(DISPID member, WORD flags) const noexcept;

 private:
  std::vector<Member> members_;
};

}  // namespace quillmark::com
