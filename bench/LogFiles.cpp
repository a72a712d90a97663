/*
 * Brings a log to a known length before a batch and afterwards ends the process if the log has
 * grown by less than the batch's lines must have added.
 */
#include "bench/LogFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/Timing.h"
#include "tests/wine/support/Files.h"

namespace quillmark::bench {

int64_t FileLength(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // The high half is widened before the shift, which would otherwise lose it: high 1 and low 5
  // give 4,294,967,301.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void ResetLog(const std::string& path, int64_t length) {
  const int64_t now = FileLength(path);
  const test::UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Fail("cannot open a log to reset it", ::GetLastError());
  // An absent log has length -1 and so is filled like a short one, from byte 0 on. For 1024 bytes
  // the loop adds 15 filler lines of 68 bytes, 1020 in all, and four 'x' complete the length.
  if (now < length) {
    std::string content;
    content.reserve(static_cast<size_t>(length));
    const std::string filler = "12:00:00 PM - an earlier line of the log, written before the batch\r\n";
    while (static_cast<int64_t>(content.size() + filler.size()) <= length) content += filler;
    content.append(static_cast<size_t>(length) - content.size(), 'x');
    DWORD written = 0;
    if (!::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                     nullptr) ||
        written != content.size()) {
      Fail("cannot write a log to reset it", ::GetLastError());
    }
  }
  LARGE_INTEGER at;
  at.QuadPart = length;
  // For a log longer than `length` this cut is the only change; its earlier bytes stay.
  if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get())) {
    Fail("cannot cut a log back", ::GetLastError());
  }
}

void CheckContinued(const char* row, const std::string& path, int64_t before, int lines) {
  const int64_t after = FileLength(path);
  // The message's 37 bytes and 12 more make 49, so 100 lines on a log of 1024 bytes must bring it
  // to at least 5924.
  const int64_t shortest = static_cast<int64_t>(std::strlen(kMessage) + 3 + 7 + 2);
  if (after < before + lines * shortest) {
    std::fprintf(stderr,
                 "quillmark_bench: row %s: the log went from %lld to %lld bytes after %d lines:"
                 " not continued (restarted or not written)\n",
                 row, static_cast<long long>(before), static_cast<long long>(after), lines);
    std::exit(1);
  }
}

}  // namespace quillmark::bench
