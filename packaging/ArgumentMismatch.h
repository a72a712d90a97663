// Which argument a DISP_E_TYPEMISMATCH is about. Callers point at it from
// puArgErr (VBScript names it in its error text), but a type library's
// Invoke may answer a mismatch without an index (Wine's does). It is found
// here the way the coercion fails: the first argument, in declaration order,
// that does not convert to its parameter's type.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace quillmark::com {

constexpr UINT kNoArgument = UINT(-1);

// The index into `params.rgvarg` of the mismatched argument of the member
// that `flags` (DISPATCH_*) invokes, or kNoArgument when every argument
// converts (the mismatch lies elsewhere) or the member is not found.
UINT MismatchedArgument(ITypeInfo& interfaceInfo, DISPID member, WORD flags, const DISPPARAMS& params) noexcept;

}  // namespace quillmark::com
