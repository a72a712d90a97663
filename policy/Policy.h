// policy/: what an administrator sets for every host. Policy.h (here) names
// the values, their keys, bounds and words; policy/win32/ reads them from
// the registry (AdministratorPolicy.*) and keeps them per process until the
// registry reports a change (PolicyCache.*).
//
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
// Relp and RelpTls: RELP (rsyslog's acknowledged delivery) over TCP, and
// over TLS verified as Tls is.
enum class CollectorTransport { None, Udp, Tcp, Tls, Relp, RelpTls };

// For a collector over TLS: whom its certificate must prove it to be, and
// which certificate this machine shows when it asks (docs/central-logging.md).
struct CollectorTls {
  // ForwardCA: the full name of a file of CA certificates that alone are
  // trusted for the collector; empty: the machine's trusted roots.
  std::u16string caFile;
  // ForwardServerName: the name the collector's certificate must carry;
  // empty: the collector's host.
  std::string serverName;
  // ForwardClientCertificate: the SHA-1 thumbprint of a certificate with its
  // key in LocalMachine\My or CurrentUser\My, as 40 upper-case hex digits;
  // empty: none.
  std::string clientCertificate;
  // Alerts = Silent: why the collector gets no line is also told to the
  // event log (set for every transport, not only TLS).
  bool silentAlerts = false;

  bool operator==(const CollectorTls& other) const noexcept {
    return caFile == other.caFile && serverName == other.serverName &&
           clientCertificate == other.clientCertificate && silentAlerts == other.silentAlerts;
  }
};
// How often a log is begun anew by the calendar (history/LogCalendar.h).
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
  CollectorTls tls{};  // its certificate values for Tls and RelpTls only (silentAlerts for all)
  // ForwardBacklog: the most this collector's backlog on disk holds, in
  // bytes; 0: no backlog. Not part of the destination: the first object's
  // value holds for the process, as the queue's limit does.
  uint64_t backlogBytes = 0;

  bool OverTls() const noexcept {
    return transport == CollectorTransport::Tls || transport == CollectorTransport::RelpTls;
  }
  // Octet-counted frames on a stream (RFC 6587); RELP frames its own.
  bool Framed() const noexcept { return transport == CollectorTransport::Tcp || transport == CollectorTransport::Tls; }
  bool OverRelp() const noexcept {
    return transport == CollectorTransport::Relp || transport == CollectorTransport::RelpTls;
  }
  // The name the collector's certificate must carry.
  const std::string& ServerName() const noexcept { return tls.serverName.empty() ? host : tls.serverName; }

  // Messages to one destination share one queue and connection, so that
  // they arrive in order whatever limit each object read. Over TLS whom the
  // collector must prove to be is part of where the messages go.
  bool SameDestination(const Collector& other) const noexcept {
    return transport == other.transport && host == other.host && port == other.port && tls == other.tls;
  }
  bool operator==(const Collector& other) const noexcept {
    return SameDestination(other) && maxMessage == other.maxMessage && backlogBytes == other.backlogBytes;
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
  // Forward (REG_SZ "", "udp://HOST:PORT" | "tcp://HOST:PORT" |
  // "tls://HOST:PORT" | "relp://HOST:PORT" | "relps://HOST:PORT"): a copy
  // of every line and silent alert to a syslog collector (RFC 5424; over
  // TLS, RFC 5425; over RELP, acknowledged by the collector), with
  // ForwardCA, ForwardServerName and ForwardClientCertificate in its `tls`
  // for tls and relps.
  Collector forward;
  // ForwardFacility (REG_DWORD 0 to 23): the syslog facility; 1 is user-level.
  int forwardFacility = 1;
  // ForwardMaxMessage (REG_DWORD 480 to 65,507 over UDP, to 1,048,576 over
  // the streams: TCP, TLS, RELP) is forward.maxMessage: the longest message,
  // text cut to fit.
  // ForwardBacklog (REG_DWORD 0 to 1,024, in megabytes) is
  // forward.backlogBytes: the most the collector's backlog on disk holds;
  // 0: none. Over UDP (no backlog) a valid value is passed over unsaid, as
  // ForwardCA is over TCP.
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
constexpr char16_t kForwardBacklog[] = u"ForwardBacklog";
constexpr char16_t kForwardCA[] = u"ForwardCA";
constexpr char16_t kForwardServerName[] = u"ForwardServerName";
constexpr char16_t kForwardClientCertificate[] = u"ForwardClientCertificate";
constexpr uint32_t kMostKeptLogFiles = 99;
constexpr uint32_t kMostKeptLogDays = 3660;  // ten years
constexpr uint32_t kMostFacility = 23;
constexpr uint32_t kMostBacklogMegabytes = 1024;
// The longest Forward value: the longest scheme ("relps://"), a host of 253
// characters with room for brackets, a colon and five digits.
constexpr size_t kLongestForward = 8 + 255 + 6;
// The longest ForwardCA: a full file name that needs no long-path prefix.
constexpr size_t kLongestFileName = 259;
// The longest ForwardServerName: a DNS name.
constexpr size_t kLongestServerName = 253;
// The longest ForwardClientCertificate: 40 hex digits, a blank between
// every two of them.
constexpr size_t kLongestThumbprint = 40 + 39;

std::optional<AlertMode> AlertsFrom(std::u16string_view text) noexcept;
std::optional<LogEncoding> EncodingFrom(std::u16string_view text) noexcept;
std::optional<TimeStampStyle> TimeStampsFrom(std::u16string_view text) noexcept;
std::optional<int> KeptLogFilesFrom(uint32_t number) noexcept;
std::optional<LogPeriod> StartNewLogEveryFrom(std::u16string_view text) noexcept;
std::optional<int> KeptLogDaysFrom(uint32_t number) noexcept;
// "" is a valid value that sends nothing; a scheme other than udp, tcp,
// tls, relp or relps, a missing or zero port, or a host that is no name or
// address is invalid.
std::optional<Collector> ForwardFrom(std::u16string_view text);
std::optional<int> ForwardFacilityFrom(uint32_t number) noexcept;
// Within the bounds of the transport that Forward names (without one, the
// widest: nothing is sent then).
std::optional<uint32_t> ForwardMaxMessageFrom(uint32_t number, CollectorTransport transport) noexcept;
// Megabytes, given back as bytes.
std::optional<uint64_t> ForwardBacklogFrom(uint32_t megabytes) noexcept;
// Each "" is valid and means the default. ForwardCA is a full name (X:\...
// or \\SERVER\SHARE\...) without the characters a file name cannot hold;
// ForwardServerName a DNS name (letters, digits, '-', '.', '_');
// ForwardClientCertificate 40 hex digits in any case, with blanks anywhere
// (as the certificate dialogs show them), given back without them in upper
// case.
std::optional<std::u16string> ForwardCAFrom(std::u16string_view text);
std::optional<std::string> ForwardServerNameFrom(std::u16string_view text);
std::optional<std::string> ForwardClientCertificateFrom(std::u16string_view text);
}  // namespace policy

}  // namespace quillmark
