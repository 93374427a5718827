// The Bluefish444 output worker: the output list, the formats, the format test with its multi-link
// walk, the property announcements, the keyer, and the VANC packets it writes, each read back from
// the v210 lines by a SMPTE 291 checker of its own.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "BFTest.h"
#include "LogCapture.h"
#include "Base/VxVideoFormat.h"
#include "Helpers/ClosedCaptions.h"
#include "VxRenderBF.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "objbase.h"
#include "support/ChildProcess.h"

#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using namespace bftest;

// Only the first three cards yield outputs, 4 + 1 + 1 = 6, so Output(0) to Output(3) lie on the
// card with serial Q1, Output(4) on P1 and Output(5) on the card without a serial. The kit counts
// cards from 1: Output(4) is card 2 in the journal and in BfKitShownGet.
const char* kCards = R"({ "cards": [
  { "type": 37, "serial": "Q1", "variant": 26, "keyer": true, "outputs": 4 },
  { "type": 30, "serial": "P1", "outputs": 1 },
  { "type": 30, "serial": null, "outputs": 1 },
  { "type": 31, "stream_info": null },
  { "type": 32, "outputs": 0 } ] })";

// One packet as found in a VANC line.
struct Packet {
  // Counted in the samples ReadLine collects, so in luma samples for HD and in all components for
  // SD. It is not a byte offset.
  unsigned offset = 0;
  std::vector<uint16_t> words;  // from the first flag word to the checksum
  // The mask drops the parity bits b8 and b9: the word 0x161 gives 0x61. Index 3 follows the three
  // flag words.
  unsigned did() const { return words[3] & 0xFF; }
  // The same word is an SDID or a data block number, depending on the DID, so the accessor names
  // neither.
  unsigned second() const { return words[4] & 0xFF; }
  unsigned dc() const { return words[5] & 0xFF; }
  // Reads `dc()` words from index 6 without a bounds check. ReadLine keeps a packet only when all
  // 7 + DC words are there, which is what makes this hold.
  std::vector<BYTE> data() const {
    std::vector<BYTE> out;
    for (unsigned i = 0; i < dc(); ++i) out.push_back(static_cast<BYTE>(words[6 + i]));
    return out;
  }
};

// A SMPTE 291 reading of one VANC line: the samples in order (all for SD, the luma ones for HD);
// every packet must carry b8 = even parity of b0-b7 over the 8-bit words, b9 = not b8, and a
// checksum of the 9-bit sum with b9 = not b8.
std::vector<Packet> ReadLine(const std::vector<BYTE>& vanc, unsigned width, unsigned line, bool sd) {
  // v210 packs 6 pixels into 16 bytes, so a row of 1920 pixels takes 1920 / 6 * 16 = 5120 bytes.
  // `line` is the zero-based row of the buffer, not an SDI line number.
  const BYTE* row = vanc.data() + static_cast<size_t>(line) * (width / 6 * 16);
  std::vector<uint16_t> s;
  for (unsigned g = 0; g < width / 6; ++g) {
    uint32_t w[4];
    std::memcpy(w, row + g * 16, 16);
    // Each 32-bit word holds three 10-bit components, the lowest bits first. Four words give 12
    // components in the order Cb Y Cr Y, which is why the odd positions are the luma ones.
    const uint16_t all[12] = {uint16_t(w[0] & 0x3FF), uint16_t(w[0] >> 10 & 0x3FF), uint16_t(w[0] >> 20 & 0x3FF),
                              uint16_t(w[1] & 0x3FF), uint16_t(w[1] >> 10 & 0x3FF), uint16_t(w[1] >> 20 & 0x3FF),
                              uint16_t(w[2] & 0x3FF), uint16_t(w[2] >> 10 & 0x3FF), uint16_t(w[2] >> 20 & 0x3FF),
                              uint16_t(w[3] & 0x3FF), uint16_t(w[3] >> 10 & 0x3FF), uint16_t(w[3] >> 20 & 0x3FF)};
    static constexpr int kLuma[6] = {1, 3, 5, 7, 9, 11};
    if (sd)
      s.insert(s.end(), all, all + 12);
    else
      for (int i : kLuma) s.push_back(all[i]);
  }
  // For example 0x161 has three ones in its low byte, so b8 must be 1 and b9 0. 0x203 has two
  // ones, so b8 must be 0 and b9 1.
  auto parityOk = [](uint16_t v) {
    const unsigned odd = __builtin_popcount(v & 0xFF) & 1;
    return ((v >> 8) & 1) == odd && ((v >> 9) & 1) == (odd ^ 1);
  };
  std::vector<Packet> packets;
  // The shortest packet, one without data, is 7 words long. The bound keeps the reads up to s[i +
  // 5] inside the line.
  for (size_t i = 0; i + 6 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0x3FF || s[i + 2] != 0x3FF) continue;
    Packet p;
    p.offset = static_cast<unsigned>(i);
    const unsigned dc = s[i + 5] & 0xFF;
    // A count that runs past the end of the line cannot be a whole packet. Without this check the
    // copy below would read beyond `s`.
    if (i + 7 + dc > s.size()) break;
    p.words.assign(s.begin() + i, s.begin() + i + 7 + dc);
    unsigned sum = 0;
    // The sum covers the DID, the second word, the count and the data. The flag words before them
    // and the checksum itself stay out of it.
    for (unsigned k = 3; k < 6 + dc; ++k) {
      EXPECT_TRUE(parityOk(p.words[k])) << "word " << k << " of packet at " << i;
      sum += p.words[k] & 0x1FF;
    }
    sum &= 0x1FF;
    // Traced for 161 102 203 180 194 12C (hex): the 9-bit values add up to 1702, which modulo 512
    // is 0xA6. Bit 8 of that is 0, so b9 is set and the checksum word is 0x2A6.
    EXPECT_EQ(sum | (((sum >> 8) ^ 1) << 9), p.words[6 + dc]) << "checksum of packet at " << i;
    packets.push_back(p);
    // Together with the loop's own increment this lands on the word after the checksum, so packets
    // that follow each other without a gap are all found and packet data is not searched for
    // flags.
    i += 6 + dc;
  }
  return packets;
}

// Base of the worker tests. The settings live in `m_node`, which the enumeration also fills with
// option lists, and the workers live in `m_outputs`. Tests steer a worker through the node or
// through Render_OnPropsSet, and read what it did to the card from the kit's journal.
class BFRender : public BFTest {
 protected:
  void SetUp() override {
    BFTest::SetUp();
    ASSERT_TRUE(Configure(kCards));
    NodeMake();
    ASSERT_EQ(6, VxRenderBF::EnumDevicesXML(m_node, &m_outputs));
  }
  void TearDown() override {
    // The workers go before the base fixture takes its own state down.
    m_outputs.RemoveAll();
    BFTest::TearDown();
  }
  // A borrowed pointer: the map holds the worker, so do not use it after `m_outputs.RemoveAll()`.
  VxRenderBF* Output(int i) { return m_outputs.GetValueAt(i).Peek(); }
  // Changes the node alone and tells no worker about it. Tests that need a worker to react at once
  // call Render_OnPropsSet instead.
  void Set(LPCWSTR name, LPCWSTR value) { m_node.Peek()->AttributesStringSet(CComBSTR(name), CComBSTR(value)); }
  // Returns the journal lines that contain `part`, in call order. It is a plain substring search,
  // so a short property number needs its leading space: "35=" would also match "135=".
  std::vector<std::string> Journal(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& l : BfKit::BfKitJournal())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  // Writes a card property as another user of the card would.
  static void CardPropertySet(int card, int property, unsigned value) {
    // Uses a kit handle of its own, so the worker's attached handle is not involved. The write
    // still shows up in the journal, so tests clear the journal after calling this.
    BLUEVELVETC_HANDLE kit = bfcFactory();
    bfcAttach(kit, card);
    bfcSetCardProperty32(kit, property, value);
    bfcDestroy(kit);
  }
  // Lists the names of the choices stored under "attributes_info::" for a key. A key without such
  // a node gives an empty list, the same as a key without choices.
  std::vector<std::u16string> Options(LPCWSTR key) {
    std::vector<std::u16string> out;
    CComPtr<IVxNode> list;
    const std::u16string path = std::u16string(u"attributes_info::") + key;
    if (FAILED(m_node.Peek()->NodeGet(CComBSTR(path.c_str()), FALSE, &list)) || !list) return out;
    CComBSTR name;
    CComPtr<IVxNode> child;
    for (LONG i = 0; SUCCEEDED(list->NodeGetByIndex(i, &name, &child)) && child; ++i) {
      out.emplace_back(name.m_str);
      // Both must be empty before their addresses are passed again: a CComBSTR would leak the old
      // string and a CComPtr asserts that it holds nothing.
      name.Empty();
      child.Release();
    }
    return out;
  }

  CVxDeviceMap<VxRenderBF> m_outputs;
};

// Makes a grey frame in the format's usual 8-bit packing, UYVY for standard definition (class 0)
// and HDYC for the others. The height can be negative to mark the line order, so the buffer size
// takes its absolute value.
CComPtr<IQvFrame> FrameMake(eVxVideoFormat format, eVxFrameFlags flags = eVxFrameFlags(0)) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = format;
  props.vidProps.fccType = VideoFormatClass(format) == 0 ? eQvCC_UYVY : eQvCC_HDYC;
  VidPropsRowBytesFix(&props.vidProps, true, true);
  std::vector<BYTE> picture(static_cast<size_t>(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight), 0x80);
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), 0, 0, &made.p, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  VX_TIME time{0, 400000, {}, flags};
  if (frame) frame->QvTimeSet(&time);
  return CComPtr<IQvFrame>(frame);
}

void Captions(IQvFrame* frame, BYTE b1, BYTE b2) {
  // The second pair is CEA-608 filler, a zero byte with its odd parity bit set, so just `b1` and
  // `b2` carry a caption.
  BYTE c608[4] = {b1, b2, 0x80, 0x80};
  frame->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(c608));
}

// The worker laid out for a kit mode; its VANC buffer and line facts.
struct Vanc {
  Vanc(VxRenderBF* w, int mode, eVxVideoFormat format) : mode(mode) {
    VX_AV_PROPS props{};
    props.vidProps.eVideoFormat = format;
    VidPropsRowBytesFix(&props.vidProps, true, true);
    // InsertClosedCaptions relies on this layout. Setting it directly lets the packet tests run
    // without starting an output, so `mode` and `format` must describe the same raster.
    w->VancLayoutSet(mode, props);
    width = bfcGetVancWidth(mode, BF_MEM_FMT_V210);
    // Zeroed, so rows the worker leaves alone hold no 0x3FF flag words and read as free of
    // packets.
    buffer.assign(bfcGetVancInfo(mode, 1, BF_MEM_FMT_V210) * 2, 0);
    sd = VideoFormatClass(format) == 0;
  }
  std::vector<Packet> Line(unsigned line) { return ReadLine(buffer, width, line, sd); }
  int mode;
  unsigned width;
  bool sd;
  std::vector<BYTE> buffer;
};

TEST_F(BFRender, ListsEveryOutputOfEveryCardWithOutputs) {
  std::vector<std::u16string> names;
  // The names show two rules: a card with several outputs gets "Ch n" added, one with a single
  // output does not, and a second card of the same type is told apart by " (2)".
  for (int i = 0; i < m_outputs.GetSize(); ++i) names.push_back(m_outputs.GetKeyAt(i).m_str);
  EXPECT_EQ((std::vector<std::u16string>{u"BlueFish Card 37 Ch 1", u"BlueFish Card 37 Ch 2", u"BlueFish Card 37 Ch 3",
                                         u"BlueFish Card 37 Ch 4", u"BlueFish Card 30", u"BlueFish Card 30 (2)"}),
            names);
  CComBSTR count;
  m_node.Peek()->AttributesStringGet(CComBSTR(u"SDI_OUTPUT_STREAM_COUNT"), &count);
  EXPECT_TRUE(count.Length());
  EXPECT_EQ(9u, Options(u"genlock_source").size());
  // The card whose serial cannot be read is named by its type text in the channel lock.
  EXPECT_FALSE(Output(5)->IsBusy());
  CAutoObj<BFLocker> lock;
  // The number in the lock name is the zero-based card index, so this third card is #2 although
  // the kit calls it card 3. The other card of type 30 has another name and so stays free below.
  ASSERT_TRUE(BFHelpers::LockChannel((std::u16string(BFHelpers::GetCardType(30, 0)) + u"#2RND").c_str(), 0, &lock));
  EXPECT_TRUE(Output(5)->IsBusy());
  EXPECT_FALSE(Output(4)->IsBusy());
}

TEST_F(BFRender, ListsEveryFormatInEveryMemoryFormat) {
  CSimpleArray<VX_VID_PROPS> formats;
  ASSERT_TRUE(Output(0)->EnumVideoFormats(&formats));
  // 43 video formats times 3 memory formats. The three entries of a format stand together, so
  // index 27 is the first entry of the tenth format.
  ASSERT_EQ(129, formats.GetSize());
  EXPECT_EQ(eVxVF_PAL, formats[0].eVideoFormat);
  // The 8-bit 4:2:2 entry is UYVY for standard definition and HDYC for HD, as the check at index
  // 27 shows.
  EXPECT_EQ(eQvCC_UYVY, formats[0].fccType);
  EXPECT_EQ(eQvCC_ARGB32, formats[1].fccType);
  EXPECT_EQ(eQvCC_v210, formats[2].fccType);
  EXPECT_EQ(eVxVF_NTSC, formats[3].eVideoFormat);
  EXPECT_EQ(eQvCC_UYVY, formats[3].fccType);
  EXPECT_EQ(eVxVF_HD1080_50i, formats[27].eVideoFormat);
  EXPECT_EQ(eQvCC_HDYC, formats[27].fccType);
  EXPECT_GT(formats[27].nRowBytes, 0);
}

TEST_F(BFRender, FormatTestWalksTheCardsAndTriesMultiLink) {
  struct Case {
    eVxVideoFormat format;
    bool plays;
    bool multiLink;
  } cases[] = {{eVxVF_HD1080_50i, true, false}, {eVxVF_4K_UHD_25p, true, true}, {eVxVF_HD1080_9590p, false, false}};
  for (const Case& c : cases) {
    // Cleared for each case, so a multi-link attempt made for the UHD format cannot count for the
    // case after it.
    BfKit::BfKitJournalClear();
    VX_AV_PROPS wanted{}, answer{};
    wanted.vidProps.eVideoFormat = c.format;
    EXPECT_EQ(c.plays, Output(4)->Render_IsFormatSupported(&wanted, &answer)) << c.format;
    EXPECT_EQ(c.plays ? c.format : eVxVF_PAL, answer.vidProps.eVideoFormat);
    // The worker under test belongs to card 2, yet the expected line names card 1 with its
    // channels 0, 1, 6 and 7. The test therefore proves that the search goes beyond the worker's
    // own card.
    EXPECT_EQ(c.multiLink, !Journal("bfcSetMultiLinkMode 1 1,0 1,1 1,6 1,7").empty()) << c.format;
  }
  // A kit that finds no card: the PAL fallback.
  ASSERT_TRUE(Configure(R"({ "cards": [] })"));
  VX_AV_PROPS wanted{}, answer{};
  wanted.vidProps.eVideoFormat = eVxVF_HD1080_50i;
  // The worker still comes from the earlier configuration. The format is one that played above, so
  // the refusal comes from the missing card and not from the format.
  EXPECT_FALSE(Output(0)->Render_IsFormatSupported(&wanted, &answer));
  EXPECT_EQ(eVxVF_PAL, answer.vidProps.eVideoFormat);
}

TEST_F(BFRender, PropertyAnnouncementsProgramGenlockAndKeying) {
  VxRenderBF* w = Output(0);
  // Attached first, because the genlock announcement writes a card property.
  ASSERT_HR(S_OK, w->KitAttach());
  BfKit::BfKitJournalClear();
  EXPECT_HR(S_OK, w->Render_OnPropsSet(u"genlock_source", u"no-such-source"));
  EXPECT_HR(S_OK, w->Render_OnPropsSet(u"GENLOCK_SOURCE", u"auto"));
  // Two announcements, one write: the unknown source is answered S_OK but programs nothing. The
  // second one also shows that the property name is matched without regard to case.
  EXPECT_EQ((std::vector<std::string>{"bfcSetCardProperty32 1 35=524288"}), Journal("35="));
  EXPECT_HR(S_OK, w->Render_OnPropsSet(u"keying", u"External"));
  EXPECT_EQ(eBFKey_External, w->KeyingMode());
  EXPECT_HR(S_OK, w->Render_OnPropsSet(u"KEYING", u"fill"));
  // Announcements answer S_OK whether or not the mode changes, so the result alone proves nothing
  // and the mode is read back after each one.
  EXPECT_EQ(eBFKey_External, w->KeyingMode());
  EXPECT_HR(S_OK, w->Render_OnPropsSet(u"keying", u"nonsense"));
  EXPECT_EQ(eBFKey_External, w->KeyingMode());
  EXPECT_HR(S_OK, w->Render_OnPropsSet(u"keying", u"key"));
  EXPECT_EQ(eBFKey_Key, w->KeyingMode());
  EXPECT_HR(S_OK, w->Render_OnPropsSet(nullptr, u"x"));
}

TEST_F(BFRender, KeyingOptionsFollowTheCardsKeyer) {
  // FillKeying rewrites the one "keying" list in the shared node to suit the asked output's card:
  // five choices on the card with a keyer, three on the one without. It returns 0 on success and 1
  // when no card is found.
  EXPECT_EQ(0, Output(0)->FillKeying());
  EXPECT_EQ((std::vector<std::u16string>{u"disable", u"internal", u"external", u"fill", u"key"}), Options(u"keying"));
  // The probe leaves the keyer off.
  unsigned keyer = 1;
  // `keyer` starts at 1, so a query that failed to write its answer would fail the check as well.
  BLUEVELVETC_HANDLE kit = bfcFactory();
  bfcAttach(kit, 1);
  bfcQueryCardProperty32(kit, BF_CARD_KEYER, &keyer);
  bfcDestroy(kit);
  EXPECT_EQ(0u, keyer & 1);
  EXPECT_EQ(0, Output(4)->FillKeying());
  EXPECT_EQ((std::vector<std::u16string>{u"disable", u"fill", u"key"}), Options(u"keying"));
  ASSERT_TRUE(Configure(R"({ "cards": [] })"));
  EXPECT_EQ(1, Output(0)->FillKeying());
}

TEST_F(BFRender, InitKeyingRoutesByOutputChannelAndWritesTheKeyerWord) {
  // Each row gives the whole sequence of property writes in order, as "property=value". Between
  // the rows only the values of 45, 71 and 35 change; the others do not depend on the output
  // channel.
  struct Row {
    unsigned output;
    std::vector<std::string> writes;
  } rows[] = {
      {0, {"45=2", "71=805310213", "33=1", "34=8", "57=0", "35=131072", "47=0", "124=7", "0=0", "2=2"}},
      {1, {"45=3", "71=805310470", "33=1", "34=8", "57=0", "35=65536", "47=0", "124=7", "0=0", "2=2"}},
      {6, {"45=4", "71=805312007", "33=1", "34=8", "57=0", "35=16777216", "47=0", "124=7", "0=0", "2=2"}},
      {7, {"45=5", "71=805312264", "33=1", "34=8", "57=0", "35=17825792", "47=0", "124=7", "0=0", "2=2"}},
  };
  // Mixed case on purpose here and in the next line: both values must be recognised whatever their
  // case.
  Set(u"genlock_source", u"AUTO");
  Set(u"keying_over_black", u"True");
  VxRenderBF* w = Output(0);
  ASSERT_HR(S_OK, w->KitAttach());
  // A false last argument is refused even though the card is attached, so the rows below pass
  // true.
  EXPECT_HR(E_FAIL, w->InitKeying(BF_MEM_FMT_2VUY, 1039, false));
  for (const Row& r : rows) {
    // InitKeying takes the output channel from this card property, not from the worker, so one
    // worker can run through all the rows.
    CardPropertySet(1, 44, r.output);
    CardPropertySet(1, 140, 1039);
    // Must come after the two writes above, which would otherwise appear in the journal as writes
    // of InitKeying.
    BfKit::BfKitJournalClear();
    EXPECT_HR(S_OK, w->InitKeying(BF_MEM_FMT_2VUY, 1039, true)) << r.output;
    std::vector<std::string> writes;
    // Cuts off the call name and card number, which leaves "45=2" and the like for the comparison.
    for (const auto& l : Journal("bfcSetCardProperty32 1 ")) writes.push_back(l.substr(std::string("bfcSetCardProperty32 1 ").size()));
    EXPECT_EQ(r.writes, writes) << r.output;
  }
  // Without key over black and without the input's ancillary data: the keyer alone.
  Set(u"keying_over_black", u"false");
  Set(u"keying_use_input_ancillary", u"false");
  Set(u"genlock_source", u"SDI_A");
  BfKit::BfKitJournalClear();
  EXPECT_HR(S_OK, w->InitKeying(BF_MEM_FMT_2VUY, 1039, true));
  // With both settings off the word falls from 7 to 1, so between them they govern the bits worth
  // 2 and 4, while the bit worth 1 stays.
  EXPECT_EQ((std::vector<std::string>{"bfcSetCardProperty32 1 124=1"}), Journal(" 124="));
  // The genlock property is written in the rows above, where the source is "auto". With a named
  // source InitKeying leaves it alone.
  EXPECT_TRUE(Journal(" 35=").empty());
  // Channel 3 is not among the routable outputs 0, 1, 6 and 7, so the call has to fail.
  CardPropertySet(1, 44, 3);
  EXPECT_HR(E_FAIL, w->InitKeying(BF_MEM_FMT_2VUY, 1039, true));
}

TEST_F(BFRender, CaptionPacketsCarryParityAndChecksum) {
  VxRenderBF* w = Output(0);
  Set(u"cc_line_sdi", u"1");
  Vanc v(w, 1040, eVxVF_HD1080_5994i);
  CComPtr<IQvFrame> frame = FrameMake(eVxVF_HD1080_5994i);
  Captions(frame, 0x94, 0x2C);
  ASSERT_EQ(0, w->InsertClosedCaptions(v.buffer.data(), frame));
  const std::vector<Packet> packets = v.Line(1);
  ASSERT_EQ(2u, packets.size());
  // After the flags come DID 0x61, SDID 0x02 and count 3, then the data bytes 80, 94 and 2C, each
  // with its parity bits. The caption pair therefore sits at data positions 1 and 2, which later
  // tests rely on.
  EXPECT_EQ((std::vector<uint16_t>{0x000, 0x3FF, 0x3FF, 0x161, 0x102, 0x203, 0x180, 0x194, 0x12C, 0x2A6}), packets[0].words);
  EXPECT_EQ(0u, packets[0].offset);
  EXPECT_EQ(0x61u, packets[1].did());
  EXPECT_EQ(0x01u, packets[1].second());
  EXPECT_EQ(73u, packets[1].dc());
  // 73 data bytes plus 3 flag words, DID, SDID, count and checksum make 80 words. The packet
  // starts at 10 because the first one takes 7 + 3 words and no gap is left.
  EXPECT_EQ(80u, packets[1].words.size());
  EXPECT_EQ(10u, packets[1].offset);
  const std::vector<BYTE> cdp = packets[1].data();
  EXPECT_EQ(0x96, cdp[0]);
  EXPECT_EQ(0x69, cdp[1]);
  // The value holds the first caption byte in its lowest byte and the second in bits 8 to 15,
  // hence the shift.
  EXPECT_EQ(0x2C, VxCC::GetC608FromCCData(VxCC::GetCCDataSection(cdp.data(), cdp.size())) >> 8 & 0xFF);
  // A null frame is answered with 1 and not with a crash; 0 stands for success.
  EXPECT_EQ(1, w->InsertClosedCaptions(v.buffer.data(), nullptr));
}

TEST_F(BFRender, AfterABreakTwoCaptionFramesCarryTheClearCommand) {
  VxRenderBF* w = Output(0);
  Set(u"cc_line_sdi", u"1");
  // A break replaces the second caption byte with 0x2E on that frame and with 0x2C on the next
  // one. Steps 1 to 3 show that a frame without captions uses up the second replacement, so step 3
  // sends its own 0x20. Steps 4 to 6 show both replacements in a row and then the return to
  // normal.
  struct Step {
    bool captions;
    bool brk;
    std::optional<BYTE> sent;  // the second byte of the CEA-608 packet
  } steps[] = {{true, true, 0x2E}, {false, false, {}}, {true, false, 0x20}, {true, true, 0x2E}, {true, false, 0x2C},
               {true, false, 0x20}};
  for (const Step& s : steps) {
    // The buffer is new for each step, but the worker is the same: it remembers the break from
    // step to step, so the order of the steps matters.
    Vanc v(w, 1040, eVxVF_HD1080_5994i);
    CComPtr<IQvFrame> frame = FrameMake(eVxVF_HD1080_5994i, s.brk ? eQvF_Break : eVxFrameFlags(0));
    if (s.captions) Captions(frame, 0x94, 0x20);
    w->InsertClosedCaptions(v.buffer.data(), frame);
    const std::vector<Packet> packets = v.Line(1);
    if (!s.sent) {
      EXPECT_TRUE(packets.empty());
      continue;
    }
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ(0x94, packets[0].data()[1]);
    EXPECT_EQ(*s.sent, packets[0].data()[2]);
    const std::vector<BYTE> cdp = packets[1].data();
    // The same pair is also carried inside the CDP, and both copies must show the replaced byte.
    const DWORD c608 = VxCC::GetC608FromCCData(VxCC::GetCCDataSection(cdp.data(), cdp.size()));
    EXPECT_EQ(*s.sent, c608 >> 8 & 0xFF);
  }
}

// The CDPs the worker sends, fed to libavcodec's EIA-608 decoder frame by frame, give the text
// captioned: a pop-on caption "HI!" (each control code twice, as caption encoders send them).
TEST_F(BFRender, TheCaptionPacketsDecodeToTheCaptionedText) {
  VxRenderBF* w = Output(0);
  Set(u"cc_line_sdi", u"1");
  // Resume caption loading, "HI!", end of caption (shown), then erase displayed memory, after which
  // the decoder hands the caption over with its duration.
  const std::pair<BYTE, BYTE> pairs[] = {{0x94, 0x20}, {0x94, 0x20}, {0xC8, 0x49}, {0xA1, 0x80}, {0x94, 0x2F},
                                         {0x94, 0x2F}, {0x80, 0x80}, {0x94, 0x2C}, {0x94, 0x2C}, {0x80, 0x80}};
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EIA_608);
  ASSERT_TRUE(codec);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // One time unit is one frame at 29.97 frames per second, so the plain frame counter used as
  // `pts` below is a valid time.
  ctx->time_base = ctx->pkt_timebase = AVRational{1001, 30000};
  ASSERT_EQ(0, avcodec_open2(ctx, codec, nullptr));
  AVPacket* packet = av_packet_alloc();
  std::string text;
  int64_t pts = 0;
  // The caption bytes carry odd parity in bit 7: "H" is 0x48 with two ones and becomes 0xC8, "I"
  // is 0x49 with three ones and stays, and "!" is 0x21 and becomes 0xA1.
  for (const auto& [b1, b2] : pairs) {
    Vanc v(w, 1040, eVxVF_HD1080_5994i);
    CComPtr<IQvFrame> frame = FrameMake(eVxVF_HD1080_5994i);
    Captions(frame, b1, b2);
    ASSERT_EQ(0, w->InsertClosedCaptions(v.buffer.data(), frame));
    const std::vector<Packet> found = v.Line(1);
    ASSERT_EQ(2u, found.size());
    const std::vector<BYTE> cdp = found[1].data();
    const BYTE* section = VxCC::GetCCDataSection(cdp.data(), cdp.size());
    ASSERT_TRUE(section);
    // The low five bits give the number of caption triplets. They start two bytes into the section
    // and take 3 bytes each; the decoder wants just these, without the CDP around them.
    const int count = section[1] & 0x1F;
    ASSERT_EQ(0, av_new_packet(packet, count * 3));
    std::memcpy(packet->data, section + 2, static_cast<size_t>(count) * 3);
    packet->pts = pts++;
    AVSubtitle sub{};
    int got = 0;
    ASSERT_GE(avcodec_decode_subtitle2(ctx, &sub, &got, packet), 0);
    // The decoder sets `got` on the few packets that complete a caption, so the text is gathered
    // over the whole run.
    if (got)
      for (unsigned r = 0; r < sub.num_rects; ++r)
        if (sub.rects[r]->ass) text += sub.rects[r]->ass;
    avsubtitle_free(&sub);
    // The packet is reused. Without this the next av_new_packet would overwrite the reference and
    // leak the old buffer.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  // Searched for and not compared, because an ASS event surrounds the text with fields of its own.
  EXPECT_NE(std::string::npos, text.find("HI!")) << text;
}

TEST_F(BFRender, AfdGoesOutOnSixteenByNineStandardDefinitionOnly) {
  VxRenderBF* w = Output(0);
  // Both formats share the kit mode 1027 and the same raster, so the expected difference can come
  // only from the aspect ratio.
  for (auto [format, expected] : {std::pair{eVxVF_PAL_16x9, 1u}, std::pair{eVxVF_PAL, 0u}}) {
    Vanc v(w, 1027, format);
    w->InsertClosedCaptions(v.buffer.data(), FrameMake(format));
    const std::vector<Packet> packets = v.Line(9);
    ASSERT_EQ(expected, packets.size()) << format;
    if (!expected) continue;
    EXPECT_EQ(0x41u, packets[0].did());
    EXPECT_EQ(0x05u, packets[0].second());
    // 0x54 is 0101 0100 in binary: the AFD code 1010 in bits 6 to 3 and the 16:9 flag in bit 2.
    // The seven bytes after it, the bar data, are zero.
    EXPECT_EQ((std::vector<BYTE>{0x54, 0, 0, 0, 0, 0, 0, 0}), packets[0].data());
  }
  {
    // With captions on the same line the AFD packet comes after them, not over the first one.
    Vanc v(w, 1027, eVxVF_PAL_16x9);
    CComPtr<IQvFrame> frame = FrameMake(eVxVF_PAL_16x9);
    Captions(frame, 0x94, 0x20);
    w->InsertClosedCaptions(v.buffer.data(), frame);
    const std::vector<Packet> packets = v.Line(9);
    ASSERT_EQ(3u, packets.size());
    EXPECT_EQ((std::pair{0x61u, 2u}), (std::pair{packets[0].did(), packets[0].second()}));
    EXPECT_EQ((std::pair{0x61u, 1u}), (std::pair{packets[1].did(), packets[1].second()}));
    EXPECT_EQ((std::pair{0x41u, 5u}), (std::pair{packets[2].did(), packets[2].second()}));
  }
  // The setting is looked up while packets are inserted, so changing the node is enough and the
  // worker need not be told.
  Set(u"output.afd_packets", u"false");
  Vanc v(w, 1027, eVxVF_PAL_16x9);
  w->InsertClosedCaptions(v.buffer.data(), FrameMake(eVxVF_PAL_16x9));
  EXPECT_TRUE(v.Line(9).empty());
}

TEST_F(BFRender, FrameAncillaryTextsLandOnTheirKitLines) {
  VxRenderBF* w = Output(0);
  Set(u"output.anc_packets", u"true");
  struct Case {
    int mode;
    eVxVideoFormat format;
    unsigned kitLine;
  } cases[] = {{1039, eVxVF_HD1080_50i, 2}, {1036, eVxVF_HD720_50p, 1}, {1028, eVxVF_NTSC, 3}};
  for (const Case& c : cases) {
    Vanc v(w, c.mode, c.format);
    CComPtr<IQvFrame> frame = FrameMake(c.format);
    // The attributes are decimal and the content is hexadecimal: DID 97 is 0x61, and "80942C"
    // gives three bytes. The result must be word for word the CEA-608 packet of the caption test.
    frame->QvStrSet(CComBSTR(u"ANC.Line.9"), CComBSTR(u"<packet DID='97' SDID='2' offset='4'>80942C</packet>"));
    w->InsertClosedCaptions(v.buffer.data(), frame);
    const std::vector<Packet> packets = v.Line(c.kitLine);
    ASSERT_EQ(1u, packets.size()) << c.mode;
    // The offset counts in the samples that carry packets: luma samples in the two HD cases, all
    // components in the NTSC case.
    EXPECT_EQ(4u, packets[0].offset);
    EXPECT_EQ((std::vector<uint16_t>{0x000, 0x3FF, 0x3FF, 0x161, 0x102, 0x203, 0x180, 0x194, 0x12C, 0x2A6}), packets[0].words);
  }
}

TEST_F(BFRender, LongPacketsAreCutIntoBlocksOrTruncated) {
  VxRenderBF* w = Output(0);
  Set(u"output.anc_packets", u"true");
  std::u16string bytes;
  // 300 bytes, more than the 255 that the 8-bit data count can express. Upper and lower case hex
  // digits alternate, so both must be read.
  for (int i = 0; i < 300; ++i) bytes += i % 2 ? u"A5" : u"3c";
  // DID 144 is 0x90, the kind of packet whose second word is a block number, so the data can go on
  // in a second block: 255 + 45 = 300. Numbering starts at 1 for DBN 0 and at the given number
  // otherwise. DID 65 has an SDID in that place and cannot be continued, so the data ends after
  // 255 bytes.
  struct Case {
    LPCWSTR attributes;
    std::vector<std::pair<unsigned, unsigned>> packets;  // (second word, DC)
  } cases[] = {{u"DID='144' DBN='0'", {{1, 255}, {2, 45}}},
               {u"DID='144' DBN='5'", {{5, 255}, {6, 45}}},
               {u"DID='65' SDID='7'", {{7, 255}}}};
  for (const Case& c : cases) {
    Vanc v(w, 1039, eVxVF_HD1080_50i);
    CComPtr<IQvFrame> frame = FrameMake(eVxVF_HD1080_50i);
    const std::u16string text = u"<packet " + std::u16string(c.attributes) + u">" + bytes + u"</packet>";
    frame->QvStrSet(CComBSTR(u"ANC.Line.10"), CComBSTR(text.c_str()));
    w->InsertClosedCaptions(v.buffer.data(), frame);
    std::vector<std::pair<unsigned, unsigned>> found;
    for (const Packet& p : v.Line(3)) found.emplace_back(p.second(), p.dc());
    EXPECT_EQ(c.packets, found) << std::string(c.attributes, c.attributes + std::char_traits<char16_t>::length(c.attributes));
  }
}

}  // namespace

namespace {

// The properties for Render_Start. The row size is worked out from format and FourCC, so callers
// that change the height afterwards keep a valid row size.
VX_AV_PROPS OutputFormat(eVxVideoFormat format, eQvCC fcc) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = format;
  props.vidProps.fccType = fcc;
  VidPropsRowBytesFix(&props.vidProps, true, true);
  return props;
}

class BFRenderStart : public BFRender {};

TEST_F(BFRenderStart, StartSetsTheOutputUpOnceAndStopGivesTheChannelBack) {
  VxRenderBF* w = Output(4);
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  // Frames do not start an output at this level: before Render_Start, and again after Render_Stop,
  // the answer is E_FAIL.
  EXPECT_HR(E_FAIL, w->Render_Frame(FrameMake(eVxVF_HD1080_50i), nullptr));
  BfKit::BfKitJournalClear();
  ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
  EXPECT_EQ(eVxWS_Running, w->GetState());
  EXPECT_EQ((std::vector<std::string>{"bfcUtilsSetupOutput 2 ch=0 mode=1039 mem=8 link=1 update=4 key=2 mapping=2"}),
            Journal("bfcUtilsSetupOutput"));
  EXPECT_EQ(1u, Journal(" 47=125").size());
  EXPECT_EQ(1u, Journal(" 138=65536").size());
  // A second start of a running output is harmless: S_FALSE, and no second setup reaches the card.
  EXPECT_HR(S_FALSE, w->Render_Start(&props, m_node.Peek()));
  EXPECT_EQ(1u, Journal("bfcUtilsSetupOutput").size());
  EXPECT_FALSE(w->IsBusy()) << "its own channel is not busy for it";
  EXPECT_TRUE(BFHelpers::IsChannelLocked(u"P1#1RND", 0));
  EXPECT_HR(S_OK, w->Render_Frame(FrameMake(eVxVF_HD1080_50i), nullptr));
  ASSERT_HR(S_OK, w->Render_Stop());
  EXPECT_EQ(eVxWS_Open, w->GetState());
  EXPECT_FALSE(w->IsBusy());
  EXPECT_EQ(3u, Journal("bfcVideoPlaybackStop 2").size()) << "the FIFO loop's start and end, and the stop";
  EXPECT_EQ(2u, Journal(" 41=1").size()) << "the FIFO loop's end and the stop";
  EXPECT_HR(E_FAIL, w->Render_Frame(FrameMake(eVxVF_HD1080_50i), nullptr));
  // Null arguments are refused as such even while the output is stopped, where a real frame gets
  // E_FAIL.
  EXPECT_HR(E_INVALIDARG, w->Render_Frame(nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, w->Render_Start(nullptr, m_node.Peek()));
  VX_AV_PROPS unknown = OutputFormat(eVxVF_HD1080_9590p, eQvCC_HDYC);
  EXPECT_HR(static_cast<HRESULT>(0x80040248), w->Render_Start(&unknown, m_node.Peek()));
}

TEST_F(BFRenderStart, ASecondWorkerOnTheChannelIsBusyUntilTheFirstStops) {
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  ASSERT_HR(S_OK, Output(4)->Render_Start(&props, m_node.Peek()));
  CAutoObj<VxRenderBF> second(new VxRenderBF());
  // The same card index, channel and lock name as Output(4), so the two workers compete for one
  // channel although they share no object.
  second.Peek()->ChannelSet(1, 0, 30, u"P1#1RND");
  corvane::test::LogCapture log;
  EXPECT_HR(static_cast<HRESULT>(0x80070964), second.Peek()->Render_Open(m_node.Peek()));
  EXPECT_EQ(eVxWS_Closed, second.Peek()->GetState());
  EXPECT_HR(static_cast<HRESULT>(0x80070964), second.Peek()->Render_Start(&props, m_node.Peek()));
  EXPECT_FALSE(log.Matching(u"(P1#1RND, Ch:0) - DEVICE(CHANNEL) BUSY").empty());
  // Stopping a worker that never ran gives S_FALSE.
  EXPECT_HR(S_FALSE, second.Peek()->Render_Stop());
  Output(4)->Render_Stop();
  // The same worker succeeds once the channel is free, so the earlier refusals left nothing behind
  // in it.
  EXPECT_HR(S_OK, second.Peek()->Render_Start(&props, m_node.Peek()));
  second.Peek()->Render_Stop();
}

TEST_F(BFRenderStart, OutputRecordFollowsKeyingAndTheUhdMapping) {
  VxRenderBF* w = Output(0);
  VX_AV_PROPS uhd = OutputFormat(eVxVF_4K_UHD_25p, eQvCC_HDYC);
  ASSERT_HR(S_OK, w->Render_Start(&uhd, m_node.Peek()));
  EXPECT_TRUE(w->IsSquareDivision());
  EXPECT_EQ(1u, Journal("link=4 update=4 key=2 mapping=1").size());
  w->Render_Stop();
  // The mapping choice is read when the output starts, which is why the value is set between a
  // stop and a start. Without the value UHD goes out as square division, with 2 it does not.
  RegDwordSet(u"Software\\BlueFish444\\BlueToolbox", u"OutputUHDImageMapping", 2);
  ASSERT_HR(S_OK, w->Render_Start(&uhd, m_node.Peek()));
  EXPECT_FALSE(w->IsSquareDivision());
  w->Render_Stop();
  BfKit::BfKitJournalClear();
  Set(u"renderer_mode", u"1");
  w->Render_OnPropsSet(u"keying", u"external");
  VX_AV_PROPS hd = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  ASSERT_HR(S_OK, w->Render_Start(&hd, m_node.Peek()));
  EXPECT_EQ(1u, Journal("link=3 update=0 key=0 mapping=2").size());
  EXPECT_EQ(1u, Journal("bfcSetCardProperty32 1 0=1").size());
  // A keying change while running stops the output.
  w->Render_OnPropsSet(u"keying", u"disable");
  EXPECT_EQ(eVxWS_Open, w->GetState());
}

TEST_F(BFRenderStart, AFrameOfAnotherLayoutStopsTheOutput) {
  VxRenderBF* w = Output(4);
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
  // The picture size already differs, so Render_Frame itself notices, stops the output and returns
  // S_FALSE. A frame that differs in memory format alone gets past this check and is caught later
  // by the output loop.
  EXPECT_HR(S_FALSE, w->Render_Frame(FrameMake(eVxVF_HD720_50p), nullptr));
  EXPECT_EQ(eVxWS_Open, w->GetState());
  EXPECT_FALSE(w->IsBusy());
}

}  // namespace

namespace {

// Frame-store playout: with renderer_mode at "1" the worker writes the card's buffers in turn and
// does not queue into a FIFO. The setting must be in the node before Render_Start.
class BFFrameStore : public BFRender {
 protected:
  void SetUp() override {
    BFRender::SetUp();
    Set(u"renderer_mode", u"1");
  }
  // Hands `count` frames over and waits until the card showed `shown` buffers in all.
  bool Play(VxRenderBF* w, const std::function<CComPtr<IQvFrame>(int)>& make, int count, size_t shown, int channel = 0) {
    // The count in `shown` covers everything the card has shown so far, not just this call, so a
    // test that plays more than once passes the earlier size plus one. The lookup is fixed to card
    // 2, so `w` has to be Output(4). Waiting ends after about a second.
    for (int i = 0; i < count; ++i)
      if (w->Render_Frame(make(i), nullptr) != S_OK) return false;
    for (int tries = 0; tries < 500; ++tries) {
      if (BfKit::BfKitShownGet(2, channel).size() >= shown) return true;
      Sleep(2);
    }
    return false;
  }
};

TEST_F(BFFrameStore, WritesTheFourBuffersInTurnWithTheirCaptions) {
  Set(u"cc_line_sdi", u"1");
  VxRenderBF* w = Output(4);
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
  ASSERT_TRUE(Play(w, [](int i) {
    CComPtr<IQvFrame> f = FrameMake(eVxVF_HD1080_50i);
    // The second caption byte numbers the frames, so each shown buffer can be matched with the
    // frame it came from.
    Captions(f, 0x94, static_cast<BYTE>(0x20 + i));
    return f;
  }, 5, 5));
  w->Render_Stop();
  const std::vector<BfKit::BfShownFrame> shown = BfKit::BfKitShownGet(2, 0);
  std::vector<int> buffers;
  for (const auto& s : shown) buffers.push_back(s.buffer);
  // Four buffers, so the fifth frame is back in buffer 0. The first five entries alone are
  // compared, because stopping may add one more.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 0}), std::vector<int>(buffers.begin(), buffers.begin() + 5));
  EXPECT_EQ(1920u * 2 * 1080, shown[0].video.size());
  const unsigned width = bfcGetVancWidth(1039, BF_MEM_FMT_V210);
  for (int i = 0; i < 5; ++i) {
    const std::vector<Packet> packets = ReadLine(shown[i].vanc, width, 1, false);
    ASSERT_EQ(2u, packets.size()) << i;
    EXPECT_EQ(0x20 + i, packets[0].data()[2]);
  }
  // One update is made when playout ends, hence six lines for five frames.
  EXPECT_EQ(5u, Journal("bfcRenderBufferUpdate 2 ch=0").size() - 1) << "each frame, and the end of playout";
}

// The real clock: a frame-store output without frames for a second waits about a frame duration
// between its looks at the slot (it does not spin), and takes the frame that comes next at once.
TEST_F(BFFrameStore, RealClockOutputWithoutFramesLooksAtTheSlotOnceAFrame) {
  BfKit::BfKitClockSet(SimClockKind::Real);
  VxRenderBF* w = Output(4);
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
  // Measures the processor time of the whole process, all threads included. A loop that spins on
  // the empty slot would use about a full second of it during the sleep.
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  };
  const double before = cpu();
  Sleep(1000);
  EXPECT_LT(cpu() - before, 0.3) << "a second of looking at an empty slot";
  const auto handed = std::chrono::steady_clock::now();
  ASSERT_TRUE(Play(w, [](int) { return FrameMake(eVxVF_HD1080_50i); }, 1, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - handed, std::chrono::milliseconds(500));
  w->Render_Stop();
}

TEST_F(BFFrameStore, AFrameOfAnotherMemoryFormatStopsTheOutputAndTheNextStartPlays) {
  VxRenderBF* w = Output(4);
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_v210);
  ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
  VX_AV_PROPS hdyc = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  // Same size, other memory format: only the loop's format check sees it.
  CComPtr<IUnknown> made;
  std::vector<BYTE> picture(static_cast<size_t>(hdyc.vidProps.nRowBytes) * 1080, 0x80);
  QvFactory_Get()->QvFrameCreateFromMem(&hdyc, reinterpret_cast<LONGLONG>(picture.data()), 0, 0, &made.p, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  // The result is left unchecked: the frame is merely handed over here, and the mismatch is found
  // on the output's own thread. That is why the state is polled afterwards.
  w->Render_Frame(frame, nullptr);
  for (int tries = 0; tries < 500 && w->GetState() == eVxWS_Running; ++tries) Sleep(2);
  EXPECT_EQ(eVxWS_Open, w->GetState());
  EXPECT_FALSE(w->IsBusy());
  // The frame that did not fit was dropped and not shown in the wrong format.
  EXPECT_TRUE(BfKit::BfKitShownGet(2, 0).empty());
  ASSERT_HR(S_OK, w->Render_Start(&hdyc, m_node.Peek()));
  ASSERT_TRUE(Play(w, [](int) { return FrameMake(eVxVF_HD1080_50i); }, 1, 1));
  w->Render_Stop();
}

TEST_F(BFFrameStore, TopDownArgbFramesAreTurnedOver) {
  VxRenderBF* w = Output(4);
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_ARGB32);
  ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
  // A positive height means the picture is stored bottom-up and must be turned over; a negative
  // one goes out unchanged.
  for (LONG height : {1080L, -1080L}) {
    VX_AV_PROPS argb = props;
    argb.vidProps.nHeight = height;
    std::vector<BYTE> picture(1920u * 4 * 1080);
    for (size_t y = 0; y < 1080; ++y) std::fill_n(picture.begin() + y * 1920 * 4, 1920 * 4, static_cast<BYTE>(y % 251));
    CComPtr<IUnknown> made;
    QvFactory_Get()->QvFrameCreateFromMem(&argb, reinterpret_cast<LONGLONG>(picture.data()), 0, 0, &made.p, nullptr);
    CComQIPtr<IQvFrame> frame(made);
    const size_t before = BfKit::BfKitShownGet(2, 0).size();
    ASSERT_TRUE(Play(w, [&](int) { return CComPtr<IQvFrame>(frame); }, 1, before + 1));
    const std::vector<BYTE> sent = BfKit::BfKitShownGet(2, 0).back().video;
    ASSERT_EQ(picture.size(), sent.size());
    if (height > 0)
      EXPECT_EQ(static_cast<BYTE>(1079 % 251), sent[0]) << "the bottom line first";
    else
      EXPECT_EQ(picture, sent);
  }
  w->Render_Stop();
}

// A bottom-up ARGB32 picture made by ffmpeg goes out turned over: the card's recording of it has
// the MD5 of ffmpeg's own vertical flip.
TEST_F(BFFrameStore, ABottomUpArgbPictureIsRecordedAsFFmpegFlipsIt) {
  const std::string source = (Dir() / "testsrc.bgra").string(), record = (Dir() / "argb.nut").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 1 "
                                        "-pix_fmt bgra -f rawvideo -y '" + source + "'"));
  std::string flipped;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -i '" + source +
                                        "' -vf vflip -f md5 -", &flipped));
  ASSERT_EQ(0u, flipped.find("MD5=")) << flipped;
  // The workers of the first configuration must go before the kit is set up anew. After that the
  // single output is Output(0) on card 1.
  m_outputs.RemoveAll();
  ASSERT_TRUE(Configure(R"({ "cards": [ { "type": 37, "serial": "A1", "outputs": 1,
                             "record": [ { "output": 0, "path": ")" + record + R"(" } ] } ] })"));
  ASSERT_EQ(1, VxRenderBF::EnumDevicesXML(m_node, &m_outputs));
  std::ifstream in(source, std::ios::binary);
  std::vector<BYTE> picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(1920u * 1080 * 4, picture.size());
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_ARGB32);
  // ffmpeg wrote the top line first. The positive height declares the same bytes as bottom-up, so
  // the worker turns them over, which is what vflip does.
  props.vidProps.nHeight = 1080;
  ASSERT_HR(S_OK, Output(0)->Render_Start(&props, m_node.Peek()));
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), 0, 0, &made.p, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  ASSERT_HR(S_OK, Output(0)->Render_Frame(frame, nullptr));
  for (int tries = 0; tries < 1000 && BfKit::BfKitShownGet(1, 0).empty(); ++tries) Sleep(2);
  Output(0)->Render_Stop();
  std::ifstream list(record + ".md5");
  std::string line;
  ASSERT_TRUE(std::getline(list, line));
  // ffmpeg prints "MD5=" followed by 32 hex digits. The cut skips those four characters and drops
  // the line end.
  EXPECT_NE(std::string::npos, line.find("video=" + flipped.substr(4, 32))) << line << " / " << flipped;
}

}  // namespace

namespace {

TEST(BFKeyPictures, UnpremultiplyRoundsAndClampsEveryAlpha) {
  std::vector<BYTE> in, out;
  for (unsigned a = 0; a < 256; a += 5)
    for (unsigned c : {0u, 1u, 64u, 127u, 200u, 255u}) in.insert(in.end(), {BYTE(c), BYTE(c / 2), BYTE(255 - c), BYTE(a)});
  out.resize(in.size());
  BFHelpers::UnpremultiplyAlphaRow(in.data(), out.data(), in.size() / 4);
  for (size_t i = 0; i < in.size(); i += 4) {
    const double a = in[i + 3];
    for (int k = 0; k < 3; ++k) {
      // With colour 64 and alpha 128 the result is 64 * 256 / 128 = 128. Colour 200 with alpha 100
      // would give 512 and is held at 255. Alpha 0 has no quotient and is defined as 0.
      const double expected = a == 0 ? 0 : std::min(255.0, std::floor(in[i + k] * 256.0 / a + 0.5));
      EXPECT_EQ(expected, out[i + k]) << "alpha " << a << " colour " << int(in[i + k]);
    }
    EXPECT_EQ(in[i + 3], out[i + 3]);
  }
  // In place, with an odd count behind whole blocks of four.
  std::vector<BYTE> same(in.begin(), in.begin() + 4 * 7);
  BFHelpers::UnpremultiplyAlphaRow(same.data(), same.data(), 7);
  // Each pixel depends on itself alone, so the first seven results of the long run are valid for
  // the short one too.
  EXPECT_TRUE(std::equal(same.begin(), same.end(), out.begin()));
}

// Every colour with every alpha, in each channel, at every position of the vector blocks and in
// place: colour x 256 / alpha rounded (exact integers here), clamped; alpha kept; 0 for alpha 0.
TEST(BFKeyPictures, UnpremultiplyIsExactForEveryColourAndAlpha) {
  std::vector<BYTE> in;
  // For each alpha the three colour bytes each run through all 256 values in a different order, so
  // a mix-up of channels would show.
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned c = 0; c < 256; ++c) in.insert(in.end(), {BYTE(c), BYTE(255 - c), BYTE(c ^ 0x5A), BYTE(a)});
  // Starting 3 pixels later moves each pixel to another place in a block of four and changes the
  // length of the remainder.
  for (size_t skew : {size_t(0), size_t(3)}) {
    const size_t pixels = in.size() / 4 - skew;
    std::vector<BYTE> out(pixels * 4), same(in.begin() + skew * 4, in.end());
    BFHelpers::UnpremultiplyAlphaRow(in.data() + skew * 4, out.data(), pixels);
    BFHelpers::UnpremultiplyAlphaRow(same.data(), same.data(), pixels);
    ASSERT_EQ(out, same) << "in place";
    for (size_t i = 0; i < out.size(); ++i) {
      // `i | 3` is the index of the alpha byte in the same pixel: 4, 5, 6 and 7 all give 7. It
      // holds with the skew added because the skew is whole pixels.
      const unsigned a = in[skew * 4 + (i | 3)], c = in[skew * 4 + i];
      // Rounding without fractions: (512c + a) / (2a) is 256c / a plus one half, cut to an
      // integer. For c = 1 and a = 3 that is 515 / 6 = 85.
      const unsigned expected = i % 4 == 3 ? a : a == 0 ? 0 : std::min(255u, (512 * c + a) / (2 * a));
      ASSERT_EQ(expected, out[i]) << "pixel " << i / 4 << " channel " << i % 4 << " colour " << c << " alpha " << a;
    }
  }
}

TEST_F(BFFrameStore, KeyAndFillModesSendTheKeyOrTheStraightColours) {
  VxRenderBF* w = Output(4);
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_ARGB32);
  // A negative height keeps the picture from being turned over, so the first bytes sent belong to
  // the first pixels made here.
  props.vidProps.nHeight = -std::abs(props.vidProps.nHeight);
  std::vector<BYTE> picture(1920u * 4 * 1080);
  for (size_t i = 0; i < picture.size(); i += 8) {
    const BYTE half[4] = {0x40, 0x20, 0x10, 0x80}, clear[4] = {0, 0, 0, 0};
    std::copy_n(half, 4, picture.begin() + i);
    std::copy_n(clear, 4, picture.begin() + i + 4);
  }
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), 0, 0, &made.p, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  struct Case {
    LPCWSTR mode;
    // "key" sends the alpha 0x80 as all three colours with an opaque alpha. "fill" divides the
    // colours by the alpha, so 40 20 10 becomes 80 40 20 (hex), and keeps the alpha. The fully
    // transparent pixel covers alpha 0.
    std::vector<BYTE> first8;
  } cases[] = {{u"key", {0x80, 0x80, 0x80, 0xFF, 0, 0, 0, 0xFF}}, {u"fill", {0x80, 0x40, 0x20, 0x80, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    w->Render_OnPropsSet(u"keying", c.mode);
    ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
    const size_t before = BfKit::BfKitShownGet(2, 0).size();
    ASSERT_TRUE(Play(w, [&](int) { return CComPtr<IQvFrame>(frame); }, 1, before + 1));
    const std::vector<BYTE> sent = BfKit::BfKitShownGet(2, 0).back().video;
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(c.first8, std::vector<BYTE>(sent.begin(), sent.begin() + 8));
    EXPECT_EQ(0x40, picture[0]) << "the frame itself is left alone";
    w->Render_Stop();
  }
}

}  // namespace

namespace {

// Enumerates the outputs of the kit's configuration file and starts the named one until told.
CORVANE_CHILD_MAIN(playBfOutput) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IVxNode* raw = nullptr;
  XMLParse::CoXMLNode::CreateInstance(&raw);
  CAutoObj<IVxNode> node(raw);
  // CAutoObj holds a reference of its own, so the one from CreateInstance is given back here. The
  // node stays alive through `node`.
  raw->Release();
  CVxDeviceMap<VxRenderBF> outputs;
  VxRenderBF::EnumDevicesXML(node, &outputs);
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  VxRenderBF* w = outputs.GetValueAt(std::stoi(args.at(0))).Peek();
  const HRESULT hr = w->Render_Start(&props, node.Peek());
  // Sent after Render_Start returns, so when the parent reads it the channel is already held or
  // the start has failed.
  corvane::test::ChildSend(hr == S_OK ? "started" : "failed");
  std::string line;
  corvane::test::ChildReceive(&line);
  w->Render_Stop();
  corvane::test::ChildSend("stopped");
  // Keeps the process alive after the stop. The parent can then show that stopping freed the
  // channel, and not the end of the process.
  corvane::test::ChildReceive(&line);
  return 0;
}

TEST_F(BFRender, AnOutputPlayedByAnotherProcessIsBusyUntilItStopsOrEnds) {
  const auto config = Dir() / "bf.json";
  std::ofstream(config) << R"({ "clock": "manual", "cards": [ { "type": 30, "serial": "Z1", "outputs": 1 } ] })";
  // The child inherits the environment, so both processes read the same card list and work out the
  // same channel name.
  setenv("CORVANE_BLUEFISH444_CONFIG", config.c_str(), 1);
  BfKit::BfKitReset();
  ASSERT_EQ(1, VxRenderBF::EnumDevicesXML(m_node, &m_outputs));
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  // The first round lets the child stop its output; the second kills it, so no code of the child
  // gets to release the channel.
  for (bool kill : {false, true}) {
    corvane::test::ChildProcess child;
    ASSERT_TRUE(child.Start("playBfOutput", {"0"}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    ASSERT_EQ("started", line);
    EXPECT_TRUE(Output(0)->IsBusy());
    {
      corvane::test::LogCapture log;
      EXPECT_HR(static_cast<HRESULT>(0x80070964), Output(0)->Render_Start(&props, m_node.Peek()));
      EXPECT_FALSE(log.Matching(u"DEVICE(CHANNEL) BUSY").empty());
    }
    if (kill) {
      child.Kill();
      // Waits for the killed process to be gone, since the channel counts as held while it lives.
      child.Wait();
    } else {
      child.WriteLine("stop");
      ASSERT_TRUE(child.ReadLine(&line));
      EXPECT_EQ("stopped", line);
    }
    EXPECT_FALSE(Output(0)->IsBusy());
    EXPECT_HR(S_OK, Output(0)->Render_Start(&props, m_node.Peek()));
    EXPECT_HR(S_OK, Output(0)->Render_Stop());
    // Ends the child's last read in the round where it was not killed, so that the wait below can
    // finish.
    child.CloseInput();
    child.Wait();
  }
  unsetenv("CORVANE_BLUEFISH444_CONFIG");
}

}  // namespace

namespace {

// A frame whose 16-bit audio carries `samples` sample frames of `channels` channels: sample i of
// channel c is source(first + i, c).
int16_t Source(int i, int c) { return static_cast<int16_t>((i * 7 + c * 1013) % 30011 - 15000); }

CComPtr<IQvFrame> AudioFrame(eVxVideoFormat format, int channels, int samples, int first,
                             VX_TIMECODE tc = {}, eVxFrameFlags flags = eVxFrameFlags(0)) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = format;
  props.vidProps.fccType = eQvCC_HDYC;
  VidPropsRowBytesFix(&props.vidProps, true, true);
  props.audProps = VX_AUD_PROPS{channels, 48000, 16, 0};
  std::vector<BYTE> picture(static_cast<size_t>(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight), 0x80);
  std::vector<int16_t> audio(static_cast<size_t>(samples) * channels);
  // `first` continues the numbering from frame to frame, so a series of frames carries one
  // unbroken signal. Neighbouring samples usually differ by 7 and channels by 1013, so a lost
  // sample or a swapped channel changes the values; all of them lie between -15000 and 15010.
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c) audio[static_cast<size_t>(i) * channels + c] = Source(first + i, c);
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), samples,
                                        reinterpret_cast<LONGLONG>(audio.data()), &made.p, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  VX_TIME time{0, 400000, tc, flags};
  if (frame) frame->QvTimeSet(&time);
  return CComPtr<IQvFrame>(frame);
}

// What the kit's decoder reads from a shown buffer's HANC: the channels it carries, the samples of
// the first `channels` channels (interleaved) and the four timecode words.
struct Hanc {
  unsigned channels = 0;
  std::vector<int16_t> samples;
  ULONGLONG timecodes[4] = {};
  int frames(int ch) const { return static_cast<int>(samples.size()) / ch; }
};
Hanc Decode(const BfKit::BfShownFrame& shown, int channels) {
  Hanc h;
  // A buffer too short for the header words counts as empty: no channels and no samples.
  if (shown.hanc.size() < 16) return h;
  const unsigned* words = reinterpret_cast<const unsigned*>(shown.hanc.data());
  h.channels = words[2];
  // Room for 2002 sample frames, the number at 23.976 frames per second: 48000 * 1001 / 24000. The
  // vector is cut to the decoded count afterwards.
  h.samples.resize(2002u * channels);
  // The mask selects the first `channels` channels: 4 gives binary 1111.
  BfHancDecode d{h.samples.data(), (1u << channels) - 1, BF_AUDIO_16BIT, static_cast<unsigned>(h.samples.size()), 0, 0, {}};
  EXPECT_EQ(0, bfcDecodeHancFrameEx(nullptr, 37, words, &d));
  h.samples.resize(d.samples);
  std::memcpy(h.timecodes, d.timecodes, sizeof(h.timecodes));
  return h;
}

class BFHancOut : public BFFrameStore {
 protected:
  // Starts output 4 (card 2, channel 0) for `format` and plays the frames; the HANC of each shown.
  std::vector<Hanc> PlayAudio(eVxVideoFormat format, const std::vector<CComPtr<IQvFrame>>& frames, int channels) {
    VxRenderBF* w = Output(4);
    VX_AV_PROPS props = OutputFormat(format, eQvCC_HDYC);
    EXPECT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
    // The number of frames is also the total the card must have shown, so this works once per
    // test, on a card that has shown nothing yet.
    EXPECT_TRUE(Play(w, [&](int i) { return frames[static_cast<size_t>(i)]; }, static_cast<int>(frames.size()), frames.size()));
    w->Render_Stop();
    std::vector<Hanc> out;
    for (const auto& s : BfKit::BfKitShownGet(2, 0)) out.push_back(Decode(s, channels));
    return out;
  }
};

TEST_F(BFHancOut, TwoChannelAudioGoesOutSampleExactOnFourChannelsInTheModesCadence) {
  std::vector<unsigned> cadence;
  std::vector<CComPtr<IQvFrame>> frames;
  int first = 0;
  for (unsigned i = 0; i < 10; ++i) {
    cadence.push_back(bfcUtilsGetAudioSamplesPerFrame(1040, i % 5));
    frames.push_back(AudioFrame(eVxVF_HD1080_5994i, 2, static_cast<int>(cadence.back()), first));
    first += static_cast<int>(cadence.back());
  }
  // Five frames at 29.97 per second last 5 * 1001 / 30000 s, which is 8008 samples at 48 kHz. One
  // frame would need 1601.6, so the counts alternate between 1601 and 1602.
  EXPECT_EQ(8008u, cadence[0] + cadence[1] + cadence[2] + cadence[3] + cadence[4]);
  EXPECT_EQ(1602u, *std::max_element(cadence.begin(), cadence.end()));
  const std::vector<Hanc> shown = PlayAudio(eVxVF_HD1080_5994i, frames, 4);
  ASSERT_EQ(10u, shown.size());
  int at = 0;
  for (size_t f = 0; f < shown.size(); ++f) {
    EXPECT_EQ(4u, shown[f].channels) << "the carried audio keeps 4 channels";
    ASSERT_EQ(static_cast<int>(cadence[f]), shown[f].frames(4)) << f;
    // `at` runs on over all frames, so a sample lost or repeated at a frame border fails the test.
    // The two channels the source does not have must be silent.
    for (int i = 0; i < shown[f].frames(4); ++i, ++at) {
      ASSERT_EQ(Source(at, 0), shown[f].samples[i * 4u]) << f << ":" << i;
      ASSERT_EQ(Source(at, 1), shown[f].samples[i * 4u + 1]);
      ASSERT_EQ(0, shown[f].samples[i * 4u + 2]);
      ASSERT_EQ(0, shown[f].samples[i * 4u + 3]);
    }
  }
  EXPECT_EQ(u"10", Stat(u"frames_played"));
}

TEST_F(BFHancOut, ShortAudioGetsSilenceInFrontAndASurplusWaitsForTheNextFrames) {
  corvane::test::LogCapture log;
  const std::vector<CComPtr<IQvFrame>> frames = {AudioFrame(eVxVF_HD1080_50i, 4, 1000, 0),
                                                 AudioFrame(eVxVF_HD1080_50i, 4, 2000, 1000),
                                                 AudioFrame(eVxVF_HD1080_50i, 4, 2000, 3000)};
  // A frame at 25 per second holds 48000 / 25 = 1920 samples. The first frame lacks 920. The
  // second brings 2000 and leaves 80 over, and the third has 80 + 2000 and leaves 160.
  const std::vector<Hanc> shown = PlayAudio(eVxVF_HD1080_50i, frames, 4);
  ASSERT_EQ(3u, shown.size());
  for (const Hanc& h : shown) ASSERT_EQ(1920, h.frames(4));
  for (int i = 0; i < 920; ++i) ASSERT_EQ(0, shown[0].samples[i * 4u]) << i;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Source(i, 3), shown[0].samples[(920u + i) * 4 + 3]) << i;
  for (int f = 1; f < 3; ++f)
    for (int i = 0; i < 1920; ++i)
      ASSERT_EQ(Source(1000 + (f - 1) * 1920 + i, 2), shown[f].samples[i * 4u + 2]) << f << ":" << i;
  EXPECT_FALSE(log.Matching(u"Appended 920 audio samples!").empty());
  EXPECT_FALSE(log.Matching(u"Extra audio samples 80!").empty());
  EXPECT_FALSE(log.Matching(u"Extra audio samples 160!").empty());
  EXPECT_EQ(u"1920", Stat(u"audio_samples"));
  EXPECT_EQ(u"400000", Stat(u"audio_sync"));
  EXPECT_EQ(u"3", Stat(u"frames_played"));
}

TEST_F(BFHancOut, EightChannelsSwitchTheCarriedAudioAndPausedFramesCarryOnlyTheTimecode) {
  const VX_TIMECODE tc{10, 20, 30, 5, eVxTimecodeFlags(0), 0};
  const VX_TIMECODE next{10, 20, 30, 6, eVxTimecodeFlags(0), 0};
  const std::vector<CComPtr<IQvFrame>> frames = {AudioFrame(eVxVF_HD1080_50i, 8, 1920, 0, tc),
                                                 AudioFrame(eVxVF_HD1080_50i, 8, 1920, 1920, next, eQvF_Pause)};
  const std::vector<Hanc> shown = PlayAudio(eVxVF_HD1080_50i, frames, 8);
  ASSERT_EQ(2u, shown.size());
  EXPECT_EQ(8u, shown[0].channels);
  ASSERT_EQ(1920, shown[0].frames(8));
  for (int i = 0; i < 1920; ++i) ASSERT_EQ(Source(i, 7), shown[0].samples[i * 8u + 7]) << i;
  // The frame does bring 1920 samples, but the pause flag keeps them from going out. Its timecode
  // is still sent, as the loop below checks.
  EXPECT_EQ(0, shown[1].frames(8)) << "a paused frame";
  for (size_t f = 0; f < 2; ++f) {
    VX_TIME read{0, 400000, {}, eVxFrameFlags(0)};
    LONGLONG base = -1;
    ASSERT_HR(S_OK, BFHelpers::BFTC2ZrTC(&read, shown[f].timecodes, 1, &base, false, nullptr));
    const VX_TIMECODE& want = f == 0 ? tc : next;
    EXPECT_EQ(std::vector<LONG>({want.nHours, want.nMinutes, want.nSeconds, want.nFrames}),
              std::vector<LONG>({read.tcFrame.nHours, read.tcFrame.nMinutes, read.tcFrame.nSeconds, read.tcFrame.nFrames}));
    // The first three timecode words must be the same; the fourth is not compared.
    for (int word = 1; word < 3; ++word) EXPECT_EQ(shown[f].timecodes[0], shown[f].timecodes[word]);
  }
  EXPECT_EQ(u"0", Stat(u"audio_samples"));
}

}  // namespace

namespace {

// FIFO playout on one card whose FIFO is `buffers` deep.
class BFFifo : public BFFrameStore {
 protected:
  // Calls BFRender's set-up directly and skips BFFrameStore's, so renderer_mode stays unset and
  // the worker plays through the FIFO.
  void SetUp() override { BFRender::SetUp(); }
  // The card, its output recorded to `record` when given.
  VxRenderBF* Card(unsigned buffers, const std::string& clock = "virtual", const std::string& record = "") {
    // The old workers go first, then the kit gets its new card. Pointers from an earlier Card()
    // call are no longer valid after this.
    m_outputs.RemoveAll();
    const std::string recording = record.empty() ? "" : R"(, "record": [ { "output": 0, "path": ")" + record + "\" } ]";
    const std::string json = R"({ "clock": ")" + clock +
                             R"(", "cards": [ { "type": 37, "serial": "F1", "outputs": 1, "fifo_buffers": )" +
                             std::to_string(buffers) + recording + " } ] }";
    EXPECT_TRUE(Configure(json));
    EXPECT_EQ(1, VxRenderBF::EnumDevicesXML(m_node, &m_outputs));
    return Output(0);
  }
  // Plays `count` 1080i50 frames of 4-channel audio; the HANC of every buffer the card played.
  std::vector<Hanc> PlayFifo(VxRenderBF* w, int count) {
    std::vector<CComPtr<IQvFrame>> frames;
    for (int i = 0; i < count; ++i) frames.push_back(AudioFrame(eVxVF_HD1080_50i, 4, 1920, i * 1920));
    return PlayFifo(w, eVxVF_HD1080_50i, frames, 4);
  }
  std::vector<Hanc> PlayFifo(VxRenderBF* w, eVxVideoFormat format, const std::vector<CComPtr<IQvFrame>>& frames,
                             int channels) {
    VX_AV_PROPS props = OutputFormat(format, eQvCC_HDYC);
    EXPECT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
    for (const auto& f : frames) EXPECT_HR(S_OK, w->Render_Frame(f, nullptr));
    // Waits for all the frames before stopping, since a stop may leave queued frames unplayed.
    EXPECT_TRUE(ShownAtLeast(frames.size()));
    w->Render_Stop();
    std::vector<Hanc> out;
    for (const auto& s : BfKit::BfKitShownGet(1, 0)) out.push_back(Decode(s, channels));
    return out;
  }
  static bool ShownAtLeast(size_t count, int ms = 2000) {
    for (int waited = 0; waited < ms && BfKit::BfKitShownGet(1, 0).size() < count; waited += 2) Sleep(2);
    return BfKit::BfKitShownGet(1, 0).size() >= count;
  }
  template <class Test>
  static bool WaitFor(Test test, int ms = 2000) {
    for (int waited = 0; waited < ms && !test(); waited += 2) Sleep(2);
    // Asks once more after the waiting, so a condition that came true during the last sleep still
    // counts.
    return test();
  }
  static void ExpectInOrder(const std::vector<Hanc>& shown, int count) {
    ASSERT_EQ(static_cast<size_t>(count), shown.size());
    for (int f = 0; f < count; ++f) {
      ASSERT_EQ(1920, shown[f].frames(4)) << f;
      // One sample in 97 is checked, about 20 a frame. That is enough to see a shift, because one
      // sample more or less changes the values that follow.
      for (int i = 0; i < 1920; i += 97) ASSERT_EQ(Source(f * 1920 + i, 1), shown[f].samples[i * 4u + 1]) << f << ":" << i;
    }
  }
};

TEST_F(BFFifo, PlaybackStartsOnceTheQueueDepthIsPresented) {
  struct Case {
    unsigned fifo;
    const char16_t* buffers;  // output.buffers, none for null; compared unsigned, so -1 sets no bound
    std::string start;
  };
  // With a FIFO of 7 playback starts at 3 queued buffers, with a FIFO of 2 at 2. "1" lowers the
  // start to one buffer, "0" acts like no setting, and "-1" lifts the bound and gives 4.
  for (const Case& c : {Case{7, nullptr, "queued=3"}, Case{2, nullptr, "queued=2"}, Case{7, u"1", "queued=1"},
                        Case{7, u"0", "queued=3"}, Case{7, u"-1", "queued=4"}}) {
    VxRenderBF* w = Card(c.fifo);
    if (c.buffers) Set(u"output.buffers", c.buffers);
    BfKit::BfKitJournalClear();
    ExpectInOrder(PlayFifo(w, 5), 5);
    EXPECT_EQ((std::vector<std::string>{"bfcVideoPlaybackStart 1 ch=0 " + c.start}), Journal("bfcVideoPlaybackStart")) << c.fifo;
    EXPECT_EQ(u"5", Stat(u"frames_played"));
    EXPECT_EQ(u"400000", Stat(u"audio_sync"));
    // The node outlives the card, so a value left here would carry over into the next case.
    m_node.Peek()->AttributesRemove(CComBSTR(u"output.buffers"));
  }
}

TEST_F(BFFifo, AFailedPictureTransferSendsTheSameFrameAgain) {
  VxRenderBF* w = Card(7);
  BfKit::BfKitFailCall("bfcDmaWriteToCardAsync", 2);  // the first frame's picture (after its VANC)
  corvane::test::LogCapture log;
  // Exactly four buffers with unbroken audio: the retry neither loses the frame nor sends it or
  // its samples twice.
  ExpectInOrder(PlayFifo(w, 4), 4);
  EXPECT_FALSE(log.Matching(u"Failed to write Video buffer!").empty());
}

TEST_F(BFFifo, AudioGoesOutSampleExactInTheCadenceOf2997) {
  const std::string record = (Dir() / "fifo.nut").string();
  VxRenderBF* w = Card(7, "virtual", record);
  std::vector<CComPtr<IQvFrame>> frames;
  std::vector<int> cadence;
  for (int i = 0, first = 0; i < 10; ++i) {
    cadence.push_back(static_cast<int>(bfcUtilsGetAudioSamplesPerFrame(1040, i % 5)));
    frames.push_back(AudioFrame(eVxVF_HD1080_5994i, 2, cadence.back(), first));
    first += cadence.back();
  }
  EXPECT_EQ((std::vector<int>{1602, 1601, 1602, 1601, 1602}), std::vector<int>(cadence.begin(), cadence.begin() + 5));
  const std::vector<Hanc> shown = PlayFifo(w, eVxVF_HD1080_5994i, frames, 4);
  ASSERT_EQ(10u, shown.size());
  for (int f = 0, at = 0; f < 10; ++f) {
    ASSERT_EQ(cadence[f], shown[f].frames(4)) << f;
    for (int i = 0; i < cadence[f]; ++i, ++at) {
      ASSERT_EQ(Source(at, 0), shown[f].samples[i * 4u]) << f << ":" << i;
      ASSERT_EQ(Source(at, 1), shown[f].samples[i * 4u + 1]) << f << ":" << i;
    }
  }
  // The card's recording counts the same samples a frame.
  std::ifstream list(record + ".md5");
  std::vector<int> recorded;
  for (std::string line; std::getline(list, line);)
    recorded.push_back(std::stoi(line.substr(line.find("samples=") + 8)));
  EXPECT_EQ(cadence, recorded);
}

TEST_F(BFFifo, UnderrunsWhileNoFrameCameAreReportedWithTheNextFrame) {
  VxRenderBF* w = Card(7, "manual");
  BfKit::BfKitJournalClear();
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
  corvane::test::LogCapture log;
  for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, w->Render_Frame(AudioFrame(eVxVF_HD1080_50i, 4, 1920, i * 1920), nullptr));
  // The frames are presented on the worker's thread. Stepping the manual clock before playback has
  // started would waste interrupts and spoil the count of 7.
  ASSERT_TRUE(WaitFor([&] { return !Journal("bfcVideoPlaybackStart").empty(); }));
  // Ten output interrupts: the three queued buffers play, seven find the FIFO empty.
  BfKit::BfKitClockStep(400);
  ASSERT_TRUE(ShownAtLeast(3));
  EXPECT_TRUE(WaitFor([&] { return !log.Matching(u"Cannot get next frame!").empty(); }));
  ASSERT_HR(S_OK, w->Render_Frame(AudioFrame(eVxVF_HD1080_50i, 4, 1920, 3 * 1920), nullptr));
  EXPECT_TRUE(WaitFor([&] { return !log.Matching(u"Dropped a frame:  underruns: 7!").empty(); }));
  EXPECT_TRUE(WaitFor([&] { return Stat(u"frames_dropped") == u"7"; }));
  // One more interrupt at 25 frames per second, 40 ms, which plays the fourth frame.
  BfKit::BfKitClockStep(40);
  EXPECT_TRUE(ShownAtLeast(4));
  w->Render_Stop();
  // The seven underruns are reported in a single line and not once for each.
  EXPECT_EQ(1u, log.Matching(u"Dropped a frame:").size());
}

// The real clock: a FIFO output that gets no frames for a second waits for the card between its
// checks (about one a frame) and counts the frames the card played without one.
TEST_F(BFFifo, RealClockOutputWithoutFramesWaitsForEachOutputInterrupt) {
  VxRenderBF* w = Card(7, "real");
  VX_AV_PROPS props = OutputFormat(eVxVF_HD1080_50i, eQvCC_HDYC);
  ASSERT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
  corvane::test::LogCapture log;
  for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, w->Render_Frame(AudioFrame(eVxVF_HD1080_50i, 4, 1920, i * 1920), nullptr));
  ASSERT_TRUE(ShownAtLeast(3));
  // Messages logged before this point are subtracted, so that the idle second alone is counted.
  const size_t idleFrom = log.Matching(u"Cannot get next frame!").size();
  Sleep(1000);
  const size_t idle = log.Matching(u"Cannot get next frame!").size() - idleFrom;
  // The limits are wide because of real timing, but a loop that does not wait would log far more
  // than 60.
  EXPECT_GE(idle, 10u) << "25 interrupts in a second";
  EXPECT_LE(idle, 60u);
  ASSERT_HR(S_OK, w->Render_Frame(AudioFrame(eVxVF_HD1080_50i, 4, 1920, 3 * 1920), nullptr));
  ASSERT_TRUE(WaitFor([&] { return !log.Matching(u"Dropped a frame:").empty(); }));
  const std::u16string line = log.Matching(u"Dropped a frame:").front();
  // The text reads "Dropped a frame:  underruns: 7!". Behind the first colon 13 characters are
  // skipped, two spaces, "underruns:" and a space, and the final exclamation mark is cut off.
  const int underruns = std::stoi(std::string(line.begin() + line.find(u':') + 1 + 13, line.end() - 1));
  EXPECT_GE(underruns, 10);
  EXPECT_LE(underruns, 60);
  w->Render_Stop();
}

}  // namespace

namespace {

class BFPicture : public BFFrameStore {
 protected:
  // One frame of `format` in `fcc` with the picture `fill` gives, played through `output`; what the
  // card showed.
  std::vector<BYTE> PlayOne(int output, int card, eVxVideoFormat format, eQvCC fcc,
                            const std::function<void(std::vector<BYTE>&)>& fill, std::vector<BYTE>* sent = nullptr) {
    // `output` and `card` must name the same hardware: output 0 goes with card 1 and output 4 with
    // card 2. Otherwise the wait below watches a card that shows nothing.
    VxRenderBF* w = Output(output);
    VX_AV_PROPS props = OutputFormat(format, fcc);
    EXPECT_HR(S_OK, w->Render_Start(&props, m_node.Peek()));
    std::vector<BYTE> picture(static_cast<size_t>(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight));
    fill(picture);
    CComPtr<IUnknown> made;
    QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), 0, 0, &made.p, nullptr);
    CComQIPtr<IQvFrame> frame(made);
    VX_TIME time{0, 400000, VX_TIMECODE{1, 2, 3, 4, eVxTimecodeFlags(0), 0}, eVxFrameFlags(0)};
    frame->QvTimeSet(&time);
    const size_t before = BfKit::BfKitShownGet(card, 0).size();
    EXPECT_HR(S_OK, w->Render_Frame(frame, nullptr));
    for (int tries = 0; tries < 1000 && BfKit::BfKitShownGet(card, 0).size() <= before; ++tries) Sleep(2);
    w->Render_Stop();
    if (sent) *sent = picture;
    const auto shown = BfKit::BfKitShownGet(card, 0);
    // An empty result means that nothing new was shown within about two seconds; the callers' size
    // checks then fail.
    return shown.size() <= before ? std::vector<BYTE>() : shown.back().video;
  }
};

TEST_F(BFPicture, SquareDivisionUhdGoesOutAsTwoSampleInterleave) {
  std::vector<BYTE> picture;
  const std::vector<BYTE> shown = PlayOne(0, 1, eVxVF_4K_UHD_25p, eQvCC_HDYC, [](std::vector<BYTE>& p) {
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<BYTE>(i * 31 / 7);
  }, &picture);
  std::vector<BYTE> want(picture.size());
  BFC_CONVERSION_HANDLE c = bfcConversionFactory();
  // The kit's own conversion serves as the reference, so the test checks that the worker applies
  // it, not the interleave itself.
  ASSERT_EQ(0, bfcConvert_SquareDivisionToTsi_2VUY(c, 3840, 2160, picture.data(), want.data()));
  bfcConversionDestroy(c);
  ASSERT_EQ(want.size(), shown.size());
  // Compared as a boolean, since a failing EXPECT_EQ would try to print pictures of over 16
  // million bytes. The next line makes sure that the conversion changed something at all.
  EXPECT_TRUE(want == shown);
  EXPECT_FALSE(picture == shown);
}

TEST_F(BFPicture, StandardDefinitionYuvGoesOutAsRgbaOnRgbCards) {
  // No frame FourCC maps to the kit's YUVS memory format: its conversion is the kit test's.
  for (eQvCC fcc : {eQvCC_UYVY}) {
    const std::vector<BYTE> shown = PlayOne(0, 1, eVxVF_PAL, fcc, [&](std::vector<BYTE>& p) {
      static constexpr BYTE kRed[4] = {90, 81, 240, 81};  // U Y V Y
      for (size_t i = 0; i + 3 < p.size(); i += 4) std::copy(kRed, kRed + 4, p.begin() + i);
    });
    // Four bytes a pixel and not the two of the source show that the picture was converted to
    // RGBA.
    ASSERT_EQ(720u * 576 * 4, shown.size()) << fcc;
    for (size_t at : {size_t(0), shown.size() - 4}) {
      EXPECT_NEAR(255, shown[at], 1) << "pure red";
      EXPECT_NEAR(0, shown[at + 1], 1);
      EXPECT_NEAR(0, shown[at + 2], 1);
      EXPECT_EQ(0xFF, shown[at + 3]);
    }
  }
}

TEST(BFKitRgba, StandardDefinitionYuvBecomesVideoRangeRgba) {
  struct Case {
    bool uyvy;
    BYTE y, u, v;
    BYTE r, g, b;
  };
  // Video range is stretched to full range: Y 128 gives (128 - 16) * 255 / 219 = 130, and Y 235
  // gives 255. The last case is pure red.
  for (const Case& c : {Case{true, 0x80, 0x80, 0x80, 130, 130, 130}, Case{false, 235, 128, 128, 255, 255, 255},
                        Case{true, 81, 90, 240, 255, 0, 0}}) {
    // Two pixels that share one colour pair, laid out as U Y V Y or as Y U Y V.
    const BYTE pair[4] = {c.uyvy ? c.u : c.y, c.uyvy ? c.y : c.u, c.uyvy ? c.v : c.y, c.uyvy ? c.y : c.v};
    BYTE rgba[8] = {};
    ASSERT_EQ(0, (c.uyvy ? bfcConvert_2VUYTo8bitRGBA : bfcConvert_YUVSTo8bitRGBA)(nullptr, 2, 1, pair, rgba, 0, 0));
    for (int p = 0; p < 2; ++p) {
      EXPECT_NEAR(c.r, rgba[p * 4], 1) << int(c.y);
      EXPECT_NEAR(c.g, rgba[p * 4 + 1], 1);
      EXPECT_NEAR(c.b, rgba[p * 4 + 2], 1);
      EXPECT_EQ(0xFF, rgba[p * 4 + 3]);
    }
  }
}

TEST_F(BFPicture, ShowTimecodePrintsOntoThePictureUnlessKeying) {
  auto grey = [](std::vector<BYTE>& p) { std::fill(p.begin(), p.end(), 0x80); };
  const std::vector<BYTE> plain = PlayOne(4, 2, eVxVF_HD1080_50i, eQvCC_HDYC, grey);
  ASSERT_FALSE(plain.empty());
  // First without the setting: the grey picture must arrive untouched, or the comparison with the
  // printed one would mean nothing.
  EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](BYTE b) { return b == 0x80; }));
  Set(u"show_timecode", u"1");
  const std::vector<BYTE> printed = PlayOne(4, 2, eVxVF_HD1080_50i, eQvCC_HDYC, grey);
  ASSERT_FALSE(printed.empty());
  EXPECT_FALSE(std::all_of(printed.begin(), printed.end(), [](BYTE b) { return b == 0x80; }));
  EXPECT_TRUE(std::all_of(printed.begin() + printed.size() / 2, printed.end(), [](BYTE b) { return b == 0x80; }))
      << "only the top left";
}

}  // namespace
