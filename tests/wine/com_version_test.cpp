// The version block of Quillmark.dll, read back as Explorer and installers
// read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wine/support/Com.h"

namespace quillmark::test {
namespace {

// Each test gets its own copy of the DLL's version resource, loaded into block_ by SetUp. Query
// copies nothing: its pointers lead into block_, so they hold only while the fixture lives and
// block_ is not resized.
class VersionBlockTest : public testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(DllPath().c_str(), &ignored);
    // A size of zero means the DLL or its version resource could not be read. The fatal assertion
    // keeps the test body from querying an empty block.
    ASSERT_NE(0u, size);
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(DllPath().c_str(), 0, size, block_.data()));
  }

  // Null when the value is absent.
  const void* Query(const std::wstring& path, UINT* length) {
    void* value = nullptr;
    *length = 0;
    if (!VerQueryValueW(block_.data(), path.c_str(), &value, length)) return nullptr;
    return value;
  }

  std::vector<BYTE> block_;
};

TEST_F(VersionBlockTest, FixedPart) {
  UINT length = 0;
  auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(Query(L"\\", &length));
  ASSERT_NE(nullptr, fixed);
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  EXPECT_EQ(0x00010001u, fixed->dwFileVersionMS);  // 1.1
  EXPECT_EQ(0x00000001u, fixed->dwFileVersionLS);  // .0.1
  EXPECT_EQ(0x00010001u, fixed->dwProductVersionMS);
  EXPECT_EQ(0x00000001u, fixed->dwProductVersionLS);
  EXPECT_EQ(DWORD(VOS__WINDOWS32), fixed->dwFileOS);
  EXPECT_EQ(DWORD(VFT_DLL), fixed->dwFileType);
  // Only the flag bits that the mask marks as valid count, so the others are cleared before the
  // comparison.
  EXPECT_EQ(0u, fixed->dwFileFlags & fixed->dwFileFlagsMask);  // no debug/pre-release marks
}

TEST_F(VersionBlockTest, OneTranslationUsEnglishUnicode) {
  UINT length = 0;
  auto* pairs = static_cast<const WORD*>(Query(L"\\VarFileInfo\\Translation", &length));
  ASSERT_NE(nullptr, pairs);
  // For this binary value the length is in bytes: one language and code page pair is two WORDs, 4
  // bytes, and a second translation would make it 8.
  ASSERT_EQ(4u, length);
  EXPECT_EQ(0x0409, pairs[0]);
  // 1200 is 0x04B0; with language 0x0409 it forms the table name 040904B0 that EveryString looks
  // up.
  EXPECT_EQ(1200, pairs[1]);
}

TEST_F(VersionBlockTest, EveryString) {
  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } strings[] = {
      {L"FileDescription", L"This Activex Dll performs application logging."},
      {L"FileVersion", L"1.01.0001"},
      {L"ProductVersion", L"1.01.0001"},
      {L"ProductName", L"Quillmark"},
      {L"InternalName", L"Quillmark"},
      {L"OriginalFilename", L"Quillmark.dll"},
      {L"OLESelfRegister", L""},
  };
  for (const auto& s : strings) {
    UINT length = 0;
    auto* value = static_cast<const wchar_t*>(
        Query(std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name, &length));
    // Present but empty differs from absent: OLESelfRegister must be found, yet compare equal to
    // an empty string. A missing name ends the test here, while a wrong value lets the loop go on.
    ASSERT_NE(nullptr, value) << testing::PrintToString(std::wstring(s.name)) << " is missing";
    // The length counts characters, the terminating NUL where there is one.
    EXPECT_EQ(std::wstring(s.value), std::wstring(value, wcsnlen(value, length)))
        << testing::PrintToString(std::wstring(s.name));
  }
}

}  // namespace
}  // namespace quillmark::test
