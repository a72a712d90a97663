/*
 * Loads a DLL, asks its exported DllGetClassObject for the Quill class factory and makes objects
 * from that factory directly, with no class lookup through CoCreateInstance.
 */
#include "bench/ClassFactory.h"

#include "bench/Timing.h"

namespace quillmark::bench {

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

QuillFactory::QuillFactory(const std::wstring& dll) : module_(dll) {
  if (!module_) Fail("LoadLibraryW of a Quillmark.dll to compare", ::GetLastError());
  const auto get = module_.Export<GetClassObject>("DllGetClassObject");
  if (!get) Fail("DllGetClassObject not exported", 0);
  const HRESULT hr = get(CLSID_Quill, IID_IClassFactory, test::PutVoid(factory_));
  if (FAILED(hr)) Fail("DllGetClassObject(CLSID_Quill)", static_cast<unsigned long>(hr));
}

test::ComPtr<_Quill> QuillFactory::Create() const {
  test::ComPtr<_Quill> quill;
  const HRESULT hr = factory_->CreateInstance(nullptr, IID__Quill, test::PutVoid(quill));
  if (FAILED(hr)) Fail("IClassFactory::CreateInstance", static_cast<unsigned long>(hr));
  return quill;
}

// The reference is dropped as the function returns, after the result is computed, so a timed call
// covers both the creation and the release.
bool QuillFactory::CreateAndRelease() const {
  test::ComPtr<_Quill> quill;
  return SUCCEEDED(factory_->CreateInstance(nullptr, IID__Quill, test::PutVoid(quill)));
}

}  // namespace quillmark::bench
