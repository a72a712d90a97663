// collector/: central logging, without sockets or threads. CentralLog.*
// (here) decides which lines and alerts go, as what; SyslogMessage.* makes
// the RFC 5424 message and its frame; CollectorQueue.* holds the rules of
// the queue (what an overflow drops, what the drop notice says);
// CertificateFile.* reads a CA file, CertificateRules.* the rules of a
// collector's certificate (its names, constraints, weak hashes and keys);
// Relp.* and Backlog.* the acknowledged delivery and the backlog's records.
// collector/win32/ sends: the sender thread, the channels, TLS.
//
// The copy of the log for a central collector (the Forward policy): which
// lines and alerts are sent, as what kind and severity. The file stays the
// record; sending never fails, raises nothing and never waits on the
// network (the host queues and sends in the background).
#pragma once

#include <cstdint>

#include "host/HostServices.h"

namespace quillmark {

class CentralLog {
 public:
  // `policy` and `logFileName` are the object's own members, read at each
  // send.
  CentralLog(HostServices& host, const Policy& policy, const Text& logFileName) noexcept
      : host_(host), collector_(policy.forward), facility_(policy.forwardFacility), logFileName_(logFileName) {}
  CentralLog(const CentralLog&) = delete;
  CentralLog& operator=(const CentralLog&) = delete;

  bool On() const noexcept { return collector_.transport != CollectorTransport::None; }

  // A line that is on disk now: the header and the end marker as notices,
  // an event line as information.
  // Inline: without a collector a line costs one comparison.
  void Header(const Text& line) noexcept {
    if (On()) Send(CollectorKind::Header, line, 0);
  }
  void Event(const Text& line) noexcept {
    if (On()) Send(CollectorKind::Event, line, 0);
  }
  void End(const Text& line) noexcept {
    if (On()) Send(CollectorKind::End, line, 0);
  }
  // An alert that nobody sees (Alerts = Silent): the caption, an empty line
  // and the box's text, with the severity of the box's icon.
  void Alert(const Text& caption, const Text& text, int32_t style) noexcept;

 private:
  void Send(CollectorKind kind, const Text& text, int32_t style) noexcept;

  HostServices& host_;
  const Collector& collector_;  // the object's policy
  const int facility_;
  const Text& logFileName_;
};

}  // namespace quillmark
