// Settings between trees and objects: attribute copies into an object's properties, XML files in
// any text encoding, format records as node attributes and the parameter node of a line.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../Base/LogCapture.h"
#include "Base/VxPropsXML.h"
#include "Base/VxTextDecode.h"
#include "XML/XMLProps.h"
#include "shellutil_objects.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::test::U16Eq;
using shellutil_test::AttrNames;
using shellutil_test::AttrText;
using shellutil_test::CreateObject;
using shellutil_test::NodeWith;

namespace {

// A negative count stands for the full length, zero bytes included. Zero is passed on unchanged,
// because TextToWide reads it as "up to the first zero byte".
std::u16string Decode(const std::string& bytes, INT count = -1) {
  // The '#' filling makes a missing terminator visible: out[n] must have been overwritten with 0.
  std::vector<char16_t> out(2 * bytes.size() + 1, u'#');
  const INT n = TextToWide(bytes.data(), count < 0 ? static_cast<INT>(bytes.size()) : count, out.data());
  EXPECT_EQ(out[static_cast<size_t>(n)], 0);
  return std::u16string(out.data(), static_cast<size_t>(n));
}

TEST(ShellTextToWide, EncodingsByMarkDeclarationAndZeros) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes, where a plain literal converted to a string would end
  // at the first one. UTF-8 and UTF-7 marks survive as U+FEFF, while UTF-16 marks are dropped. In
  // the unmarked big-endian case U+0100 puts a zero on the other side, and detection must still
  // hold.
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xEF\xBB\xBF<a/>"s, u"\uFEFF<a/>"},                            // UTF-8 mark, converted too
      {"<?xml version='1.0' encoding='UTF-8'?><a t='\xC3\xA9'/>"s, u"<?xml version='1.0' encoding='UTF-8'?><a t='\u00E9'/>"},
      {"\xFF\xFE<\0a\0/\0>\0"s, u"<a/>"},                              // UTF-16LE with its mark
      {"<\0a\0/\0>\0"s, u"<a/>"},                                      // UTF-16LE by its zero bytes
      {"\xFE\xFF\0<\0a\0/\0>"s, u"<a/>"},                              // UTF-16BE with its mark
      {"\0<\0a\x01\x00\0>"s, u"<a\u0100>"},                             // UTF-16BE by its zero bytes
      {"<a t='caf\xE9 \x80'/>"s, u"<a t='caf\u00E9 \u20AC'/>"},        // not UTF-8: the ANSI code page
      {"<?xml encoding=\"utf-7\"?><a t=\"+AOk-\"/>"s, u"<?xml encoding=\"utf-7\"?><a t=\"\u00E9\"/>"},
      {"+/v8-<a/>"s, u"\uFEFF<a/>"},                                   // UTF-7 mark
      {"A+-B"s, u"A+-B"},                                              // plain ASCII stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.text) << c.bytes;

  // A declaration is only read up to "?>": a later "utf-7" is plain text.
  EXPECT_EQ(Decode("<?xml?><a t='utf-7 +AOk-'/>"s), u"<?xml?><a t='utf-7 +AOk-'/>");
  // Count 0: up to the first zero byte.
  EXPECT_EQ(Decode("abc\0def"s, 0), u"abc");
  // Starting from '#', the final zero in out[0] shows that a terminator is written although
  // nothing was converted.
  char16_t out[4] = {u'#'};
  EXPECT_EQ(TextToWide(nullptr, 3, out), 0);
  EXPECT_EQ(TextToWide("abc", 3, nullptr), 0);
  EXPECT_EQ(TextToWide("", 0, out), 0);
  EXPECT_EQ(out[0], 0);

  CComBSTR text;
  // A lone 0xE9 is not valid UTF-8, so it goes through the ANSI code page and becomes U+00E9.
  EXPECT_NE(TextToBSTR(text, "x\xE9", 2), nullptr);
  EXPECT_THAT(text.m_str, U16Eq(u"x\u00E9"));
  // Empty text returns null and also drops the string left from the call before.
  EXPECT_EQ(TextToBSTR(text, "", 0), nullptr);
  EXPECT_EQ(text.m_str, nullptr);
}

// The listing holds the descriptor of the directory iterator itself. That adds the same amount to
// each count, so results can be compared with each other but are not exact totals. It needs the
// Linux /proc tree.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class ShellLoadFromFile : public ::testing::Test {
 protected:
  std::u16string Write(const char* name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before it is loaded and does not disturb the descriptor counts. Binary mode keeps the bytes
    // exact.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return corvane::win::ToUtf16(path.string());
  }
  // The root name and the attribute "t" after loading, or the failure.
  std::pair<HRESULT, std::u16string> Load(const std::u16string& file) {
    // The node begins under another name, so "root" in the result proves that loading replaced it
    // in place.
    XMLNodePtr node = XMLParse::XMLNodeNew(u"empty");
    XMLParse::XMLHeld<CoXMLNode> held(node);
    const HRESULT hr = XMLNodeLoadFromFile(held.get(), file.c_str());
    CComBSTR name;
    held->NameGet(name);
    return {hr, shellutil_test::Str(name.m_str) + u"/" + AttrText(node, u"t")};
  }
  // The test framework builds a new fixture object for each test, so MakeTempDir runs anew for
  // each of them.
  std::filesystem::path dir_ = corvane::test::MakeTempDir("load");
};

std::string Utf16(const std::u16string& text, bool bigEndian, bool mark) {
  std::string out;
  if (mark) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    // Splitting by shifts makes the bytes independent of the host's byte order: U+00E9 becomes E9
    // 00 in little endian and 00 E9 in big endian. The braces below build two-character strings,
    // so zero bytes are kept.
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

TEST_F(ShellLoadFromFile, EveryEncodingLoads) {
  const std::u16string xml = u"<root t='caf\u00E9'><child/></root>";
  // The count is taken before the first load and compared after the last, so a descriptor left
  // open by one of the eight loads would show.
  const size_t before = OpenDescriptors();
  struct Case {
    const char* file;
    std::string bytes;
  } cases[] = {
      {"le-mark.xml", Utf16(xml, false, true)},
      {"le.xml", Utf16(xml, false, false)},
      {"be.xml", Utf16(xml, true, false)},
      {"be-mark.xml", Utf16(xml, true, true)},
      {"utf8.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><root t='caf\xC3\xA9'/>"},
      {"utf8-mark.xml", "\xEF\xBB\xBF<root t='caf\xC3\xA9'/>"},
      {"ansi.xml", "<root t='caf\xE9'/>"},
      {"utf7.xml", "<?xml version=\"1.0\" encoding=\"utf-7\"?><root t='caf+AOk-'/>"},
  };
  // Root name and attribute are what is compared; the child in the UTF-16 files just has to parse.
  for (const Case& c : cases) {
    const auto [hr, got] = Load(Write(c.file, c.bytes));
    EXPECT_HR(S_OK, hr) << c.file;
    EXPECT_EQ(got, u"root/caf\u00E9") << c.file;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ShellLoadFromFile, FailuresAreReportedAndCloseTheFile) {
  const size_t before = OpenDescriptors();
  const auto missing = Load(corvane::win::ToUtf16((dir_ / "missing.xml").string()));
  // The system's error code must come through as it is, so a caller can tell a missing file from a
  // bad one.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), missing.first);
  // For an empty file and for text without markup the exact code is left open; failing is what
  // counts. The descriptor count below covers these paths too, where the file was opened before
  // the failure.
  EXPECT_TRUE(FAILED(Load(Write("empty.xml", "")).first));
  EXPECT_TRUE(FAILED(Load(Write("text.xml", "no markup at all")).first));
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_HR(E_POINTER, XMLNodeLoadFromFile(nullptr, u"x"));
}

// The tree of the copy example: a=1, b without a value, a child c with d=2.
XMLNodePtr CopySource() {
  // The null value makes an empty attribute, which the copy tests expect to be passed over.
  XMLNodePtr node = NodeWith(u"src", {{u"a", u"1"}, {u"b", nullptr}});
  XMLParse::XMLHeld<CoXMLNode> held(node);
  XMLNodePtr child;
  // The last argument has the missing child created on the way.
  EXPECT_TRUE(held->NodeGetByPath(child, u"c", true));
  XMLParse::XMLHeld<CoXMLNode>(child)->AttrStringSet(u"d", u"2", true);
  return node;
}

TEST(ShellXMLCopyVxProps, AllAttributesWithPrefixAndChildren) {
  CComPtr<IUnknown> holder;
  // The object is owned through holder; target is a bare pointer and is valid only while holder
  // keeps its reference.
  auto* target = CreateObject<shellutil_test::CShellVxProps>(holder);
  XMLNodePtr node = CopySource();
  // The result counts properties set: a and c::d make 2, and b has no value. The copy takes the
  // node by reference and empties it, so a further copy needs a new source tree.
  EXPECT_EQ(XMLCopyVxProps(node, holder, nullptr, u"p::", true), 2);
  EXPECT_TRUE(node.IsEmpty());
  EXPECT_EQ(target->Get(u"p::a"), u"1");
  EXPECT_EQ(target->Get(u"p::c::d"), u"2");
  // The recorded calls show that b was not even tried, and that a child's attribute is named
  // prefix, child, "::", attribute.
  EXPECT_EQ(target->m_sets, (std::vector<std::u16string>{u"p::a=1", u"p::c::d=2"}));

  // Not recursive, no prefix; a refused property is not counted and the copy goes on.
  CComPtr<IUnknown> holder2;
  auto* qv = CreateObject<shellutil_test::CShellQvProps>(holder2);
  // The object answers E_INVALIDARG for exactly this name. Since a comes before e, finding e set
  // proves that the copy went past the refusal.
  qv->m_refused = u"a";
  node = NodeWith(u"src", {{u"a", u"1"}, {u"e", u"5"}});
  EXPECT_EQ(XMLCopyVxProps(node, holder2, nullptr, nullptr, false), 1);
  EXPECT_EQ(qv->Get(u"e"), u"5");
}

TEST(ShellXMLCopyVxProps, ListedNamesAreTracedAndSetWithoutPrefix) {
  corvane::test::LogCapture log;
  CComPtr<IUnknown> holder;
  auto* target = CreateObject<shellutil_test::CShellVxProps>(holder);
  XMLNodePtr node = CopySource();
  // The null entry ends the list. A path such as c::d reaches into the child, and zz, absent from
  // the tree, is neither counted nor traced.
  const LPCWSTR names[] = {u"a", u"c::d", u"zz", nullptr};
  EXPECT_EQ(XMLCopyVxProps(node, holder, names, u"ignored::", true), 2);
  EXPECT_EQ(target->Get(u"a"), u"1");
  EXPECT_EQ(target->Get(u"c::d"), u"2");
  EXPECT_EQ(log.Matching(u"XMLCopyVxProps(a,1)").size(), 1u);
  EXPECT_EQ(log.Matching(u"XMLCopyVxProps(c::d,2)").size(), 1u);
  EXPECT_TRUE(log.Matching(u"zz").empty());
}

TEST(ShellXMLCopyVxProps, TargetsWithoutPropertyInterfaces) {
  // A node target takes the attributes through IVxAttributes.
  XMLNodePtr dest = XMLParse::XMLNodeNew(u"dest");
  CComPtr<IUnknown> destUnknown;
  XMLParse::XMLHeld<CoXMLNode>(dest)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&destUnknown));
  XMLNodePtr node = CopySource();
  // Without recursion c::d is left out and b has no value, so one attribute remains. The prefix is
  // put in front as given, with no separator added: "x." and "a" make "x.a".
  EXPECT_EQ(XMLCopyVxProps(node, destUnknown, nullptr, u"x.", false), 1);
  EXPECT_EQ(AttrText(dest, u"x.a"), u"1");

  shellutil_test::CFakeFrame plain;  // no property or attribute interface
  node = CopySource();
  // The cast picks one of the fake's interface bases to pass on. The source node is emptied even
  // though the target can take nothing.
  EXPECT_EQ(XMLCopyVxProps(node, static_cast<IQvSideData*>(&plain), nullptr, nullptr, true), 0);
  EXPECT_TRUE(node.IsEmpty());
  XMLNodePtr none;
  EXPECT_EQ(XMLCopyVxProps(none, destUnknown, nullptr, nullptr, true), 0);
}

TEST(ShellSEHPropsSet, ExceptionsBecomeUnexpected) {
  corvane::test::LogCapture log;
  shellutil_test::CThrowingProps throwing;
  CComBSTR name(u"k"), value(u"v");
  // The exception must not leave the helper: it becomes a result code, and the log line carries
  // name, value and the exception's text.
  EXPECT_HR(E_UNEXPECTED, SEH_PropsSet(&throwing, name, value));
  EXPECT_EQ(log.Matching(u"###Err### PropsSet(k,v): Exception bad value").size(), 1u);
  // A null object gives the same code as an exception, not E_POINTER.
  EXPECT_HR(E_UNEXPECTED, SEH_PropsSet(nullptr, name, value));

  // A copy into a target that throws counts nothing and goes on to the end.
  XMLNodePtr node = CopySource();
  EXPECT_EQ(XMLCopyVxProps(node, &throwing, nullptr, nullptr, true), 0);
  // One line comes from the direct call with k and v, and two from the copy, for a and c::d.
  EXPECT_EQ(log.Matching(u"###Err### PropsSet(").size(), 3u);
}

TEST(ShellVidPropsToNode, OnlySetFieldsAreWritten) {
  VX_VID_PROPS p{};
  p.nWidth = 1920;
  p.nHeight = 1080;
  p.dblRate = 25;
  p.nAspectX = 16;
  p.nAspectY = 9;
  XMLNodePtr node = XMLParse::XMLNodeNew(u"v");
  // The call empties the pointer it is given, so a second one is passed and node stays usable for
  // reading the result.
  XMLNodePtr arg = node;
  EXPECT_HR(S_OK, VidPropsToNode(arg, &p, false));
  EXPECT_TRUE(arg.IsEmpty());
  // Format, pixel type, interlace and scale type are zero in this record and leave no attribute.
  // The comparison also fixes the order of writing.
  EXPECT_EQ(AttrNames(node), (std::vector<std::u16string>{u"width", u"height", u"rate", u"aspect_ratio"}));
  EXPECT_EQ(AttrText(node, u"aspect_ratio"), u"16:9");
  // The rate is read back as a number, which leaves its text form open.
  EXPECT_EQ(XMLParse::PropsDoubleGet(node, u"rate", 0), 25.0);

  p.eVideoFormat = static_cast<eVxVideoFormat>(0x140F);
  p.fccType = eQvCC_UYVY;
  p.eInterlace = eVxI_Field1First;
  p.eScaleType = eVxST_LetterBox;
  node = XMLParse::XMLNodeNew(u"v");
  arg = node;
  EXPECT_HR(S_OK, VidPropsToNode(arg, &p, false));
  EXPECT_EQ(AttrText(node, u"video_format"), u"HD1080-59i");
  EXPECT_EQ(AttrText(node, u"pixel_format"), u"UYVY");
  EXPECT_EQ(AttrText(node, u"interlace"), u"top");
  EXPECT_EQ(AttrText(node, u"scale_type"), u"letter-box");

  // Skipped or nameless values write nothing.
  p.eVideoFormat = static_cast<eVxVideoFormat>(95);
  p.eInterlace = static_cast<eVxInterlace>(9);
  node = XMLParse::XMLNodeNew(u"v");
  arg = node;
  EXPECT_HR(S_OK, VidPropsToNode(arg, &p, false));
  EXPECT_EQ(AttrText(node, u"video_format"), u"(absent)");
  EXPECT_EQ(AttrText(node, u"interlace"), u"(absent)");
  p.eVideoFormat = eVxVF_PAL;
  node = XMLParse::XMLNodeNew(u"v");
  arg = node;
  // The last argument suppresses the format name, even for PAL, which is a known format.
  EXPECT_HR(S_OK, VidPropsToNode(arg, &p, true));
  EXPECT_EQ(AttrText(node, u"video_format"), u"(absent)");

  XMLNodePtr empty;
  EXPECT_HR(E_POINTER, VidPropsToNode(empty, &p, false));
  EXPECT_FALSE(InterlaceToNode(nullptr, &p.eInterlace));
}

TEST(ShellAudPropsXML, WriteSkipsZerosAndReadKeepsMissing) {
  // Zero channels are skipped as unset, and the track split value of 3 is not written either, so
  // rate and bits are the two attributes left.
  const VX_AUD_PROPS a{0, 48000, -32, 3};
  XMLNodePtr node = XMLParse::XMLNodeNew(u"a");
  XMLNodePtr arg = node;
  EXPECT_HR(S_OK, AudPropsToXML(arg, &a));
  EXPECT_TRUE(arg.IsEmpty());
  EXPECT_EQ(AttrNames(node), (std::vector<std::u16string>{u"rate", u"bits"}));

  // The record starts with values of its own to show what reading touches: rate and bits are
  // replaced, the sign of -32 included, while channels stay 6 and the track split stays 1 because
  // their attributes are absent.
  VX_AUD_PROPS back{6, 1, 1, 1};
  arg = node;
  EXPECT_HR(S_OK, AudPropsFromXML(arg, &back));
  EXPECT_EQ(back.nChannels, 6);
  EXPECT_EQ(back.nSamplesPerSec, 48000);
  EXPECT_EQ(back.nBitsPerSample, -32);
  EXPECT_EQ(back.nTrackSplitBits, 1);

  corvane::test::LogCapture log;
  XMLNodePtr empty;
  EXPECT_HR(E_POINTER, AudPropsToXML(empty, &a));
  EXPECT_EQ(log.Matching(u"ASSERT( \"_pXMLNode && _pAudProps\" )").size(), 1u);
  // Even when the record is null and the call fails, the node pointer is emptied, so the caller
  // must not count on it after an error.
  arg = node;
  EXPECT_HR(E_POINTER, AudPropsFromXML(arg, nullptr));
  EXPECT_TRUE(arg.IsEmpty());
  EXPECT_EQ(log.Matching(u"ASSERT( \"_pAudProps\" )").size(), 1u);
}

TEST(ShellParamNodeFromText, NamedNodeOfTheLine) {
  XMLNodePtr node = NodeWith(u"old", {});
  // The old node is replaced rather than extended, and the new one is called "node_param". Quotes
  // keep the blank inside a value, so b is "x y".
  ParamNodeFromText(node, u"a=1 b='x y'");
  ASSERT_FALSE(node.IsEmpty());
  CComBSTR name;
  XMLParse::XMLHeld<CoXMLNode>(node)->NameGet(name);
  EXPECT_THAT(name.m_str, U16Eq(u"node_param"));
  EXPECT_EQ(AttrText(node, u"a"), u"1");
  EXPECT_EQ(AttrText(node, u"b"), u"x y");
  // Null text still produces a node, but one without attributes: a and b from the previous line
  // must be gone.
  ParamNodeFromText(node, nullptr);
  ASSERT_FALSE(node.IsEmpty());
  EXPECT_TRUE(AttrNames(node).empty());
}

}  // namespace
