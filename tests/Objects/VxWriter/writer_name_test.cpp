// The destination choice: the format a destination implies, the provider a format names (clamped
// to the list), the hand-over to the back-end object, the failures, the masked log lines and the
// pause counter.
#include <cmath>
#include <fstream>
#include <string>

#include "Base/VxClock.h"
#include "LogCapture.h"
#include "VxWriterDestination.h"
#include "WriterTest.h"
#include "XML/XMLNodeOps.h"
#include "win/utf.h"

namespace {
using namespace writer_test;

// Encoder formats that name providers beyond both ends of the list.
constexpr char kCatalog[] =
    "<formats><format id='mp4' name='MP4' extensions='mp4'>"
    "<video><codec id='h264' name='H.264'/></video><audio><codec id='aac' name='AAC'/></audio></format>"
    "<format id='far' name='Far' provider='7'/><format id='low' name='Low' provider='-1'/></formats>"
    "<video_codecs/><audio_codecs/>";

TEST(WriterFormatDetect, SchemeAndExtensionGiveTheFormat) {
  const std::pair<LPCWSTR, LPCWSTR> cases[] = {
      {u"rtmp://server/app/stream.flv", u"rtmp_vp6"},  // the extension beats the scheme
      {u"rtmp://server/app/stream", u"rtmp_h264"},
      {u"RTMP://server/app/stream", u"rtmp_h264"},
      {u"mmsh://server:8080", u"wm_streaming"},
      {u"MMS://server", u"wm_streaming"},
      {u"c:\\out\\clip.WMV", u"wm_streaming"},
      {u"c:\\out\\clip.m2v", u"rtmp_h264"},
      {u"c:\\out.dir\\clip", u""},  // the dot belongs to a folder
      {u"c:clip", u""},             // a drive letter is no scheme
      {u"rtmp:server/app", u""},    // no "//" after the colon
      {u"srt://host:9000", u""},
      {u"rtmp://server/app/stream.mp4", u"rtmp_h264"},  // another extension keeps the scheme's
      {u".flv", u""},                                    // a dot at the first character is none
      {u"/rec/a.flv", u"rtmp_vp6"},
      {u"", u""},
  };
  for (const auto& [name, format] : cases)
    EXPECT_EQ(std::u16string(format), WriterFormatDetect(name)) << corvane::win::ToUtf8(name);
  EXPECT_EQ(u"", WriterFormatDetect(nullptr));
}

TEST(WriterSkipUnits, NegativeIsZeroAndHalvesRoundAwayAndPastTheRangeIsItsEnd) {
  const std::pair<double, LONGLONG> cases[] = {
      {-3.0, 0}, {0.0, 0}, {1.23456789, 12345679}, {0.00000005, 1}, {0.00000004, 0}, {2.0, 20000000},
      {1e300, VX_TIME_INFINITE}, {INFINITY, VX_TIME_INFINITE}, {NAN, 0}, {-1e300, 0},
  };
  for (const auto& [seconds, units] : cases) EXPECT_EQ(units, WriterSkipUnits(seconds)) << seconds;
}

class WriterNameTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    writer_ = MakeWriterWithCatalog(kCatalog);
    ASSERT_TRUE(writer_);
    ASSERT_EQ(3u, writer_->ProvidersCount());
  }
  HRESULT NameSet(LPCWSTR name, LPCWSTR props = u"") {
    return writer_->WriterNameSet(CComBSTR(name), CComBSTR(props));
  }
  // A destination handed to some back-end object, whatever that object's own answer.
  void HandedOver(LPCWSTR name, LPCWSTR props = u"") {
    EXPECT_NE(E_NOINTERFACE, NameSet(name, props)) << corvane::win::ToUtf8(name) << " " << corvane::win::ToUtf8(props);
  }
  XMLNodePtr Format(LPCWSTR id) {
    XMLNodePtr type;
    writer_->ConfigNodeGet().Peek()->NodeGetByPath(type, u"format", false);
    return XMLParse::ChildFindByAttr(type.Peek(), u"format", u"id", id, true);
  }
  std::u16string BackendCalls() { return Prop(writer_->ActiveBackendGet(), u"_calls"); }

  CComPtr<CComObject<CCoVxWriter>> writer_;
};

TEST_F(WriterNameTest, TheFormatNamesTheProviderClampedToTheList) {
  struct Step {
    LPCWSTR props;
    INT provider;
    bool noBuffer;
  } steps[] = {
      {u"format=rtmp_vp6", 1, true}, {u"format=FAR", 2, false}, {u"format=low", 0, false},
      {u"format=wm_streaming", 2, false}, {u"format=unknown", 2, false} /* no match: the current one */,
  };
  for (const Step& step : steps) {
    HandedOver(u"/rec/out", step.props);
    EXPECT_EQ(step.provider, writer_->CurrentProviderIndex()) << corvane::win::ToUtf8(step.props);
    EXPECT_EQ(step.noBuffer, writer_->FormatNoBuffer()) << corvane::win::ToUtf8(step.props);
  }
}

TEST_F(WriterNameTest, TheConfiguredFormatWinsAndDetectionServesALineWithoutOne) {
  CComQIPtr<IVzAdivod> config(writer_);
  ASSERT_HR(S_OK, config->ConfigSet(CComBSTR(u"format"), CComBSTR(u"wm_streaming"), nullptr));
  HandedOver(u"rtmp://server/app/stream");
  EXPECT_EQ(2, writer_->CurrentProviderIndex()) << "the selection's format, not the scheme's";
  // A root with attributes of its own stops the dump's descent there: no top-level format.
  writer_->ConfigNodeGet().Peek()->AttrStringSet(XMLParse::XMLName(u"qs_version"), u"2", true);
  HandedOver(u"rtmp://server/app/stream");
  EXPECT_EQ(1, writer_->CurrentProviderIndex()) << "rtmp_h264 by the scheme";
}

// Encoder formats with the protocols they write over: the first is a file format.
constexpr char kProtocolCatalog[] =
    "<formats><format id='mp4' name='MP4' protocol='file'>"
    "<video><codec id='h264' name='H.264'/></video><audio><codec id='aac' name='AAC'/></audio></format>"
    "<format id='flv' name='FLV' protocol='file'/><format id='flv' name='FLV over RTMP' protocol='rtmp'/></formats>"
    "<video_codecs/><audio_codecs/>";

// The default file format does not go to a stream address: the address takes the format option
// that streams over its scheme, else the format it implies; a format the caller names stays.
TEST_F(WriterNameTest, AStreamAddressWithoutAFormatTakesTheFormatThatStreamsOverItsScheme) {
  struct Case {
    LPCWSTR name, props;
    LPCWSTR format, protocol;  // of the line handed over
    INT provider;
  } cases[] = {
      {u"rtmp://h/live/s", u"", u"flv", u"rtmp", 0},
      {u"rtmp://h/live/s", u"video::b=4M", u"flv", u"rtmp", 0},
      {u"rtmp://h/live/s", u"format=mp4", u"mp4", u"file", 0},  // the caller's own choice
      {u"/rec/a.mp4", u"", u"mp4", u"file", 0},
      {u"srt://h:9000", u"", u"mp4", u"file", 0},  // no format serves the scheme, none implied
      {u"mmsh://server:8080", u"", u"wm_streaming", u"", 2},
  };
  for (const Case& c : cases) {
    writer_ = MakeWriterWithCatalog(kProtocolCatalog);
    ASSERT_TRUE(writer_);
    const std::string what = corvane::win::ToUtf8(c.name) + " " + corvane::win::ToUtf8(c.props);
    HandedOver(c.name, c.props);
    const std::u16string line(writer_->DestinationPropsGet().m_str);
    EXPECT_NE(std::u16string::npos, line.find(u"format='" + std::u16string(c.format) + u"'")) << what << ": " << corvane::win::ToUtf8(line);
    if (*c.protocol) {
      EXPECT_NE(std::u16string::npos, line.find(u"protocol='" + std::u16string(c.protocol) + u"'")) << what;
    }
    EXPECT_EQ(c.provider, writer_->CurrentProviderIndex()) << what;
    // The configuration reads back what is handed over.
    CComBSTR all;
    CComQIPtr<IVzAdivod>(writer_)->ConfigGetAll(TRUE, &all);
    EXPECT_NE(std::u16string::npos, std::u16string(all.m_str).find(u"format='" + std::u16string(c.format) + u"'")) << what;
  }
}

TEST_F(WriterNameTest, TheSameFormatTwiceKeepsTheObjectAndTheNoBufferFlag) {
  ASSERT_HR(S_OK, NameSet(u"/rec/a.mp4", u"format=mp4"));
  ASSERT_HR(S_OK, NameSet(u"/rec/b.mp4", u"format=mp4"));
  const std::u16string calls = BackendCalls();
  EXPECT_NE(std::u16string::npos, calls.find(u"WriterNameSet(/rec/a.mp4|")) << corvane::win::ToUtf8(calls);
  EXPECT_NE(std::u16string::npos, calls.find(u"WriterNameSet(/rec/b.mp4|")) << "the same object got both";

  HandedOver(u"rtmp://h/live/s", u"format=rtmp_h264");
  ASSERT_TRUE(writer_->FormatNoBuffer());
  static constexpr LPCWSTR kNoBuffer[] = {u"no_buffer", nullptr};
  Format(u"rtmp_h264").Peek()->AttrRemove(kNoBuffer);
  HandedOver(u"rtmp://h/live/s", u"format=rtmp_h264");
  EXPECT_TRUE(writer_->FormatNoBuffer()) << "not read again for the provider in place";
}

TEST_F(WriterNameTest, TheHandOverKeepsDestinationAndLineAndTheBackEndAnswersTheName) {
  ASSERT_HR(S_OK, NameSet(u"/rec/clip.mp4", u"format=mp4 metadata::title=News"));
  const CComBSTR line = writer_->DestinationPropsGet();
  EXPECT_EQ(u"/rec/clip.mp4", std::u16string(writer_->DestinationNameGet().m_str));
  EXPECT_NE(std::u16string::npos, std::u16string(line.m_str).find(u"metadata::title='News'")) << corvane::win::ToUtf8(line.m_str);
  EXPECT_EQ(std::u16string(line.m_str), Prop(writer_->GetUnknown(), u"stat::writer_config"));
  EXPECT_EQ(0, writer_->FileCounterGet());
  EXPECT_NE(std::u16string::npos, BackendCalls().find(u"WriterNameSet(/rec/clip.mp4|" + std::u16string(line.m_str) + u")"));
  CComBSTR name;
  ASSERT_HR(S_OK, writer_->WriterNameGet(&name));
  EXPECT_EQ(u"/rec/clip.mp4", std::u16string(name.m_str));
}

TEST_F(WriterNameTest, WithoutABackEndObjectTheCallsAnswerNoInterface) {
  HandedOver(u"rtmp://h/live/s", u"format=rtmp_h264");
  setenv("CORVANE_TEST_WRITERFFM", "absent", 1);
  EXPECT_HR(E_NOINTERFACE, NameSet(u"/rec/a.mp4", u"format=mp4"));
  EXPECT_EQ(0, writer_->CurrentProviderIndex());
  CComBSTR name;
  EXPECT_HR(E_NOINTERFACE, writer_->WriterNameGet(&name));
  setenv("CORVANE_TEST_WRITERFFM", "fail_name", 1);
  HandedOver(u"rtmp://h/live/s", u"format=rtmp_h264");
  EXPECT_HR(E_FAIL, NameSet(u"/rec/a.mp4", u"format=mp4")) << "the back-end's own result";
}

TEST_F(WriterNameTest, AWriterWithoutProvidersAnswersEmpty) {
  // Not constructed: no provider came up.
  auto* bare = new CComObject<CCoVxWriter>();
  bare->AddRef();
  EXPECT_HR(static_cast<HRESULT>(0x800710D2), bare->WriterNameSet(CComBSTR(u"/rec/a.mp4"), nullptr));
  CComBSTR name;
  EXPECT_HR(static_cast<HRESULT>(0x800710D2), bare->WriterNameGet(&name));
  bare->Release();
}

TEST_F(WriterNameTest, LogLinesShowNoPassword) {
  corvane::test::LogCapture log;
  HandedOver(u"rtmp://user:secret@host/app", u"format=rtmp_h264 backup_url=rtmp://u2:other@b/live");
  const auto lines = log.Matching(u"VxWriter::WriterNameSet(");
  ASSERT_GE(lines.size(), 3u);
  for (const std::u16string& line : lines) {
    EXPECT_EQ(std::u16string::npos, line.find(u"secret")) << corvane::win::ToUtf8(line);
    EXPECT_EQ(std::u16string::npos, line.find(u"other")) << corvane::win::ToUtf8(line);
    EXPECT_NE(std::u16string::npos, line.find(u"***")) << corvane::win::ToUtf8(line);
  }
}

TEST_F(WriterNameTest, SkipPausesWithTheCounter) {
  ASSERT_HR(S_OK, writer_->WriterSkip(1.23456789));
  EXPECT_EQ(12345679, writer_->SkipCounterGet());
  eVxState state = eVxS_Closed;
  ASSERT_HR(S_OK, writer_->ObjectStateGet(&state));
  EXPECT_EQ(eVxS_Paused, state);
  ASSERT_HR(S_OK, writer_->WriterSkip(-3));
  EXPECT_EQ(0, writer_->SkipCounterGet());
}

}  // namespace
