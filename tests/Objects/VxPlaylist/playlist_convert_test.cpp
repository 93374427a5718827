// The playlist's output format conversion: a frame already in the format is passed on (or only
// relabelled), another rate converts it, and "nvmedia" makes the media converter (the recording
// stand-in of Corvane.TestMediaConverter.x64) with the playlist's settings, the built-in converter
// standing in when it cannot be made.
#include <cstdlib>
#include <fstream>

#include "PlayingPlaylist.h"
#include "active_objects.h"

namespace {

using namespace play_test;
using corvane::test::active::Frame;
using corvane::test::active::Props;

class PlaylistConvertTest : public PlayingPlaylist {
 protected:
  void SetUp() override {
    PlayingPlaylist::SetUp();
    log_ = (Dir() / "nvmedia.log").string();
    setenv("CORVANE_TEST_NVMEDIA_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    PlayingPlaylist::TearDown();
    unsetenv("CORVANE_TEST_NVMEDIA_LOG");
    unsetenv("CORVANE_TEST_NVMEDIA");
  }
  static CComPtr<IQvFrame> Input(LONG scale = eVxST_Default) {
    VX_AV_PROPS props = Props(25.0);
    props.vidProps.eScaleType = static_cast<eVxScaleType>(scale);
    return Frame(props, 4000000, 4400000, 0, 1920);
  }
  static VX_AV_PROPS Own(IQvFrame* frame) {
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    return props;
  }
  // The frame's own format at twice its size.
  static VX_AV_PROPS Bigger(IQvFrame* frame) {
    VX_AV_PROPS target = Own(frame);
    target.vidProps.nWidth *= 2;
    target.vidProps.nHeight *= 2;
    return target;
  }
  HRESULT Convert(IQvFrame* frame, VX_AV_PROPS target, double rate, CVxFrameList& out) {
    return playlist->Format_Convert(frame, &target, out, 1, rate, false);
  }
  // The stand-in's lines.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool Noted(const std::string& part) {
    for (const std::string& line : Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::string log_;
};

TEST_F(PlaylistConvertTest, AFrameInTheFormatPassesAtRate1AndConvertsAtRate2) {
  Set(u"converter", u"nvmedia");
  CComPtr<IQvFrame> frame = Input();
  CVxFrameList out;
  EXPECT_HR(S_FALSE, Convert(frame, Own(frame), 1.0, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(Noted("create")) << "no converter for a frame that needs none";
  EXPECT_HR(S_OK, Convert(frame, Own(frame), 2.0, out));
  EXPECT_EQ(1u, out.size());
  EXPECT_TRUE(Noted("rate='2.000000' force_conversion='true'"));
}

TEST_F(PlaylistConvertTest, AnAspectOnlyDifferenceRelabelsThePicture) {
  CComPtr<IQvFrame> frame = Input(eVxST_IgnoreAR);
  LONG bytes = 0;
  LONGLONG before = 0, after = 0;
  frame->QvVideoGetBytes(&bytes, &before);
  VX_AV_PROPS target = Own(frame);
  target.vidProps.nAspectX = 16;
  target.vidProps.nAspectY = 9;
  CVxFrameList out;
  EXPECT_HR(S_FALSE, Convert(frame, target, 1.0, out));
  EXPECT_TRUE(out.empty());
  const VX_AV_PROPS now = Own(frame);
  EXPECT_EQ(16, now.vidProps.nAspectX);
  EXPECT_EQ(9, now.vidProps.nAspectY);
  frame->QvVideoGetBytes(&bytes, &after);
  EXPECT_EQ(before, after) << "the pixels stay where they were";
}

TEST_F(PlaylistConvertTest, NvmediaMakesTheMediaConverterWithThePlaylistsSettings) {
  Set(u"converter", u"NVMEDIA");
  Set(u"converter.buffers", u"3");
  Set(u"video::nvmedia_conversion_props", u"scale=fast");
  CComPtr<IQvFrame> frame = Input();
  CVxFrameList out;
  ASSERT_HR(S_OK, Convert(frame, Bigger(frame), 1.0, out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(32, Own(CComQIPtr<IQvFrame>(out[0])).vidProps.nWidth);
  const std::vector<std::string> expect = {"create",
                                           "props converter.buffers=3",
                                           "props converter.drop_frames=true",
                                           "props video::nvmedia_conversion_props=scale=fast",
                                           "props audio::nvmedia_conversion_props="};
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), expect.size() + 1);
  lines.resize(expect.size() + 1);
  EXPECT_EQ(expect, std::vector<std::string>(lines.begin(), lines.begin() + 5));
  EXPECT_EQ(0u, lines[5].find("convert frame rest=1 async='true'"));
}

TEST_F(PlaylistConvertTest, AMediaConverterThatCannotBeMadeLeavesTheBuiltInOne) {
  setenv("CORVANE_TEST_NVMEDIA", "refuse", 1);
  Set(u"converter", u"nvmedia");
  CComPtr<IQvFrame> frame = Input();
  CVxFrameList out;
  ASSERT_HR(S_OK, Convert(frame, Bigger(frame), 1.0, out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(32, Own(CComQIPtr<IQvFrame>(out[0])).vidProps.nWidth);
  EXPECT_TRUE(Lines().empty()) << "the stand-in did nothing";
}

TEST_F(PlaylistConvertTest, FramesStillToComeAreFetchedWithoutAFrameAndKeptInOrder) {
  setenv("CORVANE_TEST_NVMEDIA", "rest2", 1);
  Set(u"converter", u"nvmedia");
  CComPtr<IQvFrame> frame = Input();
  CVxFrameList out;
  ASSERT_HR(S_OK, Convert(frame, Bigger(frame), 1.0, out));
  ASSERT_EQ(3u, out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    VX_TIME time{};
    CComQIPtr<IQvFrame>(out[i])->QvTimeGet(&time);
    EXPECT_EQ(4000000 + static_cast<LONGLONG>(i), time.rtStartTime) << "frame " << i;
  }
  std::vector<std::string> calls;
  for (const std::string& line : Lines())
    if (line.rfind("convert ", 0) == 0) calls.push_back(line.substr(0, line.find(" async")));
  const std::vector<std::string> expect = {"convert frame rest=1", "convert none rest=2", "convert none rest=1"};
  EXPECT_EQ(expect, calls);
}

}  // namespace
