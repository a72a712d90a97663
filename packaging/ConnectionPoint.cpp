#include "ConnectionPoint.h"

#include <olectl.h>

#include "ComPtr.h"
#include "Enumerators.h"
#include "Barrier.h"
#include "Quillmark_h.h"

namespace quillmark::com {

ConnectionPoint::~ConnectionPoint() {
  for (IDispatch* sink : sinks_)
    if (sink) sink->Release();
}

void ConnectionPoint::Fire(DISPID member, DISPPARAMS& params) {
  // A copy with references of its own: a handler may unadvise (itself or
  // another sink) or advise while the event runs.
  std::vector<ComPtr<IDispatch>> sinks;
  sinks.reserve(sinks_.size());
  for (IDispatch* sink : sinks_)
    if (sink) sinks.push_back(ComPtr<IDispatch>::Share(sink));
  for (const ComPtr<IDispatch>& sink : sinks) {
    EXCEPINFO excep{};
    UINT argErr = 0;
    sink->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &excep,
                 &argErr);
    // The component reads no result of a raise.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() { return owner_.AddRef(); }
ULONG ConnectionPoint::Release() { return owner_.Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = DIID___Quill;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  container_.AddRef();
  *out = &container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  return Barrier([&]() -> HRESULT {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(DIID___Quill, reinterpret_cast<void**>(dispatch.put()))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.put()))))
      return CONNECT_E_CANNOTCONNECT;
    size_t slot = 0;
    while (slot < sinks_.size() && sinks_[slot]) ++slot;
    if (slot == sinks_.size()) sinks_.push_back(nullptr);
    sinks_[slot] = dispatch.detach();
    *cookie = DWORD(slot + 1);
    return S_OK;
  });
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
  IDispatch* sink = sinks_[cookie - 1];
  sinks_[cookie - 1] = nullptr;
  sink->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  return Barrier([&]() -> HRESULT {
    if (!out) return E_POINTER;
    std::vector<CONNECTDATA> connections;
    for (size_t i = 0; i < sinks_.size(); ++i)
      if (sinks_[i]) connections.push_back({sinks_[i], DWORD(i + 1)});
    return Enumerator<ConnectionTraits>::Create(connections, 0, out);
  });
}

}  // namespace quillmark::com
