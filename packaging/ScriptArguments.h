// The arguments that the script engines pass for an [in, out] BSTR*
// parameter, made into what the type library's Invoke takes. VBScript passes
// a variable as VT_BYREF|VT_VARIANT, which Invoke refuses (type mismatch);
// JScript passes values (a number, a date, an object), which Invoke converts
// for the call and then fails to convert back, after the call has done its
// work. ScriptArguments makes a copy of the argument array in which each such
// argument refers to a string: the one inside the caller's variant, or a
// temporary that holds the value converted before the call. The caller's
// variable keeps its type; an argument that does not convert is left for
// Invoke to refuse.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <vector>

#include "ComPtr.h"
#include "MemberTable.h"

namespace quillmark::com {

class ScriptArguments {
 public:
  ScriptArguments() = default;
  ScriptArguments(const ScriptArguments&) = delete;
  ScriptArguments& operator=(const ScriptArguments&) = delete;
  ~ScriptArguments() = default;

  // Returns the parameters to hand on: `in` itself when nothing needed
  // changing, else the adapted copy (valid while this object lives).
  DISPPARAMS* Adapt(const Member& member, WORD flags, DISPPARAMS* in);  // throws bad_alloc

 private:
  std::vector<VARIANTARG> args_;
  std::vector<UniqueVariant> temporaries_;  // reserved once: the addresses stay put
  DISPPARAMS params_{};
};

}  // namespace quillmark::com
