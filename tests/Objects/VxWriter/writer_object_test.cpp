// The writer object's construction: which back-ends come up and their indexes, the catalogs in
// config::format, the out-of-process host's fallbacks, the stop events and the defaults, registry
// settings and parameter text every writer starts from.
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TypeLib/Quorvel.h"
#include "VxWriterCatalog.h"
#include "WriterTest.h"
#include "XML/XMLNodeOps.h"
#include "win/utf.h"

namespace {
using namespace writer_test;

class WriterObjectTest : public WriterTest {};

std::vector<std::u16string> ProviderNames(CCoVxWriter* writer) {
  std::vector<std::u16string> names;
  for (size_t i = 0; i < writer->ProvidersCount(); ++i) names.emplace_back(writer->ProviderGet(i)->Name());
  return names;
}

// The config::format entries as "id:provider:no_buffer".
std::vector<std::u16string> Formats(CCoVxWriter* writer) {
  std::vector<std::u16string> out;
  XMLNodePtr config = writer->ConfigNodeGet();
  XMLNodePtr type;
  if (config.IsEmpty() || !config.Peek()->NodeGetByPath(type, u"format", false)) return out;
  static constexpr LPCWSTR kSchemes[] = {u"attributes_info", nullptr};
  for (int i = 0; i < XMLParse::ChildCountExcept(type.Peek(), kSchemes); ++i) {
    XMLNodePtr format = XMLParse::ChildGetExcept(type.Peek(), i, kSchemes);
    out.push_back(Attr(format.Peek(), u"id") + u":" + Attr(format.Peek(), u"provider") + u":" +
                  Attr(format.Peek(), u"no_buffer"));
  }
  return out;
}

TEST_F(WriterObjectTest, BackendIndexesAndCatalogsFollowWhichBackendsCameUp) {
  {
    HRESULT hr = E_FAIL;
    auto writer = MakeWriter(&hr);
    ASSERT_HR(S_OK, hr);
    EXPECT_EQ((std::vector<std::u16string>{u"FFMWriter", u"RTMP", u"WM"}), ProviderNames(writer));
    EXPECT_EQ((std::vector<std::u16string>{u"mp4::", u"mpegts::", u"rtmp_h264:1:true", u"rtmp_vp6:1:true",
                                           u"wm_streaming:2:"}),
              Formats(writer));
  }
  setenv("CORVANE_TEST_WRITERFFM", "absent", 1);
  {
    HRESULT hr = E_FAIL;
    auto writer = MakeWriter(&hr);
    ASSERT_HR(S_OK, hr);
    EXPECT_EQ((std::vector<std::u16string>{u"RTMP", u"WM"}), ProviderNames(writer));
    EXPECT_EQ((std::vector<std::u16string>{u"rtmp_h264:0:true", u"rtmp_vp6:0:true", u"wm_streaming:1:"}),
              Formats(writer));
  }
  CCoVxWriter::BackendMakersSet({[](CCoVxWriter*, bool) { return std::unique_ptr<VxWriterProvider>(); },
                                 [](CCoVxWriter*) { return std::unique_ptr<VxWriterProvider>(); },
                                 [](CCoVxWriter*) { return std::unique_ptr<VxWriterProvider>(); }});
  HRESULT hr = S_OK;
  MakeWriter(&hr);
  EXPECT_HR(E_FAIL, hr) << "no back-end at all";
}

// The host program of the tests never yields an object: one that ends at start-up is followed by
// a creation in process; one that stays silent is not.
class WriterHostTest : public WriterObjectTest {
 protected:
  void SetUp() override {
    WriterObjectTest::SetUp();
    RegistryDword(u"external_process", 1);
    runtime_ = QvFactory_Get();
    ASSERT_TRUE(runtime_);
    ASSERT_HR(S_OK, runtime_->PropsSet(CComBSTR(u"__vxserver_path_"), CComBSTR(VXSERVER_TEST_HOST_U)));
  }
  void TearDown() override {
    runtime_->PropsRemove(CComBSTR(u"__vxserver_path_"));
    unsetenv("VXSERVER_TEST_HOST");
    VxWriterProvider::HostWaitSet(VxWriterProvider::kHostWaitMs);
    WriterObjectTest::TearDown();
  }
  static int Warnings(corvane::test::LogCapture& log) {
    int count = 0;
    for (const auto& line : log.Lines())
      if (line.text.find(u"fallback to 'external_process=false'") != std::u16string::npos) ++count;
    return count;
  }
  CComQIPtr<IQvProps> runtime_;
};

TEST_F(WriterHostTest, AHostThatEndsAtStartUpIsRetriedInProcessWithTheWarning) {
  setenv("VXSERVER_TEST_HOST", "exit", 1);
  corvane::test::LogCapture log;
  auto writer = MakeWriter();
  ASSERT_TRUE(writer);
  EXPECT_EQ((std::vector<std::u16string>{u"FFMWriter", u"RTMP", u"WM"}), ProviderNames(writer));
  EXPECT_EQ(1, Warnings(log));
  EXPECT_EQ(u"0", Prop(writer->GetUnknown(), u"vxserver_pid")) << "the object runs in process";
  EXPECT_EQ(u"0", Prop(writer->GetUnknown(), u"object::VXSERVER_PID.previous"));
}

TEST_F(WriterHostTest, ASilentHostIsNotRetried) {
  VxWriterProvider::HostWaitSet(200);
  corvane::test::LogCapture log;
  auto writer = MakeWriter();
  ASSERT_TRUE(writer);
  EXPECT_EQ((std::vector<std::u16string>{u"RTMP", u"WM"}), ProviderNames(writer));
  EXPECT_EQ(0, Warnings(log));
}

TEST_F(WriterObjectTest, StopEventsAreNumberedPerThreadAndTheRegistryNamesTheWriters) {
  RegistryText(u"object_name", u"Recorder A");
  auto first = MakeWriter();
  auto second = MakeWriter();
  ASSERT_TRUE(first && second);
  const std::u16string thread = corvane::win::ToUtf16(std::to_string(GetCurrentThreadId()));
  EXPECT_EQ(thread, Prop(first->GetUnknown(), u"__thread_ID__"));
  EXPECT_EQ(u"__thread_ID__" + thread + u"__0", Prop(first->GetUnknown(), u"__writer_stop_event_name__"));
  EXPECT_EQ(u"__thread_ID__" + thread + u"__1", Prop(second->GetUnknown(), u"__writer_stop_event_name__"));
  HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, (u"__thread_ID__" + thread + u"__1").c_str());
  EXPECT_TRUE(opened) << "the event exists under its name";
  if (opened) {
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(opened, 0)) << "not signalled";
    CloseHandle(opened);
  }
  for (auto* writer : {first.p, second.p}) {
    CComBSTR name;
    writer->ObjectNameGet(&name);
    EXPECT_EQ(std::u16string(u"Recorder A"), std::u16string(name.m_str ? name.m_str : u""));
  }
  second.Release();
  auto third = MakeWriter();
  EXPECT_EQ(u"__thread_ID__" + thread + u"__1", Prop(third->GetUnknown(), u"__writer_stop_event_name__"))
      << "a released writer's number is free again";
}

TEST_F(WriterObjectTest, AFreshWriterReadsItsDefaultsAndTheStatisticsNodes) {
  auto writer = MakeWriter();
  ASSERT_TRUE(writer);
  const std::pair<LPCWSTR, LPCWSTR> expected[] = {
      {u"writer.buffers", u"100"},     {u"video.buffers", u"30"},
      {u"writer.close_timeout", u"3000"}, {u"scaling_quality", u"auto"},
      {u"overlay_rms.color_nominal", u"0xFF00A000"}, {u"object_name", u"VxWriter"},
      {u"config.path", u"user_config.xml"}, {u"stat::total::breaks", u"0"},
      {u"stat::last::frames_dropped", u"0"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(std::u16string(value), Prop(writer->GetUnknown(), key)) << corvane::win::ToUtf8(key);
  EXPECT_FALSE(writer->IsNoBuffer());
}

TEST_F(WriterObjectTest, AZeroWriterBuffersInTheRegistryBypassesTheQueue) {
  RegistryDword(u"writer.buffers", 0);
  auto writer = MakeWriter();
  ASSERT_TRUE(writer);
  EXPECT_EQ(u"0", Prop(writer->GetUnknown(), u"writer.buffers"));
  EXPECT_TRUE(writer->IsNoBuffer());
}

// The parameter text of a back-end object starts at the chosen format (the first one while none is
// chosen), takes the props line and the forwarded settings that are set, and never carries the
// encoder's version keys, whatever their case.
TEST_F(WriterObjectTest, BackendParameterTextStartsAtTheFormatAndLeavesOutTheVersionKeys) {
  auto writer = MakeWriter();
  ASSERT_TRUE(writer);
  XMLNodePtr type;
  ASSERT_TRUE(writer->ConfigNodeGet().Peek()->NodeGetByPath(type, u"format", false));
  XMLNodePtr mp4 = XMLParse::ChildFindByAttr(type.Peek(), u"format", u"id", u"mp4", true);
  ASSERT_FALSE(mp4.IsEmpty());
  mp4.Peek()->AttrStringSet(XMLParse::XMLName(u"QS_Version"), u"7", true);
  mp4.Peek()->AttrStringSet(XMLParse::XMLName(u"movflags"), u"faststart", true);
  ASSERT_HR(S_OK, writer->PropsSet(CComBSTR(u"mpeg.timecode"), CComBSTR(u"01:00:00:00")));
  CComBSTR line;
  ASSERT_HR(S_OK, writer->BackendPropsGet(u"qs_impl='hw' stream=main video::b=8M", line));
  const std::u16string text(line.m_str ? line.m_str : u"");
  for (LPCWSTR part : {u"format='mp4'", u"movflags='faststart'", u"stream='main'", u"video::codec='H264'",
                       u"video::b='8M'", u"audio::codec='aac'", u"video.buffers='30'", u"scaling_quality='auto'",
                       u"play_while_rec='true'", u"mpeg.timecode='01:00:00:00'"})
    EXPECT_NE(std::u16string::npos, text.find(part)) << corvane::win::ToUtf8(part) << " in " << corvane::win::ToUtf8(text);
  std::u16string lower = text;
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  for (LPCWSTR absent : {u"qs_version", u"qs_impl", u"extensions=", u"capabilities=", u"provider=", u"name="})
    EXPECT_EQ(std::u16string::npos, lower.find(absent)) << corvane::win::ToUtf8(absent);
  EXPECT_EQ(std::u16string::npos, lower.find(u"anc_path")) << "a forwarded key that is not set stays out";
}

}  // namespace
