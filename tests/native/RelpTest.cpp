// RELP's client side (collector/Relp.h): the frames as bytes, the parser of
// a collector's replies against every malformed one, the session's answer
// to each kind of server, and the window: acknowledgements out of order, a
// session broken with frames in flight, refusals, the wrap of the numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "collector/Relp.h"

namespace quillmark::test {
namespace {

using relp::Client;
using relp::Parser;
using relp::ServerFrame;
using relp::Window;

// Feeds `bytes` cut after every `piece` bytes and reads every frame; the
// frames, and whether the parser ended malformed (its error in `error`).
std::vector<ServerFrame> ParseInPieces(const std::string& bytes, size_t piece, bool& malformed, std::string& error,
                                       size_t longest = relp::kLongestReply) {
  // One parser serves all the pieces, so a frame cut between two of them is completed by the later
  // Feed. A new parser for each piece would lose the bytes already held.
  Parser parser(longest);
  std::vector<ServerFrame> frames;
  malformed = false;
  // The last step may carry `at` past the end, and substr shortens the last piece: 10 bytes in
  // pieces of 4 are fed as 4, 4 and 2.
  for (size_t at = 0; at < bytes.size() && !malformed; at += piece) {
    parser.Feed(std::string_view(bytes).substr(at, piece));
    // A piece can complete more than one frame, so the parser is drained until it asks for more;
    // reading once per Feed would leave the second frame behind.
    for (;;) {
      ServerFrame frame;
      const Parser::Result result = parser.Next(frame);
      if (result == Parser::Result::NeedMore) break;
      if (result == Parser::Result::Malformed) {
        // The flag also ends the outer loop, so nothing is fed after the refusal. `error` is
        // written only here; on success the caller's string is left as it was.
        malformed = true;
        error = parser.Error();
        break;
      }
      frames.push_back(frame);
    }
  }
  return frames;
}

// A reply as the collector sends it. `txnr` is the number of the frame it answers, so tests pass a
// number that was not sent, or was already answered, to provoke a failure.
std::string Rsp(uint32_t txnr, const std::string& data) { return relp::Frame(txnr, "rsp", data); }

// The data that follows the status line in a reply to open. The commands line has to name syslog,
// or the client refuses the collector.
const std::string kServerOffers = "relp_version=0\nrelp_software=librelp,1.11.0,http://librelp.adiscon.com\ncommands=syslog";

// The length counts the data alone, not the space before it or the line feed that ends the frame:
// "a\nb 12 c\n" is 9 bytes, and one more line feed follows. A frame without data ends right after
// its 0, with no space. The line feeds, spaces and digits inside that data show that the parser
// must go by the length and not look for separators.
TEST(Relp, FramesAreTheBytesOfTheProtocolAndReadBackInAnyPieces) {
  const struct {
    uint32_t txnr;
    const char* command;
    std::string data;
    std::string bytes;
  } cases[] = {
      {1, "open", relp::OpenOffers("Quillmark,1.1.0.1"),
       "1 open 62 relp_version=0\nrelp_software=Quillmark,1.1.0.1\ncommands=syslog\n"},
      {2, "syslog", "<14>1 - ws Quillmark 7 event - x", "2 syslog 32 <14>1 - ws Quillmark 7 event - x\n"},
      {3, "close", "", "3 close 0\n"},
      {1, "rsp", "200 OK", "1 rsp 6 200 OK\n"},
      {0, "serverclose", "", "0 serverclose 0\n"},
      {999999999, "syslog", "a\nb 12 c\n", "999999999 syslog 9 a\nb 12 c\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(relp::Frame(c.txnr, c.command, c.data), c.bytes);
    // Two frames back to back, in pieces of every size up to the whole.
    const std::string twice = c.bytes + c.bytes;
    // A piece of 1 cuts inside every field, and larger ones make the end of the first frame and
    // the start of the second arrive in one Feed.
    for (size_t piece = 1; piece <= twice.size(); ++piece) {
      bool malformed = false;
      std::string error;
      const std::vector<ServerFrame> frames = ParseInPieces(twice, piece, malformed, error);
      ASSERT_FALSE(malformed) << error << " in pieces of " << piece;
      ASSERT_EQ(frames.size(), 2u) << "in pieces of " << piece;
      for (const ServerFrame& frame : frames) {
        EXPECT_EQ(frame.txnr, c.txnr);
        EXPECT_EQ(frame.command, c.command);
        EXPECT_EQ(frame.data, c.data);
      }
    }
  }
}

// "12 rsp 6 200 OK\n" is 16 bytes, so the cuts run from 0, where nothing has come at all, to 15,
// where only the closing line feed is lacking. Each is a valid beginning and must give NeedMore,
// not Malformed.
TEST(Relp, AFrameNotWholeYetIsWaitedForNotRefused) {
  const std::string frame = Rsp(12, "200 OK");
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    Parser parser;
    parser.Feed(frame.substr(0, cut));
    ServerFrame read;
    EXPECT_EQ(parser.Next(read), Parser::Result::NeedMore) << cut;
    // The bytes of an unfinished frame still count as buffered, header included, even where the
    // header could already be read.
    EXPECT_EQ(parser.Buffered(), cut);
    parser.Feed(frame.substr(cut));
    EXPECT_EQ(parser.Next(read), Parser::Result::Frame) << cut;
    EXPECT_EQ(parser.Buffered(), 0u);
  }
}

// The lengths beyond the limit come without any data: they are refused on the number itself, so
// the parser does not wait for, or store, what the sender announces. The tenth digit of a number
// is likewise enough for its refusal.
TEST(Relp, MalformedRepliesAreRefusedWithTheirReasonWholeOrByteByByte) {
  const struct {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"x rsp 6 200 OK\n", "the transaction number is not a number"},
      {"-1 rsp 6 200 OK\n", "the transaction number is not a number"},
      {"1234567890 rsp 6 200 OK\n", "the transaction number has more than 9 digits"},
      {"1rsp 6 200 OK\n", "no space after the transaction number"},
      {"1  rsp 6 200 OK\n", "no command"},
      {"1 rsp6 200 OK\n", "no space after the command"},
      {"1 " + std::string(33, 'r') + " 0\n", "a command longer than 32 letters"},
      {"1 rsp x 200 OK\n", "the data length is not a number"},
      {"1 rsp 1234567890 ", "the data length has more than 9 digits"},
      {"1 rsp 65537 ", "a data length of 65537 bytes, beyond the limit"},
      {"1 rsp 999999999 ", "a data length of 999999999 bytes, beyond the limit"},
      {"1 rsp 6\n200 OK\n", "no space before the data"},
      {"1 rsp 6 200 OKX", "no line feed after the data"},
      {"1 rsp 6 200 OK 2 rsp 6 200 OK\n", "no line feed after the data"},
      {"1 rsp 0 \n", "no line feed after a frame without data"},
      {"1 rsp 6 200 OK\r\n", "no line feed after the data"},
      {"<14>1 2027-01-04T07:00:00Z ws app - - - hello\n", "the transaction number is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The reason must not depend on how the bytes were cut, so the same text is expected from one
    // Feed and from single bytes.
    for (const size_t piece : {c.bytes.size(), size_t{1}}) {
      bool malformed = false;
      std::string error;
      const std::vector<ServerFrame> frames = ParseInPieces(c.bytes, piece, malformed, error);
      EXPECT_TRUE(malformed);
      EXPECT_EQ(error, c.error);
      // Where a good frame follows the broken one, as in the row with two replies, it is not
      // picked out either.
      EXPECT_TRUE(frames.empty());
    }
  }
  // Once malformed, nothing more is read: the stream's position is lost.
  Parser parser;
  parser.Feed("1 rsp 6 200 OKX");
  ServerFrame frame;
  EXPECT_EQ(parser.Next(frame), Parser::Result::Malformed);
  // This frame is well formed by itself, so the second refusal comes from what the parser met
  // before it, not from these bytes.
  parser.Feed("2 rsp 6 200 OK\n");
  EXPECT_EQ(parser.Next(frame), Parser::Result::Malformed);
}

// A stream of replies with one byte changed, fed in random pieces: every
// frame that ended before the change is read as it was, and the parser
// then stops (a frame, more to wait for, or refused), never past the end.
TEST(Relp, AChangedByteNeverSpoilsTheFramesBeforeIt) {
  // A fixed seed makes the replies, the changed bytes and the pieces the same in each run, so an
  // offset that fails can be run again.
  std::minstd_rand random(5);
  std::string stream;
  std::vector<size_t> ends;
  std::vector<std::string> datas;
  for (uint32_t txnr = 1; txnr <= 12; ++txnr) {
    // Gives "200 OK" or "500 OK", as the random bit is 0 or 1. The parser does not look into the
    // data, so both must come through alike.
    std::string data = std::to_string(200 + 300 * (random() % 2)) + " OK";
    if (random() % 2 != 0) data += "\nrelp_version=0\ncommands=syslog";
    datas.push_back(data);
    stream += Rsp(txnr, data);
    // The offset one past the line feed that ends this frame; the count of intact frames below is
    // found from these.
    ends.push_back(stream.size());
  }
  for (size_t offset = 0; offset < stream.size(); ++offset) {
    SCOPED_TRACE(offset);
    std::string changed = stream;
    // The new byte can happen to equal the old one, and a change inside the data still leaves a
    // readable frame. Thus more frames than those before the change may be read.
    changed[offset] = static_cast<char>(random() % 256);
    Parser parser;
    std::vector<ServerFrame> frames;
    bool malformed = false;
    for (size_t at = 0; at < changed.size() && !malformed;) {
      // Pieces of 1 to 16 bytes, so the changed byte arrives sometimes alone and sometimes with
      // parts of its neighbours.
      const size_t piece = 1 + random() % 16;
      parser.Feed(std::string_view(changed).substr(at, piece));
      at += piece;
      for (;;) {
        ServerFrame frame;
        const Parser::Result result = parser.Next(frame);
        if (result == Parser::Result::Frame) {
          frames.push_back(frame);
          continue;
        }
        // Reached with NeedMore or Malformed. The first goes on to the next piece, the second ends
        // the feeding.
        malformed = result == Parser::Result::Malformed;
        break;
      }
    }
    // Counts the frames that end at or before the changed byte. If the first frame is 15 bytes, a
    // change at 14 hits its line feed and gives 0, while a change at 15 hits the second frame and
    // gives 1.
    const size_t before = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin());
    // An assertion that stops the test, because the loop below indexes `frames` up to `before`.
    ASSERT_GE(frames.size(), before);
    for (size_t i = 0; i < before; ++i) {
      EXPECT_EQ(frames[i].txnr, i + 1);
      EXPECT_EQ(frames[i].data, datas[i]);
    }
    EXPECT_LE(parser.Buffered(), changed.size());
  }
}

// The limit is inclusive: 100 bytes pass a limit of 100 and are refused by one of 99. The error
// names the length announced, not the limit.
TEST(Relp, ALimitOfTheDataIsTheParsersOwn) {
  bool malformed = false;
  std::string error;
  const std::string frame = Rsp(1, std::string(100, 'x'));
  EXPECT_EQ(ParseInPieces(frame, frame.size(), malformed, error, 100).size(), 1u);
  EXPECT_FALSE(malformed);
  EXPECT_TRUE(ParseInPieces(frame, frame.size(), malformed, error, 99).empty());
  EXPECT_EQ(error, "a data length of 100 bytes, beyond the limit");
}

// A status is exactly three digits, ended by a space, a line feed or the end of the data, so 20
// and 2000 are both refused. The text runs to the first line feed and the rest is handed on
// unchanged. In the offers, syslog must be a whole entry of the commands list: "syslogx", or the
// word in relp_software, does not count, and a carriage return at the line's end is ignored.
TEST(Relp, RepliesAndOffersAreRead) {
  const struct {
    std::string data;
    bool valid;
    int code;
    const char* text;
    const char* rest;
  } replies[] = {
      {"200 OK", true, 200, "OK", ""},
      {"200 OK\n" + kServerOffers, true, 200, "OK", kServerOffers.c_str()},
      {"500 error - command not supported", true, 500, "error - command not supported", ""},
      {"200", true, 200, "", ""},
      {"200\nrelp_version=0", true, 200, "", "relp_version=0"},
      {"20 OK", false, 0, "", ""},
      {"2000 OK", false, 0, "", ""},
      {"OK 200", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.data);
    relp::Reply reply;
    ASSERT_EQ(relp::ParseReply(r.data, reply), r.valid);
    // For an invalid reply only the return value is fixed; what the fields then hold is not
    // checked.
    if (!r.valid) continue;
    EXPECT_EQ(reply.code, r.code);
    EXPECT_EQ(reply.text, r.text);
    EXPECT_EQ(reply.data, r.rest);
  }
  const struct {
    const char* offers;
    bool syslog;
  } offers[] = {
      {"relp_version=0\ncommands=syslog", true},
      {"commands=open,syslog,close\nrelp_version=0", true},
      {"relp_version=0\r\ncommands=syslog\r\n", true},
      {"relp_version=0\ncommands=syslogx", false},
      {"relp_version=0\ncommands=", false},
      {"relp_version=0\nrelp_software=syslog", false},
      {"", false},
  };
  for (const auto& o : offers) EXPECT_EQ(relp::OffersSyslog(o.offers), o.syslog) << o.offers;
}

// The largest number has the 9 digits the parser accepts at most. After it comes 1 and not 0,
// because 0 is the number of the collector's serverclose hint, which answers no frame.
TEST(Relp, NumbersGoFromOneToTheLargestAndBeginAgain) {
  EXPECT_EQ(relp::NextTxnr(1), 2u);
  EXPECT_EQ(relp::NextTxnr(999999998), 999999999u);
  EXPECT_EQ(relp::NextTxnr(999999999), 1u);
  EXPECT_EQ(relp::NextTxnr(0), 1u);
}

// A client whose session is open: the open frame taken and answered 200.
class RelpSession : public ::testing::Test {
 protected:
  // Opens a session, the first or a later one. The open frame takes number 1 each time, so the
  // first message of every session is expected as number 2.
  void Open() {
    EXPECT_EQ(client_.Begin(), relp::Frame(1, "open", relp::OpenOffers("Quillmark")));
    ASSERT_EQ(client_.Received(Rsp(1, "200 OK\n" + kServerOffers)), Client::Event::Opened);
  }
  // Puts the message in the window, with or without an open session; the window outlives sessions,
  // which is how messages wait for the next one.
  void Add(const std::string& message, uint64_t tag = 0) { client_.Messages().Add({message, tag}); }
  // What TakeDone hands out, as "message" or "message(given up)".
  std::string Done() {
    std::string done;
    // What is handed out leaves the window, so a second call returns only what became done since
    // the first.
    client_.Messages().TakeDone([&](const relp::Pending& p, Window::Outcome outcome) {
      if (!done.empty()) done += ' ';
      done += p.message;
      if (outcome == Window::Outcome::GivenUp) done += "(given up)";
    });
    return done;
  }
  // Collects into a new string, so a test sees only the frames this call produced.
  std::string Frames() {
    std::string out;
    client_.Frames(out);
    return out;
  }
  // The number is written out by the test and not taken from the client, so each comparison checks
  // the numbering as well as the text.
  static std::string Syslog(uint32_t txnr, const std::string& message) { return relp::Frame(txnr, "syslog", message); }

  // Room for 8 messages, on which the window test relies: m1 to m8 go out as 2 to 9.
  Client client_{"Quillmark", 8};
};

// Before the session opens, each wrong answer is Refused, where the same kind of answer later
// gives Failed. The reply numbered 2 carries a good status and good offers, so it is refused for
// its number alone.
TEST_F(RelpSession, ACollectorThatDoesNotSpeakRelpToUsIsRefused) {
  const struct {
    const char* what;
    std::string reply;
    const char* problem;
  } cases[] = {
      {"open answered 500", Rsp(1, "500 cannot open session"), "open answered 500 cannot open session"},
      {"no syslog offered", Rsp(1, "200 OK\nrelp_version=0\ncommands=other"),
       "the collector does not offer the syslog command"},
      {"no status", Rsp(1, "OK"), "a reply to open without a status"},
      {"a reply to another frame", Rsp(2, "200 OK\n" + kServerOffers), "a reply to no frame before the session opened"},
      {"a close hint first", "0 serverclose 0\n", "the collector closed the session before it opened"},
      {"another command", relp::Frame(1, "syslog", "x"), "the collector sent the command \"syslog\""},
      {"a plain syslog listener's bytes", "<13>1 - - - - - - hello\n",
       "not a RELP reply: the transaction number is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A client for each row, so that no row starts with the session, problem or messages of
    // another.
    Client client("Quillmark");
    client.Messages().Add({"m", 0});
    client.Begin();
    std::string out;
    EXPECT_EQ(client.Frames(out), 0u) << "nothing is sent before the session opens";
    EXPECT_EQ(client.Received(c.reply), Client::Event::Refused);
    EXPECT_EQ(client.Problem(), c.problem);
    EXPECT_EQ(client.Session(), Client::State::Closed);
    // The message waits for the next session.
    client.Begin();
    ASSERT_EQ(client.Received(Rsp(1, "200 OK\n" + kServerOffers)), Client::Event::Opened);
    out.clear();
    EXPECT_EQ(client.Frames(out), 1u);
    EXPECT_EQ(out, Syslog(2, "m"));
  }
}

// Messages a to e go out as 2 to 6, because open took 1. An acknowledgement marks its message
// delivered, but TakeDone hands messages out only from the oldest onwards, stopping at the first
// that is not done.
TEST_F(RelpSession, AMessageIsDeliveredOnlyOn200AndDoneInOrderWhateverTheOrderOfTheAcks) {
  Open();
  for (const char* m : {"a", "b", "c", "d", "e"}) Add(m);
  EXPECT_EQ(Frames(), Syslog(2, "a") + Syslog(3, "b") + Syslog(4, "c") + Syslog(5, "d") + Syslog(6, "e"));
  EXPECT_EQ(client_.Messages().InFlight(), 5u);
  // 4 and 6 first: nothing is done while "a" is not.
  EXPECT_EQ(client_.Received(Rsp(4, "200 OK") + Rsp(6, "200 OK")), Client::Event::None);
  EXPECT_EQ(Done(), "");
  EXPECT_EQ(client_.Messages().Size(), 5u) << "done out of order, they keep their place in the window";
  EXPECT_EQ(client_.Received(Rsp(2, "200 OK")), Client::Event::None);
  EXPECT_EQ(Done(), "a");
  // One reply in pieces.
  const std::string three = Rsp(3, "200 OK");
  for (const char c : three) EXPECT_EQ(client_.Received(std::string(1, c)), Client::Event::None);
  // The reply for "b" also releases "c", acknowledged earlier; "d" is unanswered and holds back
  // "e".
  EXPECT_EQ(Done(), "b c");
  // Only "d" counts as in flight. "e" is delivered, although it still takes a place in the window.
  EXPECT_EQ(client_.Messages().InFlight(), 1u);
  // The session breaks with "e" delivered and "d" in flight: "d" alone goes
  // again, first, then what is new.
  client_.Broken();
  // Added while there is no session, so it has no number yet and goes after what is sent again.
  Add("f");
  Open();
  // Numbers begin anew with the session: "d", once 5, is now 2. "e" is skipped, since sending it
  // again would deliver it twice.
  EXPECT_EQ(Frames(), Syslog(2, "d") + Syslog(3, "f"));
  EXPECT_EQ(client_.Received(Rsp(2, "200 OK") + Rsp(3, "200 OK")), Client::Event::None);
  EXPECT_EQ(Done(), "d e f");
  EXPECT_EQ(client_.Messages().Size(), 0u);
}

// A closing hint ends the session as Closed, a breach of the protocol or a refusal as Failed, yet
// the window treats them alike: what was acknowledged is done, and the rest is sent again in its
// old order.
TEST_F(RelpSession, EveryWayASessionEndsLeavesWhatIsInFlightForTheNextInOrder) {
  const struct {
    const char* what;
    std::string reply;  // after "a" of a b c d was acknowledged
    Client::Event event;
    const char* problem;
  } cases[] = {
      {"the server's close hint", "0 serverclose 0\n", Client::Event::Closed, "the collector closed the session"},
      {"a malformed reply", "3 rsp 6 200 OK!", Client::Event::Failed, "not a RELP reply: no line feed after the data"},
      {"a reply to no frame", Rsp(9, "200 OK"), Client::Event::Failed, "a reply to no frame in flight (9)"},
      {"a second reply to a frame", Rsp(2, "200 OK"), Client::Event::Failed, "a reply to no frame in flight (2)"},
      {"a reply without a status", Rsp(3, "fine"), Client::Event::Failed, "a reply without a status"},
      {"another command", relp::Frame(3, "open", "x"), Client::Event::Failed, "the collector sent the command \"open\""},
      {"a refusal", Rsp(3, "500 queue full"), Client::Event::Failed, "a message answered 500 queue full"},
      {"nothing: the connection broke", "", Client::Event::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share the fixture's client, so the session the last row left open is ended and
    // whatever is done is dropped before new messages are added.
    client_.Broken();
    client_.Messages().TakeDone([](const relp::Pending&, Window::Outcome) {});
    Open();
    for (const char* m : {"a", "b", "c", "d"}) Add(m);
    Frames();
    ASSERT_EQ(client_.Received(Rsp(2, "200 OK")), Client::Event::None);
    EXPECT_EQ(client_.Received(c.reply), c.event);
    // The last row expects an empty problem although the row before it failed, so a problem must
    // not outlive the session it belongs to.
    EXPECT_EQ(client_.Problem(), c.problem);
    client_.Broken();
    // "a" was acknowledged but not yet taken when the session ended; that must not put it back
    // among the messages to send.
    EXPECT_EQ(Done(), "a");
    Open();
    // In the row with the refusal, "b" was answered 500 once. It keeps its place at the front and
    // is tried again.
    EXPECT_EQ(Frames(), Syslog(2, "b") + Syslog(3, "c") + Syslog(4, "d"));
    EXPECT_EQ(client_.Received(Rsp(2, "200 OK") + Rsp(3, "200 OK") + Rsp(4, "200 OK")), Client::Event::None);
    EXPECT_EQ(Done(), "b c d");
  }
}

// Refusals are counted per message and the count lasts across sessions; otherwise one message the
// collector does not accept would hold up all the others for good.
TEST_F(RelpSession, AMessageRefusedAgainAndAgainIsGivenUpAndWhatFollowsGoes) {
  Add("poison");
  Add("next");
  for (int attempt = 1; attempt <= relp::kMostRefusals; ++attempt) {
    SCOPED_TRACE(attempt);
    Open();
    // "next" is sent in each attempt too, but the refusal of "poison" ends the session before it
    // is answered. It must not be given up for that.
    EXPECT_EQ(Frames(), Syslog(2, "poison") + Syslog(3, "next"));
    EXPECT_EQ(client_.Received(Rsp(2, "500 no")), Client::Event::Failed);
    client_.Broken();
    // Until the last permitted refusal nothing is done; then "poison" leaves the window marked as
    // given up, so the caller can tell it from a delivered message.
    EXPECT_EQ(Done(), attempt == relp::kMostRefusals ? "poison(given up)" : "");
  }
  Open();
  EXPECT_EQ(Frames(), Syslog(2, "next"));
  client_.Received(Rsp(2, "200 OK"));
  EXPECT_EQ(Done(), "next");
}

// Close takes the next number as any frame does: open 1, "a" 2, "b" 3, close 4. Only the reply to
// 4 ends the session, so replies to messages that arrive before it are still credited.
TEST_F(RelpSession, OurCloseEndsTheSessionOnItsReplyAndRepliesBeforeItStillCount) {
  Open();
  Add("a");
  Add("b");
  Frames();
  EXPECT_EQ(client_.Close(), relp::Frame(4, "close", ""));
  EXPECT_EQ(client_.Received(Rsp(2, "200 OK")), Client::Event::None);
  EXPECT_EQ(client_.Received(Rsp(4, "200 OK")), Client::Event::Closed);
  EXPECT_EQ(Done(), "a");
  Open();
  // "b" was unanswered when the close was, so it is not taken as delivered and goes again.
  EXPECT_EQ(Frames(), Syslog(2, "b"));
}

// Room counts every message from the oldest not done to the newest, delivered or not, which bounds
// what has to be held while one reply is late.
TEST_F(RelpSession, TheWindowHoldsItsSizeFromTheOldestNotDone) {
  Open();
  Window& window = client_.Messages();
  int added = 0;
  while (window.Room()) Add("m" + std::to_string(++added));
  EXPECT_EQ(added, 8);
  Frames();
  // The newest acknowledged frees nothing: the oldest still holds its place.
  client_.Received(Rsp(9, "200 OK"));
  Done();
  EXPECT_FALSE(window.Room());
  client_.Received(Rsp(2, "200 OK"));
  EXPECT_EQ(Done(), "m1");
  EXPECT_TRUE(window.Room());
  // What a host's end writes to the backlog: all not done, oldest first.
  std::string undone;
  // m1 has left the window and m8, though still in it, is delivered, so neither is visited;
  // writing m8 to the backlog would send it twice.
  window.VisitUndone([&](const relp::Pending& p) { undone += p.message + ' '; });
  EXPECT_EQ(undone, "m2 m3 m4 m5 m6 m7 ");
}

// Here the caller supplies the numbers, so the wrap can be reached at once. After it the newer
// messages have the smaller numbers, 1 and 2, so the window cannot find a message by comparing
// numbers by size.
TEST(RelpWindow, AcknowledgementsAcrossTheWrapOfTheNumbersInAnyOrder) {
  Window window(8);
  for (const char* m : {"a", "b", "c", "d"}) window.Add({m, 0});
  uint32_t txnr = 999999998;
  std::vector<uint32_t> sent;
  // Send returns null when no message is left to send. The number advances only after a send, so
  // the loop ends with `txnr` at 3.
  while (const relp::Pending* p = window.Send(txnr)) {
    (void)p;
    sent.push_back(txnr);
    txnr = relp::NextTxnr(txnr);
  }
  EXPECT_EQ(sent, (std::vector<uint32_t>{999999998, 999999999, 1, 2}));
  for (const uint32_t ack : {2u, 999999999u, 1u}) EXPECT_EQ(window.Acknowledge(ack, 200), Window::Ack::Delivered);
  // 3 is the next number but was not given to a message, so its acknowledgement belongs to
  // nothing.
  EXPECT_EQ(window.Acknowledge(3, 200), Window::Ack::Unknown);
  std::string done;
  const auto take = [&] {
    window.TakeDone([&](const relp::Pending& p, Window::Outcome) { done += p.message; });
  };
  take();
  EXPECT_EQ(done, "");
  // The number of "a", the oldest; with it the other three, already acknowledged, are released
  // together.
  EXPECT_EQ(window.Acknowledge(999999998, 200), Window::Ack::Delivered);
  take();
  EXPECT_EQ(done, "abcd");
}

// The second argument limits the bytes held. Room asks whether they are still below it, not
// whether the next message would fit, so an empty window takes a message of 500 bytes against a
// limit of 100.
TEST(RelpWindow, LongMessagesFillItByTheirBytes) {
  Window window(128, 100);
  EXPECT_TRUE(window.Room());
  window.Add({std::string(500, 'a'), 0});
  EXPECT_FALSE(window.Room()) << "one message always, however long";
  window.Send(1);
  window.Acknowledge(1, 200);
  window.TakeDone([](const relp::Pending&, Window::Outcome) {});
  EXPECT_TRUE(window.Room());
  int added = 0;
  while (window.Room()) {
    window.Add({std::string(30, 'b'), 0});
    ++added;
  }
  // After three messages 90 bytes are held and there is still room; the fourth makes 120 and
  // closes the window.
  EXPECT_EQ(added, 4) << "up to the first that reaches 100 bytes";
}

// The caller's own news of a session: a wait that ran out, a connection
// that ended. Before the session opened the collector is refused.
TEST_F(RelpSession, NoReplyInTimeOrAConnectionEndedEndsTheSessionByItsState) {
  // How far the session has come when the news arrives: begun, answered, our close sent, or not
  // begun at all.
  enum class At { Opening, Open, Closing, Closed };
  const struct {
    const char* what;
    bool timedOut;  // else disconnected
    At at;
    Client::Event event;
    const char* problem;
  } cases[] = {
      {"no reply to open", true, At::Opening, Client::Event::Refused, "no reply to open"},
      {"no reply to a message", true, At::Open, Client::Event::Failed, "no reply in time"},
      {"no reply to close", true, At::Closing, Client::Event::Failed, "no reply in time"},
      {"no session", true, At::Closed, Client::Event::None, ""},
      {"ended before open's reply", false, At::Opening, Client::Event::Refused,
       "the collector ended the connection before the session opened"},
      {"ended while open", false, At::Open, Client::Event::Failed, "the connection ended"},
      {"ended after our close", false, At::Closing, Client::Event::Closed, ""},
      {"ended with no session", false, At::Closed, Client::Event::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client("Quillmark");
    client.Messages().Add({"a", 0});
    if (c.at != At::Closed) client.Begin();
    std::string out;
    if (c.at == At::Open || c.at == At::Closing) {
      ASSERT_EQ(client.Received(Rsp(1, "200 OK\n" + kServerOffers)), Client::Event::Opened);
      // Puts "a" in flight, so the last check shows that it is sent again and not merely sent
      // late.
      client.Frames(out);
    }
    if (c.at == At::Closing) client.Close();
    // After our own close, an ended connection is the expected end and gives Closed without a
    // problem, while silence is still a failure. With no session, either call changes nothing.
    EXPECT_EQ(c.timedOut ? client.TimedOut() : client.Disconnected(), c.event);
    EXPECT_EQ(client.Problem(), c.problem);
    EXPECT_EQ(client.Session(), Client::State::Closed);
    // The message goes in the next session.
    client.Begin();
    ASSERT_EQ(client.Received(Rsp(1, "200 OK\n" + kServerOffers)), Client::Event::Opened);
    out.clear();
    client.Frames(out);
    EXPECT_EQ(out, Syslog(2, "a"));
  }
}

// The acknowledgements come in reverse, yet the tags come out as 41, 0: in the order of the
// messages, each with its own.
TEST(RelpWindow, TagsComeBackWithTheirMessages) {
  Window window(4);
  window.Add({"from the backlog", 41});
  window.Add({"from memory", 0});
  window.Send(1);
  window.Send(2);
  window.Acknowledge(2, 200);
  window.Acknowledge(1, 200);
  std::vector<uint64_t> tags;
  window.TakeDone([&](const relp::Pending& p, Window::Outcome) { tags.push_back(p.tag); });
  EXPECT_EQ(tags, (std::vector<uint64_t>{41, 0}));
}

}  // namespace
}  // namespace quillmark::test
