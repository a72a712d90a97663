// IEnumConnections and IEnumConnectionPoints over a snapshot taken when the
// enumerator is made; every item holds its own reference.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <new>
#include <vector>

#include "Module.h"

namespace quillmark::com {

struct ConnectionTraits {
  using Interface = IEnumConnections;
  using Item = CONNECTDATA;
  static const IID& Iid() noexcept { return IID_IEnumConnections; }
  static void AddRef(const Item& item) noexcept { item.pUnk->AddRef(); }
  static void Release(const Item& item) noexcept { item.pUnk->Release(); }
};

struct ConnectionPointTraits {
  using Interface = IEnumConnectionPoints;
  using Item = IConnectionPoint*;
  static const IID& Iid() noexcept { return IID_IEnumConnectionPoints; }
  static void AddRef(Item item) noexcept { item->AddRef(); }
  static void Release(Item item) noexcept { item->Release(); }
};

template <class Traits>
class Enumerator final : public Traits::Interface {
 public:
  using Item = typename Traits::Item;

  // Takes the items as they are and adds a reference to each.
  static HRESULT Create(const std::vector<Item>& items, size_t position,
                        typename Traits::Interface** out) noexcept {
    if (!out) return E_POINTER;
    try {
      *out = new Enumerator(items, position);
      return S_OK;
    } catch (...) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == Traits::Iid()) {
      *out = static_cast<typename Traits::Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return ULONG(left);
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, Item* out, ULONG* fetched) override {
    if (!out || (wanted != 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < wanted && position_ < items_.size(); ++n, ++position_) {
      out[n] = items_[position_];
      Traits::AddRef(out[n]);
    }
    if (fetched) *fetched = n;
    return n == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = items_.size() - position_;
    if (count > left) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(typename Traits::Interface** out) override {
    return Create(items_, position_, out);
  }

 private:
  Enumerator(const std::vector<Item>& items, size_t position) : items_(items), position_(position) {
    for (const Item& item : items_) Traits::AddRef(item);
    ObjectCreated();
  }
  ~Enumerator() {
    for (const Item& item : items_) Traits::Release(item);
    ObjectDestroyed();
  }

  LONG refs_ = 1;
  std::vector<Item> items_;
  size_t position_;
};

}  // namespace quillmark::com
