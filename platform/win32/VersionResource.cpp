#include "platform/win32/VersionResource.h"

#include <winver.h>

#include <cstring>

namespace quillmark {
namespace {

// The fixed part of a VS_VERSIONINFO resource: after the three WORDs and the
// key "VS_VERSION_INFO" comes VS_FIXEDFILEINFO, aligned to 32 bits.
const VS_FIXEDFILEINFO* FixedFileInfo(const BYTE* block, DWORD size) noexcept {
  constexpr DWORD kHeader = 3 * sizeof(WORD);
  if (size < kHeader) return nullptr;
  WORD valueLength = 0;
  std::memcpy(&valueLength, block + sizeof(WORD), sizeof valueLength);
  DWORD offset = kHeader;
  for (;;) {
    if (offset + sizeof(WCHAR) > size) return nullptr;
    WCHAR c = 0;
    std::memcpy(&c, block + offset, sizeof c);
    offset += sizeof(WCHAR);
    if (c == 0) break;
  }
  offset = (offset + 3) & ~DWORD{3};
  if (valueLength < sizeof(VS_FIXEDFILEINFO) || offset + sizeof(VS_FIXEDFILEINFO) > size) {
    return nullptr;
  }
  const auto* info = reinterpret_cast<const VS_FIXEDFILEINFO*>(block + offset);
  return info->dwSignature == 0xFEEF04BD ? info : nullptr;
}

}  // namespace

ComponentVersion ReadComponentVersion(HMODULE module) noexcept {
  ComponentVersion version;
  HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  if (!resource) return version;
  HGLOBAL loaded = ::LoadResource(module, resource);
  const void* block = loaded ? ::LockResource(loaded) : nullptr;
  if (!block) return version;
  const VS_FIXEDFILEINFO* info =
      FixedFileInfo(static_cast<const BYTE*>(block), ::SizeofResource(module, resource));
  if (!info) return version;
  version.Major = static_cast<int16_t>(HIWORD(info->dwFileVersionMS));
  version.Minor = static_cast<int16_t>(LOWORD(info->dwFileVersionMS));
  version.Revision = static_cast<int16_t>(LOWORD(info->dwFileVersionLS));
  return version;
}

}  // namespace quillmark
