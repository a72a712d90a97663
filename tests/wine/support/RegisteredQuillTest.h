// The fixture the client tests of one object start from: an apartment, a
// scratch folder and an object of the registered class.
#pragma once

#include <gtest/gtest.h>

#include <ios>

#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"

namespace quillmark::test {

class RegisteredQuillTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(apartment_.Result());
    HRESULT hr = E_FAIL;
    quill_ = CreateQuill(&hr);
    ASSERT_TRUE(quill_) << "CoCreateInstance(CLSID_Quill) 0x" << std::hex << hr
                        << " (is the DLL registered?)";
  }

  Apartment apartment_;
  TempFolder folder_;
  ComPtr<_Quill> quill_;
};

}  // namespace quillmark::test
