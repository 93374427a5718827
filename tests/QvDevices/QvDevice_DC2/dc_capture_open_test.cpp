// The capture worker's open, start, stop and close by board family, its property hook and its
// format tests.
#include "Base/VxVideoFormat.h"
#include "DCCaptureTest.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"

namespace {

using namespace dccapture_test;
using corvane::test::LogCapture;
using nlohmann::json;

std::u16string NodeText(IVxNode* node, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(XMLParse::CoXMLNode::FromUnknown(node), path, out, nullptr, &found);
  // A marker stands for a property that was not found, so that a test can tell it from one that is
  // present but empty.
  return found ? std::u16string(out.m_str ? out.m_str : u"") : u"<missing>";
}

// The text of the node a path names.
std::u16string ChildText(IVxNode* node, LPCWSTR path) {
  // Reads the value of the node itself, where NodeText asks for a property by its path. The
  // declared choices keep their display text as the value of the node and details such as
  // dual-link below it, so the tests need both helpers.
  XMLNodePtr child;
  if (!XMLParse::CoXMLNode::FromUnknown(node)->NodeGetByPath(child, path, false) || child.IsEmpty()) return u"<missing>";
  CComBSTR value;
  child.Peek()->NodeValueGetStr(value);
  return value.m_str ? value.m_str : u"";
}

class DCCaptureOpen : public DCCaptureTest {};

TEST_F(DCCaptureOpen, OpenDeclaresLineInAndASecondOpenLeavesTheBoard) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 2)})}));
  Make(6);
  // The property is given another value before the open, so that the "single" found afterwards
  // must come from the open and not from what the node held.
  PropsStringSet(XMLParse::CoXMLNode::FromUnknown(Node()), u"line-in", u"dual", true, false);
  EXPECT_HR(S_OK, worker->Capture_Open(Node()));
  EXPECT_EQ(u"single", NodeText(Node(), u"line-in"));
  EXPECT_EQ(u"Dual-Link 3D SDI HD Input", ChildText(Node(), u"attributes_info::line-in::dual"));
  EXPECT_EQ(u"2", NodeText(Node(), u"attributes_info::line-in::dual::dual-link"));
  EXPECT_EQ(u"0", NodeText(Node(), u"attributes_info::line-in::single::dual-link"));
  EXPECT_EQ(eVxWS_Open, worker->GetState());
  // Cleared here so that the empty journal below proves the second open made no kit call at all,
  // not even one that opens and closes the board.
  DcKit::DcKitJournalClear();
  EXPECT_HR(S_FALSE, worker->Capture_Open(Node()));
  EXPECT_EQ(std::vector<std::string>{}, DcKit::DcKitJournal());
  // The worker is still open at this point, yet a missing node gives E_FAIL and not the S_FALSE of
  // a repeated open.
  EXPECT_HR(E_FAIL, worker->Capture_Open(nullptr));
}

TEST_F(DCCaptureOpen, HdmiAndDisplayPortBoardsOfferOneInput) {
  const struct {
    int type;
    const char16_t* text;
  } cases[] = {{16, u"HDMI Input"}, {12, u"HDMI Input"}, {13, u"DisplayPort Input"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Configure({Board(c.type, {Rx(6, -1)})}));
    Make(static_cast<ULONG>(c.type));
    ASSERT_HR(S_OK, worker->Capture_Open(Node()));
    EXPECT_EQ(c.text, ChildText(Node(), u"attributes_info::line-in::single")) << c.type;
    // A board with one input must not declare the dual choice, since a user of the node could then
    // select it.
    EXPECT_EQ(u"<missing>", NodeText(Node(), u"attributes_info::line-in::dual::dual-link")) << c.type;
    worker->Capture_Close();
  }
}

TEST_F(DCCaptureOpen, StartRefusalsLeaveTheWorkerAsTheySay) {
  // The index in this list is the board number passed to Make: 0 holds the ASI channel, 1 is the
  // DVI board and 2 is an ordinary SDI board for the later refusals.
  ASSERT_TRUE(Configure({Board(6, {Rx(5, 2)}), Board(4, {Rx(4, -1)}), Board(6, {Rx(3, 2)})}));
  // An ASI channel and a DVI board: refused, stopped, the board closed.
  for (ULONG board : {0u, 1u}) {
    LogCapture log;
    Make(board == 0 ? 6 : 4, board);
    DcKit::DcKitJournalClear();
    VX_AV_PROPS props{};
    EXPECT_HR(static_cast<HRESULT>(0x80040201), Start(props)) << board;
    EXPECT_EQ(eVxWS_Open, worker->GetState());
    const auto journal = DcKit::DcKitJournal();
    // The refused start has to give back the board handle itself, exactly once, although the
    // worker stays in the open state.
    EXPECT_EQ(1u, CountOf(journal, "VHD_CloseBoardHandle " + std::to_string(board)));
    EXPECT_EQ(1u, log.Matching(board == 0 ? u"###Err### UNSUPPORTED CHANNEL TYPE:ASI" : u"UNSUPPORTED CHANNEL TYPE:DVI")
                      .size());
    worker->Capture_Close();
  }
  Make(6, 2);
  VX_AV_PROPS props{};
  // Bad arguments are refused before anything is opened, which is why the state is still closed
  // below. The second call shows that a valid second argument does not make up for a null third
  // one.
  EXPECT_HR(E_INVALIDARG, worker->Capture_Start(&props, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, worker->Capture_Start(&props, this, nullptr));
  EXPECT_EQ(eVxWS_Closed, worker->GetState());
  ASSERT_HR(S_OK, worker->Capture_Open(Node()));
  // "triple" is not among the declared line-in choices, so the start fails on looking it up. The
  // worker remains open and could be started again with a valid choice.
  PropsStringSet(XMLParse::CoXMLNode::FromUnknown(Node()), u"line-in", u"triple", true, false);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Start());
  EXPECT_EQ(eVxWS_Open, worker->GetState());
  worker->Capture_Close();
  EXPECT_HR(S_FALSE, worker->Capture_Stop());
}

TEST_F(DCCaptureOpen, AudioFlagTakesOnlyTheExactTrue) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 10, {{"audio", json::array({{{"tone", 1000}}})}})})}));
  Make(6);
  KeepSet(4);
  const struct {
    const char16_t* value;
    bool audio;
  } cases[] = {{u"TRUE", false}, {u"true", true}, {u"false", false}, {u"1", false}};
  for (const auto& c : cases) {
    FramesClear();
    worker->Capture_OnPropsSet(u"_audio_enabled_", c.value);
    // Sent after the real flag, so a hook that ignored the property's name would switch audio on
    // in the three cases that expect none.
    worker->Capture_OnPropsSet(u"other", u"true");  // ignored
    VX_AV_PROPS props{};
    // The request is for valid stereo at 48 kHz in each case, so missing audio can only come from
    // the flag.
    props.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
    ASSERT_HR(S_OK, Start(props));
    ASSERT_TRUE(WaitFrames(FrameCount() + 2));
    worker->Capture_Stop();
    const auto frames = Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(c.audio, !frames.back().audio.empty()) << &c - cases;
  }
}

TEST_F(DCCaptureOpen, FormatTestsByBoardFamily) {
  ASSERT_TRUE(Configure({Board(16, {Rx(6, -1)}), Board(6, {Rx(3, 2)})}));
  auto format = [](eVxVideoFormat f) {
    VX_VID_PROPS p{};
    p.eVideoFormat = f;
    // Completes the properties from the format's enum value, which is all that was set so far.
    VidPropsRowBytesFix(&p, true, true);
    return p;
  };
  auto custom = [](LONG w, LONG h, double rate) {
    VX_VID_PROPS p{};
    p.nWidth = w;
    p.nHeight = h;
    p.dblRate = rate;
    p.fccType = eQvCC_UYVY;
    return p;
  };
  Make(16);
  // Properties with no size, or with a width of zero, ask for nothing definite and pass on both
  // boards. The SDI worker refuses each row that names a size, even 1080p50. On HDMI 3840x2160
  // passes at 60 but not at 120, and a negative height does not get an 8K picture past the limit.
  const struct {
    VX_VID_PROPS props;
    bool hdmi;
    bool sdi;
  } cases[] = {
      {format(eVxVF_HD1080_50p), true, false},  {format(eVxVF_HD1080_5994p), false, false},
      {format(eVxVF_4K_UHD_60p), true, false},  {custom(3840, 2160, 120), false, false},
      {format(eVxVF_8K_UHD_25p), false, false}, {custom(7680, -4320, 25), false, false},
      {VX_VID_PROPS{}, true, true},             {custom(0, 1080, 25), true, true},
  };
  VxCaptureDC* hdmi = worker;
  CAutoObj<VxCaptureDC> sdi(new VxCaptureDC());
  // The second worker is given its type, board and channel but is not opened: the format tests
  // need only the board type.
  sdi.Peek()->ChannelSet(6, 1, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].hdmi, hdmi->IsVideoFormatSupported(&cases[i].props, nullptr)) << i;
    EXPECT_EQ(cases[i].sdi, sdi.Peek()->IsVideoFormatSupported(&cases[i].props, nullptr)) << i;
  }
  // The fields are channels, rate and bits. With -1 channels audio is off, so the zero rate and
  // depth beside it are not held against the request.
  const VX_AUD_PROPS off{-1, 0, 0, 0}, good{8, 48000, 16, 0}, bits24{2, 48000, 24, 0}, rate44{2, 44100, 16, 0};
  EXPECT_TRUE(hdmi->IsAudioFormatSupported(&off, nullptr));
  EXPECT_TRUE(hdmi->IsAudioFormatSupported(&good, nullptr));
  EXPECT_FALSE(hdmi->IsAudioFormatSupported(&bits24, nullptr));
  EXPECT_FALSE(hdmi->IsAudioFormatSupported(&rate44, nullptr));
}

}  // namespace
