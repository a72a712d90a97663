// Allocations of the COM layer that fail in the middle of work that holds a
// platform resource: the member table built while a function description of
// the type library is lent out, the other view's interface keys saved while
// registry keys are open. The packaging sources are compiled into this
// program beside an operator new that fails on demand; whatever allocation
// fails, nothing may be left held.
#include <windows.h>
#include <oaidl.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "packaging/MemberTable.h"
#include "packaging/Registration.h"

namespace {

// -1: allocations never fail; n >= 0: the allocation after n more fails.
int g_allocationsLeft = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocationsLeft == 0) throw std::bad_alloc();
  if (g_allocationsLeft > 0) --g_allocationsLeft;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace quillmark::test {
namespace {

// Fails the call's allocations in turn: the first, the second, ... until
// one run needs no more than it was given. Returns how many runs failed.
template <class Call, class Check>
int EveryAllocationFailing(Call call, Check check) {
  int failed = 0;
  for (int allowed = 0;; ++allowed) {
    bool threw = false;
    g_allocationsLeft = allowed;
    try {
      call();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    g_allocationsLeft = -1;
    check(allowed);
    if (!threw) return failed;
    ++failed;
  }
}

// A type info of `functions` functions of two parameters each, which counts
// the descriptions it lends out and gets back.
class LendingTypeInfo final : public ITypeInfo {
 public:
  explicit LendingTypeInfo(WORD functions) : functions_(functions) {
    for (ELEMDESC& e : params_) {
      e = ELEMDESC{};
      e.tdesc.vt = VT_PTR;
      e.tdesc.lptdesc = &bstr_;
      e.paramdesc.wParamFlags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
    }
    bstr_.vt = VT_BSTR;
  }
  int Outstanding() const noexcept { return lent_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // A real type info hands out its own memory, never the caller's operator
  // new: these come from malloc, which never fails here.
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override {
    auto* attr = static_cast<TYPEATTR*>(std::calloc(1, sizeof(TYPEATTR)));
    attr->cFuncs = functions_;
    ++lent_;
    *out = attr;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override {
    --lent_;
    std::free(attr);
  }
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override {
    auto* f = static_cast<FUNCDESC*>(std::calloc(1, sizeof(FUNCDESC)));
    f->memid = static_cast<MEMBERID>(index + 1);
    f->invkind = INVOKE_FUNC;
    f->cParams = 2;
    f->lprgelemdescParam = params_;
    ++lent_;
    *out = f;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* f) override {
    --lent_;
    std::free(f);
  }
  // Not asked for by the member table.
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

 private:
  WORD functions_;
  int lent_ = 0;
  TYPEDESC bstr_{};
  ELEMDESC params_[2];
};

TEST(PackagingAllocation, TheMemberTableGivesBackEveryDescriptionWhateverAllocationFails) {
  LendingTypeInfo info(18);
  const int failures = EveryAllocationFailing(
      [&] {
        com::MemberTable table;
        table.Build(info);
      },
      [&](int allowed) { EXPECT_EQ(info.Outstanding(), 0) << "after " << allowed << " allocations"; });
  EXPECT_GT(failures, 18) << "every function's description was lent out while an allocation failed";
  std::printf("[figures] member table: %d runs with a failing allocation\n", failures);
}

// The registry keys this process holds open below the machine's classes,
// by their names. Wine 8 leaks a handle to the root of the other view's
// classes at every open of HKEY_CLASSES_ROOT in that view; the roots are
// not counted.
size_t OpenKeysBelowTheClasses() {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  const std::wstring root = L"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES\\";
  size_t open = 0;
  // A small test process numbers its handles from 4 up: 4,096 of them are tried.
  for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!::GetHandleInformation(handle, &flags)) continue;
    alignas(8) BYTE buffer[2048];
    ULONG length = 0;
    constexpr auto kObjectNameInformation = static_cast<OBJECT_INFORMATION_CLASS>(1);
    if (query(handle, kObjectNameInformation, buffer, sizeof buffer, &length) != 0) continue;
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    const std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
    if (text.size() <= root.size() || _wcsnicmp(text.c_str(), root.c_str(), root.size()) != 0) continue;
    if (_wcsicmp(text.c_str() + root.size(), L"Wow6432Node") == 0) continue;  // the 32-bit view's root
    ++open;
  }
  return open;
}

// Registered in this prefix (both registry views hold the interface keys,
// as Wine writes them): the other view's keys are read while keys are open.
TEST(PackagingAllocation, SavingTheOtherViewsInterfacesClosesEveryKeyWhateverAllocationFails) {
  com::LibraryIdentity library;
  library.major = 3;
  library.lcid = 0x409;
  library.syskind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  ASSERT_EQ(CoCreateGuid(&library.id), S_OK);
  // The other build's entry of this made-up library, so that the save runs.
  HKEY entry = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, library.OtherEntryKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &entry, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(entry);
  const size_t before = OpenKeysBelowTheClasses();
  const int failures = EveryAllocationFailing([&] { const com::OtherViewInterfaces saved(library); },
                                              [&](int allowed) {
                                                EXPECT_EQ(OpenKeysBelowTheClasses(), before)
                                                    << "after " << allowed << " allocations";
                                              });
  EXPECT_GT(failures, 0);
  std::printf("[figures] other view's interfaces: %d runs with a failing allocation\n", failures);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"TypeLib\\" + library.IdText()).c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"TypeLib\\" + library.IdText()).c_str());
}

}  // namespace
}  // namespace quillmark::test
