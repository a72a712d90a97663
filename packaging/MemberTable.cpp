#include "MemberTable.h"

#include "LentAttributes.h"

namespace quillmark::com {
void MemberTable::Build(ITypeInfo& info) {
  const TypeAttr attr(info);
  if (!attr.get()) return;
  for (UINT i = 0; i < attr.get()->cFuncs; ++i) {
    const FuncDesc f(info, i);
    if (!f.get()) continue;
    Member member;
    member.id = f.get()->memid;
    member.kind = f.get()->invkind;
    for (SHORT p = 0; p < f.get()->cParams; ++p) {
      const ELEMDESC& e = f.get()->lprgelemdescParam[p];
      if (e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) continue;
      const bool reference = e.tdesc.vt == VT_PTR && e.tdesc.lptdesc;
      member.parameters.push_back({reference ? e.tdesc.lptdesc->vt : e.tdesc.vt, reference});
    }
    members_.push_back(std::move(member));
  }
}

const Member* MemberTable::Find(DISPID member, WORD flags) const noexcept {
  // INVOKEKIND values equal the DISPATCH_* bits.
  for (const Member& m : members_)
    if (m.id == member && (m.kind & flags)) return &m;
  return nullptr;
}

}  // namespace quillmark::com
