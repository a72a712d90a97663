// A line of the log as a syslog message (RFC 5424), and its frame on a
// stream (RFC 6587 octet counting): the same bytes from every host.
//
//   <PRI>1 STAMP HOSTNAME Quillmark PROCID MSGID [quillmark@32473 file="..." program="..."] BOM TEXT
//
// PRI is facility * 8 + severity; STAMP is RFC 3339 local time with
// milliseconds and offset; the structured data names the log file and the
// host program (32473 is the enterprise number set aside for
// documentation); TEXT is UTF-8 after a byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/HostServices.h"

namespace quillmark {

// Who sends: the computer, the process and its program, as the host knows
// them.
struct SyslogOrigin {
  Text hostName;
  uint32_t processId = 0;
  Text program;
};

namespace syslog {

constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr int kNotice = 5;
constexpr int kInformational = 6;

// No limit: the message as long as its text makes it.
constexpr size_t kWhole = static_cast<size_t>(-1);

// Events are information, the header, the end marker and a drop count
// notices; an alert has its icon's severity (stop: error, exclamation:
// warning, information: informational, any other: notice).
int SeverityOf(CollectorKind kind, int32_t alertStyle) noexcept;
// "header", "event", "end", "alert", "dropped".
std::string_view MessageId(CollectorKind kind) noexcept;

// The notice that `count` messages were lost (sent first once messages go
// again).
CollectorRecord DroppedNotice(uint64_t count, int facility);

// The whole message, at most `limit` bytes (480 at least, where the header
// and the structured data's names always fit): a longer text is cut at a
// character boundary and the structured data then says how many of its
// bytes were left off (cut="N"). Where even an empty text leaves no room
// for the program's and the file's names, those are shortened too, the
// program's first, never inside a character or an escape. A receiver that
// takes messages of `limit` bytes so reads each message as one, whatever
// its text holds.
std::string Message(const CollectorRecord& record, const Text& stamp, const SyslogOrigin& origin,
                    size_t limit = kWhole);
// "LENGTH SP MESSAGE".
std::string OctetCounted(std::string_view message);

}  // namespace syslog
}  // namespace quillmark
