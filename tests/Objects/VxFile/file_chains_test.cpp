// What decodes a path: the source kind by the path, the back-end by the "file::decode" setting and
// the decoder choice table's row, and the options line the back-end receives.
#include "VxFileChains.h"

#include "FakeChain.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

// The flag turns logo.png from eVxFSK_Image into eVxFSK_File but leaves an object reference as it
// is. A wildcard name such as seq*.png is eVxFSK_File even without the flag, although its
// extension is that of a still. Schemes and extensions match in either case.
TEST(FileChains, PathsChooseTheirSource) {
  const struct {
    LPCWSTR path;
    bool forceDecoder;
    eVxFileSourceKind kind;
  } cases[] = {
      {u"ts://Studio A", false, eVxFSK_ObjectRef},
      {u"TESSALY://out", true, eVxFSK_ObjectRef},
      {u"Red", false, eVxFSK_Image},
      {u"colorbars-pal", false, eVxFSK_Image},
      {u"C:\\stills\\logo.PNG", false, eVxFSK_Image},
      {u"C:\\stills\\logo.png", true, eVxFSK_File},  // "file::image.force_ffmpeg"
      {u"C:\\stills\\seq*.png", false, eVxFSK_File},
      {u"/media/clip.mxf", false, eVxFSK_File},
      {u"udp://239.0.0.1:1234", false, eVxFSK_File},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind, VxFileSourceFor(c.path, c.forceDecoder)) << corvane::test::Narrow(c.path);

  const std::pair<LPCWSTR, bool> streams[] = {{u"RTMP://host/app", true}, {u"udp://239.0.0.1:1234", true},
                                              {u"rtsp://cam", true},      {u"srt://host:9000", true},
                                              {u"\\\\.\\PIPE\\feed", true}, {u"http://host/a.ts", false},
                                              {u"/media/udp.ts", false}};
  for (const auto& [path, stream] : streams) EXPECT_EQ(stream, VxFileIsStreamPath(path)) << corvane::test::Narrow(path);

  // Names match regardless of case. An unknown name and a null both fall back to eVxFD_Auto rather
  // than failing.
  EXPECT_EQ(eVxFD_FFmpeg, VxFileDecodeChoice(u"FFMPEG"));
  EXPECT_EQ(eVxFD_DShow, VxFileDecodeChoice(u"DShow"));
  EXPECT_EQ(eVxFD_Auto, VxFileDecodeChoice(u"vlc"));
  EXPECT_EQ(eVxFD_Auto, VxFileDecodeChoice(nullptr));
}

// The nodes hang under one root, while the row is a tree of its own. Both are built anew for each
// test, so attributes that one test adds or overwrites never reach another.
class FileChainsOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(root, u"m-props", nullptr));
    ASSERT_HR(S_OK, VxFileNodesGet(root, nodes));
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(row, u"MPEG-TS", nullptr));
    row.Peek()->AttrStringSet(u"Decode", u"dshow", true);
    // This text holds two settings in one attribute. Its mode=fast collides on purpose with the
    // mode=exact put on the file node below, which lets a test see which of the two wins.
    row.Peek()->AttrStringSet(u"Parameters", u"preroll=2 mode=fast", true);
    row.Peek()->AttrStringSet(u"Splitter", u"TS Splitter", true);
    nodes.file.Peek()->AttrStringSet(u"mode", u"exact", true);
    nodes.object.Peek()->AttrStringSet(u"scaling_quality", u"best", true);
  }
  // The options line for a choice and a row.
  std::u16string Line(eVxFileDecode choice, const XMLNodePtr& r, std::u16string* backEnd) {
    // A fresh node for each call keeps the attributes of an earlier case out of the next line; the
    // checks for absent parts depend on that.
    XMLNodePtr options;
    EXPECT_HR(S_OK, CoXMLNode::CreateNamed(options, u"decode", nullptr));
    *backEnd = VxFileDecodeOptionsFill(choice, r, nodes, options.Peek());
    // A null string is turned into an empty one, since building a std::u16string from a null
    // pointer is undefined.
    const CComBSTR line = VxFileOptionsLine(nodes, options.Peek());
    return line.m_str ? line.m_str : u"";
  }
  // This is a plain substring search, so a part without quotes, such as "best", matches anywhere
  // in the line. A part like mode='exact' pins both the key and its value.
  static bool Has(const std::u16string& line, std::u16string_view part) { return line.find(part) != std::u16string::npos; }

  XMLNodePtr root, row;
  VxFileNodes nodes;
};

// With eVxFD_Auto the row's Decode value picks the back-end. Its Parameters text is split into
// attributes, so preroll=2 arrives as preroll='2', and the row's node name MPEG-TS is passed on
// too.
TEST_F(FileChainsOptions, DirectShowRowGivesItsParametersAttributesAndName) {
  std::u16string backEnd;
  const std::u16string line = Line(eVxFD_Auto, row, &backEnd);
  EXPECT_EQ(u"dshow", backEnd);
  EXPECT_TRUE(Has(line, u"preroll='2'")) << corvane::test::Narrow(line);
  EXPECT_TRUE(Has(line, u"Splitter=")) << corvane::test::Narrow(line);
  EXPECT_TRUE(Has(line, u"file-type=")) << corvane::test::Narrow(line);
  EXPECT_TRUE(Has(line, u"MPEG-TS")) << corvane::test::Narrow(line);
  EXPECT_TRUE(Has(line, u"mode='exact'")) << corvane::test::Narrow(line);  // the "file" node wins over the row
  EXPECT_FALSE(Has(line, u"mode='fast'")) << corvane::test::Narrow(line);
  EXPECT_TRUE(Has(line, u"best")) << corvane::test::Narrow(line);
  // Neither videodecoder nor audiodecoder is set on the file node here; the next test sets both
  // and expects this flag.
  EXPECT_FALSE(Has(line, u"fcc-first")) << corvane::test::Narrow(line);
}

TEST_F(FileChainsOptions, FFmpegChoicesCarryOnlyTheObjectAndFileSettings) {
  nodes.file.Peek()->AttrStringSet(u"videodecoder", u"x", true);
  nodes.file.Peek()->AttrStringSet(u"audiodecoder", u"y", true);
  // rowParts follows the back-end: file-type= appears only where a row leads to dshow.
  // decoderFlags does not: the flags are missing only when eVxFD_FFmpeg is chosen outright, and
  // present when ffmpeg is merely the fallback.
  const struct {
    eVxFileDecode choice;
    bool withRow;
    LPCWSTR backEnd;
    bool rowParts, decoderFlags;
  } cases[] = {
      {eVxFD_FFmpeg, true, u"ffmpeg", false, false},  // the table is not asked
      {eVxFD_Auto, false, u"ffmpeg", false, true},    // no row matched
      {eVxFD_DShow, true, u"dshow", true, true},
      {eVxFD_DShow, false, u"ffmpeg", false, true},  // asked for, but no row matched
  };
  for (const auto& c : cases) {
    std::u16string backEnd;
    // An empty pointer stands for a table in which no row matched.
    const std::u16string line = Line(c.choice, c.withRow ? row : XMLNodePtr(), &backEnd);
    EXPECT_EQ(std::u16string(c.backEnd), backEnd);
    EXPECT_EQ(c.rowParts, Has(line, u"file-type=")) << corvane::test::Narrow(line);
    EXPECT_EQ(c.decoderFlags, Has(line, u"fcc-first=")) << corvane::test::Narrow(line);
    EXPECT_EQ(c.decoderFlags, Has(line, u"tag-first=")) << corvane::test::Narrow(line);
    EXPECT_TRUE(Has(line, u"scaling_quality=")) << corvane::test::Narrow(line);
    EXPECT_TRUE(Has(line, u"exact")) << corvane::test::Narrow(line);
  }
  // A row that names the outside decoder keeps "ffmpeg" with "auto".
  row.Peek()->AttrStringSet(u"Decode", u"ffmpeg", true);
  std::u16string backEnd;
  // The same call with Decode still at dshow would give the row's parts. Line also fills backEnd,
  // so the name can be checked only after this statement.
  EXPECT_FALSE(Has(Line(eVxFD_Auto, row, &backEnd), u"file-type="));
  EXPECT_EQ(u"ffmpeg", backEnd);
}

TEST(FileChains, BackEndIsKeptWhenTheSlotAlreadyHoldsOneOfThatName) {
  using corvane::test::FakeChain;
  const struct {
    LPCWSTR old;  // null: an empty slot
    LPCWSTR name;
    HRESULT makeResult;
    HRESULT hr;
    bool made, dshow, slotHoldsNew;
  } cases[] = {
      {nullptr, u"ffmpeg", S_OK, S_OK, true, false, true},
      {nullptr, nullptr, S_OK, S_OK, true, false, true},  // no name is "ffmpeg"
      {u"ffmpeg", u"FFmpeg", S_OK, S_FALSE, false, false, false},
      {u"dshow", u"dshow", S_OK, S_FALSE, false, false, false},
      {u"ffmpeg", u"dshow", S_OK, S_OK, true, true, true},
      {u"dshow", u"ffmpeg", S_OK, S_OK, true, false, true},
      {u"ffmpeg", u"dshow", E_OUTOFMEMORY, E_OUTOFMEMORY, true, true, false},
  };
  for (const auto& c : cases) {
    CAutoObj<IVxObject_I> slot;
    CComPtr<FakeChain> old = c.old ? FakeChain::Make(c.old) : nullptr;
    if (old) slot.Set(old);
    CComPtr<FakeChain> fresh = FakeChain::Make(u"new");
    bool made = false, dshow = false;
    // The callback stands in for the real factory and runs only when the slot cannot keep what it
    // has. It adds a reference for the slot, because fresh releases its own at the end of the
    // case.
    const HRESULT hr = VxFileBackEndCreate(slot, c.name, [&](bool isDShow, IVxObject_I** out) {
      made = true;
      dshow = isDShow;
      // Failing before out is written leaves the slot nothing to hold. In the last case the old
      // ffmpeg chain has been closed and dropped by then, so the slot ends up empty and does not
      // return to the old chain.
      if (FAILED(c.makeResult)) return c.makeResult;
      *out = fresh;
      (*out)->AddRef();
      return S_OK;
    });
    const std::string name = corvane::test::Narrow(c.name);
    EXPECT_HR(c.hr, hr) << name;
    EXPECT_EQ(c.made, made) << name;
    // When the chain is kept the callback never runs, and dshow still has its initial false, which
    // says nothing about the choice.
    if (made) {
      EXPECT_EQ(c.dshow, dshow) << name;
    }
    if (old) {
      EXPECT_EQ(1, old->closes_) << name;  // closed also when it is kept
    }
    CComPtr<IVxObject_I> now;
    // Attach adds no reference of its own; now takes over the one that comes with Get and releases
    // it at the end of the case.
    now.Attach(slot.Get());
    if (c.slotHoldsNew)
      EXPECT_EQ(static_cast<IVxObject_I*>(fresh.p), now.p) << name;
    else if (hr == S_FALSE)
      EXPECT_EQ(static_cast<IVxObject_I*>(old.p), now.p) << name;
    else
      EXPECT_EQ(nullptr, now.p) << name;
  }
}

}  // namespace
