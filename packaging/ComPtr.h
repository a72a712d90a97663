// Small owning wrappers for the COM layer (WIL does not build with mingw):
// one per kind of resource, so that no error path can leak one.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace quillmark::com {

// One reference to a COM interface, released on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Takes over a reference the caller already owns.
  explicit ComPtr(T* owned) noexcept : p_(owned) {}
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  // Adds a reference of its own.
  static ComPtr Share(T* p) noexcept {
    if (p) p->AddRef();
    return ComPtr(p);
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() noexcept {
    *this = ComPtr();
    return &p_;
  }
  T* detach() noexcept { return std::exchange(p_, nullptr); }
  // Hands one new reference to an out-parameter.
  void CopyTo(T** out) const noexcept {
    if (p_) p_->AddRef();
    *out = p_;
  }

 private:
  T* p_ = nullptr;
};

// A BSTR freed on destruction.
class UniqueBstr {
 public:
  UniqueBstr() noexcept = default;
  explicit UniqueBstr(BSTR owned) noexcept : s_(owned) {}
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  ~UniqueBstr() { SysFreeString(s_); }
  BSTR get() const noexcept { return s_; }
  BSTR* put() noexcept {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  BSTR detach() noexcept { return std::exchange(s_, nullptr); }

 private:
  BSTR s_ = nullptr;
};

// A VARIANT cleared on destruction.
class UniqueVariant {
 public:
  UniqueVariant() noexcept { VariantInit(&v_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  UniqueVariant(UniqueVariant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
  ~UniqueVariant() { VariantClear(&v_); }
  VARIANT* get() noexcept { return &v_; }
  const VARIANT* get() const noexcept { return &v_; }

 private:
  VARIANT v_;
};

}  // namespace quillmark::com
