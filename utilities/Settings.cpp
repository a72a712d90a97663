// The settings members of Quill. IniPath belongs to the apartment, not to the
// object: every object of one thread reads and writes the same file.
#include "utilities/Settings.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "alerts/Alerts.h"
#include "logger/Quill.h"

namespace quillmark {

namespace {

// The longest section, key or value that the platform's profile calls store
// and give back whole: from 32,767 characters on they crash the host inside
// them, and from 65,536 on they store it cut or empty while reporting success.
constexpr Text::size_type kLongestProfileText = 32766;

bool Holds(const Text* text, std::u16string_view characters) {
  return text != nullptr && text->find_first_of(characters.data(), 0, characters.size()) != Text::npos;
}

bool TooLong(const Text* text) { return text != nullptr && text->size() > kLongestProfileText; }

// Whether these name one value of the file and nothing else. The file is
// made of lines: a line break in any of them, a "=" in a key, a key that
// begins like a section, or a "]" in a section would write other sections
// and keys than the ones asked for, and a NUL would cut the text short.
bool NamesOneValue(const Text* section, const Text* key, const Text* value) {
  constexpr std::u16string_view kLineBreakOrNul(u"\r\n\0", 3);
  if (Holds(section, kLineBreakOrNul) || Holds(key, kLineBreakOrNul) || Holds(value, kLineBreakOrNul)) return false;
  if (Holds(section, u"]") || Holds(key, u"=")) return false;
  if (key != nullptr) {
    const auto first = key->find_first_not_of(u" \t");
    if (first != Text::npos && (*key)[first] == u'[') return false;
  }
  return !TooLong(section) && !TooLong(key) && !TooLong(value);
}

}  // namespace

Text Quill::get_INI_PathToINI() const { return host_.Apartment().IniPath; }

void Quill::put_INI_PathToINI(const Text& PathToINI) {
  Text qualified = QualifyPath(PathToINI);
  host_.Apartment().IniPath = std::move(qualified);
}

int32_t Quill::INI_WriteString(const Text* SectionName, const Text* keyname, const Text* WhatToWrite) {
  if (host_.Apartment().IniPath.empty()) {
    alerts_.StandardAlert(u"Error!", u"INI_Path property not set, function INI_WriteString aborted!");
    return 0;
  }
  // Refused as the platform refuses a write it cannot make: nothing is
  // written and the result is 0.
  if (!NamesOneValue(SectionName, keyname, WhatToWrite)) return 0;
  // Whether the file exists is the platform's business: it creates it.
  return host_.WriteProfileValue(SectionName, keyname, WhatToWrite, host_.Apartment().IniPath);
}

Text Quill::INI_ReadString(const Text* SectionName, const Text* keyname) {
  const Text iniPath = host_.Apartment().IniPath;
  if (iniPath.empty()) {
    alerts_.StandardAlert(u"Error!", u"INI_Path property not set, function INI_ReadString aborted!");
    return Text();
  }
  if (!FileExists(iniPath)) {
    alerts_.StandardAlert(u"Error!", u"File " + VisibleName(iniPath) + u" not found, function INI_ReadString aborted!");
    return Text();
  }
  // What can never be written is not in the file.
  if (!NamesOneValue(SectionName, keyname, nullptr)) return Text();
  return ReadIniValue(host_, SectionName, keyname, iniPath);
}

Text ReadIniValue(HostServices& host, const Text* SectionName, const Text* keyname, const Text& path) {
  return host.ReadProfileValue(SectionName, keyname, path);
}

}  // namespace quillmark
