// The codec table, stream configurations and profiles, and profile files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "WMTestSupport.h"
#include "win/utf.h"

namespace {
using corvane::win::ToUtf8;

// The codec table has no creator function of its own here: it is reached by asking the profile
// manager for IWMCodecInfo3. The returned pointer holds its own reference, so the local manager
// pointer may go away on return.
CComPtr<IWMCodecInfo3> CodecInfo() {
  CComPtr<IWMProfileManager> manager;
  EXPECT_EQ(S_OK, WMCreateProfileManager(&manager));
  CComQIPtr<IWMCodecInfo3> info(manager);
  return CComPtr<IWMCodecInfo3>(info.p);
}

// Asks twice: the first call, without a buffer, only gives the length in characters, and the
// second fills a string of that length.
std::u16string CodecName(IWMCodecInfo3* info, REFGUID type, DWORD index) {
  DWORD cch = 0;
  EXPECT_EQ(S_OK, info->GetCodecName(type, index, nullptr, &cch));
  std::u16string name(cch, u'\0');
  EXPECT_EQ(S_OK, info->GetCodecName(type, index, name.data(), &cch));
  // The reported length includes the terminating null. "Windows Media Video 8" has 21 characters,
  // so cch is 22 and the string is cut back to 21; with the null left in, it would not compare
  // equal to the literal.
  name.resize(cch - 1);
  return name;
}

TEST(WMCodecInfo, NamesTheFourCodecsWithOneVideoFormatEachAndTheAudioTable) {
  auto info = CodecInfo();
  DWORD count = 0;
  ASSERT_EQ(S_OK, info->GetCodecInfoCount(MEDIATYPE_Video, &count));
  // The names below are read by index, so the counts are asserted first. The order in the table is
  // part of what is checked.
  ASSERT_EQ(2u, count);
  EXPECT_EQ(u"Windows Media Video 8", CodecName(info, MEDIATYPE_Video, 0));
  EXPECT_EQ(u"Windows Media Video 7", CodecName(info, MEDIATYPE_Video, 1));
  ASSERT_EQ(S_OK, info->GetCodecInfoCount(MEDIATYPE_Audio, &count));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(u"Windows Media Audio 9.2", CodecName(info, MEDIATYPE_Audio, 0));
  EXPECT_EQ(u"Windows Media Audio 1", CodecName(info, MEDIATYPE_Audio, 1));

  ASSERT_EQ(S_OK, info->GetCodecFormatCount(MEDIATYPE_Video, 0, &count));
  EXPECT_EQ(1u, count);
  CComPtr<IWMStreamConfig> video;
  ASSERT_EQ(S_OK, info->GetCodecFormat(MEDIATYPE_Video, 0, 0, &video));
  CComQIPtr<IWMMediaProps> props(video);
  DWORD cb = 0;
  // A media type varies in length because its format block comes with it, so the size is asked for
  // first and a byte buffer is used rather than a WM_MEDIA_TYPE variable. The type pointer below
  // is a view into that buffer and is good only as long as the buffer lives.
  ASSERT_EQ(S_OK, props->GetMediaType(nullptr, &cb));
  std::vector<BYTE> block(cb);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  ASSERT_EQ(S_OK, props->GetMediaType(type, &cb));
  EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, type->formattype));
  EXPECT_TRUE(IsEqualGUID(WMMEDIASUBTYPE_WMV2, type->subtype));

  // Out of range: E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG, info->GetCodecFormatCount(MEDIATYPE_Audio, 2, &count));
  // The codec has one format, so index 1 is the first one out of range. The out pointer has to
  // stay null after the refusal.
  CComPtr<IWMStreamConfig> none;
  EXPECT_EQ(E_INVALIDARG, info->GetCodecFormat(MEDIATYPE_Video, 0, 1, &none));
  EXPECT_FALSE(none);
}

// Every audio description names its format: the bit rate, the rate and the channels agree with
// the WAVEFORMATEX of its stream configuration.
TEST(WMCodecInfo, AudioDescriptionsMatchTheirWaveFormats) {
  auto info = CodecInfo();
  for (DWORD codec = 0; codec < 2; ++codec) {
    DWORD count = 0;
    ASSERT_EQ(S_OK, info->GetCodecFormatCount(MEDIATYPE_Audio, codec, &count));
    // Makes sure the loop below really runs: with an empty table its checks would pass without
    // testing anything.
    ASSERT_GT(count, 10u);
    bool saw32 = false, saw192 = false, sawMono = false;
    for (DWORD i = 0; i < count; ++i) {
      CComPtr<IWMStreamConfig> config;
      WCHAR desc[128];
      DWORD cch = 128;
      // The description and the configuration come from the same call, so both belong to format i
      // and can be compared with each other.
      ASSERT_EQ(S_OK, info->GetCodecFormatDesc(MEDIATYPE_Audio, codec, i, &config, desc, &cch));
      unsigned kbps = 0, khz = 0;
      char channels[16] = {};
      const std::string text = ToUtf8(desc);
      // The result 3 means that both numbers and the channel word were read. %15s leaves room for
      // the null in the 16-byte array and stops at white space, so a comma directly after the word
      // is read with it.
      ASSERT_EQ(3, std::sscanf(text.c_str(), "%u kbps, %u kHz, %15s 1-pass CBR", &kbps, &khz, channels)) << text;
      CComQIPtr<IWMMediaProps> props(config);
      DWORD cb = 0;
      props->GetMediaType(nullptr, &cb);
      std::vector<BYTE> block(cb);
      auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
      ASSERT_EQ(S_OK, props->GetMediaType(type, &cb));
      ASSERT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, type->formattype));
      const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
      // The description counts kilobits and the wave format counts bytes: 192 kbps is 192 * 1000 /
      // 8 = 24000 bytes per second.
      EXPECT_EQ(kbps * 1000 / 8, wfx->nAvgBytesPerSec) << text;
      // The division drops the remainder, as the description does: 44100 Hz is compared as 44.
      EXPECT_EQ(khz, wfx->nSamplesPerSec / 1000) << text;
      // The conditional applies to the whole "or": either spelling of stereo, with or without the
      // comma, expects 2 channels, and another word expects 1.
      EXPECT_EQ(std::string(channels) == "stereo," || std::string(channels) == "stereo" ? 2 : 1, wfx->nChannels)
          << text;
      DWORD bitrate = 0;
      config->GetBitrate(&bitrate);
      EXPECT_EQ(kbps * 1000, bitrate);
      // The three flags gather over all formats of one codec. They need not come true on the same
      // format, but each codec has to offer all three somewhere in its table.
      saw32 |= kbps == 32;
      saw192 |= kbps == 192;
      sawMono |= wfx->nChannels == 1;
    }
    EXPECT_TRUE(saw32 && saw192 && sawMono);
  }
}

// Stream configurations answer their interfaces by stream type; the profile keeps copies.
TEST(WMProfile, KeepsCopiesOfItsStreamsByNumber) {
  CComPtr<IWMProfileManager> manager;
  ASSERT_EQ(S_OK, WMCreateProfileManager(&manager));
  CComPtr<IWMProfile> profile;
  ASSERT_EQ(S_OK, manager->CreateEmptyProfile(WMT_VER_9_0, &profile));
  CComQIPtr<IWMCodecInfo3> info(manager);
  CComPtr<IWMStreamConfig> audio;
  ASSERT_EQ(S_OK, info->GetCodecFormat(MEDIATYPE_Audio, 0, 0, &audio));
  // The query yields a null pointer when the object does not answer the interface, so an audio
  // configuration is false here.
  EXPECT_FALSE(CComQIPtr<IWMVideoMediaProps>(audio));
  EXPECT_TRUE(CComQIPtr<IWMStreamConfig3>(audio));
  EXPECT_EQ(NS_E_INVALID_STREAM, profile->AddStream(audio));  // no stream number yet
  audio->SetStreamNumber(2);
  ASSERT_EQ(S_OK, profile->AddStream(audio));
  EXPECT_EQ(NS_E_INVALID_STREAM, profile->AddStream(audio));  // the number is taken
  // Changed only after the stream was added. If the profile held this same object, the check
  // further down would read 1 instead of the 192000 of the codec's first format.
  audio->SetBitrate(1);  // the profile's copy stays as it was
  CComPtr<IWMStreamConfig> kept;
  ASSERT_EQ(S_OK, profile->GetStreamByNumber(2, &kept));
  DWORD bitrate = 0;
  kept->GetBitrate(&bitrate);
  EXPECT_EQ(192000u, bitrate);
  CComPtr<IWMMutualExclusion> exclusion;
  ASSERT_EQ(S_OK, profile->CreateNewMutualExclusion(&exclusion));
  EXPECT_EQ(S_OK, exclusion->AddStream(2));
  EXPECT_EQ(S_OK, exclusion->SetType(CLSID_WMMUTEX_Language));
  // The exclusion names stream 2, which is already in the profile at this point.
  EXPECT_EQ(S_OK, profile->AddMutualExclusion(exclusion));
  DWORD count = 0;
  profile->GetMutualExclusionCount(&count);
  EXPECT_EQ(1u, count);
}

// A profile file with a video and an audio stream; attribute names in any case.
constexpr char16_t kProfileText[] =
    u"<profile version=\"589824\" storageformat=\"1\" name=\"Test\" description=\"\">\n"
    u" <streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\"\n"
    u"   streamname=\"Video Stream\" inputname=\"Video409\" bitrate=\"1500000\" bufferwindow=\"5000\">\n"
    u"  <videomediaprops maxkeyframespacing=\"80000000\" quality=\"75\"/>\n"
    u"  <wmmediatype subtype=\"{32564D57-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"0\">\n"
    u"   <videoinfoheader dwbitrate=\"1500000\" dwbiterrorrate=\"0\" avgtimeperframe=\"400000\">\n"
    u"    <rcsource left=\"0\" top=\"0\" Right=\"640\" bottom=\"480\"/>\n"
    u"    <rctarget left=\"0\" top=\"0\" right=\"640\" bottom=\"480\"/>\n"
    u"    <bitmapinfoheader biwidth=\"640\" BIHEIGHT=\"480\" biplanes=\"1\" bibitcount=\"24\"\n"
    u"      bicompression=\"WMV2\" bisizeimage=\"0\"/>\n"
    u"   </videoinfoheader>\n"
    u"  </wmmediatype>\n"
    u" </streamconfig>\n"
    u" <!-- the sound -->\n"
    u" <streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"2\"\n"
    u"   streamname=\"Audio Stream\" inputname=\"Audio409\" bitrate=\"128000\" bufferwindow=\"5000\">\n"
    u"  <wmmediatype subtype=\"{00000161-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"1\">\n"
    u"   <waveformatex wFormatTag=\"353\" nChannels=\"2\" nSamplesPerSec=\"48000\" nAvgBytesPerSec=\"16000\"\n"
    u"     nBlockAlign=\"5945\" wBitsPerSample=\"16\" codecdata=\"008800000F0000000000\"/>\n"
    u"  </wmmediatype>\n"
    u" </streamconfig>\n"
    u"</profile>\n";

TEST(WMProfile, LoadsAProfileFileWithItsStreams) {
  CComPtr<IWMProfileManager> manager;
  ASSERT_EQ(S_OK, WMCreateProfileManager(&manager));
  CComPtr<IWMProfile> profile;
  ASSERT_EQ(S_OK, manager->LoadProfileByData(kProfileText, &profile));
  DWORD count = 0;
  profile->GetStreamCount(&count);
  ASSERT_EQ(2u, count);
  CComPtr<IWMStreamConfig> video;
  // Streams are fetched by the streamnumber attribute, which starts at 1 in the text, and not by a
  // position counted from 0.
  ASSERT_EQ(S_OK, profile->GetStreamByNumber(1, &video));
  DWORD bitrate = 0;
  video->GetBitrate(&bitrate);
  EXPECT_EQ(1500000u, bitrate);
  CComQIPtr<IWMVideoMediaProps> props(video);
  ASSERT_TRUE(props);
  LONGLONG spacing = 0;
  props->GetMaxKeyFrameSpacing(&spacing);
  // Times are in units of 100 ns, so 80000000 is 8 seconds between key frames.
  EXPECT_EQ(80000000, spacing);
  DWORD cb = 0;
  props->GetMediaType(nullptr, &cb);
  std::vector<BYTE> block(cb);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  ASSERT_EQ(S_OK, props->GetMediaType(type, &cb));
  // The format block lies behind pbFormat. The cast relies on the videoinfoheader element having
  // produced a VIDEOINFOHEADER.
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
  EXPECT_EQ(640, vih->rcSource.right);  // "Right" read as "right"
  EXPECT_EQ(480, vih->bmiHeader.biHeight);
  // The text gives the compression as the four letters WMV2. They are packed with the first letter
  // in the lowest byte: W is 0x57, M 0x4D, V 0x56 and 2 is 0x32.
  EXPECT_EQ(0x32564D57u, vih->bmiHeader.biCompression);
  // 400000 units of 100 ns are 40 ms, which is 25 pictures a second.
  EXPECT_EQ(400000, vih->AvgTimePerFrame);

  CComPtr<IWMWriter> writer;
  ASSERT_EQ(S_OK, WMCreateWriter(nullptr, &writer));
  // Setting the profile is what gives the writer its inputs: two streams in the text, two inputs
  // afterwards.
  ASSERT_EQ(S_OK, writer->SetProfile(profile));
  DWORD inputs = 0;
  writer->GetInputCount(&inputs);
  EXPECT_EQ(2u, inputs);
}

// Texts that hold no usable profile, and a codec the platform lacks, which loads but cannot be set.
TEST(WMProfile, RefusesBrokenTextsAndUnknownCodecs) {
  CComPtr<IWMProfileManager> manager;
  ASSERT_EQ(S_OK, WMCreateProfileManager(&manager));
  const std::u16string text(kProfileText);
  struct Case {
    const char* what;
    std::u16string text;
  } broken[] = {
      {"empty", u""},
      {"no profile element", u"<streamconfig/>"},
      {"unclosed tag", text.substr(0, text.find(u"bitrate=\"1500000\" bufferwindow"))},
      {"unknown major type", u"<profile><streamconfig majortype=\"{00000000-0000-0000-0000-000000000001}\" "
                             u"streamnumber=\"1\"/></profile>"},
      {"stream without number", u"<profile><streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\"/>"
                                u"</profile>"},
  };
  // The unclosed case cuts the good text inside the start tag of its first streamconfig, before
  // the bitrate attribute. Each case gets a fresh profile pointer, so the check for null cannot
  // see a result left by the case before.
  for (const Case& c : broken) {
    CComPtr<IWMProfile> profile;
    EXPECT_EQ(NS_E_INVALID_PROFILE, manager->LoadProfileByData(c.text.c_str(), &profile)) << c.what;
    EXPECT_FALSE(profile) << c.what;
  }
  EXPECT_EQ(E_POINTER, manager->LoadProfileByData(nullptr, nullptr));

  std::u16string wmv3 = text;
  // Only the first match is replaced, the subtype of the video stream, and both strings are 8
  // characters long. The rest of the text is the one that loads and sets in the test above, so the
  // refusal by SetProfile comes from the subtype alone.
  wmv3.replace(wmv3.find(u"32564D57"), 8, u"33564D57");
  CComPtr<IWMProfile> profile;
  ASSERT_EQ(S_OK, manager->LoadProfileByData(wmv3.c_str(), &profile));
  CComPtr<IWMWriter> writer;
  ASSERT_EQ(S_OK, WMCreateWriter(nullptr, &writer));
  EXPECT_EQ(NS_E_VIDEO_CODEC_NOT_INSTALLED, writer->SetProfile(profile));
}
}  // namespace
