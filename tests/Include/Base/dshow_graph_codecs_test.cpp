// The DMO decoder of a compressed type, with the candidates logged and a failing one skipped, and
// the free audio output of a source with two audio tracks.
#include "DSTL/DShowX/DSCodecs.h"
#include "DSTL/DShowX/DSFilterHelp.h"
#include "DShowTestSupport.h"
#include "GraphTestFilters.h"
#include "LogCapture.h"
#include "dshow/dmo.h"
#include "dshow/filterregistry.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::dshow::Media;

// The result starts zeroed, so it has no format block and no pUnk, and nothing has to be freed
// when it goes out of scope. The tests keep it in a local because GetDMODecoder takes its address.
AM_MEDIA_TYPE TypeOf(const GUID& major, const GUID& subtype) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = major;
  mt.subtype = subtype;
  return mt;
}

// Follows the decoder search through the log: Found gives the candidates listed, Created those
// whose wrapper filter came up. A name in the first list but not in the second was skipped or not
// reached.
class DmoDecoderTest : public corvane::test::PrivateEnvTest {
 protected:
  // Registers a further video decoder DMO for WMV2 under the class id.
  static void RegisterWmv2Dmo(const char16_t* name, const CLSID& clsid) {
    corvane::dshow::RegisteredFilter dmo;
    dmo.category = DMOCATEGORY_VIDEO_DECODER;
    dmo.instance = name;
    dmo.clsid = clsid;
    dmo.friendlyName = name;
    dmo.merit = MERIT_NORMAL;
    dmo.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_WMV2}};
    dmo.outputTypes = {{MEDIATYPE_Video, GUID_NULL}};
    ASSERT_HR(S_OK, corvane::dshow::RegisterFilter(dmo));
  }
  // The DMO names of the log lines that end in `suffix` ("' FIND\n", "' CREATED\n").
  static std::vector<std::u16string> Named(LogCapture& log, std::u16string_view marker, std::u16string_view suffix) {
    std::vector<std::u16string> names;
    for (const std::u16string& line : log.Matching(suffix)) {
      // The name lies between marker and suffix. With "') - '" style text ending at index 15, a
      // three-letter name and the 7 characters of "' FIND\n", the line is 25 long and substr takes
      // 25 - 7 - 15 = 3 characters. The arithmetic counts from the end of the line, so the suffix
      // has to be the last thing on it.
      const size_t start = line.find(marker);
      if (start == std::u16string::npos) continue;
      const size_t begin = start + marker.size();
      names.push_back(line.substr(begin, line.size() - suffix.size() - begin));
    }
    return names;
  }
  static std::vector<std::u16string> Found(LogCapture& log) { return Named(log, u") - '", u"' FIND\n"); }
  static std::vector<std::u16string> Created(LogCapture& log) { return Named(log, u"DMO Wrapper for '", u"' CREATED\n"); }
};

// Separates three refusals: a major type that is neither video nor audio is E_INVALIDARG, a served
// major type without a candidate is VFW_E_NOT_FOUND, and a null argument is E_POINTER. The first
// two must leave the output pointer empty and list no candidate.
TEST_F(DmoDecoderTest, OnlyVideoAndAudioTypesAreServedAndAnUnknownSubtypeFindsNothing) {
  LogCapture log;
  CComPtr<IBaseFilter> decoder;
  AM_MEDIA_TYPE text = TypeOf(MEDIATYPE_Text, GUID_NULL);
  EXPECT_HR(E_INVALIDARG, ASFHelpers::GetDMODecoder(&text, &decoder));
  AM_MEDIA_TYPE h264 = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_H264);
  EXPECT_HR(VFW_E_NOT_FOUND, ASFHelpers::GetDMODecoder(&h264, &decoder));
  EXPECT_FALSE(decoder);
  EXPECT_TRUE(Found(log).empty());
  EXPECT_HR(E_POINTER, ASFHelpers::GetDMODecoder(nullptr, &decoder));
  EXPECT_HR(E_POINTER, ASFHelpers::GetDMODecoder(&h264, nullptr));
  // One line for each of the two null calls; the earlier refusals do not trip this check.
  EXPECT_EQ(2u, log.Matching(u"_pMediaType && _ppDMODecoder").size());
}

TEST_F(DmoDecoderTest, TheWindowsMediaVideoDecoderGoesIntoAGraph) {
  LogCapture log;
  AM_MEDIA_TYPE wmv2 = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_WMV2);
  CComPtr<IBaseFilter> decoder;
  ASSERT_HR(S_OK, ASFHelpers::GetDMODecoder(&wmv2, &decoder));
  ASSERT_TRUE(decoder);
  // A single candidate is listed for WMV2 before a test registers more. The test with a broken DMO
  // builds on this when it expects three.
  EXPECT_EQ(1u, Found(log).size());
  EXPECT_EQ(Found(log), Created(log));

  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  CComPtr<IBaseFilter> source;
  const std::u16string file = corvane::win::ToUtf16(Media("wmv2_wma.wmv").string());
  ASSERT_HR(S_OK, graph->AddSourceFilter(file.c_str(), u"source", &source));
  // Pins can be connected only between filters of the same graph, so the decoder is added before
  // its input is looked for.
  ASSERT_HR(S_OK, graph->AddFilter(decoder, u"decoder"));
  CPinSelForConnect video(PINDIR_OUTPUT, MEDIATYPE_Video, MEDIASUBTYPE_WMV2);
  ASSERT_HR(S_OK, video.SelectPins(source));
  EXPECT_HR(S_OK, CFilterHelp::ConnectPinToFilter(video.GetAt(0), decoder));
}

TEST_F(DmoDecoderTest, TheFirstDmoThatInitialisesWinsAndEveryCandidateIsListed) {
  // No COM class is registered under this id, so creating it fails with REGDB_E_CLASSNOTREG, the
  // 0x80040154 expected in the log below.
  const CLSID missing = {0x0D2E5C71, 0x6B8A, 0x4F3E, {0xA1, 0x07, 0x5C, 0x2B, 0x9E, 0x44, 0x10, 0x3F}};
  RegisterWmv2Dmo(u"Broken DMO", missing);
  // Uses the class id of a real decoder under a second name, so this candidate can be created.
  // Together with the broken one and the one already present, that makes three listed.
  RegisterWmv2Dmo(u"Second WMV DMO", CLSID_CWMVDecMediaObject);
  LogCapture log;
  AM_MEDIA_TYPE wmv2 = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_WMV2);
  CComPtr<IBaseFilter> decoder;
  ASSERT_HR(S_OK, ASFHelpers::GetDMODecoder(&wmv2, &decoder));
  const std::vector<std::u16string> found = Found(log);
  ASSERT_EQ(3u, found.size());
  // The order in which candidates are listed is not assumed. Dropping the broken name leaves the
  // two usable ones in search order, and the wrapper created must be for the first of them.
  std::vector<std::u16string> good;
  for (const auto& name : found)
    if (name != u"Broken DMO") good.push_back(name);
  ASSERT_EQ(2u, good.size());
  EXPECT_EQ(std::vector<std::u16string>{good[0]}, Created(log));
  // The failed Init is logged once and does not end the search: a decoder is still returned after
  // it.
  EXPECT_EQ(1u, log.Matching(u"cpDMOWrapperFilter->Init('Broken DMO') FAILED hr = 0x80040154").size());
}

TEST_F(DmoDecoderTest, AFailingDmoAloneGivesNotFound) {
  const CLSID missing = {0x0D2E5C71, 0x6B8A, 0x4F3E, {0xA1, 0x07, 0x5C, 0x2B, 0x9E, 0x44, 0x10, 0x3F}};
  corvane::dshow::RegisteredFilter dmo;
  dmo.category = DMOCATEGORY_AUDIO_DECODER;
  dmo.instance = dmo.friendlyName = u"Broken audio DMO";
  dmo.clsid = missing;
  dmo.inputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
  ASSERT_HR(S_OK, corvane::dshow::RegisterFilter(dmo));
  LogCapture log;
  AM_MEDIA_TYPE pcm = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  CComPtr<IBaseFilter> decoder;
  // The caller gets the general not-found result, not the creation error of the one candidate that
  // was tried. Found and Created then show that it was listed but produced no wrapper.
  EXPECT_HR(VFW_E_NOT_FOUND, ASFHelpers::GetDMODecoder(&pcm, &decoder));
  EXPECT_EQ((std::vector<std::u16string>{u"Broken audio DMO"}), Found(log));
  EXPECT_TRUE(Created(log).empty());
}

class FreeAudioOutPinTest : public corvane::test::PrivateEnvTest {};

TEST_F(FreeAudioOutPinTest, TakesTheFirstFreeAudioTrackUntilNoneIsLeft) {
  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  CComPtr<IBaseFilter> source;
  const std::u16string file = corvane::win::ToUtf16(Media("h264_2aac.mp4").string());
  ASSERT_HR(S_OK, graph->AddSourceFilter(file.c_str(), u"source", &source));
  LogCapture log;
  for (const char16_t* expected : {u"Audio", u"Audio 2"}) {
    // The returned pin is a raw pointer to the same object that held refers to. held is declared
    // inside the loop, so its reference is dropped before the next search.
    CComPtr<IPin> held;
    IPin* pin = FreeAudioOutPinGet(source, &held);
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin, held.p);
    EXPECT_EQ(expected, graphtest::NameOf(pin));
    // Rendering connects the pin, which makes it no longer free. Without this step the second
    // round would be given "Audio" again instead of "Audio 2".
    ASSERT_HR(S_OK, graph->Render(pin));
  }
  CComPtr<IPin> none;
  EXPECT_EQ(nullptr, FreeAudioOutPinGet(source, &none));
  EXPECT_FALSE(none);
  // Counted before the null-source call, so the one line belongs to the search that found both
  // tracks taken.
  EXPECT_EQ(1u, log.Matching(u"pinVideo.GetSize()").size());
  EXPECT_EQ(nullptr, FreeAudioOutPinGet(nullptr));
}

}  // namespace
