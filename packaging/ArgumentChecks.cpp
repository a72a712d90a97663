#include "ArgumentChecks.h"

#include "ComPtr.h"

#include <oleauto.h>

#include <cstdint>
#include <limits>

namespace quillmark::com {
namespace {

bool IsPut(WORD flags) noexcept { return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }

bool IsObject(const VARIANTARG& arg) noexcept {
  const VARIANT* v = &arg;
  if (V_VT(v) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(v)) v = V_VARIANTREF(v);
  const VARTYPE base = V_VT(v) & VT_TYPEMASK;
  return base == VT_DISPATCH || base == VT_UNKNOWN;
}

bool Converts(const VARIANTARG& arg, const Parameter& parameter) noexcept {
  if (parameter.type == VT_VARIANT) return true;
  // A reference is handed on, not converted: it must be to that very type
  // (a script's VT_BYREF|VT_VARIANT is re-pointed when its content converts).
  const VARTYPE vt = V_VT(&arg);
  if (parameter.byReference && (vt & VT_BYREF) && vt != (VT_BYREF | VT_VARIANT)) {
    return vt == (VT_BYREF | parameter.type);
  }
  UniqueVariant value;
  // VariantCopyInd follows VT_BYREF, also through a VT_BYREF|VT_VARIANT.
  // (It reads the source only; its declaration lacks the const.)
  return SUCCEEDED(VariantCopyInd(value.get(), const_cast<VARIANTARG*>(&arg))) &&
         SUCCEEDED(VariantChangeType(value.get(), value.get(), 0, parameter.type));
}

// An integer that fits a 32-bit parameter. The value is converted to 64
// bits first: Wine's conversion of a VT_UI4 beyond 2^31 - 1 to VT_I4
// answers success with the value wrapped. What does not convert at all is
// not this check's business.
bool FitsInt32(const VARIANTARG& arg) noexcept {
  UniqueVariant value;
  HRESULT hr = VariantCopyInd(value.get(), const_cast<VARIANTARG*>(&arg));
  if (SUCCEEDED(hr)) hr = VariantChangeType(value.get(), value.get(), 0, VT_I8);
  if (hr == DISP_E_OVERFLOW) return false;
  return FAILED(hr) || (V_I8(value.get()) >= std::numeric_limits<int32_t>::min() &&
                        V_I8(value.get()) <= std::numeric_limits<int32_t>::max());
}

}  // namespace

const VARIANTARG* ArgumentOf(const Member& member, UINT param, WORD flags, const DISPPARAMS& in) noexcept {
  if (!in.rgvarg || in.cNamedArgs > in.cArgs) return nullptr;
  // The value of a put is its last parameter, passed by the name
  // DISPID_PROPERTYPUT.
  const DISPID name = IsPut(flags) && param + 1 == member.parameters.size() ? DISPID_PROPERTYPUT : DISPID(param);
  for (UINT i = 0; i < in.cNamedArgs; ++i)
    if (in.rgdispidNamedArgs && in.rgdispidNamedArgs[i] == name) return &in.rgvarg[i];
  if (name == DISPID_PROPERTYPUT) return nullptr;
  // rgvarg holds the named arguments first, then the positional ones in
  // reverse order.
  const UINT positional = in.cArgs - in.cNamedArgs;
  if (param < positional) return &in.rgvarg[in.cArgs - 1 - param];
  return nullptr;
}

bool HasItsArgumentCount(const Member& member, const DISPPARAMS& in) noexcept {
  return in.cArgs == member.parameters.size();
}

UINT FirstOutOfRange(const Member& member, WORD flags, const DISPPARAMS& in) noexcept {
  for (UINT p = 0; p < member.parameters.size(); ++p) {
    const Parameter& parameter = member.parameters[p];
    if (parameter.byReference || parameter.type != VT_I4) continue;
    const VARIANTARG* arg = ArgumentOf(member, p, flags, in);
    if (arg && !IsObject(*arg) && !FitsInt32(*arg)) return UINT(arg - in.rgvarg);
  }
  return kNoArgument;
}

UINT MismatchedArgument(const Member& member, WORD flags, const DISPPARAMS& in) noexcept {
  // An object converts through its default member: the caller's code, which
  // is not run again here. It is named only when nothing else fails.
  UINT object = kNoArgument;
  for (UINT p = 0; p < member.parameters.size(); ++p) {
    const VARIANTARG* arg = ArgumentOf(member, p, flags, in);
    if (!arg) continue;
    const Parameter& parameter = member.parameters[p];
    if (IsObject(*arg)) {
      if (object == kNoArgument && parameter.type != VT_VARIANT) object = UINT(arg - in.rgvarg);
    } else if (!Converts(*arg, parameter)) {
      return UINT(arg - in.rgvarg);
    }
  }
  return object;
}

}  // namespace quillmark::com
