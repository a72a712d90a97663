// Texts at the A calls: the seam speaks UTF-16, the component has always
// talked to Win32 in the ANSI code page (CP_ACP). Free text (a printed line)
// keeps what the code page has and shows "?" for the rest; a name (of a
// file, a settings section or key) must convert exactly, or it names
// something else: best-fit mapping turns a fullwidth "\uFF4B" into "k" and
// "\uFF0E\uFF0E\uFF3C" into "..\".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/HostServices.h"

namespace quillmark {

// Every character, embedded NULs included; `ending` is appended without
// another allocation (a print adds CR LF).
std::string ToAnsi(const Text& text, std::string_view ending = {});
// The text exactly, or nothing when the code page cannot hold it.
std::optional<std::string> ToAnsiExactly(const Text& text);

Text FromAnsi(const char* ansi, size_t size);
Text FromWide(const wchar_t* wide, size_t size);
std::wstring ToWide(const Text& text);

// A name that may be null (a null section or key of the settings calls): a
// null text stays a null pointer. Not valid when it does not convert exactly.
class AnsiName {
 public:
  explicit AnsiName(const Text* text);
  bool valid() const noexcept { return valid_; }
  const char* get() const noexcept { return ansi_ ? ansi_->c_str() : nullptr; }

 private:
  std::optional<std::string> ansi_;
  bool valid_ = true;
};

// The ANSI form of a file name, or nothing when the text names no file: an
// embedded NUL would shorten the name the OS sees, and a look-alike or a
// name longer than the calls take (259 characters; some keep the length
// modulo 65,536) would reach another file.
std::optional<std::string> AnsiFileName(const Text& path);
// The same for an operation whose failure is a run-time error (52).
std::string FilePath(const Text& path);

}  // namespace quillmark
