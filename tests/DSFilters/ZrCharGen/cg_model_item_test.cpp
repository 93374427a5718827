// The item record's services: pictures read from bitmap handles, the output's aspects and the
// reference size of relative values, Flash variables, and restarting an item.
#include <cstring>
#include <filesystem>
#include <vector>

#include "CharGenSyncTest.h"
#include "FlashPlayerStub.h"
#include "Items/CGItem.h"
#include "Items/CGPicture.h"
#include "XML/XMLProps.h"
#include "com/hresults.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// The section and the plain bitmap hold the same picture, the A pixels above the B pixels, but
// store its rows in opposite orders. One set of expectations for both handles therefore shows that
// the loader turns either layout into bottom row first.
TEST(CharGenPicturePersist, BitmapRowsComeBottomFirst) {
  // A bottom-up section of 3 x 2: its stored first row is its bottom row.
  BITMAPINFO info{};
  // The positive height of 2 is what makes the section bottom-up; a negative one would put its top
  // row first in memory and spoil the pixel setup below.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, section);
  auto* px = static_cast<DWORD*>(bits);
  for (int i = 0; i < 3; ++i) px[i] = 0xFF0000B0u + i, px[3 + i] = 0xFF0000A0u + i;  // bottom, then top
  // A plain bitmap stores its top row first.
  const DWORD plain[6] = {0xFF0000A0u, 0xFF0000A1u, 0xFF0000A2u, 0xFF0000B0u, 0xFF0000B1u, 0xFF0000B2u};
  HBITMAP bitmap = CreateBitmap(3, 2, 1, 32, plain);
  ASSERT_NE(nullptr, bitmap);
  for (HBITMAP handle : {section, bitmap}) {
    BITMAPINFOHEADER header{};
    BYTE* pixels = nullptr;
    ASSERT_HR(S_OK, CPicturePersist::LoadFromHBITMAP(handle, &header, &pixels));
    EXPECT_EQ(40u, header.biSize);
    EXPECT_EQ(3, header.biWidth);
    EXPECT_EQ(2, header.biHeight);
    EXPECT_EQ(static_cast<DWORD>(BI_RGB), header.biCompression);
    // 3 pixels of 4 bytes in 2 rows make 24 bytes. The loader fills this in, although the section
    // was described with an image size of 0.
    EXPECT_EQ(24u, header.biSizeImage);
    ASSERT_NE(nullptr, pixels);
    DWORD got[6];
    std::memcpy(got, pixels, sizeof got);
    EXPECT_EQ(0xFF0000B0u, got[0]) << "the bottom row first";
    // Index 5 is the last pixel of the second stored row, so the right end of the top row comes
    // out last.
    EXPECT_EQ(0xFF0000A2u, got[5]);
    // The pixel buffer belongs to the caller and comes from the COM task allocator, so it has to
    // be released in every round.
    CoTaskMemFree(pixels);
    BITMAPINFOHEADER only{};
    EXPECT_HR(S_OK, CPicturePersist::LoadFromHBITMAP(handle, &only, nullptr)) << "the header alone";
    EXPECT_EQ(3, only.biWidth);
  }
  BITMAPINFOHEADER header{};
  BYTE* pixels = nullptr;
  EXPECT_HR(E_INVALIDARG, CPicturePersist::LoadFromHBITMAP(nullptr, &header, &pixels));
  EXPECT_HR(E_POINTER, CPicturePersist::LoadFromHBITMAP(bitmap, nullptr, nullptr));
  DeleteObject(section);
  DeleteObject(bitmap);
  // The handle has to be deleted first: it is then not null but names no object, which gives a
  // different error from the null handle above.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), CPicturePersist::LoadFromHBITMAP(bitmap, &header, &pixels))
      << "a freed handle";
  // The pointer was null before the three failing calls, and none of them may leave a buffer in it
  // that a caller would try to free.
  EXPECT_EQ(nullptr, pixels);
}

// A picture saved to a file reads back as a frame of a picture sequence, top row first, in
// straight or premultiplied alpha; the save's and the frame's failures.
TEST(CharGenPicturePersist, SavedPicturesReadBackAsSequenceFrames) {
  const std::filesystem::path dir = corvane::test::MakeTempDir("cgpic");
  // 2 x 2 straight ARGB32 (bytes B, G, R, A), top row first, rows of 3 pixels.
  const BYTE top[] = {0, 0, 255, 255, 0, 255, 0, 128, 9, 9, 9, 9,  // red, half green, padding
                      255, 0, 0, 255, 255, 255, 255, 0, 9, 9, 9, 9};
  // The negative height says that the top row is stored first. The last value counts pixels, not
  // bytes: a row takes 12 bytes, of which the first 8 are picture, and the 9s must not reach the
  // file.
  PIC_PROPS props{kCGFourCC_ARGB32, 2, -2, 3};
  const std::u16string png = corvane::win::ToUtf16((dir / "top.png").string());
  ASSERT_HR(S_OK, PictureSaveToFile(top, &props, png.c_str(), eCGFT_PNG));
  CGItem::SeqFrame frame{png, {}, {0, 0}};
  // The flag selects the form of the alpha: true gives straight colour, false gives colour
  // premultiplied by alpha.
  ASSERT_HR(S_OK, frame.Load(true));
  EXPECT_EQ(2, frame.size.cx);
  EXPECT_EQ(2, frame.size.cy);
  const std::vector<uint8_t> straight(frame.pixels);
  // Saved through premultiplied memory: the transparent white keeps no colour.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 255, 0, 0, 0, 0}), straight);
  // A loaded frame keeps its pixels even when the other alpha form is asked for, so changing the
  // form takes an Unload first.
  EXPECT_HR(S_FALSE, frame.Load(false)) << "decoded already";
  ASSERT_HR(S_OK, frame.Unload());
  // Unload drops the pixels and the size but keeps the file name, which is why the same frame can
  // be loaded again below.
  EXPECT_TRUE(frame.pixels.empty());
  EXPECT_EQ(0, frame.size.cx);
  ASSERT_HR(S_OK, frame.Load(false));
  // Byte 5 is the green of the second pixel: 255 * 128 / 255 = 128. Byte 12 starts the fourth
  // pixel, the white one with alpha 0.
  EXPECT_EQ(128, frame.pixels[5]) << "green premultiplied by half";
  EXPECT_EQ(0, frame.pixels[12]) << "a transparent pixel holds no colour";

  props.nHeight = 2;  // the same rows, stored bottom first
  const std::u16string flipped = corvane::win::ToUtf16((dir / "bottom.png").string());
  ASSERT_HR(S_OK, PictureSaveToFile(top, &props, flipped.c_str(), eCGFT_BMP32));
  CGItem::SeqFrame bottom{flipped, {}, {0, 0}};
  ASSERT_HR(S_OK, bottom.Load(true));
  // Byte 0 is the blue component of the top left pixel. It is 255 for the blue pixel and would be
  // 0 for the red one if the sign of the height were ignored.
  EXPECT_EQ(255, bottom.pixels[0]) << "the blue row stored last is the top row";

  // Another format is converted: a UYVY picture of a white and a black row saves opaque.
  const BYTE uyvyRows[] = {128, 235, 128, 235, 128, 16, 128, 16};
  // Each 4-byte group U, Y, V, Y holds two pixels, so a row of 2 pixels is 4 bytes. Here a
  // positive height does not mean bottom first as it does for ARGB32: the white row, stored first,
  // is expected on top.
  const PIC_PROPS uyvy{eQvCC_UYVY, 2, 2, 2};
  const std::u16string video = corvane::win::ToUtf16((dir / "uyvy.png").string());
  ASSERT_HR(S_OK, PictureSaveToFile(uyvyRows, &uyvy, video.c_str(), eCGFT_PNG));
  CGItem::SeqFrame converted{video, {}, {0, 0}};
  ASSERT_HR(S_OK, converted.Load(true));
  // UYVY carries no alpha, so the conversion has to supply 255 for every pixel.
  EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}), converted.pixels);
  // The type is kept as a plain LONG so that the table can hold values outside the enumeration,
  // such as 5 and -1; the call casts them.
  struct Bad {
    const BYTE* pixels;
    const PIC_PROPS* props;
    LONG type;
    HRESULT want;
  } bad[] = {{nullptr, &props, eCGFT_PNG, E_UNEXPECTED},
             {top, nullptr, eCGFT_PNG, E_UNEXPECTED},
             {top, &props, 5, CO_E_NOT_SUPPORTED},
             {top, &props, -1, CO_E_NOT_SUPPORTED}};
  for (const Bad& b : bad)
    EXPECT_HR(b.want, PictureSaveToFile(b.pixels, b.props, png.c_str(), static_cast<eCG_FileType>(b.type))) << b.type;
  // Sources the conversion cannot read are refused, not saved as an empty picture.
  for (const DWORD fcc : {0xE436EB7Au, 0xE436EB7Bu, 0xE436EB7Cu}) {
    const PIC_PROPS unreadable{fcc, 2, 2, 2};
    const std::filesystem::path file = dir / "unreadable.png";
    EXPECT_HR(CO_E_NOT_SUPPORTED, PictureSaveToFile(top, &unreadable, corvane::win::ToUtf16(file.string()).c_str(),
                                                    eCGFT_PNG)) << std::hex << fcc;
    // All rounds use the same path, so a file left behind by one refused format would also show up
    // in the next round.
    EXPECT_FALSE(std::filesystem::exists(file));
  }

  // A frame with neither a name nor pixels fails in both directions: there is nothing to load and
  // nothing to unload. A name without a file, below, gives the system's own error instead.
  CGItem::SeqFrame unnamed;
  EXPECT_HR(E_UNEXPECTED, unnamed.Load(false));
  EXPECT_HR(E_FAIL, unnamed.Unload());
  CGItem::SeqFrame missing{corvane::win::ToUtf16((dir / "none.png").string()), {}, {0, 0}};
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), missing.Load(false));
}

// The output rectangle's scaling: every quality code copies a picture of the same size exactly,
// a field touches only its own rows, and a smaller target rectangle leaves the rest alone.
TEST(CharGenPictureScale, QualitiesFieldsAndTargetRectangles) {
  constexpr LONG kSide = 8;
  VX_VID_PROPS props{};
  props.fccType = eQvCC_RGB32;
  props.nWidth = kSide;
  props.nHeight = -kSide;
  props.nRowBytes = kSide * 4;
  std::vector<BYTE> source(kSide * kSide * 4);
  // Every byte is its row times 20 plus its channel, so row 7 ends at 143 and fits a byte. No
  // value equals 7, the fill of the targets, so untouched bytes can be told from copied ones.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<BYTE>(i / (kSide * 4) * 20 + i % 4);
  for (const INT quality : {0, 1, 2, 3, 6, 8, 12, 16, 18, 34}) {
    SCOPED_TRACE(quality);
    std::vector<BYTE> whole(source.size(), 7), field(source.size(), 7);
    // Null rectangles stand for the whole picture, and -1 as the last argument writes the rows of
    // both fields.
    ASSERT_HR(S_OK, PictureScale(source.data(), whole.data(), props, nullptr, nullptr, quality, -1));
    EXPECT_EQ(source, whole);
    ASSERT_HR(S_OK, PictureScale(source.data(), field.data(), props, nullptr, nullptr, quality, 1));
    for (LONG y = 0; y < kSide; ++y) {
      const auto row = [&](const std::vector<BYTE>& p) { return std::vector<BYTE>(&p[y * kSide * 4], &p[(y + 1) * kSide * 4]); };
      // Field 1 is the odd rows: rows 1, 3, 5 and 7 match the source, and the even rows keep the
      // fill.
      EXPECT_EQ(y % 2 ? row(source) : std::vector<BYTE>(kSide * 4, 7), row(field)) << "row " << y;
    }
  }
  std::vector<BYTE> small(source.size(), 7);
  const RECT corner{0, 0, 4, 4};
  // The full 8 x 8 picture shrinks into a 4 x 4 corner, so target row y covers source rows 2y and
  // 2y + 1.
  ASSERT_HR(S_OK, PictureScale(source.data(), small.data(), props, nullptr, &corner, 1, -1));
  for (LONG y = 0; y < kSide; ++y)
    for (LONG x = 0; x < kSide; ++x) {
      // Only the first channel is read; its source values are plain multiples of 20, so dividing
      // by 20 gives the source row. Target row 3 may hold 120 or 140, while a blend such as 130
      // fails the test.
      const BYTE b = small[(y * kSide + x) * 4];
      if (x >= 4 || y >= 4)
        EXPECT_EQ(7, b) << x << "," << y << " outside the target rectangle";
      else
        EXPECT_TRUE(b % 20 == 0 && b / 20 >= 2 * y && b / 20 <= 2 * y + 1) << x << "," << y << ": " << int(b);
    }
}

class CharGenModelItemTest : public CharGenSyncTest {
 protected:
  // Sets the output's format; ax and ay are the two parts of the display aspect and may be 0. A
  // failed ASSERT here leaves only this helper, and the calling test goes on.
  void Video(LONG width, LONG height, LONG ax, LONG ay) {
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, width, height, eCGI_Progressive, ax, ay};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  }
};

TEST_F(CharGenModelItemTest, AspectsOfTheOutput) {
  // The pixel aspect expected here is the frame's width over its height, divided by the display
  // aspect: 720 / 576 = 1.25, and 1.25 / (4 / 3) = 0.9375.
  struct Case {
    LONG width, height, ax, ay;
    double display, pixel;
  } cases[] = {
      {720, 576, 4, 3, 4.0 / 3.0, 0.9375},
      {720, 576, 16, 9, 16.0 / 9.0, 0.703125},
      {1920, 1080, 16, 9, 16.0 / 9.0, 1.0},
      {720, 576, 0, 0, 1.25, 1.0},         // the format's own shape
      {720, 576, 4, 0, 4.0 / 3.0, 0.9375},  // neither both set nor both clear: 4:3
  };
  for (const Case& c : cases) {
    // All cases run on one generator, so both aspects have to follow the latest properties and
    // keep nothing of the case before.
    Video(c.width, c.height, c.ax, c.ay);
    EXPECT_DOUBLE_EQ(c.display, cg_->DisplayAspectGet()) << c.width << " " << c.ax << ":" << c.ay;
    EXPECT_DOUBLE_EQ(c.pixel, cg_->PixelAspectGet()) << c.width << " " << c.ax << ":" << c.ay;
  }
}

TEST_F(CharGenModelItemTest, ReferenceSizeOfAGroupLeavesOutItsGroupIndent) {
  Video(1280, 720, 16, 9);
  CGItem group(cg_);
  group.m_cgProps.szItem = {400, 200};
  group.m_cgProps.rcGroupIndent = {10, 20, 30, 40};
  // The item's own indent is set only to show that it does not count: subtracting it as well would
  // give 358 x 138.
  group.m_cgProps.rcIndent = {1, 1, 1, 1};
  // The group indent comes off on both sides: 400 - 10 - 30 = 360 and 200 - 20 - 40 = 140.
  const CG_DSIZE inGroup = cg_->ReferenceSizeGet(&group);
  EXPECT_DOUBLE_EQ(360, inGroup.cx);
  EXPECT_DOUBLE_EQ(140, inGroup.cy);
  // Without a group the reference is the video frame itself.
  const CG_DSIZE output = cg_->ReferenceSizeGet(nullptr);
  EXPECT_DOUBLE_EQ(1280, output.cx);
  EXPECT_DOUBLE_EQ(720, output.cy);
}

TEST_F(CharGenModelItemTest, FlashVariablesKeepTheirCaseAndReachThePlayer) {
  CGItem item(cg_);
  EXPECT_HR(E_INVALIDARG, item.FlashVarSet(nullptr, u"x"));
  EXPECT_HR(E_INVALIDARG, item.FlashVarSet(u"", u"x"));
  // No player is attached yet, so this value goes only into the item's description.
  ASSERT_HR(S_OK, item.FlashVarSet(u"MyVar", u"1"));
  XMLNodePtr vars;
  ASSERT_TRUE(item.Node()->NodeGetByPath(vars, u"flash-vars", false));
  EXPECT_EQ(std::u16string(u"1"), XMLParse::PropsStrGetBuf(vars.Peek(), u"MyVar", u"(absent)"));
  CComPtr<FlashPlayerStub> player = FlashPlayerStub::Make();
  item.KindSet(eCGIT_Flash);
  // From here on the item has a player, and the stub records the calls it receives.
  item.m_pFlash = static_cast<IFlashProperties*>(player.p);
  ASSERT_HR(S_OK, item.FlashVarSet(u"Title", u"News"));
  ASSERT_HR(S_OK, item.FlashVarSet(u"MyVar", nullptr));
  EXPECT_EQ(std::u16string(u"(absent)"), XMLParse::PropsStrGetBuf(vars.Peek(), u"MyVar", u"(absent)"))
      << "a null value removes it";
  // One call in all: the MyVar set before the player was attached is not passed on by the later
  // calls, and removing a variable sends the player nothing.
  EXPECT_EQ((std::vector<std::u16string>{u"set Title=News"}), player->calls);
}

TEST_F(CharGenModelItemTest, ReinitRestartsTheRunAndKeepsTheRest) {
  CGItem item(cg_);
  ASSERT_HR(S_OK, item.Node()->ParseElement(
                      u"<cg-item><text type='timer' counter-start='7'>x</text>"
                      u"<internal repeat-seq='3' counter='12' utc-start='0x1' utc-pause='0x2' org-item='yes'/>"
                      u"</cg-item>",
                      nullptr, false));
  // Parsing fills only the description; this step brings the item's own fields in line with it
  // before the restart.
  ASSERT_HR(S_OK, item.LoadFromNode());
  item.m_cgProps.bPauseItem = 2;
  item.Reinit();
  const auto attr = [&](LPCWSTR path) { return std::u16string(XMLParse::PropsStrGetBuf(item.Node(), path, u"(absent)")); };
  EXPECT_EQ(u"(absent)", attr(u"internal::repeat-seq"));
  EXPECT_EQ(u"(absent)", attr(u"internal::utc-start"));
  EXPECT_EQ(u"(absent)", attr(u"internal::utc-pause"));
  EXPECT_EQ(u"7", attr(u"internal::counter")) << "from the counter's start";
  EXPECT_EQ(u"yes", attr(u"internal::org-item")) << "a hidden source stays one";
  EXPECT_EQ(u"true", attr(u"cg-props::pause")) << "a timer starts paused";
  // The 2 set before the restart is replaced, so the record and the description agree on the
  // pause.
  EXPECT_EQ(1, item.m_cgProps.bPauseItem);
  // With no start value the counter is removed instead of reset; the 7 left by the first restart
  // must not survive.
  XMLParse::PropsRemove(item.Node(), u"text::counter-start");
  item.Reinit();
  EXPECT_EQ(u"(absent)", attr(u"internal::counter"));
}

}  // namespace
