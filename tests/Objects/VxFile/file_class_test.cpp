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

namespace {

TEST_F(FileClassTest, ClassInformationNamesTheFileClass) {
  CComQIPtr<IProvideClassInfo> provide(props_);
  ASSERT_TRUE(provide);
  CComPtr<ITypeInfo> info;
  ASSERT_HR(S_OK, provide->GetClassInfo(&info));
  TYPEATTR* attr = nullptr;
  ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualCLSID(CLSID_VxFile, attr->guid));
  EXPECT_EQ(TKIND_COCLASS, attr->typekind);
  info->ReleaseTypeAttr(attr);
  CComBSTR name, doc;
  ASSERT_HR(S_OK, info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr));
  EXPECT_EQ(u"VxFile", std::u16string(name.m_str));
  EXPECT_EQ(u"VxFile object - Used for playing media files or network streams", std::u16string(doc.m_str));
}

}  // namespace

namespace {

// The interfaces in the order a query looks them up; IMarshal (the free-threaded marshaler) last.
TEST(FileClassMap, InterfacesAreLookedUpInTheirFixedOrder) {
  const IID* order[] = {&IID_IVxProps,     &IID_IVxPersist,       &IID_IVxObject,     &IID_IVxFormat,
                        &IID_IVxPlugins,   &IID_IVxAudio,         &IID_IVxFile,       &IID_IVxObject_I,
                        &IID_IVxPacker_I,  &IID_IVxReceiver_I,    &IID_IVxSender_I,   &IID_IVxPlugin,
                        &IID_IVxAudio_I,   &IID_IVxPreview,       &IID_IVxSource,     &IID_IProvideClassInfo,
                        &IID_IConnectionPointContainer,           &IID_IQvProps,      &IID_IQvFormat};
  const ATL::_ATL_INTMAP_ENTRY* entries = CCoVxFile::_GetEntries();
  size_t n = 0;
  while (entries[n].piid) ++n;
  ASSERT_GE(n, std::size(order) + 1);
  for (size_t i = 0; i < std::size(order); ++i)
    EXPECT_TRUE(IsEqualIID(*order[i], *entries[i].piid)) << "entry " << i;
  EXPECT_TRUE(IsEqualIID(IID_IMarshal, *entries[n - 1].piid));
}

}  // namespace

namespace {

using corvane::test::FakeChain;

// Both chain slots hold a fake chain; the slot of the current counter is `current_`.
class FileKeysTest : public FileClassTest {
 protected:
  void SetUp() override {
    FileClassTest::SetUp();
    file_->ChainSet(0, current_);
    file_->ChainSet(1, opposite_);
  }
  void TearDown() override {
    file_->ChainSet(0, nullptr);
    file_->ChainSet(1, nullptr);
  }
  CComPtr<FakeChain> current_ = FakeChain::Make(u"ffmpeg");
  CComPtr<FakeChain> opposite_ = FakeChain::Make(u"ffmpeg");
};

TEST_F(FileKeysTest, FileSettingsReachTheChainsTheyBelongTo) {
  struct Case {
    LPCWSTR key, value;
    LPCWSTR current, opposite;  // what each chain last received
  };
  const Case cases[] = {
      // Selections go to the chain that plays.
      {u"file::audio_track", u"0", u"audio_track=0", u""},
      {u"FILE::External_Audio", u"/a.wav", u"External_Audio=/a.wav", u""},
      // Other file settings and the shared conversion settings go to both.
      {u"file::out_point.mode", u"stop", u"out_point.mode=stop", u"out_point.mode=stop"},
      {u"object::scaling_quality", u"high", u"scaling_quality=high", u"scaling_quality=high"},
      // A crop of the object is the chains' crop while they convert.
      {u"object::crop", u"1%,2%,3%,4%", u"crop=1%,2%,3%,4%", u"crop=1%,2%,3%,4%"},
      // Object settings of the object alone reach no chain.
      {u"object::audio_gain", u"-6", u"", u""},
      {u"loop", u"true", u"", u""},
  };
  for (const Case& c : cases) {
    current_->set_.clear();
    opposite_->set_.clear();
    ASSERT_HR(S_OK, Set(c.key, c.value)) << corvane::test::Narrow(c.key);
    EXPECT_EQ(std::u16string(c.current), current_->set_) << corvane::test::Narrow(c.key);
    EXPECT_EQ(std::u16string(c.opposite), opposite_->set_) << corvane::test::Narrow(c.key);
  }
}

TEST_F(FileKeysTest, LiveKeysAndTheCropInUseAreReadFromThePlayingChain) {
  EXPECT_EQ(u"<info::kbps_avg>", Get(u"file::info::kbps_avg"));
  EXPECT_EQ(u"<buffer.frames>", Get(u"file::buffer.frames"));
  ASSERT_HR(S_OK, Set(u"object::crop", u"5%"));
  EXPECT_EQ(u"<crop>", Get(u"object::crop"));
  EXPECT_EQ(u"5%", Get(u"file::crop"));
  EXPECT_EQ(u"0", Get(u"object::vxserver_pid"));
  EXPECT_EQ(u"0", Get(u"OBJECT::vxserver_pid.loop"));

  // Without chains the stored values answer.
  file_->ChainSet(0, nullptr);
  ASSERT_HR(S_OK, Set(u"file::info::kbps_avg", u"4000"));
  EXPECT_EQ(u"4000", Get(u"file::info::kbps_avg"));
  EXPECT_EQ(u"5%", Get(u"object::crop"));
}

TEST_F(FileKeysTest, TransformChangesWhilePausedSendThePausedPictureAgain) {
  struct Case {
    eVxState state;
    LONG pass;
    LPCWSTR key;
    LONG expected;
  };
  const Case cases[] = {
      {eVxS_Paused, VX_PAUSE_ON, u"object::rotate", VX_PAUSE_REPEAT_FRAME},
      {eVxS_Paused, VX_PAUSE_ON, u"object::mirror", VX_PAUSE_REPEAT_FRAME},
      {eVxS_Paused, VX_PAUSE_ON, u"object::crop", VX_PAUSE_REPEAT_FRAME},
      {eVxS_Paused, VX_PAUSE_ON, u"object::audio_gain", VX_PAUSE_ON},
      {eVxS_Running, VX_PLAY, u"object::rotate", VX_PLAY},
  };
  for (const Case& c : cases) {
    SetUp();
    file_->m_eState = c.state;
    if (c.pass != VX_PLAY) file_->Proxy_SetState(0.0, c.pass);
    ASSERT_EQ(c.pass, file_->PassStateGet());
    ASSERT_HR(S_OK, Set(c.key, u"90"));
    EXPECT_EQ(c.expected, file_->PassStateGet()) << corvane::test::Narrow(c.key);
    file_->m_eState = eVxS_Closed;
    TearDown();
  }
}

}  // namespace
