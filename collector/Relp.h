// The client side of RELP, rsyslog's Reliable Event Logging Protocol, apart
// from any socket: the frames we send, a parser of what the collector sends
// back, the window of frames not acknowledged yet, and the session that
// ties them together. The Win32 sender moves the bytes; everything it has to
// decide about them is decided here, so that it can be checked natively.
//
// A frame, both ways:   TXNR SP COMMAND SP DATALEN [SP DATA] LF
//   TXNR     1..999999999, one more per frame of a session, 1 again after
//            the largest (0 is the server's: its `serverclose` hint)
//   COMMAND  1..32 letters: we send `open`, `syslog`, `close`; the server
//            sends `rsp` and `serverclose`
//   DATALEN  the bytes of DATA in decimal; 0: no SP and no DATA
// A reply's DATA: a 3-digit status, SP, a text, and after an LF the reply's
// own data (the server's offers, for `open`).
//
// What counts:
// - A message is delivered only when its frame got `200`. Until then it
//   stays in the window, in the order it was sent.
// - A session begins with `open` (txnr 1) offering syslog; only a 200 whose
//   offers list `syslog` among the commands opens it. Anything else
//   (another status, no syslog, bytes that are not RELP, a close before the
//   reply) means the collector does not speak RELP to us: it is refused.
// - A session that ends in any way (our close, the server's `serverclose`,
//   a broken connection, a malformed reply, a status other than 200 to a
//   message) leaves every message without a 200 in the window; the next
//   session sends them first, in order, then what is new. Delivery is at
//   least once: only frames in flight when a session ended can arrive
//   twice.
// - A status other than 200 to a message ends the session (the collector is
//   in trouble; the sender's pause before the next attempt is the backoff).
//   A message refused so kMostRefusals times is given up and counted as
//   dropped: one message the collector never takes must not stop all that
//   follows it.
// - The window holds kWindow messages (rsyslog's own default of 128 for
//   imrelp and omrelp): enough to keep a collector across a network busy
//   without waiting for each reply, small enough that what may arrive twice
//   after a break stays small. Messages acknowledged out of order keep their
//   place until every message before them is acknowledged too, so the
//   window's count is from the oldest unacknowledged to the newest sent.
//   It also holds kWindowBytes at most (one message always): long messages
//   must not make it 128 times the in-memory queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quillmark::relp {

constexpr uint32_t kLargestTxnr = 999999999;
constexpr size_t kWindow = 128;
constexpr size_t kWindowBytes = 1024 * 1024;
// The longest DATA we take from a collector: a reply is a status, a short
// text and, for `open`, its offers. Anything longer is not a RELP server.
constexpr size_t kLongestReply = 64 * 1024;
constexpr size_t kLongestCommand = 32;
constexpr int kMostRefusals = 3;

// The number after `txnr`: 1 after the largest.
uint32_t NextTxnr(uint32_t txnr) noexcept;

// "TXNR SP COMMAND SP DATALEN [SP DATA] LF".
std::string Frame(uint32_t txnr, std::string_view command, std::string_view data);
// The offers of our `open`: version 0, our name, syslog alone.
std::string OpenOffers(std::string_view software);

// One frame from the server.
struct ServerFrame {
  uint32_t txnr = 0;
  std::string command;
  std::string data;
};

// Reads the server's frames from bytes as they arrive, in pieces of any
// size. Once a frame is malformed nothing more is read: the connection's
// position in the stream is lost.
class Parser {
 public:
  enum class Result { NeedMore, Frame, Malformed };

  explicit Parser(size_t longestData = kLongestReply) noexcept : longest_(longestData) {}

  void Feed(std::string_view bytes);
  // The next whole frame out of what was fed.
  Result Next(ServerFrame& frame);
  // Why the bytes are not a frame; empty unless Next said Malformed.
  const std::string& Error() const noexcept { return error_; }
  // Bytes fed and not yet read as frames.
  size_t Buffered() const noexcept { return buffer_.size() - at_; }
  void Reset() noexcept;

 private:
  Result Fail(std::string why);

  const size_t longest_;
  std::string buffer_;
  size_t at_ = 0;
  std::string error_;
};

// The DATA of an `rsp`: "CODE [SP TEXT] [LF DATA]".
struct Reply {
  int code = 0;
  std::string text;
  std::string data;
};
// False when `data` does not begin with a 3-digit status.
bool ParseReply(std::string_view data, Reply& reply);
// Whether the `open` reply's offers list `syslog` in `commands=`.
bool OffersSyslog(std::string_view offers);

// A message waiting for the collector, with the caller's mark of where it
// came from (the in-memory queue, a place in the backlog).
struct Pending {
  std::string message;
  uint64_t tag = 0;
};

// The messages of the window in the order they were added: waiting to be
// sent (again), in flight under a txnr, or done (acknowledged with 200, or
// given up) but behind an older one that is not.
class Window {
 public:
  enum class Ack { Delivered, Refused, Unknown };
  enum class Outcome { Delivered, GivenUp };

  explicit Window(size_t limit = kWindow, size_t bytes = kWindowBytes) noexcept
      : limit_(limit == 0 ? 1 : limit), byteLimit_(bytes) {}

  bool Room() const noexcept { return entries_.empty() || (entries_.size() < limit_ && bytes_ < byteLimit_); }
  size_t Size() const noexcept { return entries_.size(); }
  size_t InFlight() const noexcept { return inFlight_; }
  // Messages not sent in this session yet (new, or sent before a break).
  bool Waiting() const noexcept { return nextWaiting_ < entries_.size(); }

  // Takes a message in; the caller makes sure there is Room().
  void Add(Pending pending);
  // The oldest waiting message, now in flight under `txnr`; null when none.
  const Pending* Send(uint32_t txnr);
  // The collector's reply for `txnr`. A refusal sends the message again in
  // the next session, or gives it up after kMostRefusals.
  Ack Acknowledge(uint32_t txnr, int code);
  // The session ended: everything in flight waits again, in order.
  void Broken() noexcept;
  // Removes the done messages at the front, oldest first, and hands each to
  // `done(pending, outcome)`: an order in which a backlog's position can
  // follow.
  template <class Done>
  size_t TakeDone(Done&& done) {
    size_t taken = 0;
    while (!entries_.empty() && entries_.front().state >= State::Delivered) {
      Entry& front = entries_.front();
      done(front.pending, front.state == State::Delivered ? Outcome::Delivered : Outcome::GivenUp);
      bytes_ -= front.pending.message.size();
      entries_.pop_front();
      if (nextWaiting_ > 0) --nextWaiting_;
      ++taken;
    }
    return taken;
  }
  // Every message not done, oldest first, left in place: what a host's end
  // writes to the backlog.
  template <class Visitor>
  void VisitUndone(Visitor&& visit) const {
    for (const Entry& entry : entries_) {
      if (entry.state < State::Delivered) visit(entry.pending);
    }
  }
  // The same, to change the caller's mark (its tag).
  template <class Visitor>
  void VisitUndone(Visitor&& visit) {
    for (Entry& entry : entries_) {
      if (entry.state < State::Delivered) visit(entry.pending);
    }
  }

 private:
  enum class State { Waiting, InFlight, Delivered, GivenUp };
  struct Entry {
    Pending pending;
    State state = State::Waiting;
    uint32_t txnr = 0;
    int refusals = 0;
  };
  void AdvanceWaiting() noexcept;

  const size_t limit_;
  const size_t byteLimit_;
  std::deque<Entry> entries_;
  size_t bytes_ = 0;  // of the messages held
  size_t nextWaiting_ = 0;  // no waiting entry before this index
  size_t inFlight_ = 0;
};

// One RELP session at a time over a connection the caller makes, and the
// window across sessions. One thread at a time (the sender's).
//
// The caller's loop: Begin() and send its bytes on a new connection; feed
// what arrives to Received(); on Opened, and whenever it added messages
// while there was Room(), send Frames(); after each Received() hand
// TakeDone()'s messages on (a backlog item is acknowledged there); on
// Refused, Closed or Failed, or when the connection breaks (Disconnected)
// or a reply is overdue (TimedOut), close the connection and try again
// later: what was not done goes first in the next session.
class Client {
 public:
  enum class State { Closed, Opening, Open, Closing };
  // What the server's bytes meant, the gravest of them when they held more
  // than one frame.
  enum class Event {
    None,      // replies taken, maybe messages done: see TakeDone
    Opened,    // the session is open: send Frames()
    Refused,   // the collector does not speak RELP to us; close the connection
    Closed,    // the session ended as agreed (our close, the server's hint): close the connection
    Failed,    // the session is unusable (Problem() says why): close the connection
  };

  explicit Client(std::string software, size_t window = kWindow, size_t windowBytes = kWindowBytes,
                  size_t longestReply = kLongestReply);

  Window& Messages() noexcept { return window_; }
  const Window& Messages() const noexcept { return window_; }
  State Session() const noexcept { return state_; }
  // Why the last session was refused or failed.
  const std::string& Problem() const noexcept { return problem_; }

  // A new connection: the `open` frame to send first.
  std::string Begin();
  // The frames of the waiting messages, appended to `out`, as many as the
  // window holds; none before the session is open.
  size_t Frames(std::string& out);
  // The server's bytes.
  Event Received(std::string_view bytes);
  // The `close` frame; its reply ends the session (Event::Closed).
  std::string Close();
  // The connection is gone (or the caller gave up on it): in-flight
  // messages wait for the next session.
  void Broken() noexcept;
  // The caller waited for a reply long enough: before the session opened
  // the collector is refused (a plain syslog listener reads our `open` as a
  // message and says nothing), after it the session failed.
  Event TimedOut();
  // The connection ended or failed under the session: refused before it
  // opened, failed while open, closed after our close.
  Event Disconnected();

 private:
  Event Take(const ServerFrame& frame);
  Event End(Event event, std::string problem);
  Event Lost(const char* opening, const char* open, Event closing);
  uint32_t Number() noexcept;

  const std::string software_;
  Window window_;
  Parser parser_;
  State state_ = State::Closed;
  uint32_t next_ = 1;
  uint32_t openTxnr_ = 0;
  uint32_t closeTxnr_ = 0;
  std::string problem_;
};

}  // namespace quillmark::relp
