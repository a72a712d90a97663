/*
 * Builds syslog messages in the RFC 5424 layout from collector records. Message joins a header,
 * one structured-data element and the UTF-8 text behind a byte order mark; when a limit is
 * exceeded, only the text is shortened. OctetCounted prefixes a length for stream transport, so it
 * must be given the finished message.
 */
#include "host/SyslogMessage.h"

#include <string>

#include "host/LogHistory.h"

namespace quillmark::syslog {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kStructuredDataId[] = "quillmark@32473";
constexpr size_t kLongestHostName = 255;

// HOSTNAME is printable US-ASCII without blanks; anything else would let a
// name shift the fields a collector reads. The NILVALUE when nothing is left.
std::string HeaderHostName(const Text& name) {
  std::string field;
  for (const char16_t c : name) {
    if (field.size() == kLongestHostName) break;
    // One underscore for each UTF-16 unit refused, so a surrogate pair gives two.
    field.push_back(c > u' ' && c < 0x7F ? static_cast<char>(c) : '_');
  }
  return field.empty() ? "-" : field;
}

// A PARAM-VALUE: UTF-8 with '"', '\' and ']' escaped by a backslash.
void AppendParam(std::string& to, std::string_view name, const std::string& utf8) {
  to.append(" ").append(name).append("=\"");
  for (const char c : utf8) {
    // An unescaped quote or bracket would end the value or the whole element early. Only the value
    // is escaped, so `name` must be a plain literal.
    if (c == '"' || c == '\\' || c == ']') to.push_back('\\');
    to.push_back(c);
  }
  to.push_back('"');
}

// `cut` is the number of text bytes left out, as digits, or null for a message sent whole.
std::string Structured(const CollectorRecord& record, const SyslogOrigin& origin, const std::string* cut) {
  std::string data = "[";
  data += kStructuredDataId;
  if (record.kind == CollectorKind::Dropped) {
    AppendParam(data, "dropped", std::to_string(record.dropped));
  } else {
    AppendParam(data, "file", Utf8Bytes(record.logFile));
  }
  AppendParam(data, "program", Utf8Bytes(origin.program));
  if (cut != nullptr) AppendParam(data, "cut", *cut);
  data += "]";
  return data;
}

// Where a UTF-8 text may be cut at most `room` bytes in: never inside a
// character (a continuation byte is 10xxxxxx).
size_t CharacterBoundary(const std::string& utf8, size_t room) {
  // `room` must not exceed the text's size. The byte at `at` is the first one left out: for C3 A9
  // with room 1 that is A9, a continuation, so the cut moves back to 0.
  size_t at = room;
  while (at > 0 && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

int SeverityOf(CollectorKind kind, int32_t alertStyle) noexcept {
  switch (kind) {
    case CollectorKind::Event:
      return kInformational;
    case CollectorKind::Alert:
      // Only these four bits choose the severity: style 0x34 counts as 0x30, a warning, while 0x20
      // falls to kNotice.
      switch (alertStyle & 0xF0) {
        case 0x10:
          return kError;
        case 0x30:
          return kWarning;
        case 0x40:
          return kInformational;
        default:
          return kNotice;
      }
    default:
      return kNotice;
  }
}

std::string_view MessageId(CollectorKind kind) noexcept {
  switch (kind) {
    case CollectorKind::Header:
      return "header";
    case CollectorKind::Event:
      return "event";
    case CollectorKind::End:
      return "end";
    case CollectorKind::Alert:
      return "alert";
    case CollectorKind::Dropped:
      return "dropped";
  }
  return "-";
}

// The count goes into the text for people and into `dropped`, which Structured writes in place of
// a file name.
CollectorRecord DroppedNotice(uint64_t count, int facility) {
  CollectorRecord notice;
  notice.kind = CollectorKind::Dropped;
  notice.facility = facility;
  notice.severity = SeverityOf(CollectorKind::Dropped, 0);
  notice.dropped = count;
  const std::string digits = std::to_string(count);
  notice.text = Text(digits.begin(), digits.end()) + u" messages were dropped: the collector could not take them in time.";
  return notice;
}

std::string Message(const CollectorRecord& record, const Text& stamp, const SyslogOrigin& origin, size_t limit) {
  // Facility and severity share one number: facility 1 with severity 6 gives <14>.
  std::string head = "<" + std::to_string(record.facility * 8 + record.severity) + ">1 ";
  head += stamp.empty() ? std::string("-") : Utf8Bytes(stamp);
  head += " " + HeaderHostName(origin.hostName) + " Quillmark " + std::to_string(origin.processId) + " ";
  head += MessageId(record.kind);
  head += " ";

  const std::string text = Utf8Bytes(record.text);
  std::string message = head + Structured(record, origin, nullptr) + " " + kByteOrderMark;
  if (limit == kWhole || message.size() + text.size() <= limit) return message + text;

  // Too long: the mark takes room too, as many digits as the whole text's
  // length at most.
  const std::string widest = std::to_string(text.size());
  // Measured with the widest mark, since the real count is known only after the cut and never has
  // more digits. With 200 bytes here, a limit of 480 and a text of 1000, 280 bytes are kept and
  // "720" is written, 479 bytes in all.
  const std::string marked = head + Structured(record, origin, &widest) + " " + kByteOrderMark;
  // The sizes are unsigned, so a head that already fills the limit must give 0 here instead of
  // wrapping; the text is then left out entirely.
  const size_t room = marked.size() < limit ? limit - marked.size() : 0;
  const size_t kept = CharacterBoundary(text, room < text.size() ? room : text.size());
  const std::string leftOff = std::to_string(text.size() - kept);
  return head + Structured(record, origin, &leftOff) + " " + kByteOrderMark + text.substr(0, kept);
}

// The count is in bytes and leaves out its own digits and the blank: "abc" becomes "3 abc".
std::string OctetCounted(std::string_view message) {
  std::string framed = std::to_string(message.size());
  framed.push_back(' ');
  framed.append(message);
  return framed;
}

}  // namespace quillmark::syslog
