// The one connection point of a Quill object, for the event interface
// __Quill. It lives inside the object and shares its reference count, so a
// client holding the point keeps the object alive.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

namespace quillmark::com {

class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IUnknown& owner, IConnectionPointContainer& container) noexcept
      : owner_(owner), container_(container) {}
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // Calls every connected sink with `member` and `params`. A sink that fails
  // does not stop the others; a sink may unadvise while it runs.
  void Fire(DISPID member, DISPPARAMS& params);  // throws bad_alloc

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

 private:
  IUnknown& owner_;
  IConnectionPointContainer& container_;
  // Cookie = index + 1; an unadvised slot stays empty so cookies stay valid.
  std::vector<IDispatch*> sinks_;
};

}  // namespace quillmark::com
