// A Quill class factory taken straight from a DLL file (DllGetClassObject),
// registered or not: the benchmark's way to make objects of another build
// of the component in the same process, and to time creation alone.
#pragma once

#include <string>

#include "tests/wine/support/Com.h"

namespace quillmark::bench {

class QuillFactory {
 public:
  explicit QuillFactory(const std::wstring& dll);  // gives up when the DLL has no factory
  QuillFactory(const QuillFactory&) = delete;
  QuillFactory& operator=(const QuillFactory&) = delete;

  test::ComPtr<_Quill> Create() const;
  // One object made and released, the creation's cost alone.
  bool CreateAndRelease() const;

 private:
  test::LoadedModule module_;
  test::ComPtr<IClassFactory> factory_;  // declared after the module: released before it
};

}  // namespace quillmark::bench
