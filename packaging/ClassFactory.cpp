#include "ClassFactory.h"

#include <unknwn.h>

#include "Barrier.h"
#include "Module.h"
#include "QuillObject.h"
#include "Quillmark_h.h"

namespace quillmark::com {
namespace {

// One static factory. Its references count like objects: a host that holds
// the class object (CoGetClassObject) and creates later keeps the DLL loaded
// meanwhile, whatever CoFreeUnusedLibraries asks.
class QuillFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ObjectCreated();
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ObjectDestroyed();
    return 1;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return QuillObject::Create(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    LockModule(lock != FALSE);
    return S_OK;
  }
};

QuillFactory g_factory;

}  // namespace

HRESULT GetQuillClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_Quill) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

}  // namespace quillmark::com
