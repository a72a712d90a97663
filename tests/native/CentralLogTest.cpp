// The copy for a central collector on the fake host: which lines and alerts
// go, as what, in which order, and that nothing goes (and nothing else
// changes) without the Forward policy; the Forward, ForwardFacility and TLS
// values as the policy reads them; and the bytes of the syslog messages.
#include <memory>
#include <regex>

#include "TestSupport.h"
#include "collector/SyslogMessage.h"

namespace quillmark::test {
namespace {

Collector Tcp(const std::string& host, uint16_t port) { return Collector{CollectorTransport::Tcp, host, port}; }

class CentralLogTest : public ::testing::Test {
 protected:
  Quill& Make(const Policy& policy) {
    host.SetPolicy(policy);
    host.SetTimeText(u"10:15:02");
    host.SetDateText(u"12/21/1997");
    quill = std::make_unique<Quill>(faults, host);
    quill->put_LogFileName(u"a.log");
    return *quill;
  }
  static Policy Forwarding(AlertMode alerts = AlertMode::Box) {
    Policy policy;
    policy.forward = Tcp("logs.example", 6514);
    policy.forwardFacility = 16;
    policy.alerts = alerts;
    return policy;
  }
  Lines Sent() const { return host.JournalOf({"collector"}); }

  FakeHost host;
  FaultyHost faults{host};
  std::unique_ptr<Quill> quill;
};

const std::string kTo = "collector tcp logs.example:6514 ";

TEST_F(CentralLogTest, EveryLineOnDiskGoesAfterItsPrintAsTheFileHasIt) {
  Quill& logger = Make(Forwarding());
  logger.WriteEventToLogFile(u"first");
  logger.WriteEventToLogFile(u"Gr\u00fc\u00dfe");
  logger.EndLogFileEvents();
  EXPECT_EQ(Sent(), (Lines{kTo + "header <133> Quillmark Logfile started 10:15:02 12/21/1997 | C:\\App\\a.log",
                           kTo + "event <134> 10:15:02 - first | C:\\App\\a.log",
                           kTo + "event <134> 10:15:02 - Gr\xFC\xDF" "e | C:\\App\\a.log",
                           kTo + "end <133> Quillmark Logfile ended 10:15:02 12/21/1997 | C:\\App\\a.log"}));
  // The record keeps the text as UTF-16: the collector gets every character.
  EXPECT_EQ(host.CollectorRecords()[2].text, u"10:15:02 - Gr\u00fc\u00dfe");
  // Each after its own print, before the file is closed and the event raised.
  const Lines order = host.JournalOf({"collector", "event"});
  EXPECT_EQ(order[2], "event 1");
  EXPECT_EQ(order[1].rfind(kTo + "event", 0), 0u);
}

TEST_F(CentralLogTest, WithoutForwardNothingGoesAndTheJournalIsTheSame) {
  Make(Policy{}).WriteEventToLogFile(u"x");
  quill->EndLogFileEvents();
  quill->StripPath(u"C:\\nowhere.txt");
  const Lines without = host.Journal();
  EXPECT_TRUE(Sent().empty());

  FakeHost other;
  other.SetPolicy(Forwarding());
  other.SetTimeText(u"10:15:02");
  other.SetDateText(u"12/21/1997");
  Quill forwarding(other, other);
  forwarding.put_LogFileName(u"a.log");
  forwarding.WriteEventToLogFile(u"x");
  forwarding.EndLogFileEvents();
  forwarding.StripPath(u"C:\\nowhere.txt");
  Lines with;
  for (const std::string& entry : other.Journal()) {
    if (entry.rfind("collector ", 0) != 0) with.push_back(entry);
  }
  EXPECT_EQ(with, without) << "forwarding changes nothing else";
  EXPECT_EQ(host.FileBytes(kLogPath), other.FileBytes(kLogPath));
}

TEST_F(CentralLogTest, SilentAlertsGoWithTheirIconsSeverityBoxesDoNot) {
  Quill& boxes = Make(Forwarding(AlertMode::Box));
  boxes.StripPath(u"C:\\nowhere.txt");
  EXPECT_TRUE(Sent().empty()) << "a box that someone sees is not copied";

  Quill& silent = Make(Forwarding(AlertMode::Silent));
  silent.StripPath(u"C:\\nowhere.txt");   // stop icon: error
  silent.put_LogFileName(u"gone.log");
  silent.DeleteLogFile();                 // information icon: informational
  EXPECT_EQ(Sent(), (Lines{kTo + "alert <131> " + kCaption + "\r\n\r\nError!\r\nCannot find file C:\\nowhere.txt, function StripPath aborted!\r\n" + kAdvice + " | C:\\App\\a.log",
                           kTo + "alert <134> " + kCaption + "\r\n\r\nUnable to delete file C:\\App\\gone.log or file not found! | C:\\App\\gone.log"}));
}

TEST_F(CentralLogTest, ALineThatFailsIsNotSentTheHeaderBeforeItIs) {
  Quill& logger = Make(Forwarding());
  // The second print of a new file (the event line) fails: the header is on
  // disk, the event is not.
  faults.InjectFault(SeamCall::PrintLine, 2, 61, FaultMode::Once);
  logger.WriteEventToLogFile(u"lost");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].rfind(kTo + "header", 0), 0u);
  faults.InjectFault(SeamCall::OpenExistingLog, 1, 0, FaultMode::Once);
  faults.InjectFault(SeamCall::OpenLog, 1, 70, FaultMode::Once);
  logger.EndLogFileEvents();
  EXPECT_EQ(Sent().size(), 1u);
}

// --- the policy values -----------------------------------------------------------

TEST(ForwardValue, ParsesTheSchemesHostsAndPortsAndRefusesTheRest) {
  const struct {
    const char16_t* text;
    bool valid;
    CollectorTransport transport;
    const char* host;
    uint16_t port;
  } cases[] = {
      {u"", true, CollectorTransport::None, "", 0},
      {u"udp://logs.example.com:514", true, CollectorTransport::Udp, "logs.example.com", 514},
      {u"TCP://10.0.0.7:6514", true, CollectorTransport::Tcp, "10.0.0.7", 6514},
      {u"tls://logs.example.com:6514", true, CollectorTransport::Tls, "logs.example.com", 6514},
      {u"TLS://[2001:db8::7]:6514", true, CollectorTransport::Tls, "2001:db8::7", 6514},
      {u"tlsv://host:6514", false, {}, "", 0},
      {u"ssl://host:6514", false, {}, "", 0},
      // RELP, over TCP and over TLS: the same hosts and ports.
      {u"relp://logs.example.com:2514", true, CollectorTransport::Relp, "logs.example.com", 2514},
      {u"RELPS://[2001:db8::7]:6514", true, CollectorTransport::RelpTls, "2001:db8::7", 6514},
      {u"Relps://10.0.0.7:1", true, CollectorTransport::RelpTls, "10.0.0.7", 1},
      {u"relp://[::1]:65535", true, CollectorTransport::Relp, "::1", 65535},
      {u"relp://host", false, {}, "", 0},
      {u"relps://host:", false, {}, "", 0},
      {u"relp://host:0", false, {}, "", 0},
      {u"relps://host:65536", false, {}, "", 0},
      {u"relp://host:514/", false, {}, "", 0},
      {u"relps://:6514", false, {}, "", 0},
      {u"relps://[::1:6514", false, {}, "", 0},
      {u"relps:/host:6514", false, {}, "", 0},
      {u"relpss://host:6514", false, {}, "", 0},
      {u"rel://host:6514", false, {}, "", 0},
      {u"relpx://host:6514", false, {}, "", 0},
      {u"relps://", false, {}, "", 0},
      {u" relp://host:2514", false, {}, "", 0},
      {u"tcp://[::1]:65535", true, CollectorTransport::Tcp, "::1", 65535},
      {u"udp://[fe80::1:2]:1", true, CollectorTransport::Udp, "fe80::1:2", 1},
      {u"udp://my_host-1:514", true, CollectorTransport::Udp, "my_host-1", 514},
      {u"tcp://host", false, {}, "", 0},
      {u"tcp://host:", false, {}, "", 0},
      {u"tcp://host:0", false, {}, "", 0},
      {u"tcp://host:65536", false, {}, "", 0},
      {u"tcp://host:5x4", false, {}, "", 0},
      {u"tcp://host:514/", false, {}, "", 0},
      {u"tcp://:514", false, {}, "", 0},
      {u"http://host:514", false, {}, "", 0},
      {u"udp:/host:514", false, {}, "", 0},
      {u"udp://ho st:514", false, {}, "", 0},
      {u"udp://h\u00f6st:514", false, {}, "", 0},
      {u"udp://[::1:514", false, {}, "", 0},
      {u"udp://[]:514", false, {}, "", 0},
      {u"udp://[1.2.3.4]:514", false, {}, "", 0},
      {u"udp://::1:514", false, {}, "", 0},
      {u" udp://host:514", false, {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    const std::optional<Collector> collector = policy::ForwardFrom(c.text);
    ASSERT_EQ(collector.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(collector->transport, c.transport);
    EXPECT_EQ(collector->host, c.host);
    EXPECT_EQ(collector->port, c.port);
  }
  EXPECT_FALSE(policy::ForwardFrom(u"udp://" + std::u16string(254, u'h') + u":514"));
  EXPECT_TRUE(policy::ForwardFrom(u"udp://" + std::u16string(253, u'h') + u":514"));
  // The longest scheme, the longest host and five digits: within what the
  // registry's reader takes.
  const std::u16string longest = u"relps://" + std::u16string(253, u'h') + u":65535";
  EXPECT_LE(longest.size(), policy::kLongestForward);
  EXPECT_TRUE(policy::ForwardFrom(longest));
  EXPECT_FALSE(policy::ForwardFrom(u"relps://" + std::u16string(254, u'h') + u":6514"));
}

// ForwardCA, ForwardServerName, ForwardClientCertificate: "" is the
// default; what the component takes, and what it refuses.
TEST(ForwardTlsValues, TakeFullFileNamesDnsNamesAndThumbprints) {
  const struct {
    const char16_t* text;
    bool valid;
    const char16_t* file;
  } caFiles[] = {
      {u"", true, u""},
      {u"C:\\ProgramData\\Quillmark\\collector-ca.pem", true, u"C:\\ProgramData\\Quillmark\\collector-ca.pem"},
      {u"z:\\ca.cer", true, u"z:\\ca.cer"},
      {u"\\\\corp.example\\NETLOGON\\logging ca.pem", true, u"\\\\corp.example\\NETLOGON\\logging ca.pem"},
      {u"ca.pem", false, nullptr},
      {u"C:ca.pem", false, nullptr},
      {u"\\ca.pem", false, nullptr},
      {u"\\\\\\ca.pem", false, nullptr},
      {u"C:\\", false, nullptr},
      {u"C:\\certs\\", false, nullptr},
      {u"C:\\a:b.pem", false, nullptr},
      {u"C:\\ca?.pem", false, nullptr},
      {u"C:\\ca\".pem", false, nullptr},
      {u"C:\\ca\t.pem", false, nullptr},
  };
  for (const auto& c : caFiles) {
    SCOPED_TRACE(Narrow(c.text));
    const std::optional<std::u16string> file = policy::ForwardCAFrom(c.text);
    ASSERT_EQ(file.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*file, c.file);
    }
  }
  const std::u16string longest = u"C:\\" + std::u16string(policy::kLongestFileName - 3, u'a');
  EXPECT_TRUE(policy::ForwardCAFrom(longest));
  EXPECT_FALSE(policy::ForwardCAFrom(longest + u"a"));

  const struct {
    const char16_t* text;
    const char* name;  // nullptr: refused
  } names[] = {
      {u"", ""},
      {u"logs.corp.example", "logs.corp.example"},
      {u"Collector-1_a", "Collector-1_a"},
      {u"10.0.0.7", "10.0.0.7"},
      {u"logs corp", nullptr},
      {u"*.corp.example", nullptr},
      {u"logs.corp.example:6514", nullptr},
      {u"h\u00f6st", nullptr},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(Narrow(c.text));
    const std::optional<std::string> name = policy::ForwardServerNameFrom(c.text);
    ASSERT_EQ(name.has_value(), c.name != nullptr);
    if (name) {
      EXPECT_EQ(*name, c.name);
    }
  }
  EXPECT_TRUE(policy::ForwardServerNameFrom(std::u16string(253, u'n')));
  EXPECT_FALSE(policy::ForwardServerNameFrom(std::u16string(254, u'n')));

  const std::string thumbprint = "9A0F3C7E21B4D85660AB12CDEF3456789ABCDEF0";
  const struct {
    const char16_t* text;
    const char* digits;  // nullptr: refused
  } thumbprints[] = {
      {u"", ""},
      {u"9A0F3C7E21B4D85660AB12CDEF3456789ABCDEF0", thumbprint.c_str()},
      {u"9a0f3c7e21b4d85660ab12cdef3456789abcdef0", thumbprint.c_str()},
      {u"9a 0f 3c 7e 21 b4 d8 56 60 ab 12 cd ef 34 56 78 9a bc de f0", thumbprint.c_str()},
      {u" 9A0F3C7E21B4D85660AB12CDEF3456789ABCDEF0 ", thumbprint.c_str()},
      {u"9A0F3C7E21B4D85660AB12CDEF3456789ABCDEF", nullptr},
      {u"9A0F3C7E21B4D85660AB12CDEF3456789ABCDEF01", nullptr},
      {u"9A0F3C7E21B4D85660AB12CDEF3456789ABCDEFG", nullptr},
      {u"9A:0F:3C:7E:21:B4:D8:56:60:AB:12:CD:EF:34:56:78:9A:BC:DE:F0", nullptr},
      {u"\u200e9A0F3C7E21B4D85660AB12CDEF3456789ABCDEF0", nullptr},
  };
  for (const auto& c : thumbprints) {
    SCOPED_TRACE(Narrow(c.text));
    const std::optional<std::string> digits = policy::ForwardClientCertificateFrom(c.text);
    ASSERT_EQ(digits.has_value(), c.digits != nullptr);
    if (digits) {
      EXPECT_EQ(*digits, c.digits);
    }
  }
  // 40 digits with a blank between every two: the longest value read.
  std::u16string spaced;
  for (size_t i = 0; i < thumbprint.size(); ++i) spaced += std::u16string(i > 0 ? 1 : 0, u' ') + char16_t(thumbprint[i]);
  ASSERT_EQ(spaced.size(), policy::kLongestThumbprint);
  EXPECT_EQ(policy::ForwardClientCertificateFrom(spaced), thumbprint);
  EXPECT_FALSE(policy::ForwardClientCertificateFrom(spaced + u" "));
}

TEST(ForwardTlsValues, NameTheHostUnlessAServerNameIsGiven) {
  Collector collector = *policy::ForwardFrom(u"tls://10.0.0.7:6514");
  EXPECT_EQ(collector.ServerName(), "10.0.0.7");
  collector.tls.serverName = "logs.corp.example";
  EXPECT_EQ(collector.ServerName(), "logs.corp.example");
  EXPECT_FALSE(collector == *policy::ForwardFrom(u"tls://10.0.0.7:6514")) << "another collector: its own sender";
}

TEST(ForwardFacilityValue, TakesTheTwentyFourFacilities) {
  EXPECT_EQ(policy::ForwardFacilityFrom(0), 0);
  EXPECT_EQ(policy::ForwardFacilityFrom(23), 23);
  EXPECT_FALSE(policy::ForwardFacilityFrom(24));
  EXPECT_FALSE(policy::ForwardFacilityFrom(0xFFFFFFFF));
  EXPECT_EQ(Policy{}.forwardFacility, 1) << "user-level unless set";
  EXPECT_EQ(Policy{}.forward.transport, CollectorTransport::None);
}

TEST(ForwardMaxMessageValue, TakesWhatTheTransportCarries) {
  const struct {
    uint32_t number;
    CollectorTransport transport;
    bool valid;
  } cases[] = {
      {479, CollectorTransport::Udp, false},     {480, CollectorTransport::Udp, true},
      {65507, CollectorTransport::Udp, true},    {65508, CollectorTransport::Udp, false},
      {479, CollectorTransport::Tcp, false},     {480, CollectorTransport::Tcp, true},
      {65508, CollectorTransport::Tcp, true},    {1048576, CollectorTransport::Tcp, true},
      {1048577, CollectorTransport::Tcp, false}, {0xFFFFFFFF, CollectorTransport::Tcp, false},
      // RELP is a stream, over TCP as over TLS.
      {479, CollectorTransport::Relp, false},     {65508, CollectorTransport::Relp, true},
      {1048576, CollectorTransport::Relp, true},  {1048577, CollectorTransport::Relp, false},
      {479, CollectorTransport::RelpTls, false},  {65508, CollectorTransport::RelpTls, true},
      {1048576, CollectorTransport::RelpTls, true}, {1048577, CollectorTransport::RelpTls, false},
      {65508, CollectorTransport::Tls, true},     {1048577, CollectorTransport::Tls, false},
      // Nothing is sent without Forward: the widest bounds.
      {1048576, CollectorTransport::None, true}, {1048577, CollectorTransport::None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.number << " over " << static_cast<int>(c.transport));
    const std::optional<uint32_t> value = policy::ForwardMaxMessageFrom(c.number, c.transport);
    EXPECT_EQ(value.has_value(), c.valid);
    if (value) {
      EXPECT_EQ(*value, c.number);
    }
  }
  EXPECT_EQ(Policy{}.forward.maxMessage, 8096u) << "what rsyslog takes whole unless told otherwise";
}

// ForwardBacklog: megabytes, given back as the bytes the backlog may hold.
TEST(ForwardBacklogValue, TakesZeroToAGigabyteInMegabytes) {
  const struct {
    uint32_t megabytes;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {0, 0},
      {1, 1048576},
      {5, 5 * 1048576ull},
      {1024, 1073741824ull},
      {1025, std::nullopt},
      {0x1000, std::nullopt},
      {0xFFFFFFFF, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.megabytes);
    EXPECT_EQ(policy::ForwardBacklogFrom(c.megabytes), c.bytes);
  }
  EXPECT_EQ(Policy{}.forward.backlogBytes, 0u) << "no backlog unless set";
}

// --- the messages ------------------------------------------------------------------

const Text kStamp = u"2026-12-22T09:48:22.123+01:00";
const std::string kBom = "\xEF\xBB\xBF";

SyslogOrigin Origin() {
  SyslogOrigin origin;
  origin.hostName = u"WS-042.corp.example";
  origin.processId = 4242;
  origin.program = u"C:\\Windows\\System32\\cscript.exe";
  return origin;
}

CollectorRecord Record(CollectorKind kind, int facility, const Text& text, const Text& file = u"C:\\logs\\app.log") {
  CollectorRecord record;
  record.kind = kind;
  record.facility = facility;
  record.severity = syslog::SeverityOf(kind, 16);
  record.text = text;
  record.logFile = file;
  return record;
}

TEST(SyslogMessage, HeaderFieldsStructuredDataAndTextAsRfc5424HasThem) {
  EXPECT_EQ(syslog::Message(Record(CollectorKind::Event, 1, u"10:15:02 - Gr\u00fc\u00dfe \U0001F600"), kStamp, Origin()),
            "<14>1 2026-12-22T09:48:22.123+01:00 WS-042.corp.example Quillmark 4242 event "
            "[quillmark@32473 file=\"C:\\\\logs\\\\app.log\" program=\"C:\\\\Windows\\\\System32\\\\cscript.exe\"] " +
                kBom + "10:15:02 - Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
  const struct {
    CollectorKind kind;
    int facility;
    int32_t style;
    const char* start;
  } heads[] = {
      {CollectorKind::Header, 23, 0, "<189>1 "},   // local7.notice
      {CollectorKind::End, 0, 0, "<5>1 "},         // kern.notice
      {CollectorKind::Alert, 1, 16, "<11>1 "},     // stop: error
      {CollectorKind::Alert, 1, 48, "<12>1 "},     // exclamation: warning
      {CollectorKind::Alert, 1, 64, "<14>1 "},     // information: informational
      {CollectorKind::Alert, 1, 32, "<13>1 "},     // any other: notice
  };
  for (const auto& h : heads) {
    CollectorRecord record = Record(h.kind, h.facility, u"x");
    record.severity = syslog::SeverityOf(h.kind, h.style);
    const std::string message = syslog::Message(record, kStamp, Origin());
    EXPECT_EQ(message.rfind(h.start, 0), 0u) << message;
    EXPECT_NE(message.find(" Quillmark 4242 " + std::string(syslog::MessageId(h.kind)) + " [quillmark@32473 "),
              std::string::npos);
  }
}

TEST(SyslogMessage, ParameterValuesAndTheHostNameCannotShiftTheFields) {
  SyslogOrigin origin = Origin();
  origin.hostName = u"b\u00e4d name";
  origin.program = u"C:\\a\"b]c.exe";
  const std::string message = syslog::Message(Record(CollectorKind::Event, 1, u"t", u"C:\\x]\"y.log"), kStamp, origin);
  EXPECT_NE(message.find(" b_d_name Quillmark "), std::string::npos) << message;
  EXPECT_NE(message.find("[quillmark@32473 file=\"C:\\\\x\\]\\\"y.log\" program=\"C:\\\\a\\\"b\\]c.exe\"] "),
            std::string::npos)
      << message;
  origin.hostName = u"";
  EXPECT_NE(syslog::Message(Record(CollectorKind::Event, 1, u"t"), kStamp, origin).find(" - Quillmark "),
            std::string::npos)
      << "no name: the NILVALUE";
}

// HOSTNAME takes at most 255 characters: a name of 255 goes whole, a longer
// one is cut there.
TEST(SyslogMessage, TheHostNameGoesWholeUpTo255Characters) {
  SyslogOrigin origin = Origin();
  const struct {
    size_t length;
    size_t sent;
  } cases[] = {{1, 1}, {254, 254}, {255, 255}, {256, 255}, {1000, 255}};
  for (const auto& c : cases) {
    Text name;
    for (size_t i = 0; i < c.length; ++i) name += static_cast<char16_t>(u'a' + i % 26);
    origin.hostName = name;
    const std::string message = syslog::Message(Record(CollectorKind::Event, 1, u"t"), kStamp, origin);
    const std::string head = "<14>1 " + Narrow(kStamp) + " ";
    ASSERT_EQ(message.rfind(head, 0), 0u) << message;
    EXPECT_EQ(message.substr(head.size(), c.sent + 11), Narrow(name.substr(0, c.sent)) + " Quillmark ")
        << "a name of " << c.length << " characters";
  }
}

TEST(SyslogMessage, ALongTextIsCutAtACharacterWithinTheLimitAndMarked) {
  // Two-, three- and four-byte characters, so that every cut position meets
  // each kind of boundary.
  const Text unit = u"a\u00e9\u20ac\U0001F600";
  Text text;
  for (int i = 0; i < 40; ++i) text += unit;
  const std::string whole = syslog::Message(Record(CollectorKind::Event, 1, text), kStamp, Origin());
  EXPECT_EQ(syslog::Message(Record(CollectorKind::Event, 1, text), kStamp, Origin(), whole.size()), whole)
      << "a message that fits is not cut";
  const size_t textBytes = 40 * 10;
  // Down to where the header, the structured data and its mark fill the limit.
  for (size_t limit = whole.size() - 1; limit > whole.size() - textBytes + 16; --limit) {
    const std::string cut = syslog::Message(Record(CollectorKind::Event, 1, text), kStamp, Origin(), limit);
    ASSERT_LE(cut.size(), limit);
    const size_t bom = cut.find(kBom);
    ASSERT_NE(bom, std::string::npos);
    const std::string kept = cut.substr(bom + 3);
    const std::string full = whole.substr(whole.find(kBom) + 3);
    ASSERT_EQ(full.compare(0, kept.size(), kept), 0) << "the beginning of the text";
    ASSERT_TRUE(kept.size() == full.size() || (static_cast<unsigned char>(full[kept.size()]) & 0xC0) != 0x80)
        << "cut inside a character at limit " << limit;
    ASSERT_NE(cut.find(" cut=\"" + std::to_string(full.size() - kept.size()) + "\"]"), std::string::npos) << cut;
    // At most a character's other three bytes, and the mark's two digits
    // fewer than the widest it could have taken.
    ASSERT_GE(cut.size() + 5, limit) << "no more is left off than the character and the mark need";
  }
}

TEST(SyslogMessage, StreamFramesCountOctetsAndTheDropNoticeSaysHowMany) {
  EXPECT_EQ(syslog::OctetCounted("<14>1 x"), "7 <14>1 x");
  EXPECT_EQ(syslog::OctetCounted(std::string(1000, 'a')).substr(0, 5), "1000 ");
  const CollectorRecord notice = syslog::DroppedNotice(862, 16);
  const std::string message = syslog::Message(notice, kStamp, Origin());
  EXPECT_EQ(message,
            "<133>1 2026-12-22T09:48:22.123+01:00 WS-042.corp.example Quillmark 4242 dropped "
            "[quillmark@32473 dropped=\"862\" program=\"C:\\\\Windows\\\\System32\\\\cscript.exe\"] " +
                kBom + "862 messages were dropped: the collector could not take them in time.");
}

// UTF-8 of whole characters: every lead byte has its continuation bytes.
bool WholeCharacters(const std::string& utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > utf8.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// However long the names, no message is longer than the limit: where even
// the structured data does not fit, the program's name is shortened first,
// then the file's, never inside a character or an escape; the cut counts
// the text's bytes left off.
TEST(SyslogMessage, NoMessageIsLongerThanTheLimitWhateverItsNames) {
  SyslogOrigin origin = Origin();
  origin.hostName = Text(255, u'h');
  origin.program = u"C:\\" + Text(200, u'\u00e9') + u"\\p.exe";
  const Text file = u"C:\\logs\\" + Text(200, u'f') + u"]" + Text(40, u'\u20ac') + u".log";
  const Text text(1000, u't');
  for (size_t limit = 480; limit <= 1400; ++limit) {
    SCOPED_TRACE(limit);
    for (const CollectorKind kind : {CollectorKind::Event, CollectorKind::Dropped}) {
      CollectorRecord record = kind == CollectorKind::Dropped ? syslog::DroppedNotice(12, 1)
                                                               : Record(kind, 1, text, file);
      const std::string message = syslog::Message(record, kStamp, origin, limit);
      ASSERT_LE(message.size(), limit);
      const size_t open = message.find("[quillmark@32473 ");
      const size_t close = message.find("] " + kBom);
      ASSERT_NE(open, std::string::npos) << message;
      ASSERT_NE(close, std::string::npos) << "the structured data is whole: " << message;
      const std::string data = message.substr(open, close - open + 1);
      // Every value ends in its quote (a backslash escapes the next byte)
      // and holds whole characters.
      for (size_t quote = data.find("=\""); quote != std::string::npos; quote = data.find("=\"", quote + 1)) {
        size_t end = quote + 2;
        while (end < data.size() && data[end] != '"') end += data[end] == '\\' ? 2 : 1;
        ASSERT_LT(end, data.size()) << data;
        ASSERT_TRUE(data[end + 1] == ' ' || data[end + 1] == ']') << data;
        ASSERT_TRUE(WholeCharacters(data.substr(quote + 2, end - quote - 2))) << data;
        quote = end;
      }
      if (kind == CollectorKind::Dropped) {
        EXPECT_NE(data.find("dropped=\"12\""), std::string::npos) << "the count is never shortened";
        continue;
      }
      const std::string kept = message.substr(close + 2 + kBom.size());
      std::smatch cut;
      ASSERT_TRUE(std::regex_search(data, cut, std::regex(R"re( cut="(\d+)"\])re"))) << data;
      EXPECT_EQ(std::stoul(cut[1]) + kept.size(), 1000u);
      // The program's name goes first: the file's is whole while the
      // program's has anything left.
      const bool programCut = data.find("p.exe\"") == std::string::npos;
      const bool fileCut = data.find(".log\"") == std::string::npos;
      if (fileCut) {
        EXPECT_NE(data.find("program=\"\""), std::string::npos) << data;
      }
      if (!programCut) {
        EXPECT_FALSE(fileCut);
      }
    }
  }
}

}  // namespace
}  // namespace quillmark::test
