#include "collector/SyslogMessage.h"

#include <string>

#include "host/Text.h"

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
    field.push_back(c > u' ' && c < 0x7F ? static_cast<char>(c) : '_');
  }
  return field.empty() ? "-" : field;
}

// A PARAM-VALUE: UTF-8 with '"', '\' and ']' escaped by a backslash; of
// the value, as many whole characters as fit in `room` bytes once escaped.
std::string Escaped(const std::string& utf8, size_t room = static_cast<size_t>(-1)) {
  std::string escaped;
  for (size_t at = 0; at < utf8.size();) {
    size_t next = at + 1;
    while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80) ++next;
    const char c = utf8[at];
    const bool special = c == '"' || c == '\\' || c == ']';
    if (escaped.size() + (next - at) + (special ? 1 : 0) > room) break;
    if (special) escaped.push_back('\\');
    escaped.append(utf8, at, next - at);
    at = next;
  }
  return escaped;
}

void AppendParam(std::string& to, std::string_view name, const std::string& escaped) {
  to.append(" ").append(name).append("=\"").append(escaped).append("\"");
}

// The parameters' values, escaped.
struct Values {
  std::string file;  // or the drop count
  std::string program;
};

std::string Structured(const CollectorRecord& record, const Values& values, const std::string* cut) {
  std::string data = "[";
  data += kStructuredDataId;
  AppendParam(data, record.kind == CollectorKind::Dropped ? "dropped" : "file", values.file);
  AppendParam(data, "program", values.program);
  if (cut != nullptr) AppendParam(data, "cut", *cut);
  data += "]";
  return data;
}

// Where a UTF-8 text may be cut at most `room` bytes in: never inside a
// character (a continuation byte is 10xxxxxx).
size_t CharacterBoundary(const std::string& utf8, size_t room) {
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

CollectorRecord DroppedNotice(uint64_t count, int facility) {
  CollectorRecord notice;
  notice.kind = CollectorKind::Dropped;
  notice.facility = facility;
  notice.severity = SeverityOf(CollectorKind::Dropped, 0);
  notice.dropped = count;
  notice.text = DecimalText(count) + u" messages were dropped: the collector could not take them in time.";
  return notice;
}

std::string Message(const CollectorRecord& record, const Text& stamp, const SyslogOrigin& origin, size_t limit) {
  std::string head = "<" + std::to_string(record.facility * 8 + record.severity) + ">1 ";
  head += stamp.empty() ? std::string("-") : Utf8Bytes(stamp);
  head += " " + HeaderHostName(origin.hostName) + " Quillmark " + std::to_string(origin.processId) + " ";
  head += MessageId(record.kind);
  head += " ";

  const std::string text = Utf8Bytes(record.text);
  const std::string file =
      record.kind == CollectorKind::Dropped ? std::to_string(record.dropped) : Utf8Bytes(record.logFile);
  const std::string program = Utf8Bytes(origin.program);
  Values values{Escaped(file), Escaped(program)};
  const std::string whole = head + Structured(record, values, nullptr) + " " + kByteOrderMark;
  if (limit == kWhole || whole.size() + text.size() <= limit) return whole + text;

  // Too long: the mark takes room too, as many digits as the whole text's
  // length at most.
  const std::string widest = std::to_string(text.size());
  const auto marked = [&] { return head + Structured(record, values, &widest) + " " + kByteOrderMark; };
  std::string start = marked();
  if (start.size() > limit) {
    // No room for the names either: the program's goes first, then the
    // file's, as far as it takes.
    size_t over = start.size() - limit;
    const size_t programRoom = values.program.size() > over ? values.program.size() - over : 0;
    over -= values.program.size() - programRoom;
    values.program = Escaped(program, programRoom);
    if (over > 0 && record.kind != CollectorKind::Dropped) {
      values.file = Escaped(file, values.file.size() > over ? values.file.size() - over : 0);
    }
    start = marked();
  }
  const size_t room = start.size() < limit ? limit - start.size() : 0;
  const size_t kept = CharacterBoundary(text, room < text.size() ? room : text.size());
  const std::string leftOff = std::to_string(text.size() - kept);
  return head + Structured(record, values, &leftOff) + " " + kByteOrderMark + text.substr(0, kept);
}

std::string OctetCounted(std::string_view message) {
  std::string framed = std::to_string(message.size());
  framed.push_back(' ');
  framed.append(message);
  return framed;
}

}  // namespace quillmark::syslog
