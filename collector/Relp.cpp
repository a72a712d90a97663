#include "collector/Relp.h"

#include <utility>

namespace quillmark::relp {
namespace {

constexpr size_t kLongestNumber = 9;  // digits of the largest txnr and of DATALEN

bool Digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool Letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The digits at `at` up to the next SP or LF: NeedMore until that byte is
// there, Bad with `why` when the field is not a number.
enum class Field { Done, NeedMore, Bad };
Field ReadNumber(std::string_view bytes, size_t& at, uint64_t& value, const char* name, std::string& why) {
  value = 0;
  size_t digits = 0;
  while (at < bytes.size() && Digit(bytes[at])) {
    if (++digits > kLongestNumber) {
      why = std::string(name) + " has more than 9 digits";
      return Field::Bad;
    }
    value = value * 10 + static_cast<uint64_t>(bytes[at] - '0');
    ++at;
  }
  if (at == bytes.size()) return Field::NeedMore;
  if (digits == 0) {
    why = std::string(name) + " is not a number";
    return Field::Bad;
  }
  return Field::Done;
}

}  // namespace

uint32_t NextTxnr(uint32_t txnr) noexcept { return txnr >= kLargestTxnr ? 1 : txnr + 1; }

std::string Frame(uint32_t txnr, std::string_view command, std::string_view data) {
  std::string frame = std::to_string(txnr);
  frame.reserve(frame.size() + command.size() + data.size() + 14);
  frame += ' ';
  frame += command;
  frame += ' ';
  frame += std::to_string(data.size());
  if (!data.empty()) {
    frame += ' ';
    frame += data;
  }
  frame += '\n';
  return frame;
}

std::string OpenOffers(std::string_view software) {
  std::string offers = "relp_version=0\nrelp_software=";
  offers += software;
  offers += "\ncommands=syslog";
  return offers;
}

void Parser::Feed(std::string_view bytes) {
  if (!error_.empty()) return;
  // What was read already goes once it is most of the buffer: cheap for
  // replies that come one by one, bounded for a flood.
  if (at_ > 0 && at_ >= buffer_.size() / 2) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  buffer_.append(bytes.data(), bytes.size());
}

void Parser::Reset() noexcept {
  buffer_.clear();
  at_ = 0;
  error_.clear();
}

Parser::Result Parser::Fail(std::string why) {
  error_ = std::move(why);
  buffer_.clear();
  at_ = 0;
  return Result::Malformed;
}

Parser::Result Parser::Next(ServerFrame& frame) {
  if (!error_.empty()) return Result::Malformed;
  const std::string_view bytes(buffer_.data() + at_, buffer_.size() - at_);
  if (bytes.empty()) return Result::NeedMore;
  std::string why;
  size_t at = 0;
  uint64_t txnr = 0;
  Field field = ReadNumber(bytes, at, txnr, "the transaction number", why);
  if (field != Field::Done) return field == Field::NeedMore ? Result::NeedMore : Fail(why);
  if (bytes[at] != ' ') return Fail("no space after the transaction number");
  ++at;
  const size_t commandAt = at;
  while (at < bytes.size() && Letter(bytes[at])) {
    if (at - commandAt == kLongestCommand) return Fail("a command longer than 32 letters");
    ++at;
  }
  if (at == bytes.size()) return Result::NeedMore;
  if (at == commandAt) return Fail("no command");
  if (bytes[at] != ' ') return Fail("no space after the command");
  const std::string_view command = bytes.substr(commandAt, at - commandAt);
  ++at;
  uint64_t length = 0;
  field = ReadNumber(bytes, at, length, "the data length", why);
  if (field != Field::Done) return field == Field::NeedMore ? Result::NeedMore : Fail(why);
  if (length > longest_) return Fail("a data length of " + std::to_string(length) + " bytes, beyond the limit");
  size_t dataAt = at;
  if (length == 0) {
    if (bytes[at] != '\n') return Fail("no line feed after a frame without data");
  } else {
    if (bytes[at] != ' ') return Fail("no space before the data");
    dataAt = at + 1;
    if (bytes.size() - dataAt < length + 1) return Result::NeedMore;
    if (bytes[dataAt + length] != '\n') return Fail("no line feed after the data");
  }
  frame.txnr = static_cast<uint32_t>(txnr);
  frame.command.assign(command.data(), command.size());
  frame.data.assign(bytes.data() + dataAt, length);
  at_ += dataAt + length + 1;
  return Result::Frame;
}

bool ParseReply(std::string_view data, Reply& reply) {
  if (data.size() < 3 || !Digit(data[0]) || !Digit(data[1]) || !Digit(data[2])) return false;
  if (data.size() > 3 && data[3] != ' ' && data[3] != '\n') return false;
  reply.code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
  reply.text.clear();
  reply.data.clear();
  size_t at = 3;
  if (at < data.size() && data[at] == ' ') {
    const size_t end = data.find('\n', at + 1);
    reply.text.assign(data.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
    at = end == std::string_view::npos ? data.size() : end;
  }
  if (at < data.size()) reply.data.assign(data.substr(at + 1));  // after the LF
  return true;
}

bool OffersSyslog(std::string_view offers) {
  size_t at = 0;
  while (at <= offers.size()) {
    size_t end = offers.find('\n', at);
    if (end == std::string_view::npos) end = offers.size();
    std::string_view line = offers.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kCommands = "commands=";
    if (line.substr(0, kCommands.size()) == kCommands) {
      std::string_view list = line.substr(kCommands.size());
      size_t from = 0;
      while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string_view::npos) comma = list.size();
        if (list.substr(from, comma - from) == "syslog") return true;
        from = comma + 1;
      }
    }
    at = end + 1;
  }
  return false;
}

void Window::Add(Pending pending) {
  Entry entry;
  bytes_ += pending.message.size();
  entry.pending = std::move(pending);
  entries_.push_back(std::move(entry));
}

void Window::AdvanceWaiting() noexcept {
  while (nextWaiting_ < entries_.size() && entries_[nextWaiting_].state != State::Waiting) ++nextWaiting_;
}

const Pending* Window::Send(uint32_t txnr) {
  AdvanceWaiting();
  if (nextWaiting_ == entries_.size()) return nullptr;
  Entry& entry = entries_[nextWaiting_++];
  entry.state = State::InFlight;
  entry.txnr = txnr;
  ++inFlight_;
  return &entry.pending;
}

Window::Ack Window::Acknowledge(uint32_t txnr, int code) {
  // Replies come in order as a rule: the oldest in flight is looked at first.
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.state != State::InFlight || entry.txnr != txnr) continue;
    --inFlight_;
    if (code == 200) {
      entry.state = State::Delivered;
      return Ack::Delivered;
    }
    if (++entry.refusals >= kMostRefusals) {
      entry.state = State::GivenUp;
    } else {
      entry.state = State::Waiting;
      if (i < nextWaiting_) nextWaiting_ = i;
    }
    return Ack::Refused;
  }
  return Ack::Unknown;
}

void Window::Broken() noexcept {
  for (Entry& entry : entries_) {
    if (entry.state == State::InFlight) entry.state = State::Waiting;
  }
  inFlight_ = 0;
  nextWaiting_ = 0;
}

Client::Client(std::string software, size_t window, size_t windowBytes, size_t longestReply)
    : software_(std::move(software)), window_(window, windowBytes), parser_(longestReply) {}

uint32_t Client::Number() noexcept {
  const uint32_t txnr = next_;
  next_ = NextTxnr(next_);
  return txnr;
}

std::string Client::Begin() {
  window_.Broken();
  parser_.Reset();
  problem_.clear();
  next_ = 1;
  state_ = State::Opening;
  openTxnr_ = Number();
  closeTxnr_ = 0;
  return Frame(openTxnr_, "open", OpenOffers(software_));
}

size_t Client::Frames(std::string& out) {
  if (state_ != State::Open) return 0;
  size_t frames = 0;
  for (;;) {
    const uint32_t txnr = next_;
    const Pending* pending = window_.Send(txnr);
    if (pending == nullptr) break;
    next_ = NextTxnr(next_);
    out += Frame(txnr, "syslog", pending->message);
    ++frames;
  }
  return frames;
}

std::string Client::Close() {
  if (state_ != State::Open) return {};
  state_ = State::Closing;
  closeTxnr_ = Number();
  return Frame(closeTxnr_, "close", {});
}

void Client::Broken() noexcept {
  window_.Broken();
  parser_.Reset();
  state_ = State::Closed;
}

Client::Event Client::Lost(const char* opening, const char* open, Event closing) {
  switch (state_) {
    case State::Closed:
      return Event::None;
    case State::Opening:
      return End(Event::Refused, opening);
    case State::Open:
      break;
    case State::Closing:
      return End(closing, closing == Event::Closed ? "" : open);
  }
  return End(Event::Failed, open);
}

Client::Event Client::TimedOut() { return Lost("no reply to open", "no reply in time", Event::Failed); }

Client::Event Client::Disconnected() {
  return Lost("the collector ended the connection before the session opened", "the connection ended", Event::Closed);
}

Client::Event Client::End(Event event, std::string problem) {
  Broken();
  problem_ = std::move(problem);
  return event;
}

Client::Event Client::Received(std::string_view bytes) {
  if (state_ == State::Closed) return Event::None;
  parser_.Feed(bytes);
  Event gravest = Event::None;
  for (;;) {
    ServerFrame frame;
    const Parser::Result result = parser_.Next(frame);
    if (result == Parser::Result::NeedMore) return gravest;
    if (result == Parser::Result::Malformed) {
      const bool opening = state_ == State::Opening;
      return End(opening ? Event::Refused : Event::Failed, "not a RELP reply: " + parser_.Error());
    }
    const Event event = Take(frame);
    if (event == Event::Refused || event == Event::Closed || event == Event::Failed) return event;
    if (event != Event::None) gravest = event;
  }
}

Client::Event Client::Take(const ServerFrame& frame) {
  const bool opening = state_ == State::Opening;
  if (frame.command == "serverclose") {
    if (opening) return End(Event::Refused, "the collector closed the session before it opened");
    return End(Event::Closed, "the collector closed the session");
  }
  if (frame.command != "rsp") {
    return End(opening ? Event::Refused : Event::Failed, "the collector sent the command \"" + frame.command + "\"");
  }
  if (opening) {
    if (frame.txnr != openTxnr_) return End(Event::Refused, "a reply to no frame before the session opened");
    Reply reply;
    if (!ParseReply(frame.data, reply)) return End(Event::Refused, "a reply to open without a status");
    if (reply.code != 200) {
      return End(Event::Refused, "open answered " + std::to_string(reply.code) + " " + reply.text);
    }
    if (!OffersSyslog(reply.data)) return End(Event::Refused, "the collector does not offer the syslog command");
    state_ = State::Open;
    return Event::Opened;
  }
  if (state_ == State::Closing && frame.txnr == closeTxnr_) return End(Event::Closed, {});
  Reply reply;
  if (!ParseReply(frame.data, reply)) return End(Event::Failed, "a reply without a status");
  switch (window_.Acknowledge(frame.txnr, reply.code)) {
    case Window::Ack::Delivered:
      return Event::None;
    case Window::Ack::Refused:
      return End(Event::Failed, "a message answered " + std::to_string(reply.code) + " " + reply.text);
    case Window::Ack::Unknown:
      break;
  }
  return End(Event::Failed, "a reply to no frame in flight (" + std::to_string(frame.txnr) + ")");
}

}  // namespace quillmark::relp
