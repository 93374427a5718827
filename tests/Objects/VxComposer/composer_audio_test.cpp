// The composer's sound: each stream's gain from the active scene's "video" elements that show it
// ("audio_gain" in dB, else the element's opacity; hidden elements only with a gain of their own;
// none inside a "view"), and the output's audio format and samples for one frame.
#include <cmath>

#include "ComposerTest.h"
#include "SmallFrames.h"

namespace {
using namespace composer_test;

using ComposerAudioTest = ComposerTest;

// One composer and one stream serve all the cases: each makes a new scene active and mixes one 40
// ms frame, then reads the gain from the stream itself instead of measuring it in the sound.
TEST_F(ComposerAudioTest, AStreamPlaysAtTheGainOfTheElementsThatShowIt) {
  struct Case {
    const char16_t* scene;
    double gain;
  };
  // Elements showing the same stream add up, 1.0 + 1.0 = 2.0. An audio_gain replaces the opacity
  // instead of scaling it: -6 dB is 10^(-6/20) = 0.501, where a product with alpha 0.5 would give
  // 0.25. 'Main' finds the item "main", so case does not matter, and stream_idx 1 does not reach
  // the only stream.
  const Case cases[] = {
      {u"<m_scene><video/><video/></m_scene>", 2.0},
      {u"<m_scene><video alpha='0.5'/></m_scene>", 0.5},
      {u"<m_scene><video alpha='0.5' audio_gain='-6'/></m_scene>", 0.501},
      {u"<m_scene><video show='false'/></m_scene>", 0.0},
      {u"<m_scene><video show='false' audio_gain='0'/></m_scene>", 1.0},
      {u"<m_scene><view><video/></view></m_scene>", 0.0},
      {u"<m_scene><video stream_id='Main'/><video stream_id='other'/></m_scene>", 1.0},
      {u"<m_scene><video stream_idx='1'/></m_scene>", 0.0},
  };
  const auto composer = Make();
  const CComPtr<IVxItem> item = AddColour(composer, u"main");
  const CAutoObj<VxComposerStream> stream =
      CCoVxComposer::ItemStreamGet(CAutoObj<CCoVxItem>(static_cast<CCoVxItem*>(item.p)), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.scene));
    CComBSTR id;
    ASSERT_HR(S_OK, composer->ScenesAdd(CComBSTR(c.scene), &id.m_str, nullptr));
    ASSERT_HR(S_OK, composer->ScenesActiveSet(id, nullptr));
    VX_AUD_PROPS props{2, 48000, 16, 0};
    LONG samples = 0;
    const BYTE* buffer = nullptr;
    ASSERT_HR(S_OK, composer->DoMixing_Audio(&props, VX_TIME{0, kFrame, {}, eQvF_Break}, &samples, &buffer));
    EXPECT_NEAR(c.gain, stream.Peek()->m_dblGain, 0.001);
  }
  composer->ObjectClose();
}

TEST_F(ComposerAudioTest, TheOutputSoundHasADefaultFormatAndOneFramesSamples) {
  const auto composer = Make();
  struct Case {
    VX_AUD_PROPS in;
    HRESULT hr;
    VX_AUD_PROPS out;
    LONG samples;
  };
  // The sample count is the rate times 0.04 s: 48000 gives 1920, 44100 gives 1764. Zeros are
  // filled in with the default format, while -1 channels gives S_FALSE, an unchanged format and no
  // buffer.
  for (const Case& c : {Case{{0, 0, 0, 0}, S_OK, {2, 48000, 16, 0}, 1920},
                        Case{{2, 44100, 16, 0}, S_OK, {2, 44100, 16, 0}, 1764},
                        Case{{-1, 48000, 16, 0}, S_FALSE, {-1, 48000, 16, 0}, 0}}) {
    SCOPED_TRACE(c.in.nChannels);
    VX_AUD_PROPS props = c.in;
    // Starts at -1 so that the 0 expected without sound has to be written by the call.
    LONG samples = -1;
    const BYTE* buffer = nullptr;
    EXPECT_HR(c.hr, composer->DoMixing_Audio(&props, VX_TIME{0, kFrame, {}, eQvF_Break}, &samples, &buffer));
    EXPECT_EQ(c.out.nChannels, props.nChannels);
    EXPECT_EQ(c.out.nSamplesPerSec, props.nSamplesPerSec);
    EXPECT_EQ(c.out.nBitsPerSample, props.nBitsPerSample);
    EXPECT_EQ(c.samples, samples);
    EXPECT_EQ(c.samples > 0, buffer != nullptr);
  }
}

}  // namespace
