// Item initialisation: text and graphics items measured and drawn by the generator's drawing (their
// kind, frame values and sizes, the inherited font, wrapping, the GDI switch, a description that
// cannot be drawn); picture items from lists and folders, at once or loaded when shown, their
// sizes, aspect and border, TGA and BMP files through their own readers, animated pictures, a
// bitmap handle, and paths that are neither; groups.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "TestGif.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

class CharGenItemInitTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  }
  void TearDown() override {
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  CGItem* Add(const std::u16string& desc) {
    CComBSTR id;
    if (cg_->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &id) != S_OK) return nullptr;
    return cg_->FindItem(id.m_str);
  }
  static std::u16string Attr(CGItem* item, const char16_t* path) {
    CComBSTR text;
    XMLParse::PropsGetStr(item->Node(), path, text);
    return text.m_str ? std::u16string(text.m_str) : u"(absent)";
  }
  static LONG Inked(const CGItem* item) {
    LONG inked = 0;
    for (size_t i = 3; i < item->PictureBytes().size(); i += 4) inked += item->PictureBytes()[i] > 128;
    return inked;
  }
  static LONG ContentWidth(const CGItem* item) { return item->Picture().nWidth - 2 * CGItem::kBorder; }
  static LONG ContentHeight(const CGItem* item) { return std::abs(item->Picture().nHeight) - 2 * CGItem::kBorder; }

  // A PNG of that size and colour made by ffmpeg in the test's folder; its path.
  std::u16string Png(const std::string& name, int width, int height, const char* colour = "red") {
    const std::string path = (Dir() / name).string();
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) + ":s=" +
                                          std::to_string(width) + "x" + std::to_string(height) +
                                          " -frames:v 1 -f image2 -vcodec png '" + path + "'"));
    return corvane::win::ToUtf16(path);
  }
  // A picture item of the path; the dynamic loading as asked.
  CGItem* Picture(const std::u16string& path, bool dynamic, const std::u16string& extra = u"") {
    cg_->Settings().Set(u"ImageSeq.DynamicLoad", dynamic ? u"1" : u"0");
    return Add(u"<cg-item>" + extra + u"<img path='" + path + u"'/></cg-item>");
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
};

// Both kinds go through the one drawing: one still frame and the kind by the element. An item
// without a size takes its drawing's and the indent; one with a size is drawn into its inner box.
TEST_F(CharGenItemInitTest, TextsAndGraphicsAreOneStillFrameSizedByTheirDrawing) {
  struct Case {
    const char* what;
    std::u16string desc;
    eCG_ItemType kind;
    LONG pictureX, pictureY;  // the picture's size inside its border; 0: measured
    LONG indentX, indentY;
  };
  const std::u16string rect = u"<graphics type='rect' color='Red'/>";
  const Case cases[] = {
      {"a text", u"<text face='DejaVu Sans' font-size='20'>Corvane</text>", eCGIT_Text, 0, 0, 0, 0},
      {"a text with an indent",
       u"<cg-item><cg-props><indent left='3' top='4' right='5' bottom='6'/></cg-props>"
       u"<text face='DejaVu Sans' font-size='20'>Corvane</text></cg-item>",
       eCGIT_Text, 0, 0, 8, 10},
      {"a rectangle", rect, eCGIT_Graphics, 0, 0, 0, 0},
      {"a rectangle of a size", u"<cg-item><cg-props width='60' height='30'/>" + rect + u"</cg-item>",
       eCGIT_Graphics, 60, 30, 0, 0},
      {"a rectangle of a size with an indent",
       u"<cg-item><cg-props width='60' height='30'><indent left='3' top='4' right='5' bottom='6'/></cg-props>" +
           rect + u"</cg-item>",
       eCGIT_Graphics, 52, 20, 8, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGItem* item = Add(c.desc);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(c.kind, item->Kind());
    EXPECT_EQ(1, item->m_nFrames);
    EXPECT_EQ(0, item->m_rtAvgFrame);
    EXPECT_EQ(0.0, item->m_dblFps);
    EXPECT_EQ(-1, item->m_nPictureIndex);
    EXPECT_GT(Inked(item), 100) << "drawn";
    if (c.pictureX) {
      EXPECT_EQ(c.pictureX, ContentWidth(item));
      EXPECT_EQ(c.pictureY, ContentHeight(item));
      EXPECT_EQ(60, std::lround(item->m_cgProps.szItem.cx)) << "the size given stays";
      EXPECT_EQ(30, std::lround(item->m_cgProps.szItem.cy));
    } else {
      EXPECT_EQ(ContentWidth(item) + c.indentX, std::lround(item->m_cgProps.szItem.cx));
      EXPECT_EQ(ContentHeight(item) + c.indentY, std::lround(item->m_cgProps.szItem.cy));
    }
  }
}

// A description that is neither text nor graphics cannot be drawn: an empty item, S_FALSE.
TEST_F(CharGenItemInitTest, NothingToDrawMakesAnEmptyItem) {
  CGItem* item = Add(u"<text face='DejaVu Sans'>x</text>");
  ASSERT_NE(nullptr, item);
  CGItem::DescriptionChildRemove(item->Node(), u"text");
  EXPECT_HR(E_INVALIDARG, item->UpdateGraphics_or_Text(false, nullptr));
  EXPECT_HR(S_FALSE, item->InitGraphics_or_Text(nullptr));
  EXPECT_EQ(eCGIT_Empty, item->Kind());
  EXPECT_EQ(1, item->m_nFrames);
}

// A text without a face of its own is measured in the font it inherits: the one its parent names,
// else its group's, else the generator's "Font.Default"; the face is lent for the measurement
// only. (The item keeps the size its first drawing gave it.)
TEST_F(CharGenItemInitTest, ATextWithoutAFaceTakesTheInheritedFont) {
  CGItem* parent = Add(u"<cg-item><block font='DejaVu Serif'/><text>x</text></cg-item>");
  CGItem* own = Add(u"<text face='DejaVu Serif' font-size='30'>Wide Words</text>");
  CGItem* plain = Add(u"<text face='DejaVu Sans Mono' font-size='30'>Wide Words</text>");
  CGItem* inheriting = Add(u"<text font-size='30'>Wide Words</text>");
  ASSERT_TRUE(parent && own && plain && inheriting);
  ASSERT_EQ(u"DejaVu Serif", parent->FontGet(parent));
  ASSERT_NE(ContentWidth(own), ContentWidth(plain)) << "the faces differ in width";
  ASSERT_HR(S_OK, inheriting->InitGraphics_or_Text(parent));
  EXPECT_EQ(own->m_szOriginal.cx, inheriting->m_szOriginal.cx) << "measured in the parent's face";
  EXPECT_EQ(u"(absent)", Attr(inheriting, u"text::face"));

  // Initialised alone: the font of the group it is in, else the generator's "Font.Default".
  CGItem* ticker = Add(u"<cg-item group-type='ticker'><ticker font='DejaVu Serif'/></cg-item>");
  ASSERT_NE(nullptr, ticker);
  ASSERT_TRUE(inheriting->SetGroup(ticker));
  ASSERT_TRUE(cg_->Settings().Set(u"Font.Default", u"DejaVu Sans Mono"));
  ASSERT_HR(S_OK, inheriting->Init(false, nullptr));
  EXPECT_EQ(own->m_szOriginal.cx, inheriting->m_szOriginal.cx) << "its group's font";
  ASSERT_TRUE(inheriting->ResetGroup());
  ASSERT_HR(S_OK, inheriting->Init(false, nullptr));
  EXPECT_EQ(plain->m_szOriginal.cx, inheriting->m_szOriginal.cx) << "the generator's default";
  EXPECT_EQ(u"(absent)", Attr(inheriting, u"text::face"));
}

// A group that is in no group takes its "group-type" when it is initialised (the members keep
// their places: no layout is built yet). Without a drawing of its own it is an empty item; with a
// "graphics" element that is drawn. The load flag reads the description's state first.
TEST_F(CharGenItemInitTest, AGroupTakesItsTypeAndDrawsWhatItHas) {
  CGItem* line = Add(u"<cg-item group-type='line'><line/></cg-item>");
  CGItem* inner = Add(u"<cg-item group-type='block'><block/></cg-item>");
  CGItem* word = Add(u"<text face='DejaVu Sans'>word</text>");
  CGItem* deeper = Add(u"<text face='DejaVu Sans'>deeper</text>");
  ASSERT_TRUE(line && inner && word && deeper);
  ASSERT_TRUE(inner->SetGroup(line) && word->SetGroup(line) && deeper->SetGroup(inner));
  corvane::test::LogCapture log;
  EXPECT_HR(S_FALSE, line->Init(false, nullptr));
  EXPECT_THAT(line->m_cbsGroupType.m_str, corvane::test::U16Eq(u"line"));
  EXPECT_EQ(eCGIT_Empty, line->Kind());
  EXPECT_EQ(1u, log.Matching(u"###Err### CCGItem::InitGraphics_or_Text('') - UpdateGraphics() FAILED hr = 80070057").size());
  EXPECT_HR(S_FALSE, inner->Init(false, nullptr));
  EXPECT_EQ(0u, inner->m_cbsGroupType.Length()) << "a group inside a group";

  XMLParse::PropsStringSet(line->Node(), u"graphics::type", u"rect", true, false);
  XMLParse::PropsStringSet(line->Node(), u"graphics::color", u"Red", true, false);
  XMLParse::PropsStringSet(line->Node(), u"cg-props::pos-x", u"33", true, false);
  ASSERT_HR(S_OK, line->Init(true, nullptr));
  EXPECT_EQ(eCGIT_Graphics, line->Kind());
  EXPECT_GT(Inked(line), 100);
  EXPECT_EQ(33, line->m_cgProps.ptPos.x) << "the state from the description";
  XMLParse::PropsStringSet(line->Node(), u"cg-props::pos-x", u"44", true, false);
  ASSERT_HR(S_OK, line->Init(false, nullptr));
  EXPECT_EQ(33, line->m_cgProps.ptPos.x) << "the state as it was, saved over the description";
  EXPECT_EQ(u"33", Attr(line, u"cg-props::pos-x"));
}

// A wrapping text is measured at its item's inner width; "text.force_gdi" marks the description.
TEST_F(CharGenItemInitTest, WrappingAtTheItemWidthAndTheGdiSwitch) {
  const std::u16string words = u"face='DejaVu Sans' font-size='20'>one two three four five six seven eight</text>";
  CGItem* line = Add(u"<text " + words);
  CGItem* wrapped = Add(u"<cg-item><cg-props width='200' height='300' scale='no-scale'>"
                        u"<indent left='10' right='10'/></cg-props><text format=' WB ' " + words + u"</cg-item>");
  ASSERT_TRUE(line && wrapped);
  EXPECT_LE(wrapped->m_szOriginal.cx, 181) << "measured at the inner width (and a pixel of rounding)";
  EXPECT_GT(wrapped->m_szOriginal.cy, 2 * ContentHeight(line));
  EXPECT_EQ(200, std::lround(wrapped->m_cgProps.szItem.cx)) << "a size given stays";

  ASSERT_TRUE(cg_->Settings().Set(u"text.force_gdi", u"true"));
  ASSERT_HR(S_OK, line->InitGraphics_or_Text(nullptr));
  EXPECT_EQ(u"1", Attr(line, u"text::force_gdi"));
  EXPECT_GT(Inked(line), 100);
}

// An empty entry makes the picture before it last a step longer; loaded at once every picture has
// its pixels, loaded when shown only the first.
TEST_F(CharGenItemInitTest, AListWithAnEmptyEntryAtOnceAndWhenShown) {
  const std::u16string a = Png("a.png", 8, 6, "red"), b = Png("b.png", 8, 6, "blue");
  for (const bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "when shown" : "at once");
    CGItem* item = Picture(a + u"||" + b, dynamic);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(eCGIT_Image, item->Kind());
    ASSERT_EQ(2u, item->m_arrImageFrames.size());
    EXPECT_EQ(1, item->m_arrImageFrames[0].duration) << "a still's 0, and 1 for the empty entry";
    EXPECT_EQ(0, item->m_arrImageFrames[0].start);
    EXPECT_EQ(dynamic ? 1 : 0, item->m_arrImageFrames[1].duration) << "a file to load later counts 1";
    EXPECT_EQ(800000, item->m_arrImageFrames[1].start);
    EXPECT_EQ(2, item->m_nFrames);
    EXPECT_EQ(600000, item->m_rtAvgFrame) << "three steps of 40 ms over two frames";
    EXPECT_NEAR(10000000.0 / 600000, item->m_dblFps, 1e-9);
    EXPECT_FALSE(item->m_arrImageFrames[0].pixels.empty());
    EXPECT_EQ(dynamic, item->m_arrImageFrames[1].pixels.empty());
    EXPECT_EQ(b, item->m_arrImageFrames[1].file);
    EXPECT_EQ(8 + 2 * CGItem::kBorder, item->Picture().nWidth) << "the first picture is shown";
  }
}

// An item that shows another's content has nothing of its own to load.
TEST_F(CharGenItemInitTest, AReferenceNeedsNothing) {
  CGItem* source = Picture(Png("shown.png", 8, 6), false);
  CGItem* reference = Add(u"<text face='DejaVu Sans'>mine</text>");
  ASSERT_TRUE(source && reference);
  ASSERT_TRUE(reference->SetRefItem(source));
  XMLParse::PropsStringSet(reference->Node(), u"img::path", u"missing.png", true, false);
  EXPECT_HR(S_OK, reference->Init(false, nullptr)) << "the missing file is not even looked at";
  EXPECT_EQ(eCGIT_Text, reference->Kind());
  EXPECT_EQ(source->Picture().nWidth, reference->Picture().nWidth) << "the source's picture is drawn";
  reference->ResetRefItem();
}

// A folder lists its files (not its folders); a pattern in it the files it finds, or all of them
// when it finds none.
TEST_F(CharGenItemInitTest, AFolderListsItsFiles) {
  const std::filesystem::path folder = Dir() / "pictures";
  std::filesystem::create_directories(folder / "inner");
  for (const char* name : {"one.png", "two.png"})
    std::filesystem::copy_file(corvane::win::ToUtf8(Png(name, 4, 4)), folder / name);
  std::ofstream(folder / "notes.txt") << "x";
  const std::u16string dir = corvane::win::ToUtf16(folder.string());
  struct Case {
    std::u16string path;
    size_t files;
  } const cases[] = {{dir, 3}, {dir + u"/*.png", 2}, {dir + u"/*.none", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.path));
    const std::vector<std::u16string> list = CGItem::PictureListBuild(c.path.c_str());
    EXPECT_EQ(c.files, list.size());
    for (const std::u16string& file : list) EXPECT_EQ(0u, file.rfind(dir + u"/", 0)) << "the folder and the name";
  }
  cg_->Settings().Set(u"media.use_for_sequences", u"0");
  CGItem* item = Picture(dir + u"/*.png", false);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(2, item->m_nFrames);
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"", u"b"}), CGItem::PictureListBuild(u"a||b"));
}

// The content size from the "img" element and the picture's aspect, widened by the pixel aspect
// unless "Image.IgnoreAR"; the border (even on a YUV output) and the indent around it.
TEST_F(CharGenItemInitTest, SizesFromTheImgElementThePixelAspectAndTheBorder) {
  const std::u16string png = Png("big.png", 640, 480);
  struct Case {
    const char* what;
    const char16_t* img;  // attributes of the "img" element
    bool ignoreAR;
    LONG cx, cy;          // the content size
    LONG itemX, itemY;    // the item's size
  } const cases[] = {
      {"width only", u"width='320'", false, 300, 240, 300, 240},
      {"width only, aspect ignored", u"width='320'", true, 320, 240, 320, 240},
      {"both given", u"width='100' height='50'", true, 100, 50, 100, 50},
      {"height only", u"height='120'", true, 160, 120, 160, 120},
      {"neither", u"", true, 640, 480, 640, 480},
      {"border 3 made even on YUV", u"width='320' border='3'", true, 320, 240, 324, 244},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cg_->Settings().Set(u"Image.IgnoreAR", c.ignoreAR ? u"1" : u"0");
    cg_->Settings().Set(u"ImageSeq.DynamicLoad", u"0");
    CGItem* item = Add(u"<cg-item><cg-props pixel-ar='0.9375'/><img path='" + png + u"' " + c.img + u"/></cg-item>");
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(c.cx, item->m_szOriginal.cx);
    EXPECT_EQ(c.cy, item->m_szOriginal.cy);
    EXPECT_EQ(c.itemX, std::lround(item->m_cgProps.szItem.cx));
    EXPECT_EQ(c.itemY, std::lround(item->m_cgProps.szItem.cy));
    EXPECT_EQ(c.cx + 2 * CGItem::kBorder, item->Picture().nWidth) << "drawn at the content size";
  }
}

// An added picture item is named by its pictures: one gives "image", a sequence "image-seq".
TEST_F(CharGenItemInitTest, PictureItemsAreNamedByTheirPictures) {
  const std::u16string one = Png("one.png", 16, 16);
  const std::u16string two = Png("two.png", 16, 16, "blue");
  CGItem* single = Picture(one, false);
  CGItem* sequence = Picture(one + u"|" + two, false);
  ASSERT_NE(nullptr, single);
  ASSERT_NE(nullptr, sequence);
  EXPECT_EQ(u"image-000", std::u16string(single->m_cbsItemID.m_str));
  EXPECT_EQ(u"image-seq-000", std::u16string(sequence->m_cbsItemID.m_str));
}

// A new item names no pixel aspect of its own: it takes the output's (0.9375 on a 4:3 720 x 576
// output) and its saved description leaves "pixel-ar" out.
TEST_F(CharGenItemInitTest, NewItemTakesTheOutputsPixelAspect) {
  CComBSTR uyvy(u"UYVY");
  CG_VIDEO_PROPS video{25.0, uyvy, 720, 576, eCGI_Auto, 4, 3};
  ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  cg_->Settings().Set(u"Image.IgnoreAR", u"0");
  const std::u16string png = Png("aspect.png", 640, 480);
  CGItem* item = Add(u"<cg-item><img path='" + png + u"' width='320'/></cg-item>");
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(300, item->m_szOriginal.cx);
  EXPECT_EQ(240, item->m_szOriginal.cy);
  XMLNodePtr saved = XMLParse::XMLNodeNew(u"cg-item");
  ASSERT_HR(S_OK, item->BasePropsSave(saved.Peek(), true));
  EXPECT_FALSE(XMLParse::PropsAttrHas(saved.Peek(), u"pixel-ar"));
}

// A green bitmap handle of that depth: a plain 6 x 4 bitmap of 32 bits, or a 4 x 2 section of 24.
HBITMAP GreenBitmap(WORD bits) {
  if (bits == 32) {
    const std::vector<DWORD> pixels(6 * 4, 0xFF00FF00u);
    return CreateBitmap(6, 4, 1, 32, pixels.data());
  }
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 2, 1, bits, BI_RGB, 0, 0, 0, 0, 0};
  void* rows = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &rows, nullptr, 0);
  for (int i = 0; section && i < 4 * 2; ++i) static_cast<BYTE*>(rows)[3 * i + 1] = 0xFF;
  return section;
}

// A bitmap handle is one picture of one step, loaded at once whatever the dynamic loading says;
// only a 32-bit one is taken (0x80040248 for others, which the loader of pictures shown later
// takes), and a handle that does not read ends the loading with the reader's error.
TEST_F(CharGenItemInitTest, AHandleItemLoadsItsBitmap) {
  constexpr HRESULT kNot32Bits = static_cast<HRESULT>(0x80040248);
  const struct {
    WORD bits;
    bool dynamic;
    HRESULT result;
  } cases[] = {{32, false, S_OK}, {32, true, S_OK}, {24, false, kNot32Bits}, {24, true, kNot32Bits}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.dynamic ? " bits, dynamic loading" : " bits, all at once"));
    cg_->Settings().Set(u"ImageSeq.DynamicLoad", c.dynamic ? u"1" : u"0");
    HBITMAP bitmap = GreenBitmap(c.bits);
    ASSERT_NE(nullptr, bitmap);
    CComBSTR id;
    ASSERT_HR(S_OK, cg_->AddImageByHandle(static_cast<LONG>(reinterpret_cast<intptr_t>(bitmap)), 0, 0, 0, 1, &id));
    CGItem* item = cg_->FindItem(id.m_str);
    ASSERT_NE(nullptr, item);
    corvane::test::LogCapture log;
    ASSERT_HR(c.result, item->Init(false, nullptr));
    if (FAILED(c.result)) {
      EXPECT_EQ(1u, log.Matching(u"CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromHBITMAP('__handle__') "
                                 u"Bits:24 Size:24\n").size());
      EXPECT_TRUE(item->m_arrImageFrames.empty());
      ASSERT_HR(S_OK, item->InitImage2(nullptr)) << "taken by the loader";
    }
    const LONG width = c.bits == 32 ? 6 : 4;
    EXPECT_EQ(eCGIT_Image, item->Kind());
    ASSERT_EQ(1, item->m_nFrames);
    EXPECT_EQ(SUCCEEDED(c.result) ? 1 : 0, item->m_arrImageFrames[0].duration) << "a step, or a still's 0";
    EXPECT_EQ(400000, item->m_rtAvgFrame);
    const std::vector<uint8_t>& frame = item->m_arrImageFrames[0].pixels;
    ASSERT_EQ(static_cast<size_t>(width) * (c.bits == 32 ? 4 : 2) * 4, frame.size());
    for (size_t i = 0; i < frame.size(); i += 4)
      ASSERT_EQ(0xFF00FF00u, DWORD(frame[i]) | DWORD(frame[i + 1]) << 8 | DWORD(frame[i + 2]) << 16 | DWORD(frame[i + 3]) << 24)
          << "pixel " << i / 4;
    EXPECT_EQ(width + 2 * CGItem::kBorder, item->Picture().nWidth);
  }
  CComBSTR id;
  HBITMAP freed = CreateBitmap(2, 2, 1, 32, nullptr);
  ASSERT_HR(S_OK, cg_->AddImageByHandle(static_cast<LONG>(reinterpret_cast<intptr_t>(freed)), 0, 0, 0, 1, &id));
  CGItem* item = cg_->FindItem(id.m_str);
  ASSERT_NE(nullptr, item);
  DeleteObject(freed);
  corvane::test::LogCapture log;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), item->Init(false, nullptr));
  EXPECT_EQ(1u, log.Matching(u"WARNING !!! CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromHBITMAP('__handle__') "
                             u"FAILED hr = 0x80070006").size());
  item->m_hBitmap = nullptr;  // gone already
}

// A path that no reader takes ends without pictures; a picture under a name that is no picture's
// is tried as a clip first (the decoder does not open it) and then read as a picture.
TEST_F(CharGenItemInitTest, PathsThatAreNoPicturesAndTheMediaBranch) {
  CGItem* item = Add(u"<text face='DejaVu Sans'>x</text>");
  ASSERT_NE(nullptr, item);
  const std::u16string mov = corvane::win::ToUtf16((Dir() / "clip.mov").string());
  std::ofstream(Dir() / "clip.mov") << "not a picture";
  for (const bool dynamic : {false, true}) {
    cg_->Settings().Set(u"ImageSeq.DynamicLoad", dynamic ? u"1" : u"0");
    XMLParse::PropsStringSet(item->Node(), u"img::path", mov.c_str(), true, false);
    corvane::test::LogCapture log;
    EXPECT_HR(E_FAIL, item->Init(false, nullptr));
    EXPECT_EQ(1u, log.Matching(u"InitMedia('" + mov + u"') FAILED=0x").size()) << "the clip's open";
    const std::u16string reader = dynamic ? u"LoadImageSeq('" : u"LoadImageFrames('";
    EXPECT_EQ(1u, log.Matching(u"WARNING !!! CCoCharGen::CCGItem::InitImage - GDIHelper::" + reader).size());
    EXPECT_EQ(1u, log.Matching(u"###Err### CCGItem::InitImage('" + mov + u"') - NO IMAGES IN LIST or WRONG IMAGES").size());
  }
  const std::u16string png = Png("picture.png", 6, 4);
  const std::filesystem::path dat = Dir() / "picture.dat";
  std::filesystem::copy_file(corvane::win::ToUtf8(png), dat);
  XMLParse::PropsStringSet(item->Node(), u"img::path", corvane::win::ToUtf16(dat.string()).c_str(), true, false);
  item->m_cgProps.szItem = {0, 0};  // sized by the picture
  ASSERT_HR(S_OK, item->Init(false, nullptr));
  EXPECT_EQ(eCGIT_Image, item->Kind());
  EXPECT_EQ(6 + 2 * CGItem::kBorder, item->Picture().nWidth);
}

// ffmpeg's decode of a picture file as BGRA bytes, top row first.
std::string DecodedBgra(const std::filesystem::path& file) {
  std::string bytes;
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + file.string() +
                                        "' -f rawvideo -pix_fmt bgra -", &bytes));
  return bytes;
}

// c x a / 255 rounded, on every colour byte.
std::string Premultiplied(std::string bgra) {
  for (size_t i = 0; i < bgra.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      bgra[i + c] = static_cast<char>((uint8_t(bgra[i + c]) * uint8_t(bgra[i + 3]) + 127) / 255);
  return bgra;
}

// The frame's pixels against the expected BGRA bytes, each within 1.
::testing::AssertionResult PixelsNear(const std::vector<uint8_t>& got, const std::string& want) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " bytes, not " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (std::abs(int(got[i]) - int(uint8_t(want[i]))) > 1)
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " byte " << i % 4 << ": " << int(got[i])
                                           << " for " << int(uint8_t(want[i]));
  return ::testing::AssertionSuccess();
}

// TGA and BMP files go through their own readers: one frame of one step, 24-bit rows (of any
// width) made opaque, TGA pixels premultiplied unless the output keeps straight alpha, a BMP
// file's 32-bit pixels taken as premultiplied already. A file its reader refuses is logged and
// read by GDI+ (a still: no steps of its own).
TEST_F(CharGenItemInitTest, TgaAndBmpFilesThroughTheirReadersAndGdiplusTheRest) {
  const std::filesystem::path png = Dir() / "half.png";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=8x4 -frames:v 1 -vf "
                                        "format=rgba,colorchannelmixer=aa=0.5,scale=5:3 -f image2 -c:v png '" +
                                        png.string() + "'"));
  enum Alpha { kPremultiply, kStraight, kAsStored };
  struct Case {
    const char* file;
    const char* made;  // ffmpeg's output options making it from the PNG; null: the PNG's bytes
    bool dynamic, keying;
    const char16_t* warning;  // the reader's line; null: none
    LONGLONG duration;
    Alpha alpha;
  } const cases[] = {
      {"rgb24.bmp", "-pix_fmt bgr24", false, false, nullptr, 1, kAsStored},
      {"rgb24w8.bmp", "-pix_fmt bgr24 -vf scale=8:2", true, false, nullptr, 0, kAsStored},
      {"argb.bmp", "-pix_fmt bgra", false, false, nullptr, 1, kAsStored},
      {"argb.tga", "-pix_fmt bgra", false, false, nullptr, 1, kPremultiply},
      {"keyed.tga", "-pix_fmt bgra", false, true, nullptr, 1, kStraight},
      {"png.tga", nullptr, false, false, u"WARNING !!! CCoCharGen::CCGItem::InitImage - TgaBmpConv('", 0, kPremultiply},
      {"png.BMP", nullptr, false, false,
       u"WARNING CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromFile('", 0, kPremultiply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path file = Dir() / c.file;
    if (c.made) {
      ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i '" + png.string() + "' " + c.made + " '" +
                                            file.string() + "'"));
    } else {
      std::filesystem::copy_file(png, file, std::filesystem::copy_options::overwrite_existing);
    }
    const std::string stored = DecodedBgra(c.made ? file : png);
    CComBSTR format(c.keying ? u"ARGB32" : u"UYVY");
    CG_VIDEO_PROPS video{25.0, format, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    ASSERT_HR(S_OK, cg_->EnableKeyingMode(c.keying ? 1 : 0));
    corvane::test::LogCapture log;
    CGItem* item = Picture(corvane::win::ToUtf16(file.string()), c.dynamic);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(c.warning ? 1u : 0u, log.Matching(u"WARNING").size());
    EXPECT_EQ(c.warning ? 1u : 0u, log.Matching(c.warning ? c.warning : u"WARNING").size());
    ASSERT_EQ(1u, item->m_arrImageFrames.size());
    const CGItem::SeqFrame& frame = item->m_arrImageFrames[0];
    EXPECT_EQ(c.duration, frame.duration);
    EXPECT_EQ(400000, item->m_rtAvgFrame) << "one step of 40 ms";
    EXPECT_EQ(std::abs(item->m_szOriginal.cy), frame.size.cy);
    EXPECT_TRUE(PixelsNear(frame.pixels, c.alpha == kPremultiply ? Premultiplied(stored) : stored));
  }
}

// Every frame of an animated picture with its delay (under 3 hundredths ten times, 0 for one
// output frame) and its start, at once and loaded when shown.
TEST_F(CharGenItemInitTest, AnAnimatedGifGivesEveryFrameWithItsDelay) {
  const std::filesystem::path gif = Dir() / "delays.gif";
  std::ofstream(gif, std::ios::binary) << corvane::test::GifOfFrames({{0, 0}, {2, 1}, {10, 0}});
  const uint8_t red[] = {0, 0, 255, 255}, blue[] = {255, 0, 0, 255};
  const struct {
    LONGLONG duration, start;
    const uint8_t* colour;
  } expected[] = {{0, 0, red}, {2000000, 400000, blue}, {1000000, 2400000, red}};
  for (const bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "when shown" : "at once");
    CGItem* item = Picture(corvane::win::ToUtf16(gif.string()), dynamic);
    ASSERT_NE(nullptr, item);
    ASSERT_EQ(3, item->m_nFrames);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const CGItem::SeqFrame& frame = item->m_arrImageFrames[i];
      EXPECT_EQ(expected[i].duration, frame.duration);
      EXPECT_EQ(expected[i].start, frame.start);
      ASSERT_EQ(4u, frame.pixels.size());
      EXPECT_TRUE(std::equal(frame.pixels.begin(), frame.pixels.end(), expected[i].colour));
    }
    EXPECT_EQ((400000 + 2000000 + 1000000) / 3, item->m_rtAvgFrame);
    EXPECT_NEAR(10000000.0 / item->m_rtAvgFrame, item->m_dblFps, 1e-9);
  }
}

}  // namespace
