#include "platform/win32/AnsiText.h"

#include <windows.h>

#include <climits>

#include "platform/win32/RunTimeErrors.h"

namespace quillmark {
namespace {

int CheckedLength(size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) throw RunTimeError(RunTimeErrorNumber::OutOfMemory);
  return static_cast<int>(length);
}

// The longest file name the A calls take: MAX_PATH with its NUL.
constexpr size_t kLongestFileName = MAX_PATH - 1;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// No ANSI code page but UTF-8 holds a character outside the BMP, and the
// conversion would make one "?" of each half of its pair: the character
// becomes one "?" here, as any other character the code page lacks. Null
// when the text holds no pair (the common case costs the scan alone).
std::optional<Text> OnePlaceEachPair(const Text& text) {
  std::optional<Text> joined;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool pair = i + 1 < text.size() && IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1]);
    if (pair && !joined) joined = text.substr(0, i);
    if (!joined) continue;
    joined->push_back(pair ? u'?' : text[i]);
    if (pair) ++i;
  }
  return joined;
}

// One call for the whole text: no ANSI code page takes more than 3 bytes for
// a UTF-16 unit. False when an exact conversion is not possible.
bool Convert(const Text& original, bool exact, std::string& ansi, std::string_view ending) {
  ansi.clear();
  // A UTF-8 code page takes neither flag nor default character; there only
  // unpaired surrogates fail to convert.
  const bool utf8 = ::GetACP() == CP_UTF8;
  std::optional<Text> joined;
  if (!exact && !utf8) joined = OnePlaceEachPair(original);
  const Text& text = joined ? *joined : original;
  if (!text.empty()) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = CheckedLength(text.size());
    const int room = CheckedLength(text.size() * 3);
    ansi.resize(static_cast<size_t>(room) + ending.size());
    const DWORD flags = utf8 ? (exact ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    const int bytes = ::WideCharToMultiByte(CP_ACP, flags, wide, length, ansi.data(), room, nullptr,
                                            utf8 || !exact ? nullptr : &usedDefault);
    if (bytes <= 0) {
      const DWORD error = ::GetLastError();
      if (exact && error == ERROR_NO_UNICODE_TRANSLATION) return false;
      RaiseOsError(error);
    }
    if (usedDefault) return false;
    ansi.resize(static_cast<size_t>(bytes));
  }
  ansi.append(ending);
  return true;
}

}  // namespace

std::string ToAnsi(const Text& text, std::string_view ending) {
  std::string ansi;
  Convert(text, false, ansi, ending);
  return ansi;
}

std::optional<std::string> ToAnsiExactly(const Text& text) {
  std::string ansi;
  if (!Convert(text, true, ansi, {})) return std::nullopt;
  return ansi;
}

Text FromAnsi(const char* ansi, size_t size) {
  if (size == 0) return {};
  const int length = CheckedLength(size);
  const int chars = ::MultiByteToWideChar(CP_ACP, 0, ansi, length, nullptr, 0);
  if (chars <= 0) RaiseOsError(::GetLastError());
  Text text(static_cast<size_t>(chars), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi, length, reinterpret_cast<wchar_t*>(text.data()), chars);
  return text;
}

Text FromWide(const wchar_t* wide, size_t size) {
  return Text(reinterpret_cast<const char16_t*>(wide), size);
}

std::wstring ToWide(const Text& text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

AnsiName::AnsiName(const Text* text) {
  if (!text) return;
  ansi_ = ToAnsiExactly(*text);
  valid_ = ansi_.has_value();
}

std::optional<std::string> AnsiFileName(const Text& path) {
  if (path.find(u'\0') != Text::npos || path.size() > kLongestFileName) return std::nullopt;
  return ToAnsiExactly(path);
}

std::string FilePath(const Text& path) {
  std::optional<std::string> ansi = AnsiFileName(path);
  if (!ansi) throw RunTimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  return std::move(*ansi);
}

}  // namespace quillmark
