// The writer's settings rules and its configuration file: where the file lies, what loading it
// changes (and what it cannot), a save read back by the next writer, the buffering rule and the
// SRT rule.
#include <filesystem>
#include <fstream>
#include <string>

#include "CoVxStream_I.h"
#include "VxWriterDefaults.h"
#include "WriterTest.h"
#include "XML/XMLNodeOps.h"
#include "win/utf.h"

namespace {
using namespace writer_test;

// The fixture steers a writer only through the registry and the file in the test's own directory.
class WriterConfigTest : public WriterTest {
 protected:
  // The configuration file of this test, named in the registry.
  std::u16string FilePath() { return corvane::win::ToUtf16((Dir() / "writer_config.xml").string()); }
  // Tests call this before MakeWriter, so that the new writer finds the path and both switches.
  void Use(bool load, bool save) {
    RegistryText(u"config.path", FilePath().c_str());
    RegistryDword(u"config.load", load ? 1 : 0);
    RegistryDword(u"config.save", save ? 1 : 0);
  }
  // The stream is a temporary that closes at the end of the statement, so the text is completely
  // on disk before a writer is made. Earlier content is replaced.
  void Write(const std::string& text) { std::ofstream(Dir() / "writer_config.xml") << text; }
  // Two levels share the name "format": the outer node carries the selected format's name, and its
  // children are the single formats, found here by id. The result is empty for an unknown id.
  static XMLNodePtr Format(CCoVxWriter* writer, LPCWSTR id) {
    XMLNodePtr type;
    writer->ConfigNodeGet().Peek()->NodeGetByPath(type, u"format", false);
    return XMLParse::ChildFindByAttr(type.Peek(), u"format", u"id", id, true);
  }
};

TEST(WriterConfigPath, AbsoluteTextsStayAndOthersLieNextToTheModule) {
  // With the module in /opt/corvane/libs, a bare name lands in that directory and a leading ".."
  // drops "libs", with either kind of slash. The rest of the text keeps its backslashes, as in
  // "conf\w.xml". Addresses, drive paths, server shares and rooted paths pass unchanged.
  const std::pair<LPCWSTR, LPCWSTR> cases[] = {
      {u"user_config.xml", u"/opt/corvane/libs/user_config.xml"},
      {u"../user_config.xml", u"/opt/corvane/user_config.xml"},
      {u"..\\conf\\w.xml", u"/opt/corvane/conf\\w.xml"},
      {u"http://host/conf.xml", u"http://host/conf.xml"},
      {u"c:\\conf\\w.xml", u"c:\\conf\\w.xml"},
      {u"\\\\server\\share\\w.xml", u"\\\\server\\share\\w.xml"},
      {u"/etc/corvane/w.xml", u"/etc/corvane/w.xml"},
      {u"", u""},
  };
  for (const auto& [path, expected] : cases) {
    const CComBSTR resolved = ConfigPathResolve(path, u"/opt/corvane/libs/Corvane.Writer.x64.so");
    // An empty result may be held as a null string, which must not reach the u16string
    // constructor.
    EXPECT_EQ(std::u16string(expected), std::u16string(resolved.m_str ? resolved.m_str : u""))
        << corvane::win::ToUtf8(path);
  }
}

TEST_F(WriterConfigTest, LoadingAppliesSelectionsAndValuesOfKnownFormatsOnly) {
  // The outer name is the selection. The inner entry carries the wrong id 'x' but a known name, so
  // its values can reach rtmp_vp6 only if entries are matched by name; the codec inside is set up
  // the same way. The "ghost" entry has a name that no format bears.
  Write("<?xml version='1.0'?>\n<config><format name='RTMP (FMLE) Streaming - VP6'>"
        "<format id='x' name='RTMP (FMLE) Streaming - VP6' stream='evening' capabilities='hacked'>"
        "<video name='VP6 Video Codec'><codec id='x' name='VP6 Video Codec' b='900K'/></video></format>"
        "<format id='ghost' name='Not in any catalog' stream='lost'/></format></config>");
  Use(true, false);
  auto writer = MakeWriter();
  ASSERT_TRUE(writer);
  XMLNodePtr vp6 = Format(writer, u"rtmp_vp6");
  ASSERT_FALSE(vp6.IsEmpty());
  EXPECT_EQ(u"RTMP (FMLE) Streaming - VP6", Attr(writer->ConfigNodeGet().Peek(), u"format::name")) << "the selection";
  EXPECT_EQ(u"evening", Attr(vp6.Peek(), u"stream"));
  EXPECT_EQ(u"rtmp_vp6", Attr(vp6.Peek(), u"id")) << "the id is not taken from the file";
  EXPECT_EQ(u"", Attr(vp6.Peek(), u"capabilities"));
  EXPECT_EQ(u"900K", Attr(vp6.Peek(), u"video::codec::b"));
  // The file holds no attributes_info, so finding it here shows that loading merges into the live
  // node instead of replacing it.
  EXPECT_NE(std::u16string::npos, Xml(vp6.Peek()).find(u"attributes_info")) << "the live schemes stay";
  EXPECT_TRUE(Format(writer, u"ghost").IsEmpty());
  EXPECT_EQ(std::u16string::npos, Xml(writer->ConfigNodeGet().Peek()).find(u"Not in any catalog"));
}

// The whole tree is compared as text, so even a half-applied file would show. The broken text
// stops inside a tag, after a selection that must not be taken over.
TEST_F(WriterConfigTest, AMissingOrBrokenFileChangesNothing) {
  Use(false, false);
  const std::u16string untouched = Xml(MakeWriter()->ConfigNodeGet().Peek());
  Use(true, false);
  EXPECT_EQ(untouched, Xml(MakeWriter()->ConfigNodeGet().Peek())) << "no file";
  Write("<config><format name='x'");
  EXPECT_EQ(untouched, Xml(MakeWriter()->ConfigNodeGet().Peek())) << "not XML";
}

// Saved as UTF-8, or UTF-16 with "config.unicode"; either is read back.
TEST_F(WriterConfigTest, ASavedConfigurationIsReadBackByTheNextWriter) {
  // Both passes write the same file, so each uses its own address: a file left by the first pass
  // cannot satisfy the second. Loading is off while saving, so the second pass does not start from
  // the first one's values.
  for (const bool unicode : {false, true}) {
    Use(false, true);
    RegistryDword(u"config.unicode", unicode ? 1 : 0);
    {
      // Nothing in this block asks for a save. The file has to be there once the block has ended
      // and let go of the writer.
      auto writer = MakeWriter();
      XMLNodePtr h264 = Format(writer, u"rtmp_h264");
      ASSERT_FALSE(h264.IsEmpty());
      h264.Peek()->AttrStringSet(XMLParse::XMLName(u"backup_url"), unicode ? u"rtmp://b16/live" : u"rtmp://b8/live", true);
      XMLNodePtr type;
      writer->ConfigNodeGet().Peek()->NodeGetByPath(type, u"format", false);
      type.Peek()->AttrStringSet(XMLParse::XMLName(u"name"), u"RTMP (FMLE) Streaming - H.264", true);
    }
    std::ifstream in(Dir() / "writer_config.xml", std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(saved.size(), 2u);
    // Wide text shows either by the byte order mark FF FE or, without a mark, by a zero byte after
    // the first '<', as in little-endian UTF-16. The size check above makes both reads valid.
    const bool wide = (saved[0] == '\xFF' && saved[1] == '\xFE') || (saved[0] == '<' && saved[1] == '\0');
    EXPECT_EQ(unicode, wide);
    std::u16string text = wide ? std::u16string(reinterpret_cast<const char16_t*>(saved.data()), saved.size() / 2)
                               : corvane::win::ToUtf16(saved);
    EXPECT_NE(std::u16string::npos, text.find(unicode ? u"rtmp://b16/live" : u"rtmp://b8/live"));
    // The schemes belong to the live tree and are not written, so a saved file holds values only.
    EXPECT_EQ(std::u16string::npos, text.find(u"attributes_info"));
    Use(true, false);
    auto next = MakeWriter();
    EXPECT_EQ(unicode ? u"rtmp://b16/live" : u"rtmp://b8/live", Attr(Format(next, u"rtmp_h264").Peek(), u"backup_url"));
    EXPECT_EQ(u"RTMP (FMLE) Streaming - H.264", Attr(next->ConfigNodeGet().Peek(), u"format::name"));
  }
}

// IVxPersist keeps the configuration tree and nothing else, in the file's form.
TEST_F(WriterConfigTest, PersistenceSavesAndMergesTheConfigurationTree) {
  auto first = MakeWriter();
  ASSERT_TRUE(first);
  Format(first, u"wm_streaming").Peek()->AttrStringSet(XMLParse::XMLName(u"http_maxclients"), u"7", true);
  // The value differs from the default of 100, so the second writer's 100 at the end proves that
  // the setting did not travel with the tree.
  ASSERT_HR(S_OK, first->PropsSet(CComBSTR(u"writer.buffers"), CComBSTR(u"12")));
  CComBSTR xml;
  ASSERT_HR(S_OK, first->PersistSaveToString(nullptr, &xml, nullptr));
  const std::u16string text(xml.m_str ? xml.m_str : u"");
  EXPECT_TRUE(text.find(u"http_maxclients='7'") != std::u16string::npos ||
              text.find(u"http_maxclients=\"7\"") != std::u16string::npos)
      << corvane::win::ToUtf8(text);
  EXPECT_EQ(std::u16string::npos, text.find(u"attributes_info"));
  EXPECT_EQ(std::u16string::npos, text.find(u"writer.buffers")) << "settings are not persisted";
  auto second = MakeWriter();
  ASSERT_HR(S_OK, second->PersistLoad(nullptr, xml, nullptr));
  EXPECT_EQ(u"7", Attr(Format(second, u"wm_streaming").Peek(), u"http_maxclients"));
  EXPECT_EQ(u"100", Prop(second->GetUnknown(), u"writer.buffers"));
}

// The first rule that fits decides. Several channels are buffered even with "0" and a format that
// wants no buffer; otherwise such a format bypasses the buffers even at "100"; otherwise the
// setting decides, and 0, -1 or an absent value all mean a bypass.
TEST(WriterBufferRule, MultiChannelThenNoBufferFormatThenWriterBuffers) {
  struct Case {
    bool multiChannel, formatNoBuffer;
    LPCWSTR buffers;  // null: absent
    bool bypass;
  } cases[] = {
      {false, false, u"100", false}, {false, false, u"0", true},  {false, false, u"-1", true},
      {false, false, nullptr, true}, {false, true, u"100", true}, {true, true, u"0", false},
  };
  for (const Case& c : cases) {
    // A new root for each case keeps the absent value really absent.
    XMLNodePtr root = XMLParse::XMLNodeNew(u"m-props");
    if (c.buffers) XMLParse::PropsStringSet(root.Peek(), u"writer.buffers", c.buffers, true, false);
    EXPECT_EQ(c.bypass, WriterIsNoBuffer(c.multiChannel, c.formatNoBuffer, root.Peek()))
        << c.multiChannel << c.formatNoBuffer << corvane::win::ToUtf8(c.buffers ? c.buffers : u"absent");
  }
}

TEST_F(WriterConfigTest, TheSrtRuleCutsTheBuffersOnlyForSrtWithATrueAnswer) {
  struct Case {
    // The scheme is matched without regard to case and needs its slashes: "srt:host" does not
    // count, nor does a file that is merely called srt.ts. "true", "1" and "yes" are true answers;
    // "false" and a missing key are not.
    LPCWSTR destination, answer;  // answer null: the back-end has no such key
    LPCWSTR bufferMin;
    bool applies;
    // The minimum is only ever lowered to 1, never raised: 5 becomes 1, while 0 stays 0 although
    // the rule applies.
    LPCWSTR buffersAfter, minAfter;
  } cases[] = {
      {u"srt://host:9000", u"true", u"5", true, u"1", u"1"},
      {u"SRT://host:9000?mode=caller", u"1", u"1", true, u"1", u"1"},
      {u"srt://host:9000", u"yes", u"0", true, u"1", u"0"},
      {u"srt://host:9000", u"false", u"5", false, u"100", u"5"},
      {u"srt://host:9000", nullptr, u"5", false, u"100", u"5"},
      {u"udp://host:9000", u"true", u"5", false, u"100", u"5"},
      {u"srt:host", u"true", u"5", false, u"100", u"5"},
      {u"c:\\rec\\srt.ts", u"true", u"5", false, u"100", u"5"},
  };
  for (const Case& c : cases) {
    XMLNodePtr root = XMLParse::XMLNodeNew(u"m-props");
    XMLParse::PropsStringSet(root.Peek(), u"writer.buffers", u"100", true, false);
    XMLParse::PropsStringSet(root.Peek(), u"writer.buffers_min", c.bufferMin, true, false);
    // Each case gets its own back-end, so an answer set for one cannot reach the case that expects
    // no such key.
    CComPtr<IUnknown> backend;
    ASSERT_HR(S_OK, CCoVxStreamRTMP_I::Create(&backend.p));
    if (c.answer) CComQIPtr<IVxProps>(backend)->PropsSet(CComBSTR(u"srt.force_ffmpeg"), CComBSTR(c.answer));
    const std::string label = corvane::win::ToUtf8(c.destination);
    // The call both answers and rewrites the two settings in the root, so they are read back
    // afterwards, also where the rule must leave them alone.
    EXPECT_EQ(c.applies, WriterSrtBuffersApply(root.Peek(), c.destination, backend)) << label;
    EXPECT_EQ(std::u16string(c.buffersAfter), Attr(root.Peek(), u"writer.buffers")) << label;
    EXPECT_EQ(std::u16string(c.minAfter), Attr(root.Peek(), u"writer.buffers_min")) << label;
  }
}

}  // namespace
