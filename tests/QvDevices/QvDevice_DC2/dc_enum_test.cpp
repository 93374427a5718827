// The listing of the boards' channels for both classes: names, skipped boards, the render side's
// published choices, IP records and the kit's failures.
#include "DCCaptureTest.h"
#include "DCRenderTest.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"

namespace {

using namespace dccapture_test;
using corvane::test::LogCapture;
using nlohmann::json;

// Each channel entry holds just its type, and each board gets two relays. An empty list still
// gives an empty array and not an absent member. The result is plain JSON, so a test can add to it
// afterwards, as the IP test does with the first receiver's signal.
json BoardOf(int type, const std::vector<int>& rx, const std::vector<int>& tx, bool eFlag = false) {
  json board{{"type", type}, {"e_flag", eFlag}, {"relays", 2}, {"rx", json::array()}, {"tx", json::array()}};
  for (int t : rx) board["rx"].push_back(json{{"type", t}});
  for (int t : tx) board["tx"].push_back(json{{"type", t}});
  return board;
}

// Both lists live as long as one test, so a second listing meets whatever the first one left
// behind. The capture side keeps its entries, so a test that lists other boards must call
// captures.RemoveAll() first; the render side empties its own list.
class DCEnum : public DCCaptureTest {
 protected:
  CoXMLNode* Tree() { return CoXMLNode::FromUnknown(Node()); }
  // The result is a count of entries on success and a failed HRESULT, negative as an int, on
  // failure, so one comparison covers both outcomes.
  int Capture() { return VxCaptureDC::EnumDevicesXML(CAutoObj<IVxNode>(Node()), &captures); }
  int Render() { return QvRendererDC::EnumDevicesXML(CAutoObj<IVxNode>(Node()), &renders); }
  template <class Map>
  static std::vector<std::u16string> Names(Map& map) {
    std::vector<std::u16string> names;
    for (int i = 0; i < map.GetSize(); ++i) names.emplace_back(map.GetKeyAt(i).m_str);
    return names;
  }
  // The option values of a key's scheme entry, in order.
  std::vector<std::u16string> Options(LPCWSTR key) {
    std::vector<std::u16string> values;
    XMLNodePtr entry;
    const std::u16string path = std::u16string(XMLParse::kSchemeName) + u"::" + key;
    // A missing entry and an entry without children both give an empty vector; the caller can't
    // tell them apart.
    if (!Tree()->NodeGetByPath(entry, path.c_str(), false) || entry.IsEmpty()) return values;
    for (int i = 0; i < entry.Peek()->ChildCount(); ++i) {
      XMLNodePtr child;
      CComBSTR name;
      if (entry.Peek()->ChildAt(i, child) && SUCCEEDED(child.Peek()->NodeNameGet(&name))) values.emplace_back(name.m_str);
    }
    return values;
  }

  CVxDeviceMap<VxCaptureDC> captures;
  CVxDeviceMap<QvRendererDC> renders;
};

TEST_F(DCEnum, NamesEveryChannelAfterItsBoardAndChannel) {
  ASSERT_TRUE(Configure({BoardOf(6, {3, 3, 3, 3}, {3, 3, 3, 3}), BoardOf(1, {2, 2}, {2, 2}, true)}));
  ASSERT_EQ(6, Capture());
  ASSERT_EQ(6, Render());
  const auto rx = Names(captures), tx = Names(renders);
  EXPECT_EQ(u"DELTA-3G-44 0 RX0 3G-SDI", rx[0]);
  EXPECT_EQ(u"DELTA-3G-44 0 RX2 3G-SDI", rx[2]);
  // Entries run board by board, then channel by channel. Board 0 takes places 0 to 3, so RX1 of
  // board 1 stands at 4 + 1 = 5.
  EXPECT_EQ(u"DELTA-hd-e-key-22 1 RX1 HD-SDI", rx[5]);
  EXPECT_EQ(u"DELTA-3G-44 0 TX3 3G-SDI", tx[3]);
  EXPECT_EQ(u"DELTA-hd-e-key-22 1 TX0 HD-SDI", tx[4]);
}

TEST_F(DCEnum, BoardTypesAndChannelTypesByTheirTables) {
  // The two digits after the board's name count its receivers and transmitters: one receiver and
  // no transmitter read as 10. A board or channel type without a text of its own still gives an
  // entry, with the unknown wording in that place.
  const struct {
    int boardType;
    int channelType;
    std::u16string name;
  } cases[] = {
      {9, 2, u"UNKNOWN board-10 0 RX0 HD-SDI"}, {11, 9, u"IP-10 0 RX0 IP 2110"},
      {3, 1, u"DELTA-sd-key-10 0 RX0 SD-SDI"},  {7, 8, u"DELTA-3G-key-10 0 RX0 12G-SDI"},
      {16, 6, u"FLEX-hmi-10 0 RX0 HDMI"},        {17, 7, u"UNKNOWN board-10 0 RX0 DP"},
      {13, 12, u"FLEX-dp-10 0 RX0 UNKNOWN ch type"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Configure({BoardOf(c.boardType, {c.channelType}, {})}));
    // Without this the entry of the previous case would still stand at place 0 and the name check
    // would read the wrong board.
    captures.RemoveAll();
    ASSERT_EQ(1, Capture()) << c.boardType;
    EXPECT_EQ(c.name, Names(captures)[0]) << c.boardType;
  }
}

TEST_F(DCEnum, AChannelWhoseTypeCannotBeReadIsNotPresent) {
  ASSERT_TRUE(Configure({BoardOf(6, {3, 3, 3}, {})}));
  // The four board facts come first, then one type read per channel: the second channel's fails.
  DcKit::DcKitFailCall("VHD_GetBoardProperty", 6, DC_STATUS_FAILED);
  // Four board facts and two type reads make the failing call number 4 + 2 = 6. The channel that
  // could not be read still counts, so the total stays 3 and RX2 keeps its number.
  ASSERT_EQ(3, Capture());
  EXPECT_EQ(u"DELTA-3G-30 0 RX0 3G-SDI", Names(captures)[0]);
  EXPECT_EQ(u"DELTA-3G-30 0 RX1 Not Present", Names(captures)[1]);
  EXPECT_EQ(u"DELTA-3G-30 0 RX2 3G-SDI", Names(captures)[2]);
}

TEST_F(DCEnum, ABoardThatDoesNotOpenIsSkippedAndTheNextKeepsItsIndex) {
  ASSERT_TRUE(Configure({BoardOf(6, {3}, {3}), BoardOf(6, {2}, {2})}));
  // The 1 aims at the next open, which is that of board 0.
  DcKit::DcKitFailCall("VHD_OpenBoardHandle", 1, DC_STATUS_FAILED);
  {
    LogCapture log;
    ASSERT_EQ(1, Capture());
    bool error = false;
    // The status text follows the prefix, so the lines are matched by their start: rfind with
    // position 0 succeeds just when the line begins with the text.
    for (const auto& l : log.Lines())
      error |= l.level == eVxLL_Error && l.text.rfind(u"VHD_Openm_hBoard(0) FAILED uRes = ", 0) == 0;
    EXPECT_TRUE(error);
  }
  EXPECT_EQ(u"DELTA-3G-11 1 RX0 HD-SDI", Names(captures)[0]);
  // The capture listing used up the first failure, so it is armed again for the render side. The
  // same fault is logged there as a trace line with its own prefix, not as an error.
  DcKit::DcKitFailCall("VHD_OpenBoardHandle", 1, DC_STATUS_FAILED);
  {
    LogCapture log;
    ASSERT_EQ(1, Render());
    bool trace = false;
    for (const auto& l : log.Lines())
      trace |= l.level == eVxLL_Trace &&
               l.text.rfind(u"###Err### DCHelper::FillDevices - VHD_Openm_hBoard(0) FAILED uRes = ", 0) == 0;
    EXPECT_TRUE(trace);
  }
  EXPECT_EQ(u"DELTA-3G-11 1 TX0 HD-SDI", Names(renders)[0]);
  // Every handle opened for the listing is closed again.
  const auto journal = DcKit::DcKitJournal();
  // Board 1 is the one that opened in both listings. Comparing the two counts shows a leaked
  // handle whatever number of opens a listing needs.
  EXPECT_EQ(CountOf(journal, "VHD_OpenBoardHandle 1"), CountOf(journal, "VHD_CloseBoardHandle 1"));
}

TEST_F(DCEnum, BoardsWithoutChannelsOfASideAddNothingToIt) {
  ASSERT_TRUE(Configure({BoardOf(6, {}, {3, 3}), BoardOf(6, {3}, {})}));
  ASSERT_EQ(1, Capture());
  // Board 0 has no receivers but still uses up index 0, so the only receiver is named after board
  // 1.
  EXPECT_EQ(u"DELTA-3G-10 1 RX0 3G-SDI", Names(captures)[0]);
  ASSERT_EQ(2, Render());
  EXPECT_EQ(u"DELTA-3G-02 0 TX1 3G-SDI", Names(renders)[1]);
  ASSERT_TRUE(Configure({}));
  captures.RemoveAll();
  EXPECT_EQ(0, Capture());
  EXPECT_EQ(0, Render());
}

TEST_F(DCEnum, ListingAgainAddsNoDuplicate) {
  ASSERT_TRUE(Configure({BoardOf(6, {3, 3}, {3, 3})}));
  ASSERT_EQ(2, Capture());
  // Holding a reference keeps the first worker alive, so a replacement could not reuse its address
  // and pass the pointer comparison by chance.
  CAutoObj<VxCaptureDC> first = captures.GetValueAt(0);
  EXPECT_EQ(2, Capture()) << "the capture side keeps its entries and adds none twice";
  EXPECT_EQ(first.Peek(), captures.GetValueAt(0).Peek());
  ASSERT_EQ(2, Render());
  EXPECT_EQ(2, Render()) << "the render side starts from an empty list";
}

TEST_F(DCEnum, TheRenderSidePublishesTheStreamTypeOfTheLastChannel) {
  ASSERT_TRUE(Configure({BoardOf(6, {}, {3, 3, 3, 3})}));
  ASSERT_EQ(4, Render());
  // Each channel overwrites the value of the one before: four transmitters leave the stream type
  // of TX3, which is 12, and a single one leaves that of TX0, which is 2.
  EXPECT_EQ(12, PropsIntGet(Tree(), u"stream-type", -1));
  ASSERT_TRUE(Configure({BoardOf(6, {}, {3})}));
  ASSERT_EQ(1, Render());
  EXPECT_EQ(2, PropsIntGet(Tree(), u"stream-type", -1));
  EXPECT_TRUE(Options(u"keying").empty()) << "a board without a keyer";
  EXPECT_EQ(0, Capture()) << "no receivers";
}

TEST_F(DCEnum, KeyingBoardsGetTheKeyingAndGenlockChoices) {
  const std::vector<std::u16string> keying = {u"disable",  u"internal_aIn", u"internal_aKey",
                                              u"external", u"mixing_ain",   u"mixing_akey"};
  for (int type : {1, 3, 7, 0, 6, 15}) {
    // Each type gets a tree of its own. The keyer types come first in the list, so in a shared
    // tree their keying entry would still be there when types 0, 6 and 15 are checked for having
    // none.
    IVxNode* fresh = nullptr;
    ASSERT_EQ(S_OK, XMLParse::CoXMLNode::CreateInstance(&fresh));
    CAutoObj<IVxNode> node(fresh);
    // CreateInstance hands over one reference and the holder has taken its own; dropping the first
    // leaves the holder as the owner.
    fresh->Release();
    ASSERT_TRUE(Configure({BoardOf(type, {2, 2, 2}, {2})}));
    ASSERT_EQ(1, QvRendererDC::EnumDevicesXML(node, &renders));
    CoXMLNode* tree = CoXMLNode::FromUnknown(node.Peek());
    XMLNodePtr entry;
    const bool declared = tree->NodeGetByPath(entry, (std::u16string(XMLParse::kSchemeName) + u"::keying").c_str(), false) &&
                          !entry.IsEmpty();
    const bool keyer = type == 1 || type == 3 || type == 7;
    ASSERT_EQ(keyer, declared) << type;
    if (!keyer) continue;
    std::vector<std::u16string> values;
    for (int i = 0; i < entry.Peek()->ChildCount(); ++i) {
      XMLNodePtr child;
      CComBSTR name;
      if (entry.Peek()->ChildAt(i, child) && SUCCEEDED(child.Peek()->NodeNameGet(&name))) values.emplace_back(name.m_str);
    }
    // The vectors are compared whole, so the order of the choices counts as well as their names.
    EXPECT_EQ(keying, values) << type;
    CComBSTR genlock;
    PropsGetStr(tree, u"genlock::source", genlock);
    EXPECT_EQ(std::u16string(u"local"), std::u16string(genlock.m_str)) << type;
    EXPECT_EQ(0, PropsIntGet(tree, u"genlock::genlock-id", -1)) << type;
  }
}

TEST_F(DCEnum, TheWorkersOfAnIPBoardGetItsRecordAndAFaultyOneDoesNotStopTheListing) {
  json board = BoardOf(11, {9}, {});
  board["rx"][0]["signal"] = json{{"standard", 2}};
  board["ip"] = {{"dhcp_after", 0}};
  ASSERT_TRUE(Configure({board, BoardOf(6, {3}, {})}));
  const json setup{{"rx2110Setup",
                    {{"ethPort", 0}, {"DHCP", false}, {"ipAddress", "10.0.0.5"}, {"subnetMask", "255.0.0.0"},
                     {"gateWay", "10.0.0.1"}, {"ipAddressMulticast", "239.1.1.1"}, {"udpPort", 5004}}}};
  // Widening byte by byte works because the text is plain ASCII; other characters would need a
  // real UTF-8 conversion.
  const std::string text = setup.dump();
  // The record must be in the tree before the listing, since it is the listing that reads it and
  // passes it to the workers.
  PropsStringSet(Tree(), u"dc.ip_config", std::u16string(text.begin(), text.end()).c_str(), true, false);
  ASSERT_EQ(2, Capture());
  CComBSTR state;
  EXPECT_EQ(std::u16string(u"valid"), std::u16string(PropsGetStr(Tree(), u"dc.ip_config.state", state).m_str));
  // This is a borrowed pointer to the list's worker. It must not be used once captures.RemoveAll()
  // has run.
  VxCaptureDC* ip = captures.GetValueAt(0).Peek();
  ASSERT_HR(S_OK, ip->Capture_Open(Node()));
  DcKit::DcKitJournalClear();
  VX_AV_PROPS props{};
  props.audProps.nChannels = -1;
  ip->Capture_Start(&props, this, [](void*, IQvFrame*, INT, void*) -> HRESULT { return S_OK; });
  ip->Capture_Close();
  // The result of Capture_Start is not looked at; the journal is the evidence. It was cleared
  // after the open, so the one entry belongs to the start.
  EXPECT_EQ(1u, CountOf(DcKit::DcKitJournal(), "VHD_SetBoardProperty 0 0x5000001=5004")) << "the record's UDP port";

  captures.RemoveAll();
  // Here rx2110Setup is a number and not an object. The state becomes not_valid, yet both boards
  // are still listed.
  PropsStringSet(Tree(), u"dc.ip_config", u"{\"rx2110Setup\": 5}", true, false);
  {
    LogCapture log;
    EXPECT_EQ(2, Capture());
  }
  EXPECT_EQ(std::u16string(u"not_valid"), std::u16string(PropsGetStr(Tree(), u"dc.ip_config.state", state).m_str));
}

TEST_F(DCEnum, AFailedApiInfoIsTheKitStatusAsAnHresult) {
  ASSERT_TRUE(Configure({BoardOf(6, {3}, {3})}));
  ASSERT_EQ(1, Capture());
  DcKit::DcKitFailCall("VHD_GetApiInfo", 1, DC_STATUS_FAILED);
  {
    LogCapture log;
    // The kit's status sits in the low bits under 0x80070000. As an int this is negative, so a
    // caller can tell it from a count of channels.
    EXPECT_EQ(static_cast<int>(0x80070000 | DC_STATUS_FAILED), Capture());
    EXPECT_EQ(1u, log.Matching(u"VHD_GetApiInfo() FAILED uRes = ").size());
  }
  EXPECT_EQ(1, captures.GetSize()) << "the capture side's list stays as it was";
  ASSERT_EQ(1, Render());
  DcKit::DcKitFailCall("VHD_GetApiInfo", 1, DC_STATUS_FAILED);
  EXPECT_EQ(static_cast<int>(0x80070000 | DC_STATUS_FAILED), Render());
  // The render list is cleared before the kit is asked, so a failure leaves it empty, while the
  // capture list above still holds its entry.
  EXPECT_EQ(0, renders.GetSize()) << "the render side's list was emptied";
  EXPECT_EQ(E_POINTER, VxCaptureDC::EnumDevicesXML(CAutoObj<IVxNode>(), &captures));
}

}  // namespace
