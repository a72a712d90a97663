// The type library as a host reads it from the DLL itself (unregistered use):
// library attributes, the three types with their flags, every member of
// _Quill in slot order with its DISPID, invoke kind, parameter types,
// directions and names, and the two events.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "packaging/LentAttributes.h"
#include "tests/wine/support/Com.h"

namespace quillmark::test {
namespace {

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kInOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

struct Param {
  VARTYPE vt;       // VT_PTR for a pointer
  VARTYPE pointee;  // what the pointer points to, else VT_EMPTY
  USHORT flags;
  const wchar_t* name;  // nullptr: carries no name
};

struct Member {
  const wchar_t* name;
  DISPID id;
  INVOKEKIND kind;
  std::vector<Param> params;
};

const Param kRetBool{VT_PTR, VT_BOOL, kRetval, nullptr};
const Param kRetString{VT_PTR, VT_BSTR, kRetval, nullptr};
const Param kRetLong{VT_PTR, VT_I4, kRetval, nullptr};
Param InOutString(const wchar_t* name) { return {VT_PTR, VT_BSTR, kInOut, name}; }

// Slot 1 first.
const std::vector<Member>& MemberTable() {
  static const std::vector<Member> table = {
      {L"DeleteToRecycleBin", 0x60030006, INVOKE_FUNC, {{VT_BSTR, VT_EMPTY, kIn, L"FileName"}, kRetBool}},
      {L"INI_PathToINI", 0x68030005, INVOKE_PROPERTYGET, {kRetString}},
      {L"INI_PathToINI", 0x68030005, INVOKE_PROPERTYPUT, {{VT_BSTR, VT_EMPTY, kIn, nullptr}}},
      {L"StripPath", 0x60030007, INVOKE_FUNC, {InOutString(L"FullPath"), kRetString}},
      {L"INI_WriteString", 0x60030008, INVOKE_FUNC,
       {InOutString(L"SectionName"), InOutString(L"keyname"), InOutString(L"WhatToWrite"), kRetLong}},
      {L"INI_ReadString", 0x60030009, INVOKE_FUNC,
       {InOutString(L"SectionName"), InOutString(L"keyname"), kRetString}},
      {L"EndLogFileEvents", 0x6003000a, INVOKE_FUNC, {}},
      {L"WriteEventToLogFile", 0x6003000b, INVOKE_FUNC, {InOutString(L"Data")}},
      {L"SizeOfCurrentLogFile", 0x68030004, INVOKE_PROPERTYGET, {kRetLong}},
      {L"OverwriteLogFile", 0x68030003, INVOKE_PROPERTYGET, {kRetBool}},
      {L"OverwriteLogFile", 0x68030003, INVOKE_PROPERTYPUT, {{VT_BOOL, VT_EMPTY, kIn, nullptr}}},
      {L"MaximumLogFileSize", 0x68030002, INVOKE_PROPERTYGET, {kRetLong}},
      {L"MaximumLogFileSize", 0x68030002, INVOKE_PROPERTYPUT, {{VT_I4, VT_EMPTY, kIn, nullptr}}},
      {L"LogFileName", 0x68030001, INVOKE_PROPERTYGET, {kRetString}},
      {L"LogFileName", 0x68030001, INVOKE_PROPERTYPUT, {{VT_BSTR, VT_EMPTY, kIn, nullptr}}},
      {L"DoesLogFileExist", 0x68030000, INVOKE_PROPERTYGET, {kRetBool}},
      {L"DeleteLogFile", 0x60030010, INVOKE_FUNC, {}},
      {L"DiskFreeSpace", 0x60030012, INVOKE_FUNC, {kRetLong}},
  };
  return table;
}

class TypeLibTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, lib_.put()));
  }

  ComPtr<ITypeInfo> Type(REFGUID guid) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(S_OK, lib_->GetTypeInfoOfGuid(guid, info.put()));
    return info;
  }

  ComPtr<ITypeLib> lib_;
};

// The product's owners of the lent blocks; a block not lent fails the check.
struct Attr {
  explicit Attr(ITypeInfo* info) : owner(*info) { EXPECT_NE(nullptr, owner.get()); }
  const TYPEATTR* operator->() const { return owner.get(); }
  const com::TypeAttr owner;
};

struct Func {
  Func(ITypeInfo* info, UINT index) : owner(*info, index) { EXPECT_NE(nullptr, owner.get()); }
  const FUNCDESC* operator->() const { return owner.get(); }
  const FUNCDESC* get() const { return owner.get(); }
  const com::FuncDesc owner;
};

std::vector<std::wstring> Names(ITypeInfo* info, MEMBERID id) {
  BSTR names[16] = {};
  UINT count = 0;
  EXPECT_EQ(S_OK, info->GetNames(id, names, 16, &count));
  std::vector<std::wstring> out;
  for (UINT i = 0; i < count; ++i) {
    out.push_back(names[i] ? names[i] : L"");
    SysFreeString(names[i]);
  }
  return out;
}

std::wstring Name(ITypeInfo* info) {
  Bstr name;
  EXPECT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr));
  return name.get() ? name.get() : L"";
}

TEST_F(TypeLibTest, LibraryAttributes) {
  const com::LibraryAttributes lent(*lib_.get());
  const TLIBATTR* attr = lent.get();
  ASSERT_NE(nullptr, attr);
  EXPECT_EQ(LIBID_Quillmark, attr->guid);
  EXPECT_EQ(0x409u, attr->lcid);
  EXPECT_EQ(sizeof(void*) == 4 ? SYS_WIN32 : SYS_WIN64, attr->syskind);
  EXPECT_EQ(3, attr->wMajorVerNum);
  EXPECT_EQ(0, attr->wMinorVerNum);

  Bstr name, doc, help;
  ASSERT_EQ(S_OK, lib_->GetDocumentation(-1, name.put(), doc.put(), nullptr, help.put()));
  EXPECT_STREQ(L"Quillmark", name.get());
  EXPECT_EQ(0u, SysStringLen(doc.get()));   // no help string
  EXPECT_EQ(0u, SysStringLen(help.get()));  // no help file
  EXPECT_EQ(3u, lib_->GetTypeInfoCount());
}

struct TypeRow {
  const wchar_t* name;
  const GUID* guid;
  TYPEKIND kind;
  WORD flags;
};

// In the library's order: hosts that list the types (object browsers, the
// VB6 references dialog) show them so.
const TypeRow kTypes[] = {
    {L"_Quill", &IID__Quill, TKIND_DISPATCH,
     TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
         TYPEFLAG_FDISPATCHABLE},
    {L"Quill", &CLSID_Quill, TKIND_COCLASS,
     TYPEFLAG_FAPPOBJECT | TYPEFLAG_FCANCREATE | TYPEFLAG_FPREDECLID},
    {L"__Quill", &DIID___Quill, TKIND_DISPATCH,
     TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE},
};

std::string Trace(const wchar_t* name) { return "type " + testing::PrintToString(std::wstring(name)); }

TEST_F(TypeLibTest, TypesInOrderWithKindsFlagsAndVersions) {
  ASSERT_EQ(std::size(kTypes), size_t(lib_->GetTypeInfoCount()));
  for (UINT index = 0; index < std::size(kTypes); ++index) {
    const TypeRow& row = kTypes[index];
    SCOPED_TRACE(Trace(row.name));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, lib_->GetTypeInfo(index, info.put()));
    EXPECT_EQ(row.name, Name(info.get()));
    TYPEKIND kind = TKIND_MAX;
    EXPECT_EQ(S_OK, lib_->GetTypeInfoType(index, &kind));
    EXPECT_EQ(row.kind, kind);
    Attr attr(info.get());
    EXPECT_EQ(*row.guid, attr->guid);
    EXPECT_EQ(row.kind, attr->typekind);
    // The library stores _Quill's flags once; Wine's loader reports the
    // automation-compatible flag on the vtable side of a dual interface only
    // (checked with the members below).
    const WORD seen = row.kind == TKIND_DISPATCH && (row.flags & TYPEFLAG_FDUAL)
                          ? WORD(attr->wTypeFlags | TYPEFLAG_FOLEAUTOMATION)
                          : attr->wTypeFlags;
    EXPECT_EQ(row.flags, seen);
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    EXPECT_EQ(0x409u, attr->lcid);
  }
}

// Looked up by GUID, the type is the one of that name, at its place.
TEST_F(TypeLibTest, EachGuidFindsItsType) {
  for (UINT index = 0; index < std::size(kTypes); ++index) {
    const TypeRow& row = kTypes[index];
    SCOPED_TRACE(Trace(row.name));
    ComPtr<ITypeInfo> info = Type(*row.guid);
    ASSERT_TRUE(info);
    EXPECT_EQ(row.name, Name(info.get()));
    ComPtr<ITypeLib> home;
    UINT at = UINT(-1);
    ASSERT_EQ(S_OK, info->GetContainingTypeLib(home.put(), &at));
    EXPECT_EQ(index, at);
  }
}

TEST_F(TypeLibTest, EachTypeNameIsFound) {
  for (const TypeRow& row : kTypes) {
    SCOPED_TRACE(Trace(row.name));
    std::wstring buffer = row.name;
    BOOL isName = FALSE;
    EXPECT_EQ(S_OK, lib_->IsName(buffer.data(), 0, &isName));
    EXPECT_TRUE(isName);

    ITypeInfo* found[4] = {};
    MEMBERID ids[4] = {};
    USHORT count = 4;
    ASSERT_EQ(S_OK, lib_->FindName(buffer.data(), 0, found, ids, &count));
    ASSERT_EQ(1, count);
    ComPtr<ITypeInfo> info;
    *info.put() = found[0];
    EXPECT_EQ(MEMBERID_NIL, ids[0]);
    Attr attr(info.get());
    EXPECT_EQ(*row.guid, attr->guid);
  }
}

TEST_F(TypeLibTest, QuillNamesItsDefaultAndSourceInterfaces) {
  ComPtr<ITypeInfo> coclass = Type(CLSID_Quill);
  ASSERT_TRUE(coclass);
  Attr attr(coclass.get());
  ASSERT_EQ(2, attr->cImplTypes);
  const struct {
    const GUID* guid;
    const wchar_t* name;
    INT flags;
  } expected[] = {{&IID__Quill, L"_Quill", IMPLTYPEFLAG_FDEFAULT},
                  {&DIID___Quill, L"__Quill", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
  for (UINT i = 0; i < 2; ++i) {
    INT flags = -1;
    EXPECT_EQ(S_OK, coclass->GetImplTypeFlags(i, &flags));
    EXPECT_EQ(expected[i].flags, flags) << "impl type " << i;
    HREFTYPE ref = 0;
    ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(i, &ref));
    ComPtr<ITypeInfo> implemented;
    ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(ref, implemented.put()));
    Attr implAttr(implemented.get());
    EXPECT_EQ(*expected[i].guid, implAttr->guid) << "impl type " << i;
    EXPECT_EQ(expected[i].name, Name(implemented.get())) << "impl type " << i;
  }
}

// Both sides of the dual interface: the dispatch side implements IDispatch,
// the vtable side (impl type -1 of the dispatch side) derives from it.
ComPtr<ITypeInfo> VtableSide(ITypeInfo* dispatchSide) {
  HREFTYPE ref = 0;
  EXPECT_EQ(S_OK, dispatchSide->GetRefTypeOfImplType(UINT(-1), &ref));
  ComPtr<ITypeInfo> vtableSide;
  EXPECT_EQ(S_OK, dispatchSide->GetRefTypeInfo(ref, vtableSide.put()));
  return vtableSide;
}

TEST_F(TypeLibTest, QuillDerivesFromStandardIDispatch) {
  ComPtr<ITypeInfo> dispatchSide = Type(IID__Quill);
  ASSERT_TRUE(dispatchSide);
  ComPtr<ITypeInfo> vtableSide = VtableSide(dispatchSide.get());
  ASSERT_TRUE(vtableSide);
  EXPECT_EQ(L"_Quill", Name(vtableSide.get()));
  for (ITypeInfo* side : {dispatchSide.get(), vtableSide.get()}) {
    SCOPED_TRACE(side == dispatchSide.get() ? "dispatch side" : "vtable side");
    HREFTYPE ref = 0;
    ASSERT_EQ(S_OK, side->GetRefTypeOfImplType(0, &ref));
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(S_OK, side->GetRefTypeInfo(ref, base.put()));
    Attr attr(base.get());
    EXPECT_EQ(IID_IDispatch, attr->guid);
    // Drawn from the standard automation library, not defined here.
    ComPtr<ITypeLib> home;
    UINT index = 0;
    ASSERT_EQ(S_OK, base->GetContainingTypeLib(home.put(), &index));
    const com::LibraryAttributes libAttr(*home.get());
    ASSERT_NE(nullptr, libAttr.get());
    EXPECT_NE(LIBID_Quillmark, libAttr.get()->guid);
  }
}

// The vtable side of the dual interface: 18 slots after IDispatch's seven.
TEST_F(TypeLibTest, MembersInSlotOrderWithIdsKindsAndParameters) {
  ComPtr<ITypeInfo> dispatchSide = Type(IID__Quill);
  ASSERT_TRUE(dispatchSide);
  ComPtr<ITypeInfo> vtableSide = VtableSide(dispatchSide.get());
  ASSERT_TRUE(vtableSide);
  Attr attr(vtableSide.get());
  EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
  EXPECT_EQ(TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                TYPEFLAG_FDISPATCHABLE,
            attr->wTypeFlags);
  const auto& table = MemberTable();
  ASSERT_EQ(table.size(), size_t(attr->cFuncs));
  EXPECT_EQ((7 + table.size()) * sizeof(void*), size_t(attr->cbSizeVft));

  for (size_t slot = 0; slot < table.size(); ++slot) {
    const Member& m = table[slot];
    SCOPED_TRACE(testing::Message() << "slot " << slot + 1 << " "
                                    << testing::PrintToString(std::wstring(m.name)));
    Func f(vtableSide.get(), UINT(slot));
    ASSERT_NE(nullptr, f.get());
    EXPECT_EQ(m.id, f->memid);
    EXPECT_EQ(m.kind, f->invkind);
    EXPECT_EQ(SHORT((7 + slot) * sizeof(void*)), f->oVft);
    EXPECT_EQ(FUNC_PUREVIRTUAL, f->funckind);
    EXPECT_EQ(CC_STDCALL, f->callconv);
    EXPECT_EQ(VT_HRESULT, f->elemdescFunc.tdesc.vt);
    EXPECT_EQ(0, f->cParamsOpt);
    ASSERT_EQ(m.params.size(), size_t(f->cParams));

    std::vector<std::wstring> expectedNames{m.name};
    for (size_t p = 0; p < m.params.size(); ++p) {
      const ELEMDESC& e = f->lprgelemdescParam[p];
      EXPECT_EQ(m.params[p].vt, e.tdesc.vt) << "param " << p;
      if (m.params[p].vt == VT_PTR) {
        ASSERT_NE(nullptr, e.tdesc.lptdesc);
        EXPECT_EQ(m.params[p].pointee, e.tdesc.lptdesc->vt) << "param " << p;
      }
      EXPECT_EQ(m.params[p].flags, e.paramdesc.wParamFlags) << "param " << p;
      if (m.params[p].name) expectedNames.push_back(m.params[p].name);
    }
    // Unnamed parameters (the put values, the results) have no name to list.
    // GetNames looks a property up by its id, so the get and the put of one
    // property answer alike: neither has a named parameter.
    EXPECT_EQ(expectedNames, Names(vtableSide.get(), m.id));
  }
}

// A late-bound host finds every member by name on the dispatch side too.
TEST_F(TypeLibTest, DispatchSideAnswersEveryNameWithItsId) {
  ComPtr<ITypeInfo> dispatchSide = Type(IID__Quill);
  for (const Member& m : MemberTable()) {
    LPOLESTR name = const_cast<LPOLESTR>(m.name);
    MEMBERID id = 0;
    EXPECT_EQ(S_OK, dispatchSide->GetIDsOfNames(&name, 1, &id)) << testing::PrintToString(std::wstring(m.name));
    EXPECT_EQ(m.id, id) << testing::PrintToString(std::wstring(m.name));
  }
}

TEST_F(TypeLibTest, EventsOfQuill) {
  ComPtr<ITypeInfo> events = Type(DIID___Quill);
  ASSERT_TRUE(events);
  Attr attr(events.get());
  // Its own two methods; what IDispatch brings is not counted here.
  std::vector<const FUNCDESC*> own;
  std::vector<std::unique_ptr<Func>> held;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    held.push_back(std::make_unique<Func>(events.get(), i));
    if (held.back()->get()->memid == 1 || held.back()->get()->memid == 2) own.push_back(held.back()->get());
  }
  ASSERT_EQ(2u, own.size());
  EXPECT_EQ(1, own[0]->memid);
  EXPECT_EQ(2, own[1]->memid);
  for (const FUNCDESC* f : own) {
    EXPECT_EQ(FUNC_DISPATCH, f->funckind);
    EXPECT_EQ(INVOKE_FUNC, f->invkind);
    EXPECT_EQ(VT_VOID, f->elemdescFunc.tdesc.vt);
  }
  EXPECT_EQ(0, own[0]->cParams);
  ASSERT_EQ(1, own[1]->cParams);
  const ELEMDESC& arg = own[1]->lprgelemdescParam[0];
  EXPECT_EQ(VT_PTR, arg.tdesc.vt);
  ASSERT_NE(nullptr, arg.tdesc.lptdesc);
  EXPECT_EQ(VT_I2, arg.tdesc.lptdesc->vt);
  EXPECT_EQ(kInOut, arg.paramdesc.wParamFlags);
  EXPECT_EQ((std::vector<std::wstring>{L"SuccessfulWriteToLogFile"}), Names(events.get(), 1));
  EXPECT_EQ((std::vector<std::wstring>{L"ErrorWritingToLogFile", L"RunTimeErrorNum"}), Names(events.get(), 2));
}

}  // namespace
}  // namespace quillmark::test
