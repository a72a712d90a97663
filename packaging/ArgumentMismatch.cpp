#include "ArgumentMismatch.h"

#include <oleauto.h>

#include "ScriptArguments.h"

namespace quillmark::com {
namespace {

// A parameter's type as its argument must convert to: an [in, out] BSTR*
// takes what converts to BSTR.
VARTYPE TargetType(const TYPEDESC& type) noexcept {
  return type.vt == VT_PTR && type.lptdesc ? type.lptdesc->vt : type.vt;
}

bool ByReference(const TYPEDESC& type) noexcept { return type.vt == VT_PTR; }

bool IsObject(const VARIANTARG& arg) noexcept {
  const VARIANT* v = &arg;
  if (V_VT(v) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(v)) v = V_VARIANTREF(v);
  const VARTYPE base = V_VT(v) & VT_TYPEMASK;
  return base == VT_DISPATCH || base == VT_UNKNOWN;
}

bool Converts(const VARIANTARG& arg, VARTYPE to, bool byReference) noexcept {
  if (to == VT_VARIANT) return true;
  // A reference is handed on, not converted: it must be to that very type
  // (a script's VT_BYREF|VT_VARIANT is re-pointed when its content converts).
  const VARTYPE vt = V_VT(&arg);
  if (byReference && (vt & VT_BYREF) && vt != (VT_BYREF | VT_VARIANT)) return vt == (VT_BYREF | to);
  VARIANT value;
  VariantInit(&value);
  // VariantCopyInd follows VT_BYREF, also through a VT_BYREF|VT_VARIANT.
  // (It reads the source only; its declaration lacks the const.)
  bool converts = SUCCEEDED(VariantCopyInd(&value, const_cast<VARIANTARG*>(&arg))) &&
                  SUCCEEDED(VariantChangeType(&value, &value, 0, to));
  VariantClear(&value);
  return converts;
}

// The argument of a put's value: the named DISPID_PROPERTYPUT one.
const VARIANTARG* PutValue(const DISPPARAMS& in) noexcept {
  for (UINT i = 0; i < in.cNamedArgs && i < in.cArgs; ++i)
    if (in.rgdispidNamedArgs && in.rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) return &in.rgvarg[i];
  return nullptr;
}

UINT FirstMismatch(const FUNCDESC& f, WORD flags, const DISPPARAMS& in) noexcept {
  SHORT last = -1;  // the last parameter that takes an argument
  for (SHORT p = 0; p < f.cParams; ++p)
    if (!(f.lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)) last = p;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // An object converts through its default member: the caller's code, which
  // is not run again here. It is named only when nothing else fails.
  UINT object = kNoArgument;
  for (SHORT p = 0; p <= last; ++p) {
    const VARIANTARG* arg = put && p == last ? PutValue(in) : ArgumentOf(UINT(p), in);
    if (!arg) continue;
    const TYPEDESC& type = f.lprgelemdescParam[p].tdesc;
    const VARTYPE to = TargetType(type);
    if (IsObject(*arg)) {
      if (object == kNoArgument && to != VT_VARIANT) object = UINT(arg - in.rgvarg);
    } else if (!Converts(*arg, to, ByReference(type))) {
      return UINT(arg - in.rgvarg);
    }
  }
  return object;
}

}  // namespace

UINT MismatchedArgument(ITypeInfo& interfaceInfo, DISPID member, WORD flags, const DISPPARAMS& params) noexcept {
  if (!params.rgvarg || params.cNamedArgs > params.cArgs) return kNoArgument;
  TYPEATTR* attr = nullptr;
  if (FAILED(interfaceInfo.GetTypeAttr(&attr))) return kNoArgument;
  const WORD functions = attr->cFuncs;
  interfaceInfo.ReleaseTypeAttr(attr);
  UINT found = kNoArgument;
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(interfaceInfo.GetFuncDesc(i, &f))) continue;
    // INVOKEKIND values equal the DISPATCH_* bits; the first match is the
    // function that Invoke chose.
    const bool chosen = f->memid == member && (f->invkind & flags);
    if (chosen) found = FirstMismatch(*f, flags, params);
    interfaceInfo.ReleaseFuncDesc(f);
    if (chosen) break;
  }
  return found;
}

}  // namespace quillmark::com
