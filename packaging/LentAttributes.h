// The attribute blocks that a type library and its type infos lend out,
// given back on every path.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace quillmark::com {

class TypeAttr {
 public:
  explicit TypeAttr(ITypeInfo& info) noexcept : info_(info) {
    if (FAILED(info.GetTypeAttr(&attr_))) attr_ = nullptr;
  }
  ~TypeAttr() {
    if (attr_) info_.ReleaseTypeAttr(attr_);
  }
  TypeAttr(const TypeAttr&) = delete;
  TypeAttr& operator=(const TypeAttr&) = delete;
  const TYPEATTR* get() const noexcept { return attr_; }

 private:
  ITypeInfo& info_;
  TYPEATTR* attr_ = nullptr;
};

class LibraryAttributes {
 public:
  explicit LibraryAttributes(ITypeLib& library) noexcept : library_(library) {
    if (FAILED(library.GetLibAttr(&attr_))) attr_ = nullptr;
  }
  ~LibraryAttributes() {
    if (attr_) library_.ReleaseTLibAttr(attr_);
  }
  LibraryAttributes(const LibraryAttributes&) = delete;
  LibraryAttributes& operator=(const LibraryAttributes&) = delete;
  const TLIBATTR* get() const noexcept { return attr_; }

 private:
  ITypeLib& library_;
  TLIBATTR* attr_ = nullptr;
};

class FuncDesc {
 public:
  FuncDesc(ITypeInfo& info, UINT index) noexcept : info_(info) {
    if (FAILED(info.GetFuncDesc(index, &desc_))) desc_ = nullptr;
  }
  ~FuncDesc() {
    if (desc_) info_.ReleaseFuncDesc(desc_);
  }
  FuncDesc(const FuncDesc&) = delete;
  FuncDesc& operator=(const FuncDesc&) = delete;
  const FUNCDESC* get() const noexcept { return desc_; }

 private:
  ITypeInfo& info_;
  FUNCDESC* desc_ = nullptr;
};

}  // namespace quillmark::com
