#include "ScriptArguments.h"

#include <oleauto.h>

#include <utility>

#include "ArgumentChecks.h"

namespace quillmark::com {

DISPPARAMS* ScriptArguments::Adapt(const Member& member, WORD flags, DISPPARAMS* in) {
  if (!in || !in->rgvarg || in->cNamedArgs > in->cArgs) return in;
  bool copied = false;
  for (UINT param = 0; param < member.parameters.size(); ++param) {
    if (!member.IsStringReference(param)) continue;
    const VARIANTARG* arg = ArgumentOf(member, param, flags, *in);
    if (!arg) continue;
    const VARTYPE vt = V_VT(arg);
    const bool scriptVariable = vt == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(arg);
    // A reference to anything else is the caller's to get right.
    if (!scriptVariable && (vt & VT_BYREF)) continue;
    const VARIANT* value = scriptVariable ? V_VARIANTREF(arg) : arg;
    if (!copied) {
      args_.assign(in->rgvarg, in->rgvarg + in->cArgs);
      temporaries_.reserve(member.parameters.size());
      params_ = *in;
      params_.rgvarg = args_.data();
      copied = true;
    }
    BSTR* text = nullptr;
    if (scriptVariable && V_VT(value) == VT_BSTR) {
      text = &V_BSTR(const_cast<VARIANT*>(value));
    } else if (scriptVariable && V_VT(value) == (VT_BYREF | VT_BSTR)) {
      text = V_BSTRREF(value);
    } else {
      // Converted once, before the call: an object's default member runs
      // once, and nothing is converted back afterwards.
      UniqueVariant converted;
      if (FAILED(VariantChangeType(converted.get(), const_cast<VARIANT*>(value), 0, VT_BSTR))) continue;
      temporaries_.push_back(std::move(converted));
      text = &V_BSTR(temporaries_.back().get());
    }
    VARIANTARG& target = args_[size_t(arg - in->rgvarg)];
    V_VT(&target) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&target) = text;
  }
  return copied ? &params_ : in;
}

}  // namespace quillmark::com
