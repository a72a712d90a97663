// What an administrator can set for every host of the component, without
// touching the hosts: registry values read when an object is created, from
// the first of these keys that holds a valid one (docs/administration.md):
//   HKLM\SOFTWARE\Policies\Quillmark     HKCU\SOFTWARE\Policies\Quillmark
//   HKCU\Software\Quillmark              HKLM\SOFTWARE\Quillmark
// With nothing set, every default is the component's classic behaviour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark {

enum class AlertMode { Box, Silent };
enum class LogEncoding { Ansi, Utf8 };
enum class TimeStampStyle { Classic, Iso8601 };
enum class CollectorTransport { None, Udp, Tcp };
// How often a log is begun anew by the calendar (host/LogCalendar.h).
enum class LogPeriod { Never, Day, Week, Month };

// The bounds of ForwardMaxMessage, in bytes of a whole syslog message (the
// octet count of a stream's frame not included). The default is what
// rsyslog takes whole unless told otherwise: a longer frame it cuts, and
// reads the rest as further messages.
namespace policy {
constexpr uint32_t kDefaultMaxMessage = 8096;
constexpr uint32_t kShortestMaxMessage = 480;       // what every receiver takes over IPv4 (RFC 5426)
constexpr uint32_t kLongestDatagram = 65507;        // the payload of one UDP datagram over IPv4
constexpr uint32_t kLongestStreamMessage = 1048576;
}  // namespace policy

// Where every line also goes, as a syslog message: nowhere (None), or a
// collector's host (a name or an IP address, without brackets) and port;
// and the longest message it takes, beyond which a message is cut.
struct Collector {
  CollectorTransport transport = CollectorTransport::None;
  std::string host;
  uint16_t port = 0;
  uint32_t maxMessage = policy::kDefaultMaxMessage;

  // Messages to one destination share one queue and connection, so that
  // they arrive in order whatever limit each object read.
  bool SameDestination(const Collector& other) const noexcept {
    return transport == other.transport && host == other.host && port == other.port;
  }
  bool operator==(const Collector& other) const noexcept {
    return SameDestination(other) && maxMessage == other.maxMessage;
  }
};

struct Policy {
  // Alerts (REG_SZ "Box" | "Silent"): Silent shows no box and plays no
  // sound; the alert goes to the event log and the debugger's output.
  AlertMode alerts = AlertMode::Box;
  // KeepLogFiles (REG_DWORD 0 to 99): a log started afresh is kept as
  // NAME.1.EXT, the older ones shifted up to NAME.N.EXT.
  int keptLogFiles = 0;
  // StartNewLogEvery (REG_SZ "Never" | "Day" | "Week" | "Month"): the first
  // write of a new period of local time (ISO 8601 weeks, from Monday) begins
  // a new log; the old one is kept as NAME.PERIOD.EXT, and KeepLogFiles then
  // only caps the number of kept files (0: no cap).
  LogPeriod startNewLogEvery = LogPeriod::Never;
  // KeepLogFilesDays (REG_DWORD 0 to 3660): with a calendar rule, a kept file
  // whose period ended more than this many days ago is deleted when a file
  // is kept; 0 keeps them all.
  int keptLogDays = 0;
  // Encoding (REG_SZ "ANSI" | "UTF-8"): the bytes of the log's lines.
  LogEncoding encoding = LogEncoding::Ansi;
  // TimeStamps (REG_SZ "Classic" | "ISO8601"): the time of every line.
  TimeStampStyle timeStamps = TimeStampStyle::Classic;
  // Forward (REG_SZ "", "udp://HOST:PORT" | "tcp://HOST:PORT"): a copy of
  // every line and silent alert to a syslog collector (RFC 5424).
  Collector forward;
  // ForwardFacility (REG_DWORD 0 to 23): the syslog facility; 1 is user-level.
  int forwardFacility = 1;
  // ForwardMaxMessage (REG_DWORD 480 to 65,507 over UDP, to 1,048,576 over
  // TCP) is forward.maxMessage: the longest message, text cut to fit.
};

// The names of the values, and what each accepts: a value of another type
// or out of range counts as absent.
namespace policy {
constexpr char16_t kAlerts[] = u"Alerts";
constexpr char16_t kKeepLogFiles[] = u"KeepLogFiles";
constexpr char16_t kStartNewLogEvery[] = u"StartNewLogEvery";
constexpr char16_t kKeepLogFilesDays[] = u"KeepLogFilesDays";
constexpr char16_t kEncoding[] = u"Encoding";
constexpr char16_t kTimeStamps[] = u"TimeStamps";
constexpr char16_t kForward[] = u"Forward";
constexpr char16_t kForwardFacility[] = u"ForwardFacility";
constexpr char16_t kForwardMaxMessage[] = u"ForwardMaxMessage";
constexpr uint32_t kMostKeptLogFiles = 99;
constexpr uint32_t kMostKeptLogDays = 3660;  // ten years
constexpr uint32_t kMostFacility = 23;
// The longest Forward value: the scheme, a host of 253 characters with room
// for brackets, a colon and five digits.
constexpr size_t kLongestForward = 6 + 255 + 6;

std::optional<AlertMode> AlertsFrom(std::u16string_view text) noexcept;
std::optional<LogEncoding> EncodingFrom(std::u16string_view text) noexcept;
std::optional<TimeStampStyle> TimeStampsFrom(std::u16string_view text) noexcept;
std::optional<int> KeptLogFilesFrom(uint32_t number) noexcept;
std::optional<LogPeriod> StartNewLogEveryFrom(std::u16string_view text) noexcept;
std::optional<int> KeptLogDaysFrom(uint32_t number) noexcept;
// "" is a valid value that sends nothing; a scheme other than udp or tcp, a
// missing or zero port, or a host that is no name or address is invalid.
std::optional<Collector> ForwardFrom(std::u16string_view text);
std::optional<int> ForwardFacilityFrom(uint32_t number) noexcept;
// Within the bounds of the transport that Forward names (without one, the
// widest: nothing is sent then).
std::optional<uint32_t> ForwardMaxMessageFrom(uint32_t number, CollectorTransport transport) noexcept;
}  // namespace policy

}  // namespace quillmark
