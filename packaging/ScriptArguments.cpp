#include "ScriptArguments.h"

#include <oleauto.h>

namespace quillmark::com {

ScriptArguments::~ScriptArguments() {
  for (VARIANT& v : temporaries_) VariantClear(&v);
}

// rgvarg holds the named arguments first, then the positional ones in
// reverse order.
const VARIANTARG* ArgumentOf(UINT param, const DISPPARAMS& in) noexcept {
  for (UINT i = 0; i < in.cNamedArgs; ++i)
    if (in.rgdispidNamedArgs && in.rgdispidNamedArgs[i] == DISPID(param)) return &in.rgvarg[i];
  const UINT positional = in.cArgs - in.cNamedArgs;
  if (param < positional) return &in.rgvarg[in.cArgs - 1 - param];
  return nullptr;
}

DISPPARAMS* ScriptArguments::Adapt(const std::vector<UINT>& stringRefParams, DISPPARAMS* in) {
  if (!in || !in->rgvarg || in->cNamedArgs > in->cArgs) return in;
  bool copied = false;
  for (UINT param : stringRefParams) {
    const VARIANTARG* arg = ArgumentOf(param, *in);
    if (!arg || V_VT(arg) != (VT_BYREF | VT_VARIANT) || !V_VARIANTREF(arg)) continue;
    VARIANT* inner = V_VARIANTREF(arg);
    if (!copied) {
      args_.assign(in->rgvarg, in->rgvarg + in->cArgs);
      temporaries_.reserve(stringRefParams.size());  // addresses stay put
      params_ = *in;
      params_.rgvarg = args_.data();
      copied = true;
    }
    VARIANTARG& target = args_[size_t(arg - in->rgvarg)];
    BSTR* text = nullptr;
    if (V_VT(inner) == VT_BSTR) {
      text = &V_BSTR(inner);
    } else if (V_VT(inner) == (VT_BYREF | VT_BSTR)) {
      text = V_BSTRREF(inner);
    } else {
      VARIANT converted;
      VariantInit(&converted);
      if (FAILED(VariantChangeType(&converted, inner, 0, VT_BSTR))) continue;  // Invoke decides
      temporaries_.push_back(converted);
      text = &V_BSTR(&temporaries_.back());
    }
    V_VT(&target) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&target) = text;
  }
  return copied ? &params_ : in;
}

}  // namespace quillmark::com
