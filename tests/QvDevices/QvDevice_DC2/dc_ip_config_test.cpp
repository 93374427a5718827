// The IP board configuration: the JSON getters, reading `dc.ip_config` from a location or the text
// itself into the record and back into the tree, and the receive and transmit set-ups as the kit's
// journal shows them on its virtual clock.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "DCIPConfig.h"
#include "DcKitControl.h"
#include "LogCapture.h"
#include "VxDCHelper.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::MakeTempDir;
using corvane::test::RunCommand;
using nlohmann::json;

// This marks an absent entry, which a test must be able to tell from one that is present but
// empty.
constexpr const char16_t* kMissing = u"<missing>";

std::u16string Get(const XMLNodePtr& node, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(node, path, out, nullptr, &found);
  // The string pointer is checked because building a u16string from null is undefined.
  return found ? std::u16string(out.m_str ? out.m_str : u"") : kMissing;
}

XMLNodePtr NewProps() {
  XMLNodePtr node;
  // The function returns a value, so a fatal ASSERT can't be used here; a failure is recorded and
  // the test goes on.
  EXPECT_HR(S_OK, CoXMLNode::CreateNamed(node, u"props", nullptr));
  return node;
}

TEST(DCIPJson, GettersConvertOrRaise) {
  // The text has to be exactly "true", in lower case. Other texts and null count as false, but a
  // number raises type_error, which the read below turns into a rejected document.
  EXPECT_TRUE(DCHelper::JsonGetBool(json(true)));
  EXPECT_TRUE(DCHelper::JsonGetBool(json("true")));
  EXPECT_FALSE(DCHelper::JsonGetBool(json("yes")));
  EXPECT_FALSE(DCHelper::JsonGetBool(json("TRUE")));
  EXPECT_FALSE(DCHelper::JsonGetBool(json(nullptr)));
  EXPECT_FALSE(DCHelper::JsonGetBool(json(false)));
  EXPECT_THROW(DCHelper::JsonGetBool(json(1)), json::type_error);
  // Fractions are cut toward zero, so -3.7 gives -3. Wider integers keep their low 32 bits:
  // 0x100000005 gives 5 and 4294967295 gives -1. Anything that is not a number gives 0 and does
  // not raise.
  const struct {
    json value;
    INT32 number;
  } numbers[] = {{json(5004), 5004},      {json(5004.9), 5004}, {json(-3.7), -3},         {json(0x100000005LL), 5},
                 {json(4294967295u), -1}, {json("7"), 0},       {json(nullptr), 0},       {json::array({1}), 0}};
  for (const auto& n : numbers) EXPECT_EQ(n.number, DCHelper::JsonGetInt(n.value)) << n.value.dump();
  EXPECT_EQ("239.0.0.1", DCHelper::JsonGetString(json("239.0.0.1")));
  EXPECT_EQ("", DCHelper::JsonGetString(json(5)));
  EXPECT_EQ(0xFFFFFFFFu, DCHelper::IPAddressToKit("not an address"));
  EXPECT_EQ(0xC0A80114u, DCHelper::IPAddressToKit("192.168.1.20"));
}

std::string RxJson(const std::string& members) { return R"({ "rx2110Setup": { )" + members + " } }"; }

// One value of dc.ip_config with what its reading has to leave behind in the tree, the record and
// the log.
struct ReadCase {
  const char* what;
  std::u16string value;
  bool obtained;
  const char16_t* state;  // after the read (kMissing: untouched)
  bool keepsString;       // a string written before stays (the rejected and unread ones remove it, or leave it)
  std::vector<std::u16string> lines;  // error lines expected, in order
};

TEST(DCIPRead, LocationsTextsAndRejections) {
  const auto dir = MakeTempDir("dcip");
  const auto good = dir / "good.json";
  const auto broken = dir / "broken.json";
  std::ofstream(good) << RxJson(R"("DHCP": true, "udpPort": 5004)");
  std::ofstream(broken) << "{ \"rx2110Setup\": ";
  auto u16 = [](const std::string& s) { return corvane::win::ToUtf16(s); };
  const std::u16string incorrect = u"###Err### JSON file is incorrect";
  // The form of the value decides how it is read. A root path, a drive path or a URL is a
  // location; if it can't be read, the state and the old string stay untouched. Everything else is
  // taken as JSON text, so the bare name config.json is rejected as bad JSON. An empty value gives
  // false without an error line. A document is also refused when the section for the asked side is
  // absent, when a member has the wrong type, or when an address is too long; it is not cut short.
  const ReadCase cases[] = {
      {"empty", u"", false, kMissing, true, {}},
      {"text", u16(RxJson(R"("udpPort": 5004)")), true, u"valid", false, {}},
      {"root path", u16(good.string()), true, u"valid", false, {}},
      {"root path, broken JSON", u16(broken.string()), false, u"not_valid", false,
       {u"###Err### JSON is not valid", incorrect}},
      {"drive path", u"C:\\no\\such\\config.json", false, kMissing, true, {incorrect}},
      {"URL", u"http://host/config.json", false, kMissing, true, {incorrect}},
      {"relative name", u"config.json", false, u"not_valid", false,
       {u"###Err### json::accept() - JSON is not valid", incorrect}},
      {"no rx2110Setup", u16(R"({ "tx2110Setup": { "udpPort": 1 } })"), false, u"not_valid", false,
       {u"###Err### JSON is not valid: rx2110Setup", incorrect}},
      {"DHCP of a number", u16(RxJson(R"("DHCP": 1)")), false, u"not_valid", false,
       {u"###Err### JSON is not valid: rx2110Setup", incorrect}},
      {"40-character address", u16(RxJson(R"("ipAddress": "1234567890123456789012345678901234567890")")), false,
       u"not_valid", false, {u"###Err### JSON is not valid: rx2110Setup", incorrect}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XMLNodePtr props = NewProps();
    PropsStringSet(props, u"dc.ip_config", c.value.c_str(), true, false);
    // The old string shows which of three things happened: it was left alone, replaced by the
    // accepted document, or removed.
    PropsStringSet(props, u"dc.ip_config.string", u"before", true, false);
    DC_IP_CONFIG config{};
    // 77 is in none of the documents, so finding it after a failed read shows that the record was
    // not touched.
    config.udpPort = 77;
    LogCapture capture;
    EXPECT_EQ(c.obtained, DCHelper::IPConfigRead(props, DCHelper::eIPSide::Receive, &config));
    EXPECT_EQ(std::u16string(c.state), Get(props, u"dc.ip_config.state"));
    if (c.keepsString)
      EXPECT_EQ(u"before", Get(props, u"dc.ip_config.string"));
    else if (c.obtained)
      EXPECT_NE(u"before", Get(props, u"dc.ip_config.string"));
    else
      EXPECT_EQ(kMissing, Get(props, u"dc.ip_config.string"));
    EXPECT_EQ(c.obtained ? 5004 : 77, config.udpPort);
    std::vector<std::u16string> errors;
    // The text from the opening bracket on is cut off because it varies, for instance with the
    // parser's message. The comparison below then checks the start of each line.
    for (const auto& line : capture.Matching(u"###Err###")) errors.push_back(line.substr(0, line.find(u" (")));
    EXPECT_EQ(c.lines.size(), errors.size());
    // The loop is bounded by both sizes, so a missing line fails the count above without reading
    // past the end.
    for (size_t i = 0; i < c.lines.size() && i < errors.size(); ++i) EXPECT_EQ(c.lines[i], errors[i].substr(0, c.lines[i].size()));
  }
}

TEST(DCIPRead, DhcpAndPortValuesOfTheRecord) {
  // A member that is absent or of an unsuitable kind leaves 0 in the record and the document is
  // still accepted: the text "5004" gives port 0, not 5004.
  const struct {
    const char* members;
    INT32 dhcp, udpPort;
  } cases[] = {{R"("DHCP": true, "udpPort": 5004.9)", 1, 5004}, {R"("DHCP": "true")", 1, 0},
               {R"("DHCP": "yes")", 0, 0},                     {R"("DHCP": null, "udpPort": 6000)", 0, 6000},
               {R"("udpPort": "5004")", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    XMLNodePtr props = NewProps();
    PropsStringSet(props, u"dc.ip_config", corvane::win::ToUtf16(RxJson(c.members)).c_str(), true, false);
    DC_IP_CONFIG config{};
    ASSERT_TRUE(DCHelper::IPConfigRead(props, DCHelper::eIPSide::Receive, &config));
    EXPECT_EQ(c.dhcp, config.DHCP);
    EXPECT_EQ(c.udpPort, config.udpPort);
  }
}

// The accepted document goes back into the tree pretty-printed with one space, as the same JSON.
TEST(DCIPRead, TheAcceptedDocumentIsWrittenBackAsTheSameJson) {
  const std::string input = R"({"tx2110Setup":{"ethPort":1,"DHCP":false,"ipAddress":"10.0.0.9","subnetMask":"255.0.0.0",
    "gateWay":"10.0.0.1","ipAddressMulticast":"239.2.2.2","udpPort":5006,"name":"Caméra"},"other":[1,2]})";
  XMLNodePtr props = NewProps();
  PropsStringSet(props, u"dc.ip_config", corvane::win::ToUtf16(input).c_str(), true, false);
  DC_IP_CONFIG config{};
  // The transmit side reads tx2110Setup; the document has no rx2110Setup and does not need one.
  ASSERT_TRUE(DCHelper::IPConfigRead(props, DCHelper::eIPSide::Transmit, &config));
  EXPECT_EQ(1, config.ethPort);
  EXPECT_EQ(0, config.DHCP);
  EXPECT_STREQ("10.0.0.9", config.ipAddress);
  EXPECT_STREQ("255.0.0.0", config.subnetMask);
  EXPECT_STREQ("10.0.0.1", config.gateWay);
  EXPECT_STREQ("239.2.2.2", config.ipAddressMulticast);
  EXPECT_EQ(5006, config.udpPort);
  const std::u16string written = Get(props, u"dc.ip_config.string");
  // The member "other" comes first although the input has it last, because nlohmann::json keeps
  // object keys sorted. Members that the record has no place for are written back too.
  EXPECT_NE(std::u16string::npos, written.find(u"{\n \"other\": [\n  1,"));
  EXPECT_NE(std::u16string::npos, written.find(u"\"Caméra\""));
  const auto dir = MakeTempDir("dcjson");
  std::ofstream(dir / "in.json") << input;
  std::ofstream(dir / "out.json") << corvane::win::ToUtf8(written);
  std::string same;
  // The two files are compared as parsed values, so key order and spacing make no difference.
  ASSERT_TRUE(RunCommand("python3 -c \"import json,sys; a,b=[json.load(open(p, encoding='utf-8')) for p in sys.argv[1:]];"
                         " print(a == b)\" '" + (dir / "in.json").string() + "' '" + (dir / "out.json").string() + "'",
                         &same));
  EXPECT_EQ("True\n", same);
}

// The set-ups on an IP board of the simulated kit, on its virtual clock.
class DCIPSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(DcKit::DcKitConfigure(R"({ "clock": "virtual", "boards": [ { "type": 11,
        "rx": [ { "type": 9 } ], "tx": [ { "type": 9 } ],
        "ip": { "dhcp_after": 3, "address": "10.1.2.3", "mask": "255.255.0.0", "gateway": "10.1.0.1",
                "standard": 3, "sampling": 1, "depth": 2 } } ] })",
                                      &error))
        << error;
    // The helper's waits now move the kit's virtual clock, so polling for seconds takes no real
    // time and can be measured exactly.
    DCHelper::TimedWaitSet(&DcKit::DcKitSleep);
    ASSERT_EQ(0u, VHD_OpenBoardHandle(0, &board_, nullptr, 0));
    // Clearing after the open makes each journal begin with the first call of the set-up under
    // test.
    DcKit::DcKitJournalClear();
  }
  void TearDown() override {
    // The wait function is global to the helper, so it has to be put back or later tests would go
    // on using the simulated clock.
    DCHelper::TimedWaitSet(nullptr);
    // A count of 0 disarms a failure that a test armed but did not use up.
    DcKit::DcKitFailCall("VHD_StartStream", 0);
    DcKit::DcKitConfigure("");
  }
  static DC_IP_CONFIG Config(bool dhcp, const char* address = "192.168.1.20") {
    // The record is zeroed first, so ethPort stays 0. strcpy does not check lengths, so an address
    // passed in must fit the field.
    DC_IP_CONFIG config{};
    config.DHCP = dhcp ? 1 : 0;
    std::strcpy(config.ipAddress, address);
    std::strcpy(config.subnetMask, "255.255.255.0");
    std::strcpy(config.gateWay, "192.168.1.1");
    std::strcpy(config.ipAddressMulticast, "239.1.1.1");
    config.udpPort = 5004;
    return config;
  }
  static std::vector<std::string> Journal() { return DcKit::DcKitJournal(); }

  HANDLE board_ = nullptr;
  HANDLE stream_ = nullptr;
};

// The journal prints values in decimal, so the group is built as a number and then turned into
// text: EF 01 01 01 becomes 4009820417.
const std::string kGroup = std::to_string(0xEF010101u);  // 239.1.1.1

TEST_F(DCIPSetup, DhcpAnsweringAtTheThirdPollConfiguresTheReceiver) {
  // The caller asks for standard 2 while the board carries 3, so the set-up has to warn and write
  // the detected value back through the pointer.
  ULONG standard = 2;
  LogCapture capture;
  const long long start = DcKit::DcKitClockNow();
  ASSERT_HR(S_OK, DCHelper::SetupIPReceive(board_, Config(true), &standard, &stream_, nullptr));
  // Three polls, each with a wait of 100 ms, at 10000 clock units a millisecond: 3,000,000 units.
  EXPECT_EQ(300 * 10000, DcKit::DcKitClockNow() - start);
  EXPECT_EQ(3, DcKit::DcKitDhcpPolls(0, 0));
  EXPECT_EQ(3u, standard);
  for (const char16_t* line : {u" Waiting for a valid DHCP IP address ...", u"DHCP IP address is valid", u"Port 0:",
                               u"IP address: 10.1.2.3", u"Gateway address: 10.1.0.1", u"Subnet mask: 255.255.0.0",
                               u"UDP port: Video=5004\n"})
    EXPECT_EQ(1u, capture.Matching(line).size()) << corvane::win::ToUtf8(line);
  const auto lines = capture.Lines();
  // One dot is logged for each poll.
  EXPECT_EQ(3, std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.text == u"."; }));
  EXPECT_EQ(1u, capture.Matching(u"WARNING !!! Video standard set (2) different than auto-detected video standard (3)").size());
  EXPECT_EQ(1u, capture.Matching(u"WARNING !!! Sampling set (0) different than auto-detected sampling (1)").size());
  EXPECT_EQ(1u, capture.Matching(u"WARNING !!! Depth set (0) different than auto-detected depth (2)").size());
  // The three 0xC00000x properties are written twice, first with the caller's standard 2, sampling
  // 0 and depth 0, then with the detected 3, 1 and 2. All of it comes before the stream starts. No
  // port address is set, because DHCP supplied one.
  EXPECT_EQ((std::vector<std::string>{"VHD_EnableDHCP 0 port=0", "VHD_SetBoardProperty 0 0x5000001=5004",
                                      "VHD_JoinMulticastGroup 0 0 " + kGroup,
                                      "VHD_OpenStreamHandle 0 type=0 mode=0x20000000",
                                      "VHD_SetStreamProperty 0/0 0x1000002=1", "VHD_SetStreamProperty 0/0 0xC000000=2",
                                      "VHD_SetStreamProperty 0/0 0xC000001=0", "VHD_SetStreamProperty 0/0 0xC000002=0",
                                      "VHD_SetStreamProperty 0/0 0xC000000=3", "VHD_SetStreamProperty 0/0 0xC000001=1",
                                      "VHD_SetStreamProperty 0/0 0xC000002=2", "VHD_StartStream 0/0"}),
            Journal());
}

TEST_F(DCIPSetup, SilentDhcpFallsBackToTheStaticSettingsAfterAHundredPolls) {
  // This replaces the board of SetUp, so a new handle is opened. A dhcp_after of 0 means that the
  // simulated server does not answer.
  ASSERT_TRUE(DcKit::DcKitConfigure(R"({ "boards": [ { "type": 11, "rx": [ { "type": 9 } ],
      "ip": { "dhcp_after": 0, "standard": 2 } } ] })"));
  ASSERT_EQ(0u, VHD_OpenBoardHandle(0, &board_, nullptr, 0));
  ULONG standard = 2;
  LogCapture capture;
  const long long start = DcKit::DcKitClockNow();
  ASSERT_HR(S_OK, DCHelper::SetupIPReceive(board_, Config(true), &standard, &stream_, nullptr));
  // The wait is bounded: 100 polls of 100 ms are ten seconds of virtual time, after which the
  // static settings take over.
  EXPECT_EQ(100 * 100 * 10000LL, DcKit::DcKitClockNow() - start);
  EXPECT_EQ(100, DcKit::DcKitDhcpPolls(0, 0));
  EXPECT_EQ(0u, capture.Matching(u"DHCP IP address is valid").size());
  EXPECT_EQ(1u, capture.Matching(u" DHCP IP address not valid... \nManually configuring Ethernet properties\n").size());
  const auto journal = Journal();
  // The slice below takes six entries, so a shorter journal has to stop the test here.
  ASSERT_LE(6u, journal.size());
  // The open is in the journal because this test made it after SetUp had cleared the list. DHCP is
  // switched off before the address, mask and gateway are written, in that order.
  EXPECT_EQ((std::vector<std::string>{"VHD_OpenBoardHandle 0", "VHD_EnableDHCP 0 port=0", "VHD_DisableDHCP 0 port=0",
                                      "VHD_SetEthernetPortProperty 0 port=0 0x5=" + std::to_string(0xC0A80114u),
                                      "VHD_SetEthernetPortProperty 0 port=0 0x8=" + std::to_string(0xFFFFFF00u),
                                      "VHD_SetEthernetPortProperty 0 port=0 0x9=" + std::to_string(0xC0A80101u)}),
            std::vector<std::string>(journal.begin(), journal.begin() + 6));
}

TEST_F(DCIPSetup, AnAddressThatIsNoAddressReachesTheKitAsAllOnes) {
  ULONG standard = 3;
  // The last part, 300, is more than a byte can hold. The conversion gives 0xFFFFFFFF, which is
  // passed on as 4294967295, and the set-up still succeeds.
  ASSERT_HR(S_OK, DCHelper::SetupIPReceive(board_, Config(false, "10.0.0.300"), &standard, &stream_, nullptr));
  const auto journal = Journal();
  ASSERT_LE(2u, journal.size());
  EXPECT_EQ("VHD_DisableDHCP 0 port=0", journal[0]);
  EXPECT_EQ("VHD_SetEthernetPortProperty 0 port=0 0x5=4294967295", journal[1]);
  // With DHCP off in the record the set-up goes straight to the static settings and does not poll.
  EXPECT_EQ(0, DcKit::DcKitDhcpPolls(0, 0));
}

TEST_F(DCIPSetup, AFailedStartStopsTheWorkerAndGivesTheStatusAsResult) {
  DcKit::DcKitFailCall("VHD_StartStream", 1, DC_STATUS_INCOHERENT_BOARD);
  ULONG standard = 3;
  int stops = 0;
  LogCapture capture;
  // The kit's status 13 under 0x80070000 gives 0x8007000D. The callback runs once on the failed
  // start, so the owner can stop its worker.
  EXPECT_HR(static_cast<HRESULT>(0x8007000D),
            DCHelper::SetupIPReceive(board_, Config(false), &standard, &stream_, [&] { ++stops; }));
  EXPECT_EQ(1, stops);
  EXPECT_EQ(1u, capture.Matching(u"###Err### VHD_StartStream() FAILED (Incoherent board state or register value)\n").size());
  // A stream already held: the open's status, nothing started.
  HANDLE second = nullptr;
  // The failed start leaves stream_ open, so a second open of the same stream is refused with
  // status 18, which is 0x12. The callback may be null.
  EXPECT_HR(static_cast<HRESULT>(0x80070012), DCHelper::SetupIPReceive(board_, Config(false), &standard, &second, nullptr));
}

TEST_F(DCIPSetup, TheTransmitterSetsItsDestinationPortsAndStandardInOrder) {
  // The standard is passed by value: a transmitter has no incoming signal to detect, so nothing is
  // written back to the caller.
  ASSERT_HR(S_OK, DCHelper::SetupIPTransmit(board_, Config(false), 3, &stream_, nullptr));
  // The multicast group is a property of the stream here, whereas the receiver joins it on the
  // board. The record's one UDP port goes into both 0x5000005 and 0x5000006. Stream properties
  // need the handle, so they follow the open, and the start comes last.
  EXPECT_EQ((std::vector<std::string>{"VHD_DisableDHCP 0 port=0",
                                      "VHD_SetEthernetPortProperty 0 port=0 0x5=" + std::to_string(0xC0A80114u),
                                      "VHD_SetEthernetPortProperty 0 port=0 0x8=" + std::to_string(0xFFFFFF00u),
                                      "VHD_SetEthernetPortProperty 0 port=0 0x9=" + std::to_string(0xC0A80101u),
                                      "VHD_OpenStreamHandle 0 type=2 mode=0x20000000",
                                      "VHD_SetStreamProperty 0/2 0x5000004=" + kGroup,
                                      "VHD_SetStreamProperty 0/2 0x5000005=5004", "VHD_SetStreamProperty 0/2 0x5000006=5004",
                                      "VHD_SetStreamProperty 0/2 0x500000F=305419776",
                                      "VHD_SetStreamProperty 0/2 0x1000009=2", "VHD_SetStreamProperty 0/2 0xC000000=3",
                                      "VHD_SetStreamProperty 0/2 0xC000001=0", "VHD_SetStreamProperty 0/2 0xC000002=0",
                                      "VHD_SetStreamProperty 0/2 0xC000003=0", "VHD_StartStream 0/2"}),
            Journal());
}

}  // namespace
