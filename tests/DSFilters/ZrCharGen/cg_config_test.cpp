// The configuration document: saved with items, compositions and a schedule, loaded into a fresh generator and
// saved again to the same bytes (xmllint as the outside check), the section filter, the video
// properties of an unconnected generator, paths relative to the document's folder, the load
// parameters, a text that does not parse, and the stream form with its modified flag.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "com/stream.h"
#include "support/Support.h"

namespace {

using corvane::test::Narrow;
namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::u16string Wide(const fs::path& path) { return corvane::win::ToUtf16(path.string()); }

class CharGenConfigTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
  }
  static void Add(CCoCharGen* cg, const std::u16string& desc, const char16_t* id, double x = 0, double y = 0) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg->AddNewItem(CComBSTR(desc.c_str()), x, y, 0, 1, &name)) << Narrow(desc);
  }
  static void Schedule(CCoCharGen* cg, const char16_t* timeline, const char16_t* id, double time) {
    CG_SCHEDULE_TIMES times{time, 0.5, 3.0, 1.0, 0};
    EXPECT_HR(S_OK, cg->ScheduleAdd(CComBSTR(timeline), CComBSTR(id), CComBSTR(u"text='Hi'"), &times));
  }
  static std::u16string Text(CCoCharGen* cg, const char16_t* filter = nullptr) {
    CComBSTR xml;
    EXPECT_HR(S_OK, filter ? cg->SaveToXMLStringParam(&xml, 0, CComBSTR(filter)) : cg->SaveToXMLString(&xml, 0));
    return xml.m_str ? std::u16string(xml.m_str) : u"";
  }
  static LONG Items(CCoCharGen* cg) {
    LONG count = -1;
    EXPECT_HR(S_OK, cg->GetItemsCount(&count));
    return count;
  }
  static LONG Compositions(CCoCharGen* cg) {
    LONG count = -1;
    EXPECT_HR(S_OK, cg->CompositionsGetCount(&count));
    return count;
  }
  static void Compose(CCoCharGen* cg, const char16_t* ids, const char16_t* name) {
    CComBSTR named(name);
    EXPECT_HR(S_OK, cg->CompositionsAddItems(CComBSTR(ids), 0, CComBSTR(u"prepared"), &named)) << Narrow(name);
  }
  static LONG Tasks(CCoCharGen* cg, const char16_t* timeline) {
    LONG count = -1;
    return SUCCEEDED(cg->ScheduleGetCount(CComBSTR(timeline), &count)) ? count : -1;
  }
  // The names of the root's element children.
  static std::vector<std::string> Sections(const std::u16string& xml) {
    XMLNodePtr root = XMLParse::XMLNodeNew(u"");
    EXPECT_HR(S_OK, root.Peek()->ParseElement(xml.c_str(), nullptr, false));
    std::vector<std::string> names{Narrow(root.Peek()->NameRef())};
    for (int i = 0; i < root.Peek()->ChildCount(); ++i) {
      XMLNodePtr child;
      if (root.Peek()->ChildAt(i, child) && child.Peek() && !child.Peek()->IsText())
        names.push_back(Narrow(child.Peek()->NameRef()));
    }
    return names;
  }
  ::testing::AssertionResult WellFormed(const fs::path& file) {
    std::string out;
    if (corvane::test::RunCommand("xmllint --noout '" + file.string() + "' 2>&1", &out) && out.empty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << out;
  }
};

// Text, picture and ticker items with two compositions, a basic schedule and a timeline: saved
// to a file, loaded
// into a fresh generator from the file and saved again, the same bytes.
TEST_F(CharGenConfigTest, ConfigurationSavedLoadedAndSavedAgainGivesTheSameBytes) {
  Add(cg_, u"<text font-size='40'>Hello &amp; bye</text>", u"title", 960, 100);
  Add(cg_, u"<img path='" + Png("blue", 16) + u"'/>", u"logo", 40, 40);
  Add(cg_, u"<ticker type='crawl'/>", u"news", 0, 900);
  RECT source{0, 0, 1920, 1080}, target{960, 0, 1920, 540};
  ASSERT_HR(S_OK, cg_->SetVideoOutputRect(&source, &target, 0x202020, 1));
  Compose(cg_, u"title", u"lower");
  Compose(cg_, u"logo news", u"branding");
  Schedule(cg_, u"", u"title", 2.0);
  Schedule(cg_, u"evening", u"logo", 1.0);
  Schedule(cg_, u"evening", u"news", 4.0);
  const fs::path first = Dir() / "first.zr-cgc", second = Dir() / "second.zr-cgc";
  ASSERT_HR(S_OK, cg_->SaveToXMLFile(CComBSTR(Wide(first).c_str()), 0));
  EXPECT_TRUE(WellFormed(first)) << Read(first);
  EXPECT_EQ((std::vector<std::string>{"zr-chargen", "video-props", "video-output", "cg-items", "cg-schedule",
                                      "cg-compositions"}),
            Sections(Text(cg_)));

  CComObject<CCoCharGen>* fresh = Fresh();
  ASSERT_HR(S_OK, fresh->LoadConfig(CComBSTR(Wide(first).c_str()), 0, nullptr));
  EXPECT_EQ(3, Items(fresh));
  EXPECT_EQ(2, Compositions(fresh));
  RECT input{}, output{};
  LONG colour = 0, top = 0;
  ASSERT_HR(S_OK, fresh->GetVideoOutputRect(&input, &output, &colour, &top));
  EXPECT_EQ(960, output.left) << "the video output applied on load";
  EXPECT_EQ(540, output.bottom);
  EXPECT_EQ(1, top);
  EXPECT_EQ(2, Tasks(fresh, u"evening"));
  ASSERT_HR(S_OK, fresh->SaveToXMLFile(CComBSTR(Wide(second).c_str()), 0));
  EXPECT_EQ(Read(first), Read(second));
}

// A composition loaded under an asked name is written under that name, not its element's old one,
// and a fresh generator finds it by it.
TEST_F(CharGenConfigTest, ACompositionLoadedUnderAnAskedNameIsSavedUnderIt) {
  CComBSTR asked(u"Evening");
  ASSERT_HR(S_OK, cg_->CompositionsLoadOne(CComBSTR(u"<cg-composition name='lower'><cg-items/></cg-composition>"), &asked));
  const std::u16string saved = Text(cg_, u"cg-compositions");
  EXPECT_NE(std::u16string::npos, saved.find(u"name='evening'")) << Narrow(saved);
  EXPECT_EQ(std::u16string::npos, saved.find(u"lower")) << Narrow(saved);
  CComObject<CCoCharGen>* fresh = Fresh();
  ASSERT_HR(S_OK, fresh->LoadConfig(CComBSTR(Text(cg_).c_str()), 0, nullptr));
  LONG count = -1;
  EXPECT_HR(S_OK, fresh->CompositionsGetItemsCount(CComBSTR(u"evening"), &count));
}

TEST_F(CharGenConfigTest, FilterWritesOnlyTheSectionsItNames) {
  Add(cg_, u"<text>Hello</text>", u"title");
  Schedule(cg_, u"", u"title", 2.0);
  EXPECT_EQ((std::vector<std::string>{"zr-chargen", "cg-compositions"}), Sections(Text(cg_, u"CG-Compositions")));
  EXPECT_EQ((std::vector<std::string>{"zr-chargen", "video-props", "video-output", "cg-items"}),
            Sections(Text(cg_, u"video-props cg-items")));
  EXPECT_EQ((std::vector<std::string>{"zr-chargen", "cg-schedule"}), Sections(Text(cg_, u"cg-schedule")));
}

// The indentation asked of the text savers starts the root's line with that many tabs and every
// line below with as many more as it lies deep (64 at most), both with and without a filter; the
// text reads back to the same sections.
TEST_F(CharGenConfigTest, TextSaversIndentByTheTabsAsked) {
  Add(cg_, u"<text>Hello</text>", u"title");
  Schedule(cg_, u"", u"title", 2.0);
  const auto lines = [](const std::u16string& text) {
    std::vector<std::u16string> out;
    for (size_t at = 0;;) {
      const size_t end = text.find(u"\r\n", at);
      out.push_back(text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
      if (end == std::u16string::npos) return out;
      at = end + 2;
    }
  };
  const std::vector<std::u16string> flat = lines(Text(cg_));
  ASSERT_GT(flat.size(), 3u);
  for (const LONG tabs : {0, 1, 3, 62, 70}) {
    CComBSTR whole, filtered;
    ASSERT_HR(S_OK, cg_->SaveToXMLString(&whole, tabs));
    ASSERT_HR(S_OK, cg_->SaveToXMLStringParam(&filtered, tabs, CComBSTR(u"cg-items")));
    const std::vector<std::u16string> indented = lines(whole.m_str);
    ASSERT_EQ(flat.size(), indented.size()) << tabs;
    for (size_t i = 0; i < flat.size(); ++i) {
      const size_t depth = flat[i].find_first_not_of(u'\t');
      const size_t want = std::min<size_t>(depth + static_cast<size_t>(tabs), 64);
      EXPECT_EQ(std::u16string(want, u'\t') + flat[i].substr(depth), indented[i]) << tabs << " line " << i;
    }
    EXPECT_EQ(Sections(Text(cg_)), Sections(whole.m_str)) << tabs;
    EXPECT_EQ(std::u16string(std::min<size_t>(tabs, 64), u'\t') + u"<zr-chargen",
              std::u16string(filtered.m_str).substr(0, std::min<size_t>(tabs, 64) + 11))
        << tabs;
  }
}

// An unconnected generator writes no size; a document without one, or without video properties,
// loads 1920 x 1080, as does a side that is no number within 16384 pixels; a side within it is
// truncated; its colour space and interlace words are read, an unknown one is none.
TEST_F(CharGenConfigTest, VideoPropertiesOfAnUnconnectedGenerator) {
  ASSERT_HR(S_OK, cg_->SetZrProps(CComBSTR(u"ExtraBuffer.Mode"), CComBSTR(u"2")));
  const std::string props = Narrow(Text(cg_, u"video-props"));
  EXPECT_NE(std::string::npos, props.find("<video-props colorspace='UYVY' interlace='progressive' extra-buffer='2'/>"))
      << props;
  EXPECT_EQ(std::string::npos, props.find("width")) << props;
  struct Case {
    const char16_t* doc;
    const char16_t* colorSpace;
    eCG_Interlace interlace;
    LONG width = 1920, height = 1080;
  };
  const Case cases[] = {
      {u"<zr-chargen><video-props colorspace='yuy2' interlace='TOP' extra-buffer='7'/></zr-chargen>", u"YUY2", eCGI_Field1First},
      {u"<zr-chargen><video-props colorspace='0x12345678' interlace='sideways'/></zr-chargen>", u"Any", eCGI_Progressive},
      {u"<zr-chargen/>", u"Any", eCGI_Progressive},
      {u"<zr-chargen><video-props width='720.9' height='576.5'/></zr-chargen>", u"Any", eCGI_Progressive, 720, 576},
      {u"<zr-chargen><video-props width='1e20' height='-1e300'/></zr-chargen>", u"Any", eCGI_Progressive},
      {u"<zr-chargen><video-props width='16385' height='nan'/></zr-chargen>", u"Any", eCGI_Progressive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.doc));
    CComObject<CCoCharGen>* fresh = Fresh();
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS start{25.0, uyvy, 720, 576, eCGI_Progressive, 0, 0};
    ASSERT_HR(S_OK, fresh->SetVideoProperties(&start));
    ASSERT_HR(S_OK, fresh->LoadConfig(CComBSTR(c.doc), 0, nullptr));
    CG_VIDEO_PROPS video{};
    ASSERT_HR(S_OK, fresh->GetVideoProperties(&video, nullptr));
    EXPECT_EQ(c.width, video.nWidth);
    EXPECT_EQ(c.height, video.nHeight);
    EXPECT_EQ(c.colorSpace, std::u16string(video.bsColorSpace));
    EXPECT_EQ(c.interlace, video.eInterlace);
    SysFreeString(video.bsColorSpace);
    CComBSTR setting;
    ASSERT_HR(S_OK, fresh->GetZrProps(CComBSTR(u"ExtraBuffer.Mode"), &setting));
    EXPECT_NE(u"7", std::u16string(setting.m_str ? setting.m_str : u"")) << "extra-buffer is not read";
  }
}

// A picture below the document's folder is saved relative to it and, the document and picture
// moved to another folder, found there.
TEST_F(CharGenConfigTest, PathsBelowTheDocumentsFolderAreRelativeAndResolveFromAnotherFolder) {
  const fs::path one = Dir() / "one", two = Dir() / "two";
  fs::create_directories(one / "pics");
  const fs::path picture = one / "pics" / "blue.png";
  fs::copy_file(fs::path(Narrow(Png("blue", 16))), picture);
  Add(cg_, u"<img path='" + Wide(picture) + u"'/>", u"logo");
  const std::u16string task = Wide(picture);
  CG_SCHEDULE_TIMES times{1.0, 0, 0, 0, 0};
  ASSERT_HR(S_OK, cg_->ScheduleAdd(nullptr, CComBSTR(task.c_str()), CComBSTR(u"compositions"), &times));
  ASSERT_HR(S_OK, cg_->SaveToXMLFile(CComBSTR(Wide(one / "show.zr-cgc").c_str()), 0));
  const std::string saved = Read(one / "show.zr-cgc");
  EXPECT_EQ(std::string::npos, saved.find(one.string())) << saved;
  EXPECT_NE(std::string::npos, saved.find("load-path='pics/blue.png'")) << saved;

  fs::copy(one, two, fs::copy_options::recursive);
  fs::remove_all(one);
  CComObject<CCoCharGen>* fresh = Fresh();
  ASSERT_HR(S_OK, fresh->LoadConfig(CComBSTR(Wide(two / "show.zr-cgc").c_str()), 0, nullptr));
  CComBSTR path, id;
  ASSERT_HR(S_OK, fresh->GetItemProperties(CComBSTR(u"logo"), CComBSTR(u"img::path"), &path));
  EXPECT_EQ(Wide(two / "pics" / "blue.png"), std::u16string(path.m_str));
  ASSERT_HR(S_OK, fresh->ScheduleGet(nullptr, 0, &id, nullptr, nullptr));
  EXPECT_EQ(Wide(two / "pics" / "blue.png"), std::u16string(id.m_str));
}

// The load parameters and the document's root steer what is cleared and loaded; a text that does
// not parse changes nothing.
TEST_F(CharGenConfigTest, LoadParametersAndRootDecideWhatChanges) {
  const auto prepare = [&](CCoCharGen* cg) {
    Add(cg, u"<text>Old</text>", u"old");
    Schedule(cg, u"", u"old", 5.0);
    Schedule(cg, u"night", u"old", 5.0);
    Compose(cg, u"old", u"kept");
  };
  struct Case {
    const char* name;
    const char16_t* doc;
    LONG clear;
    const char16_t* params;
    HRESULT result;
    LONG items, basic, night, compositions;
  };
  const Case cases[] = {
      {"merge", u"<zr-chargen><cg-items><text id='new'>New</text></cg-items></zr-chargen>", 0, nullptr, S_OK, 2, 1, 1, 1},
      {"clear", u"<zr-chargen><cg-items><text id='new'>New</text></cg-items></zr-chargen>", 1, nullptr, S_OK, 1, 0, -1, 0},
      {"clear-items false", u"<zr-chargen><cg-items/></zr-chargen>", 1, u"clear-items=false", S_OK, 1, 0, -1, 0},
      {"load-items off", u"<zr-chargen><cg-items><text id='new'>New</text></cg-items></zr-chargen>", 0,
       u"load-items='no' clear-schedule=1", S_OK, 1, 0, -1, 1},
      {"a cg-compositions root",
       u"<cg-compositions><cg-composition name='a'><cg-items><text id='x'>X</text></cg-items></cg-composition>"
       u"<cg-composition name='Kept'/></cg-compositions>",
       1, u"clear-items=yes clear-schedule=off", S_OK, 1, 1, 1, 2},
      {"a lone root clears the schedule too, not the items", u"<cg-compositions><cg-composition name='b'/></cg-compositions>",
       1, nullptr, S_OK, 1, 0, -1, 1},
      {"a cg-schedule root clears the compositions", u"<cg-schedule><timeline name='night'><task show-id='a'/></timeline></cg-schedule>",
       1, nullptr, S_OK, 1, 0, 1, 0},
      {"a cg-composition root", u"<cg-composition name='one'><cg-items><text id='x'>X</text></cg-items></cg-composition>",
       0, nullptr, S_OK, 1, 1, 1, 2},
      {"load-compositions off", u"<zr-chargen><cg-compositions><cg-composition name='a'/></cg-compositions></zr-chargen>",
       0, u"load-compositions=off", S_OK, 1, 1, 1, 1},
      {"a cg-schedule root", u"<cg-schedule><timeline name='night'><task show-id='a'/></timeline></cg-schedule>", 0,
       nullptr, S_OK, 1, 1, 1, 1},
      {"does not parse", u"<zr-chargen", 1, nullptr, E_FAIL, 1, 1, 1, 1},
      {"not XML", u"clear everything", 1, nullptr, E_FAIL, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComObject<CCoCharGen>* cg = Fresh();
    prepare(cg);
    const HRESULT hr = cg->LoadConfig(CComBSTR(c.doc), c.clear, c.params ? CComBSTR(c.params) : CComBSTR());
    if (c.result == S_OK)
      EXPECT_HR(S_OK, hr);
    else
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(c.items, Items(cg));
    EXPECT_EQ(c.basic, Tasks(cg, u""));
    EXPECT_EQ(c.night, Tasks(cg, u"night"));
    EXPECT_EQ(c.compositions, Compositions(cg));
  }
  EXPECT_HR(E_INVALIDARG, cg_->LoadConfig(nullptr, 0, nullptr));
  EXPECT_HR(E_INVALIDARG, cg_->LoadConfig(CComBSTR(u""), 0, nullptr));
}

// The stream holds the document; a save that clears the modified flag clears it, one that does
// not keeps it; a load brings the items back.
TEST_F(CharGenConfigTest, StreamSaveClearsTheModifiedFlagAndLoadsBack) {
  Add(cg_, u"<text>Hello</text>", u"title");
  ASSERT_HR(S_OK, cg_->SetItemPos(CComBSTR(u"title"), 10, 10, 0, 0));
  EXPECT_HR(S_OK, cg_->IsDirty());
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  ULARGE_INTEGER size{};
  ASSERT_HR(S_OK, cg_->GetSizeMax(&size));
  ASSERT_HR(S_OK, cg_->Save(stream, FALSE));
  EXPECT_HR(S_OK, cg_->IsDirty());
  ASSERT_HR(S_OK, cg_->Save(stream, TRUE));
  EXPECT_HR(S_FALSE, cg_->IsDirty());
  STATSTG stat{};
  ASSERT_HR(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
  // Each save: the byte count, the text and its zero; the estimate is the text's bytes and 16.
  EXPECT_EQ(2 * (size.QuadPart - 16 + 4 + 2), stat.cbSize.QuadPart);

  LARGE_INTEGER start{};
  ASSERT_HR(S_OK, stream->Seek(start, STREAM_SEEK_SET, nullptr));
  CComObject<CCoCharGen>* fresh = Fresh();
  ASSERT_HR(S_OK, fresh->Load(stream));
  EXPECT_EQ(1, Items(fresh));
  EXPECT_EQ(Text(cg_, u"cg-items"), Text(fresh, u"cg-items"));
  EXPECT_HR(E_POINTER, cg_->Save(nullptr, TRUE));
}

}  // namespace
