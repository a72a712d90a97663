// VBScript and JScript pass a variable as VT_BYREF|VT_VARIANT, which the type
// library's Invoke refuses for an [in, out] BSTR* parameter (type mismatch).
// ScriptArguments makes a copy of the argument array in which each such
// argument refers to the string inside the caller's variant instead; a
// variant that holds no string is converted into a temporary BSTR, so the
// caller's variable keeps its type.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <vector>

namespace quillmark::com {

// The argument that a call passes for parameter `param` (its index in the
// declaration): by name or by position; nullptr when there is none.
const VARIANTARG* ArgumentOf(UINT param, const DISPPARAMS& in) noexcept;

class ScriptArguments {
 public:
  ScriptArguments() = default;
  ScriptArguments(const ScriptArguments&) = delete;
  ScriptArguments& operator=(const ScriptArguments&) = delete;
  ~ScriptArguments();

  // `stringRefParams`: indexes of the member's [in, out] BSTR* parameters.
  // Returns the parameters to hand on: `in` itself when nothing needed
  // changing, else the adapted copy (valid while this object lives).
  DISPPARAMS* Adapt(const std::vector<UINT>& stringRefParams, DISPPARAMS* in);  // throws bad_alloc

 private:
  std::vector<VARIANTARG> args_;
  std::vector<VARIANT> temporaries_;
  DISPPARAMS params_{};
};

}  // namespace quillmark::com
