// The checks of a call's arguments that the type library's Invoke leaves
// undone or does wrong on some platforms (Wine's takes surplus arguments,
// stores an integer that does not fit wrapped, and answers a type mismatch
// without saying which argument): made here, the same on every platform.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "MemberTable.h"

namespace quillmark::com {

constexpr UINT kNoArgument = UINT(-1);

// The argument that a call passes for parameter `param` (its index in the
// declaration): by name or by position; the value of a put is the named
// DISPID_PROPERTYPUT one. nullptr when there is none.
const VARIANTARG* ArgumentOf(const Member& member, UINT param, WORD flags, const DISPPARAMS& in) noexcept;

// Whether the call passes exactly one argument for each parameter.
bool HasItsArgumentCount(const Member& member, const DISPPARAMS& in) noexcept;

// The index into `in.rgvarg` of the first integer argument outside its
// parameter's range, or kNoArgument.
UINT FirstOutOfRange(const Member& member, WORD flags, const DISPPARAMS& in) noexcept;

// The index into `in.rgvarg` of the argument a DISP_E_TYPEMISMATCH is
// about: the first, in declaration order, that does not convert to its
// parameter's type; kNoArgument when every argument converts (the mismatch
// lies elsewhere).
UINT MismatchedArgument(const Member& member, WORD flags, const DISPPARAMS& in) noexcept;

}  // namespace quillmark::com
