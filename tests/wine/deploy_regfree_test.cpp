// Registration-free use under Wine. The shared DLL is unregistered for the
// length of the suite; a copy of it sits in a private folder with its assembly
// manifest (Quillmark.sxs.manifest) and the documented host manifest. Built
// twice:
//   QUILLMARK_REGFREE_APP 0  the test creates and activates an activation
//                            context from the host manifest (CreateActCtxW)
//   QUILLMARK_REGFREE_APP 1  the test program lives in the private folder and
//                            the host manifest is its own <exe>.manifest
// Either way the class, its ProgID and its type library are found through the
// manifests, and the object's code comes from the private copy.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Registry.h"

namespace quillmark::test {
namespace {

const std::wstring kPrivateFolder = DosPath(QUILLMARK_PRIVATE_DIR);

// The file of the module that holds an object's code.
std::wstring ModuleOf(IUnknown* object) {
  HMODULE module = nullptr;
  const auto code = reinterpret_cast<LPCWSTR>(*reinterpret_cast<void**>(object));
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          code, &module))
    return L"";
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, n);
}

// The host manifest's activation context, made and activated by the test.
class ActivationContext {
 public:
  ActivationContext() {
    const std::wstring manifest = kPrivateFolder + L"\\host.exe.manifest";
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID;
    request.lpSource = manifest.c_str();
    request.lpAssemblyDirectory = kPrivateFolder.c_str();
    context_ = CreateActCtxW(&request);
    error_ = context_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }
  ~ActivationContext() {
    Deactivate();
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }
  ActivationContext(const ActivationContext&) = delete;
  ActivationContext& operator=(const ActivationContext&) = delete;
  DWORD Error() const noexcept { return error_; }
  bool Activate() { return context_ != INVALID_HANDLE_VALUE && ActivateActCtx(context_, &cookie_); }
  void Deactivate() {
    if (cookie_) DeactivateActCtx(0, cookie_);
    cookie_ = 0;
  }

 private:
  HANDLE context_ = INVALID_HANDLE_VALUE;
  ULONG_PTR cookie_ = 0;
  DWORD error_ = 0;
};

class RegistrationFreeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { unregistered_ = Regsvr32(L"/s /u") == 0; }
  // Other tests rely on the registration: put it back.
  static void TearDownTestSuite() { EXPECT_EQ(0u, Regsvr32(L"/s")); }

  void SetUp() override {
    ASSERT_TRUE(unregistered_);
    ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey())) << "the class is still registered";
    ASSERT_EQ(S_OK, apartment_.Result());
#if !QUILLMARK_REGFREE_APP
    ASSERT_EQ(0u, context_.Error()) << "CreateActCtxW";
    ASSERT_TRUE(context_.Activate());
#endif
  }

  static bool unregistered_;
  Apartment apartment_;
#if !QUILLMARK_REGFREE_APP
  ActivationContext context_;
#endif
};
bool RegistrationFreeTest::unregistered_ = false;

// What a script host's CreateObject does. Wine answers with an alias of the
// class identity that only the context knows, so the identity itself is not
// compared; what the alias creates is.
TEST_F(RegistrationFreeTest, ProgIdCreatesTheClass) {
  CLSID clsid{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"Quillmark.Quill", &clsid));
  ComPtr<_Quill> quill;
  ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__Quill,
                                   PutVoid(quill)));
  EXPECT_EQ(0, _wcsicmp((kPrivateFolder + L"\\Quillmark.dll").c_str(), ModuleOf(quill.get()).c_str()))
      << testing::PrintToString(ModuleOf(quill.get()));
}

TEST_F(RegistrationFreeTest, ObjectComesFromThePrivateCopyAndWorks) {
  ComPtr<_Quill> quill;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quill, nullptr, CLSCTX_INPROC_SERVER, IID__Quill,
                                   PutVoid(quill)));
  EXPECT_EQ(0, _wcsicmp((kPrivateFolder + L"\\Quillmark.dll").c_str(), ModuleOf(quill.get()).c_str()))
      << testing::PrintToString(ModuleOf(quill.get()));

  // By slot and by name, with the type information the DLL carries.
  Bstr name(L"C:\\regfree.log"), back;
  ASSERT_EQ(S_OK, quill->put_LogFileName(name.get()));
  ASSERT_EQ(S_OK, quill->get_LogFileName(back.put()));
  EXPECT_STREQ(L"C:\\regfree.log", back.get());
  LPOLESTR member = const_cast<LPOLESTR>(L"LogFileName");
  DISPID id = 0;
  ASSERT_EQ(S_OK, quill->GetIDsOfNames(IID_NULL, &member, 1, 0x409, &id));
  EXPECT_EQ(DISPID(0x68030001), id);
}

TEST_F(RegistrationFreeTest, TypeLibraryIsFoundThroughTheManifest) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_Quillmark, 3, 0, 0x409, library.put()));
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(S_OK, library->GetLibAttr(&attr));
  EXPECT_EQ(LIBID_Quillmark, attr->guid);
  EXPECT_EQ(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, attr->syskind);
  library->ReleaseTLibAttr(attr);
  Bstr path;
  ASSERT_EQ(S_OK, QueryPathOfRegTypeLib(LIBID_Quillmark, 3, 0, 0x409, path.put()));
  EXPECT_EQ(0, _wcsicmp((kPrivateFolder + L"\\Quillmark.dll").c_str(), path.get()))
      << testing::PrintToString(std::wstring(path.get()));
}

#if !QUILLMARK_REGFREE_APP
// The contrast: without the context nothing finds the class or its library.
TEST_F(RegistrationFreeTest, OutsideTheContextTheClassIsUnknown) {
  context_.Deactivate();
  CLSID clsid{};
  EXPECT_NE(S_OK, CLSIDFromProgID(L"Quillmark.Quill", &clsid));
  ComPtr<IUnknown> object;
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_Quill, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             PutVoid(object)));
  ComPtr<ITypeLib> library;
  EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_Quillmark, 3, 0, 0x409, library.put()));
}
#endif

}  // namespace
}  // namespace quillmark::test
