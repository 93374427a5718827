// The writer's configuration through IVzAdivod: types and their options, selections by id or name,
// the option objects, the line and XML forms of the chosen configuration, the reset to the first
// values, stream metadata and persistence of the tree.
#include <filesystem>
#include <fstream>
#include <string>

#include "WriterTest.h"
#include "win/utf.h"

namespace {
using namespace writer_test;

// An encoder catalog shaped like the encoder module's: one format whose name is another's id, and
// one format id offered for three protocols.
constexpr char kCatalog[] =
    "<formats><attributes_info><note type='string'>not a format</note></attributes_info>"
    "<format id='mp4' name='MP4' extensions='mp4' protocol='file'>"
    "<attributes_info><movflags type='string'>MOV flags</movflags></attributes_info>"
    "<video><codec id='h264' name='H.264'/><codec id='hevc' name='HEVC'/></video>"
    "<audio><codec id='aac' name='AAC'/><codec id='mp3' name='MP3'/></audio></format>"
    "<format id='flv' name='mpegts' extensions='flv' protocol='file'>"
    "<video><codec id='h264' name='H.264'/></video><audio><codec id='aac' name='AAC'/></audio></format>"
    "<format id='mpegts' name='MPEG-TS' extensions='ts' protocol='file'>"
    "<video><codec id='h264' name='H.264'/></video><audio><codec id='aac' name='AAC'/></audio></format>"
    "<format id='mpegts' name='MPEG-TS over UDP' protocol='udp'>"
    "<video><codec id='h264' name='H.264'/></video><audio><codec id='aac' name='AAC'/></audio></format>"
    "<format id='mpegts' name='MPEG-TS over SRT' protocol='srt'>"
    "<video><codec id='h264' name='H.264'/></video><audio><codec id='aac' name='AAC'/></audio></format>"
    "</formats>"
    "<video_codecs><codec id='h264' name='H.264 list'><attributes_info>"
    "<b type='int' default='4M'>Bitrate</b><preset type='string' default='medium'>Preset</preset>"
    "</attributes_info></codec><codec id='hevc' name='HEVC list'/></video_codecs>"
    "<audio_codecs><codec id='aac' name='AAC list'><attributes_info><b type='int' default='192K'>Bitrate</b>"
    "</attributes_info></codec></audio_codecs>";
// Has to equal the number of format elements in kCatalog: mp4, flv and the three with the id
// mpegts. The attributes_info note beside them must not count as a format. The tests add 3 for the
// built-in formats, so the valid indexes run from 0 to 7.
constexpr int kEncoderFormats = 5;
// Three failures that callers can tell apart: a type path that leads to no type, a value that
// matches no option of a known type, and an index outside the list.
constexpr HRESULT kTypeNotFound = static_cast<HRESULT>(0x8007070C);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);

class WriterAdivodTest : public WriterTest {
 protected:
  // The base set-up runs first. A fatal failure here makes GoogleTest skip the test body, so the
  // tests use writer_ and config_ without checking them. config_ is another interface of the same
  // object, so what is set through it shows up in the tree read through writer_.
  void SetUp() override {
    WriterTest::SetUp();
    writer_ = MakeWriterWithCatalog(kCatalog);
    ASSERT_TRUE(writer_);
    config_ = writer_;
  }
  // Reading is not neutral: when nothing has been chosen yet, ConfigGet falls back to the first
  // option and records it in the tree. A test that needs the untouched state has to look at it
  // before calling this.
  std::u16string Selected(LPCWSTR type) {
    CComBSTR name;
    EXPECT_HR(S_OK, config_->ConfigGet(CComBSTR(type), &name, nullptr)) << corvane::win::ToUtf8(type);
    // An empty BSTR may be a null pointer, and a std::u16string must not be built from null, hence
    // the fallback to an empty string.
    return name.m_str ? name.m_str : u"";
  }
  // Starts at -1, so a call that succeeds without writing a count cannot pass for a count of 0.
  // Pass the expected HRESULT to check a failing type; the result is then of no interest.
  LONG Count(LPCWSTR type, HRESULT expected = S_OK) {
    LONG count = -1;
    EXPECT_HR(expected, config_->ConfigGetCount(CComBSTR(type), &count)) << corvane::win::ToUtf8(type);
    return count;
  }
  std::u16string All(bool line = true) { return All(config_, line); }
  // Static so that a second writer's configuration can be rendered the same way and compared with
  // this one's.
  static std::u16string All(IVzAdivod* config, bool line = true) {
    CComBSTR text;
    EXPECT_HR(S_OK, config->ConfigGetAll(line ? 1 : 0, &text));
    return text.m_str ? text.m_str : u"";
  }
  // Plain substring search. A key also matches as the tail of a longer one: b='6M' is found inside
  // video::b='6M'. Checks therefore spell out the path and the quotes where it matters.
  static bool Has(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
  }

  CComPtr<CComObject<CCoVxWriter>> writer_;
  CComQIPtr<IVzAdivod> config_;
};

TEST_F(WriterAdivodTest, TheFirstFormatIsReadAndRecordedBeforeAnyChoiceAndSchemesAreNoOptions) {
  // Looks at the tree directly, because asking through ConfigGet would itself record the fallback.
  // This has to stay ahead of the first Selected call.
  EXPECT_EQ(u"", Attr(writer_->ConfigNodeGet().Peek(), u"format::name"));
  EXPECT_EQ(kEncoderFormats + 3, Count(u"format")) << "the encoder's formats, two RTMP and one WM format";
  CComBSTR first;
  ASSERT_HR(S_OK, config_->ConfigGetByIndex(CComBSTR(u"format"), 0, &first));
  EXPECT_EQ(u"MP4", std::u16string(first.m_str));
  CComBSTR last;
  // 5 + 2 = 7 is the last of the eight indexes, which puts Windows Media after the encoder's
  // formats. Index 8 is the first one out of range, and -1 is refused with the same code.
  ASSERT_HR(S_OK, config_->ConfigGetByIndex(CComBSTR(u"format"), kEncoderFormats + 2, &last));
  EXPECT_EQ(u"Windows Media Streaming", std::u16string(last.m_str));
  EXPECT_HR(kBadIndex, config_->ConfigGetByIndex(CComBSTR(u"format"), kEncoderFormats + 3, &last));
  EXPECT_HR(kBadIndex, config_->ConfigGetByIndex(CComBSTR(u"format"), -1, &last));
  EXPECT_EQ(u"MP4", Selected(u"format"));
  EXPECT_EQ(u"MP4", Attr(writer_->ConfigNodeGet().Peek(), u"format::name")) << "the fallback is recorded";
}

TEST_F(WriterAdivodTest, ConfigSetTakesAnIdBeforeANameAndHandsOutTheOption) {
  // The values mix ids and names. WM_STREAMING is in upper case while the catalog's id is
  // wm_streaming, so letter case does not matter. The mp4 case has to stay last, since the failed
  // choice after the loop expects MP4 to be still selected.
  struct Case {
    LPCWSTR value, selected;
  } cases[] = {
      {u"rtmp_h264", u"RTMP (FMLE) Streaming - H.264"},
      {u"RTMP (FMLE) Streaming - VP6", u"RTMP (FMLE) Streaming - VP6"},
      {u"WM_STREAMING", u"Windows Media Streaming"},
      {u"mpegts", u"MPEG-TS"} /* the id of the third format, though the second is named so */,
      {u"mp4", u"MP4"},
  };
  for (const Case& c : cases) {
    CComPtr<IVxAttributes> option;
    ASSERT_HR(S_OK, config_->ConfigSet(CComBSTR(u"format"), CComBSTR(c.value), &option)) << corvane::win::ToUtf8(c.value);
    EXPECT_EQ(std::u16string(c.selected), Selected(u"format"));
    // The returned option must be the one just chosen, so its name is compared with what the
    // configuration reports as selected.
    CComBSTR name;
    ASSERT_HR(S_OK, option->AttributesStringGet(CComBSTR(u"name"), &name));
    EXPECT_EQ(std::u16string(c.selected), std::u16string(name.m_str));
  }
  EXPECT_HR(kNotFound, config_->ConfigSet(CComBSTR(u"format"), CComBSTR(u"avi"), nullptr));
  EXPECT_EQ(u"MP4", Selected(u"format")) << "a failed choice keeps the selection";
  // The type is resolved before the value: mp4 is a valid format, but formats is no type, so the
  // error is the one for types.
  EXPECT_HR(kTypeNotFound, config_->ConfigSet(CComBSTR(u"formats"), CComBSTR(u"mp4"), nullptr));
}

TEST_F(WriterAdivodTest, TheOptionObjectIsOnePointerForBothInterfacesAndChangesItsNode) {
  CComPtr<IVxAttributes> option;
  ASSERT_HR(S_OK, config_->ConfigSet(CComBSTR(u"format"), CComBSTR(u"mp4"), &option));
  CComQIPtr<IVzAdivod> adivod(option);
  ASSERT_TRUE(adivod);
  // Compares COM identity. Querying the option for the other interface must give back the same
  // object; a separate wrapper would have another address.
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IVxAttributes*>(adivod.p)), static_cast<IUnknown*>(option.p));
  // The value is written through the option and read through the writer's configuration, which
  // works only if the option refers to the node in the tree and not to a copy.
  ASSERT_HR(S_OK, option->AttributesStringSet(CComBSTR(u"movflags"), CComBSTR(u"faststart")));
  EXPECT_TRUE(Has(All(), u"movflags='faststart'")) << corvane::win::ToUtf8(All());
  // Over a format, the types are its streams.
  CComBSTR type;
  ASSERT_HR(S_OK, adivod->ConfigTypesGetByIndex(0, &type));
  EXPECT_EQ(u"video", std::u16string(type.m_str));
  // Paths are relative to the object they are given to: video here is format::video from the root.
  // The name read back is HEVC, the format's own entry, and not HEVC list from the codec list.
  ASSERT_HR(S_OK, adivod->ConfigSet(CComBSTR(u"video"), CComBSTR(u"hevc"), nullptr));
  EXPECT_EQ(u"HEVC", Selected(u"format::video"));
}

TEST_F(WriterAdivodTest, TypesFollowTheSelectionAndSubTypesNeedARecordedOne) {
  LONG types = 0;
  ASSERT_HR(S_OK, config_->ConfigTypesGetCount(&types));
  EXPECT_EQ(3, types);
  // The format comes first, followed by the streams of the format in effect, each written as a
  // full path from the root. Listing them works before any choice has been recorded.
  const LPCWSTR paths[] = {u"format", u"format::video", u"format::audio"};
  for (LONG i = 0; i < 3; ++i) {
    CComBSTR path;
    ASSERT_HR(S_OK, config_->ConfigTypesGetByIndex(i, &path));
    EXPECT_EQ(std::u16string(paths[i]), std::u16string(path.m_str));
  }
  CComBSTR none;
  EXPECT_HR(kBadIndex, config_->ConfigTypesGetByIndex(3, &none));
  EXPECT_HR(E_POINTER, config_->ConfigTypesGetCount(nullptr));
  // Must run before Selected below. The path format::video goes through the chosen format, and
  // none is recorded yet, so the type is not found although the listing above names it.
  Count(u"format::video", kTypeNotFound);
  Count(u"", E_INVALIDARG);
  // Called for its side effect: it records MP4 as the format, after which format::video resolves
  // to the two codecs of that format, h264 and hevc.
  Selected(u"format");
  EXPECT_EQ(2, Count(u"format::video"));
  EXPECT_EQ(u"H.264", Selected(u"format::video"));
  ASSERT_HR(S_OK, config_->ConfigSet(CComBSTR(u"format"), CComBSTR(u"rtmp_vp6"), nullptr));
  EXPECT_EQ(2, Count(u"format::audio")) << "mp3 and nelly";
  // The path is checked before the unimplemented dialog is reported: an existing type gives
  // E_NOTIMPL, an unknown one kNotFound and an empty one E_INVALIDARG. The unknown path does not
  // give kTypeNotFound here, unlike in ConfigGetCount.
  EXPECT_HR(E_NOTIMPL, config_->ConfigShowProps(CComBSTR(u"format"), nullptr, 0));
  EXPECT_HR(kNotFound, config_->ConfigShowProps(CComBSTR(u"format::nothing"), nullptr, 0));
  EXPECT_HR(E_INVALIDARG, config_->ConfigShowProps(CComBSTR(u""), nullptr, 0));
}

TEST_F(WriterAdivodTest, TheLineOfConfigGetAllReproducesTheConfigurationInAnotherWriter) {
  // video::codec picks the codec by id, and video::b then sets an option of that codec. None of
  // the values is a default, for example 6M against the 4M of h264, so finding them later shows
  // that they were stored.
  ASSERT_HR(S_OK, config_->ConfigSetAll(CComBSTR(u"format=mp4 movflags=frag_keyframe video::codec=hevc "
                                                 u"video::b=6M audio::codec=mp3 audio::b=256K")));
  const std::u16string line = All();
  EXPECT_TRUE(Has(line, u"format='mp4'")) << corvane::win::ToUtf8(line);
  EXPECT_TRUE(Has(line, u"video::codec='hevc'") && Has(line, u"video::b='6M'") && Has(line, u"audio::b='256K'"))
      << corvane::win::ToUtf8(line);
  EXPECT_FALSE(Has(line, u"extensions") || Has(line, u"provider")) << "catalog information stays out";
  EXPECT_TRUE(Has(All(false), u"<")) << "the XML form";

  auto other = MakeWriter();
  CComQIPtr<IVzAdivod> otherConfig(other);
  // The input above was unquoted, while the generated line quotes its values, so both spellings
  // have to parse. Comparing the whole text afterwards also covers the order of the keys.
  ASSERT_HR(S_OK, otherConfig->ConfigSetAll(CComBSTR(line.c_str())));
  EXPECT_EQ(line, All(otherConfig));
  // An empty or null line is no error, just nothing to apply, which S_FALSE tells the caller.
  EXPECT_HR(S_FALSE, otherConfig->ConfigSetAll(CComBSTR(u"")));
  EXPECT_HR(S_FALSE, otherConfig->ConfigSetAll(nullptr));
}

TEST_F(WriterAdivodTest, ResetOptionsPutsBackTheValuesOfTheFirstChoice) {
  ASSERT_HR(S_OK, config_->ConfigSetAll(CComBSTR(u"format=rtmp_h264 stream=a backup_url=rtmp://b/live "
                                                 u"video::b=900K video::keyframe=3")));
  // Picks the same format again, so without the reset the earlier values could survive. Values
  // given along with reset_options still count: stream ends as b and crop.left as 8, while
  // backup_url disappears.
  ASSERT_HR(S_OK, config_->ConfigSetAll(CComBSTR(u"format=rtmp_h264 reset_options=true stream=b video::crop.left=8")));
  const std::u16string line = All();
  EXPECT_TRUE(Has(line, u"stream='b'")) << corvane::win::ToUtf8(line);
  // For the two video options the old values are ruled out and not the keys, because a default may
  // take their place in the line.
  EXPECT_FALSE(Has(line, u"backup_url") || Has(line, u"video::b='900K'") || Has(line, u"video::keyframe='3'"))
      << corvane::win::ToUtf8(line);
  EXPECT_TRUE(Has(line, u"video::crop.left='8'"));
  // reset_options is an instruction to ConfigSetAll, not a setting, so it must not come back in
  // the line and reset the writer that reads it.
  EXPECT_FALSE(Has(line, u"reset_options"));
}

TEST_F(WriterAdivodTest, TheProtocolPicksTheFormatOfThatProtocolAmongThoseOfOneId) {
  // The id decides first, and the protocol chooses only among formats sharing it. Without a
  // protocol the first such format in catalog order is taken. UDP against udp in the catalog shows
  // that case is ignored.
  struct Case {
    LPCWSTR line, selected;
  } cases[] = {
      {u"format=mpegts protocol=srt", u"MPEG-TS over SRT"},
      {u"format=mpegts protocol=UDP", u"MPEG-TS over UDP"},
      {u"format=mpegts protocol=file", u"MPEG-TS"},
      {u"format=mpegts", u"MPEG-TS"},
      {u"format=mp4 protocol=srt", u"MP4"} /* the SRT format has another id */,
  };
  for (const Case& c : cases) {
    ASSERT_HR(S_OK, config_->ConfigSetAll(CComBSTR(c.line)));
    EXPECT_EQ(std::u16string(c.selected), Selected(u"format")) << corvane::win::ToUtf8(c.line);
  }
}

TEST_F(WriterAdivodTest, MetadataKeepsTheLastValueAndIsNoFormat) {
  ASSERT_HR(S_OK, config_->ConfigSetAll(CComBSTR(u"format=mp4 metadata::title=first audio::metadata::language=eng")));
  // The second line names the same format and just one metadata key. The title is replaced, while
  // the audio language from the first line has to remain.
  ASSERT_HR(S_OK, config_->ConfigSetAll(CComBSTR(u"format=mp4 metadata::title=second")));
  const std::u16string line = All();
  EXPECT_TRUE(Has(line, u"metadata::title='second'")) << corvane::win::ToUtf8(line);
  EXPECT_FALSE(Has(line, u"first"));
  EXPECT_TRUE(Has(line, u"audio::metadata::language='eng'")) << corvane::win::ToUtf8(line);
  EXPECT_EQ(kEncoderFormats + 3, Count(u"format")) << "the metadata holders are not counted";
  // Walks the same eight indexes as the count. A metadata holder slipping into the list would show
  // up as an entry without a name.
  for (LONG i = 0; i < kEncoderFormats + 3; ++i) {
    CComBSTR name;
    ASSERT_HR(S_OK, config_->ConfigGetByIndex(CComBSTR(u"format"), i, &name));
    EXPECT_NE(0u, SysStringLen(name)) << i;
  }
  // Not in the parameter text of a back-end.
  CComBSTR params;
  ASSERT_HR(S_OK, writer_->BackendPropsGet(u"", params));
  EXPECT_FALSE(Has(params.m_str, u"title")) << corvane::win::ToUtf8(params.m_str);
}

TEST_F(WriterAdivodTest, PersistenceKeepsTypesSelectionsAndValuesWithoutSchemes) {
  // The codec is chosen by its id nelly, while the saved text is searched for its name NellyMoser,
  // so the selected entry itself has to be in the XML.
  ASSERT_HR(S_OK, config_->ConfigSetAll(CComBSTR(u"format=rtmp_vp6 stream=night video::quality=best audio::codec=nelly")));
  CComQIPtr<IVxPersist> persist(writer_);
  CComBSTR xml;
  ASSERT_HR(S_OK, persist->PersistSaveToString(nullptr, &xml, nullptr));
  const std::u16string text(xml.m_str);
  EXPECT_TRUE(Has(text, u"RTMP (FMLE) Streaming - VP6") && Has(text, u"night") && Has(text, u"NellyMoser"))
      << corvane::win::ToUtf8(text);
  // Option schemes describe what can be set and are left out of the saved text.
  EXPECT_FALSE(Has(text, u"attributes_info"));
  auto fresh = MakeWriter();
  CComQIPtr<IVzAdivod> freshConfig(fresh);
  ASSERT_HR(S_OK, CComQIPtr<IVxPersist>(fresh)->PersistLoad(nullptr, xml, nullptr));
  // Comparing the line forms covers format, codecs and values at once, without depending on how
  // the XML is laid out.
  EXPECT_EQ(All(), All(freshConfig));
}

}  // namespace
