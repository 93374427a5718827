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
  CComPtr<IVxAudioTrack> none;
  EXPECT_HR(static_cast<HRESULT>(0x80070585), audio->AudioTrackGetByIndex(2, &none));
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

  // The conversion statistics are the playing chain's.
  file_->StatGet_I();
  EXPECT_EQ(u"<stat::qvconvert.time>", Get(u"stat::file.qvconvert.time"));
  EXPECT_EQ(u"<stat::qvconvert.rc_sync_last>", Get(u"stat::file.qvconvert.rc_sync_last"));

  // Without chains the stored values answer, and the statistics go.
  file_->ChainSet(0, nullptr);
  file_->StatGet_I();
  EXPECT_EQ(u"<missing>", Get(u"stat::file.qvconvert.time"));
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

namespace {

// A chain that converts formats itself: it keeps what it was given and has its own input picture.
class FormatChain : public CRefCounted<FormatChain, IVxObject_I, IVxFormat> {
 public:
  STDMETHOD(Init)(IUnknown*) override { return S_OK; }
  STDMETHOD(Close)() override { return S_OK; }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return S_OK; }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  STDMETHOD(FormatVideoGetCount)(eVxFormatType, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType, LONG, VX_VID_PROPS*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(FormatVideoSet)(eVxFormatType type, VX_VID_PROPS* props) override {
    videoType = type;
    video = *props;
    ++videoSets;
    return S_OK;
  }
  STDMETHOD(FormatVideoGet)(eVxFormatType type, VX_VID_PROPS* props, LONG*, BSTR*) override {
    if (type != eVxFT_Input) return E_NOTIMPL;
    *props = own;
    return S_OK;
  }
  STDMETHOD(FormatAudioGetCount)(eVxFormatType, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FormatAudioGetByIndex)(eVxFormatType, LONG, VX_AUD_PROPS*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(FormatAudioSet)(eVxFormatType type, VX_AUD_PROPS* props) override {
    audioType = type;
    audio = *props;
    return S_OK;
  }
  STDMETHOD(FormatAudioGet)(eVxFormatType, VX_AUD_PROPS*, LONG*, BSTR*) override { return E_NOTIMPL; }

  VX_VID_PROPS own{};
  VX_VID_PROPS video{};
  eVxFormatType videoType = eVxFT_Input;
  int videoSets = 0;
  VX_AUD_PROPS audio{};
  eVxFormatType audioType = eVxFT_Input;
};

class FileFormatsTest : public FileClassTest {
 protected:
  void SetUp() override {
    FileClassTest::SetUp();
    format_ = file_;
    chains_[0]->own.nWidth = 1920;
    chains_[0]->own.nHeight = 1080;
    chains_[0]->own.dblRate = 25;
    chains_[0]->own.eInterlace = eVxI_Progressive;
    file_->ChainSet(0, chains_[0]);
    file_->ChainSet(1, chains_[1]);
  }
  void TearDown() override {
    file_->ChainSet(0, nullptr);
    file_->ChainSet(1, nullptr);
  }
  CComPtr<FormatChain> chains_[2] = {FormatChain::Make(), FormatChain::Make()};
  CComQIPtr<IVxFormat> format_;
};

TEST_F(FileFormatsTest, FormatsReachEveryChainWhileTheChainsConvert) {
  VX_VID_PROPS hd{};
  hd.nWidth = 1280;
  hd.nHeight = 720;
  hd.dblRate = 50;
  // Input and output slots stay with the object.
  EXPECT_HR(S_FALSE, format_->FormatVideoSet(eVxFT_Input, &hd));
  EXPECT_EQ(0, chains_[0]->videoSets);
  // The conversion target goes to both chains as the object stored it.
  ASSERT_HR(S_OK, format_->FormatVideoSet(eVxFT_Convert, &hd));
  for (const auto& chain : chains_) {
    EXPECT_EQ(eVxFT_Convert, chain->videoType);
    EXPECT_EQ(1280, chain->video.nWidth);
    EXPECT_EQ(720, chain->video.nHeight);
  }
  // The override goes to both chains and onto the file node.
  hd.nWidth = 1024;
  ASSERT_HR(S_OK, format_->FormatVideoSet(eVxFT_Override, &hd));
  EXPECT_EQ(eVxFT_Override, chains_[1]->videoType);
  EXPECT_EQ(1024, chains_[1]->video.nWidth);
  EXPECT_EQ(u"1024", Get(u"file::width"));

  VX_AUD_PROPS stereo{2, 48000, 16, 0};
  EXPECT_HR(S_FALSE, format_->FormatAudioSet(eVxFT_Output, &stereo));
  EXPECT_HR(S_OK, format_->FormatAudioSet(eVxFT_Override, &stereo));
  EXPECT_EQ(eVxFT_Override, chains_[0]->audioType);
  EXPECT_EQ(2, chains_[1]->audio.nChannels);
  stereo.nChannels = 6;
  EXPECT_HR(S_OK, format_->FormatAudioSet(eVxFT_Convert, &stereo));
  EXPECT_EQ(6, chains_[0]->audio.nChannels);
  VX_AUD_PROPS stored{};
  ASSERT_HR(S_OK, format_->FormatAudioGet(eVxFT_Convert, &stored, nullptr, nullptr));
  EXPECT_EQ(6, stored.nChannels);
}

// The 3D layout that a path marks (or a parameter line gives) stays with the override: the chains
// get it, and the override read back from the file node, which the next chain is given, has it.
TEST_F(FileFormatsTest, TheOverrideKeepsThe3DLayoutOfTheFile) {
  struct Case {
    const char16_t* path;
    const char16_t* param;
    LONG layout;
  };
  const Case cases[] = {
      {u"/m/film.3dss.mp4", nullptr, 0x200},
      {u"/m/film.3DTB.mov", nullptr, 0x400},
      {u"/m/plain.mp4", nullptr, 0},  // the last file's marks do not stay
      {u"/m/plain.mp4", u"format_3d=4096 rate=50", 0x1000},
      {u"/m/plain.mp4", nullptr, 0},
  };
  CComQIPtr<IVxFile> face(props_);
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.path));
    ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(c.path), c.param ? CComBSTR(c.param) : CComBSTR()));
    EXPECT_EQ(eVxFT_Override, chains_[0]->videoType);
    EXPECT_EQ(c.layout, chains_[0]->video.eVideoFormat & 0x1600);
    VX_VID_PROPS read{};
    ASSERT_HR(S_OK, format_->FormatVideoGet(eVxFT_Override, &read, nullptr, nullptr));
    EXPECT_EQ(c.layout, read.eVideoFormat & 0x1600);
  }
  // The key itself rebuilds the override as the other override keys do.
  ASSERT_HR(S_OK, Set(u"file::format_3d", u"1024"));
  EXPECT_EQ(0x400, chains_[1]->video.eVideoFormat & 0x1600);
  VX_VID_PROPS read{};
  ASSERT_HR(S_OK, format_->FormatVideoGet(eVxFT_Override, &read, nullptr, nullptr));
  EXPECT_EQ(0x400, read.eVideoFormat & 0x1600);
}

TEST_F(FileFormatsTest, AMixerInputKeepsTheChainsPictureAndTakesFormatScanAndRate) {
  ASSERT_HR(S_OK, Set(u"mixer_item", u"true"));
  VX_VID_PROPS given{};
  given.nWidth = 720;
  given.nHeight = 576;
  given.dblRate = 50;
  given.eInterlace = eVxI_Field1First;
  ASSERT_HR(S_OK, format_->FormatVideoSet(eVxFT_Convert, &given));
  const VX_VID_PROPS& sent = chains_[0]->video;
  EXPECT_EQ(1920, sent.nWidth);
  EXPECT_EQ(1080, sent.nHeight);
  EXPECT_DOUBLE_EQ(50.0, sent.dblRate);
  EXPECT_EQ(eVxI_Field1First, sent.eInterlace);
}

}  // namespace

namespace {

class FileDescriptionTest : public FileClassTest {
 protected:
  void SetUp() override {
    FileClassTest::SetUp();
    VX_VID_PROPS video{};
    video.nWidth = 1920;
    video.nHeight = 1080;
    video.dblRate = 25;
    file_->FileFormatsStore(video, VX_AUD_PROPS{});
    file_->CurrentPath().Store(u"/srv/media/clip.mp4");
  }
  std::u16string Save() {
    CComQIPtr<IVxPersist> persist(props_);
    CComBSTR xml;
    EXPECT_HR(S_OK, persist->PersistSaveToString(nullptr, &xml, nullptr));
    return xml.m_str ? std::u16string(xml.m_str) : u"";
  }
  static bool Has(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
  }
};

TEST_F(FileDescriptionTest, PointsSetAsTimecodesAreSavedAsTimecodeTexts) {
  ASSERT_HR(S_OK, Set(u"file::in", u"4"));
  ASSERT_HR(S_OK, Set(u"file::out", u"8"));
  // Points in seconds.
  std::u16string xml = Save();
  EXPECT_TRUE(Has(xml, u" in='4.0'")) << corvane::test::Narrow(xml);
  EXPECT_TRUE(Has(xml, u" out='8.0'"));
  EXPECT_FALSE(Has(xml, u"tc_in"));

  // Points set as timecodes against a start timecode.
  file_->StartTimecodeSet_I(u"10:00:00:00", true);
  file_->StartTimecode().OutFlagSet(true);
  xml = Save();
  EXPECT_TRUE(Has(xml, u"tc_in='10:00:04:00'")) << corvane::test::Narrow(xml);
  EXPECT_TRUE(Has(xml, u"tc_out='10:00:08:00'"));
  EXPECT_TRUE(Has(xml, u"tc_start='10:00:00:00'"));
  EXPECT_FALSE(Has(xml, u" in='"));
  // Without an out point after the in point there is no out timecode.
  ASSERT_HR(S_OK, Set(u"file::out", u"0"));
  xml = Save();
  EXPECT_TRUE(Has(xml, u"tc_in='10:00:04:00'"));
  EXPECT_FALSE(Has(xml, u"tc_out"));
}

TEST_F(FileDescriptionTest, AStartTimecodeSettingReachesTheTimecodeState) {
  // The file's own timecode while none is given.
  ASSERT_HR(S_OK, Set(u"file::info::start_timecode", u"01:00:00:00"));
  ASSERT_HR(S_OK, Set(u"file::start_timecode", u""));
  VxStartTC::State start = file_->StartTimecode().Get();
  EXPECT_EQ(3600 * 25, start.frames);
  EXPECT_EQ(eVxSTS_File, start.source);
  // The user's.
  ASSERT_HR(S_OK, Set(u"FILE::Start_Timecode", u"10:00:00:00"));
  start = file_->StartTimecode().Get();
  EXPECT_EQ(10 * 3600 * 25, start.frames);
  EXPECT_EQ(eVxSTS_User, start.source);
  VX_TIMECODE at{};
  CComQIPtr<IVxFile> face(props_);
  ASSERT_HR(S_OK, face->FileInOutGetTC(&at, nullptr, nullptr));  // the in point 0 is the start
  EXPECT_EQ(10, at.nHours);
  EXPECT_NE(0, at.eTCFlags & eVxTCF_UserTC);
}

TEST_F(FileDescriptionTest, TimecodeTextsOfOpenParametersBecomeSeconds) {
  struct Case {
    LPCWSTR attributes;  // of the parameter node
    double rate;
    double in, out, duration;  // -1: left as it was (not a number)
  };
  const Case cases[] = {
      {u"in='00:00:10:00' out='30' duration='00:01:00:00'", 25, 10.0, 30.0, 60.0},
      {u"in='00:00:10:00'", 0, 10.0, -1, -1},  // a rate of 0 counts as 25
      {u"in='00:00:01:00'", 50, 1.0, -1, -1},
      // With a start timecode the timecode points count from it.
      {u"tc_start='10:00:00:00' tc_in='10:00:04:00' tc_out='10:00:08:00'", 25, 4.0, 8.0, -1},
      // A point without its timecode keeps what it had.
      {u"tc_start='10:00:00:00' tc_in='' tc_out='10:00:02:00' in='7'", 25, 7.0, 2.0, -1},
  };
  for (const Case& c : cases) {
    XMLNodePtr node;
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(node, u"param", nullptr));
    ASSERT_HR(S_OK, node.Peek()->PropsSetFromString((u"<param " + std::u16string(c.attributes) + u"/>").c_str()));
    file_->TimecodesToSeconds_I(node, c.rate);
    EXPECT_DOUBLE_EQ(c.in, PropsDoubleGet(node, u"in", -1)) << corvane::test::Narrow(c.attributes);
    EXPECT_DOUBLE_EQ(c.out, PropsDoubleGet(node, u"out", -1)) << corvane::test::Narrow(c.attributes);
    EXPECT_DOUBLE_EQ(c.duration, PropsDoubleGet(node, u"duration", -1)) << corvane::test::Narrow(c.attributes);
  }
  // The description's start timecode is the object's from then on.
  const VxStartTC::State start = file_->StartTimecode().Get();
  EXPECT_EQ(10 * 3600 * 25, start.frames);
  EXPECT_EQ(eVxSTS_User, start.source);
}

TEST_F(FileDescriptionTest, AudioTracksAndTimecodePointsComeBackWithTheDescription) {
  CComQIPtr<IVxAudio> audio(props_);
  VX_AUD_PROPS stereo{};
  stereo.nChannels = 2;
  stereo.nSamplesPerSec = 48000;
  stereo.nBitsPerSample = 16;
  file_->AudioFormatIn_I(stereo);  // as opening a stereo file gives it
  ASSERT_HR(S_OK, audio->AudioTracksSetCount(2));
  CComPtr<IVxAudioTrack> track;
  ASSERT_HR(S_OK, audio->AudioTrackGetByIndex(0, &track));
  ASSERT_HR(S_OK, track->TrackGainSet(0, -6.0, 0));
  ASSERT_HR(S_OK, Set(u"file::in", u"2"));
  ASSERT_HR(S_OK, Set(u"file::out", u"6"));
  file_->StartTimecodeSet_I(u"01:00:00:00", true);
  file_->StartTimecode().OutFlagSet(true);
  const std::u16string xml = Save();
  EXPECT_TRUE(Has(xml, u"<audio")) << corvane::test::Narrow(xml);
  EXPECT_TRUE(Has(xml, u"<track"));

  // A second object takes the description back: its file node holds the points in seconds.
  CComObject<CCoVxFile>* other = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&other));
  CComPtr<IVxProps> otherProps(other);
  CComQIPtr<IVxPersist> load(otherProps);
  ASSERT_HR(S_OK, load->PersistLoad(nullptr, CComBSTR(xml.c_str()), nullptr));
  CComBSTR path;
  ASSERT_HR(S_OK, other->FileNameGet(&path));
  EXPECT_EQ(u"/srv/media/clip.mp4", std::u16string(path.m_str));
  for (const auto& [key, value] : {std::pair{u"file::in", 2.0}, std::pair{u"file::out", 6.0}}) {
    CComBSTR text;
    ASSERT_HR(S_OK, otherProps->PropsGet(CComBSTR(key), &text));
    EXPECT_DOUBLE_EQ(value, std::stod(corvane::test::Narrow(text.m_str))) << corvane::test::Narrow(key);
  }
  EXPECT_EQ(90000, other->StartTimecode().Get().frames);
  // Its audio part holds the saved track of the stereo file with its settings.
  CComQIPtr<IVxAudio> otherAudio(otherProps);
  LONG tracks = 0;
  ASSERT_HR(S_OK, otherAudio->AudioTracksGetCount(&tracks));
  ASSERT_GE(tracks, 1);
  CComPtr<IVxAudioTrack> loaded;
  ASSERT_HR(S_OK, otherAudio->AudioTrackGetByIndex(0, &loaded));
  double gain = 0;
  ASSERT_HR(S_OK, loaded->TrackGainGet(0, &gain));
  EXPECT_DOUBLE_EQ(-6.0, gain);

  // A description without a path changes nothing.
  EXPECT_HR(E_INVALIDARG, load->PersistLoad(nullptr, CComBSTR(u"<VxFile loop='true'/>"), nullptr));
}

}  // namespace
