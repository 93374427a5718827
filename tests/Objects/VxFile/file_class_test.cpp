// The file object's class: its audio part with the tracks, the class information it gives, and
// the settings that reach both decoding chains or change what the object sends at once.
#include "CoVxFile.h"
#include "FakeChain.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "support/Support.h"

namespace {

class FileClassTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    CComObject<CCoVxFile>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    file_ = made;
    props_ = made;
  }
  std::u16string Get(LPCWSTR key) {
    CComBSTR value;
    const HRESULT hr = props_->PropsGet(CComBSTR(key), &value);
    return hr == S_OK && value.m_str ? std::u16string(value.m_str) : u"<missing>";
  }
  HRESULT Set(LPCWSTR key, LPCWSTR value) { return props_->PropsSet(CComBSTR(key), CComBSTR(value)); }

  CComPtr<CComObject<CCoVxFile>> file_;
  CComPtr<IVxProps> props_;
};

TEST_F(FileClassTest, AudioPartStartsWithoutTracksAndWithTheEffectSettings) {
  CComQIPtr<IVxAudio> audio(props_);
  CComQIPtr<IVxAudio_I> owner(props_);
  ASSERT_TRUE(audio);
  ASSERT_TRUE(owner);
  LONG count = -1;
  ASSERT_HR(S_OK, audio->AudioTracksGetCount(&count));
  EXPECT_EQ(0, count);
  // The root's "audio" node holds the compressor and amplifier settings, both off.
  EXPECT_EQ(u"false", Get(u"audio::compressor::enabled"));
  EXPECT_EQ(u"false", Get(u"audio::dyn_amplify::enabled"));

  ASSERT_HR(S_OK, audio->AudioTracksSetCount(2));
  CComPtr<IVxAudioTrack> track;
  ASSERT_HR(S_OK, audio->AudioTrackGetByIndex(1, &track));
  // The tracks' owner is the object itself.
  EXPECT_HR(S_OK, track->TrackModeSet(eVxAT_Exclusive, -1, 0));
  eVxAudioTrackMode mode = eVxAT_Disabled;
  ASSERT_HR(S_OK, track->TrackModeGet(&mode, nullptr, nullptr));
  EXPECT_EQ(eVxAT_Exclusive, mode);
  EXPECT_HR(static_cast<HRESULT>(0x80070585), audio->AudioTrackGetByIndex(2, &track));
}

}  // namespace
