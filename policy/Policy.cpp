#include "policy/Policy.h"

namespace quillmark::policy {
namespace {

// The words are the administrator's: any letter case is the same word.
bool SameWord(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A count from 0 to `most`; beyond it the value counts as absent.
std::optional<int> NumberUpTo(uint32_t number, uint32_t most) noexcept {
  if (number > most) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

std::optional<AlertMode> AlertsFrom(std::u16string_view text) noexcept {
  if (SameWord(text, u"Box")) return AlertMode::Box;
  if (SameWord(text, u"Silent")) return AlertMode::Silent;
  return std::nullopt;
}

std::optional<LogEncoding> EncodingFrom(std::u16string_view text) noexcept {
  if (SameWord(text, u"ANSI")) return LogEncoding::Ansi;
  if (SameWord(text, u"UTF-8")) return LogEncoding::Utf8;
  return std::nullopt;
}

std::optional<TimeStampStyle> TimeStampsFrom(std::u16string_view text) noexcept {
  if (SameWord(text, u"Classic")) return TimeStampStyle::Classic;
  if (SameWord(text, u"ISO8601")) return TimeStampStyle::Iso8601;
  return std::nullopt;
}

std::optional<int> KeptLogFilesFrom(uint32_t number) noexcept { return NumberUpTo(number, kMostKeptLogFiles); }

std::optional<LogPeriod> StartNewLogEveryFrom(std::u16string_view text) noexcept {
  if (SameWord(text, u"Never")) return LogPeriod::Never;
  if (SameWord(text, u"Day")) return LogPeriod::Day;
  if (SameWord(text, u"Week")) return LogPeriod::Week;
  if (SameWord(text, u"Month")) return LogPeriod::Month;
  return std::nullopt;
}

std::optional<int> KeptLogDaysFrom(uint32_t number) noexcept { return NumberUpTo(number, kMostKeptLogDays); }

std::optional<int> ForwardFacilityFrom(uint32_t number) noexcept { return NumberUpTo(number, kMostFacility); }

std::optional<uint64_t> ForwardBacklogFrom(uint32_t megabytes) noexcept {
  if (megabytes > kMostBacklogMegabytes) return std::nullopt;
  return uint64_t{megabytes} * 1024 * 1024;
}

std::optional<uint32_t> ForwardMaxMessageFrom(uint32_t number, CollectorTransport transport) noexcept {
  const uint32_t longest = transport == CollectorTransport::Udp ? kLongestDatagram : kLongestStreamMessage;
  if (number < kShortestMaxMessage || number > longest) return std::nullopt;
  return number;
}

namespace {

bool NameCharacter(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u'_';
}

bool AddressCharacter(char16_t c) noexcept {
  return (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || (c >= u'0' && c <= u'9') || c == u':' ||
         c == u'.';
}

}  // namespace

std::optional<Collector> ForwardFrom(std::u16string_view text) {
  if (text.empty()) return Collector{};
  if (text.size() > kLongestForward) return std::nullopt;
  static constexpr struct {
    std::u16string_view scheme;
    CollectorTransport transport;
  } kSchemes[] = {
      {u"udp", CollectorTransport::Udp},   {u"tcp", CollectorTransport::Tcp},
      {u"tls", CollectorTransport::Tls},   {u"relp", CollectorTransport::Relp},
      {u"relps", CollectorTransport::RelpTls},
  };
  const size_t separator = text.find(u"://");
  if (separator == std::u16string_view::npos) return std::nullopt;
  Collector collector;
  for (const auto& known : kSchemes) {
    if (SameWord(text.substr(0, separator), known.scheme)) collector.transport = known.transport;
  }
  std::u16string_view rest = text.substr(separator + 3);
  if (collector.transport == CollectorTransport::None || rest.empty()) return std::nullopt;
  std::u16string_view host;
  if (rest.front() == u'[') {
    // An IPv6 address: in brackets, since it holds colons itself.
    const size_t close = rest.find(u']');
    if (close == std::u16string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    if (host.find(u':') == std::u16string_view::npos) return std::nullopt;
    for (const char16_t c : host) {
      if (!AddressCharacter(c)) return std::nullopt;
    }
    rest.remove_prefix(close + 1);
  } else {
    const size_t colon = rest.find(u':');
    if (colon == std::u16string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    for (const char16_t c : host) {
      if (!NameCharacter(c)) return std::nullopt;
    }
    rest.remove_prefix(colon);
  }
  if (host.empty() || host.size() > 253 || rest.size() < 2 || rest.front() != u':' || rest.size() > 6) {
    return std::nullopt;
  }
  uint32_t port = 0;
  for (const char16_t c : rest.substr(1)) {
    if (c < u'0' || c > u'9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - u'0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  collector.host.assign(host.begin(), host.end());  // ASCII only, checked above
  collector.port = static_cast<uint16_t>(port);
  return collector;
}

std::optional<std::u16string> ForwardCAFrom(std::u16string_view text) {
  if (text.empty()) return std::u16string();
  if (text.size() > kLongestFileName) return std::nullopt;
  // A drive's root and more, or a share's: never a name that depends on
  // the host's current folder.
  const bool onDrive = text.size() > 3 && ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z')) &&
                       text[1] == u':' && text[2] == u'\\';
  const bool onShare = text.size() > 2 && text[0] == u'\\' && text[1] == u'\\' && text[2] != u'\\';
  if (!onDrive && !onShare) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < u' ' || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*' ||
        (c == u':' && i != 1)) {
      return std::nullopt;
    }
  }
  if (text.back() == u'\\') return std::nullopt;  // a folder
  return std::u16string(text);
}

std::optional<std::string> ForwardServerNameFrom(std::u16string_view text) {
  if (text.size() > kLongestServerName) return std::nullopt;
  for (const char16_t c : text) {
    if (!NameCharacter(c)) return std::nullopt;
  }
  return std::string(text.begin(), text.end());  // ASCII only, checked above
}

std::optional<std::string> ForwardClientCertificateFrom(std::u16string_view text) {
  if (text.size() > kLongestThumbprint) return std::nullopt;
  std::string digits;
  for (const char16_t c : text) {
    if (c == u' ') continue;
    if (c >= u'0' && c <= u'9') {
      digits.push_back(static_cast<char>(c));
    } else if ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) {
      digits.push_back(static_cast<char>(c >= u'a' ? c - u'a' + u'A' : c));
    } else {
      return std::nullopt;
    }
  }
  if (!digits.empty() && digits.size() != 40) return std::nullopt;
  return digits;
}

}  // namespace quillmark::policy
