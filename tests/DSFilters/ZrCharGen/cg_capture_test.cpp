// Capturing an item's picture to a file, checked from outside: every file type gives a file that
// ffprobe reads at the picture's size, the PNG decoded by ffmpeg holds the item's picture in
// straight alpha, a group is drawn with its members at (0, 0), and a type the generator does not
// know writes nothing.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CGPixels.h"
#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "DSTL/Old/GDIPlusHelpers.h"
#include "Items/CGItem.h"
#include "com/hresults.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// The helpers meet in the middle: Capture writes a file into the test directory, Probe and Decoded
// read it back with outside tools, and StraightPicture turns the item's own memory into the bytes
// to expect. Expected and decoded bytes are both unpadded rows of four bytes a pixel, so they can
// be compared index by index.
class CharGenCaptureTest : public CharGenSyncTest {
 protected:
  std::string Path(const std::string& name) { return (Dir() / name).string(); }
  // A picture item from a flat PNG of that colour and size.
  CGItem* AddPicture(const char* colour, int width, int height, const char16_t* id) {
    // The file is named after the colour alone, so a second picture of the same colour in one test
    // overwrites the first.
    const std::string png = Path(std::string(colour) + ".png");
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) + ":s=" +
                                          std::to_string(width) + "x" + std::to_string(height) +
                                          ",format=rgba -frames:v 1 '" + png + "'"));
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(corvane::win::ToUtf16(png).c_str()), 0, 0, 0, 1, &name));
    return cg_->FindItem(id);
  }
  // The type comes in as a plain LONG so that a test can also pass values that name no file type,
  // such as 7 and -1.
  HRESULT Capture(const char16_t* id, const std::string& file, LONG type) {
    return cg_->CaptureItemImage(CComBSTR(id), CComBSTR(corvane::win::ToUtf16(Path(file)).c_str()),
                                 static_cast<eCG_FileType>(type));
  }
  std::string Probe(const std::string& file) {
    std::string out;
    // The csv form prints just the two numbers, as "20,12"; the line end is cut off below so that
    // the answer compares equal to such a string.
    EXPECT_TRUE(corvane::test::RunCommand(
        "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + Path(file) + "'", &out));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The item's picture in straight alpha, rows without padding.
  static std::vector<uint8_t> StraightPicture(const CGItem* item) {
    const LONG width = item->Picture().nWidth, height = std::abs(item->Picture().nHeight);
    std::vector<uint8_t> straight(static_cast<size_t>(width) * height * 4);
    // Source rows are nRowWidth pixels apart and may be longer than the picture is wide, while the
    // result is packed at width * 4 bytes a row.
    for (LONG y = 0; y < height; ++y)
      UnpremultiplyAlphaRow(straight.data() + static_cast<size_t>(y) * width * 4,
                            item->PictureBytes().data() + static_cast<size_t>(y) * item->Picture().nRowWidth * 4,
                            static_cast<size_t>(width));
    return straight;
  }
  // The file decoded by ffmpeg as BGRA rows.
  std::vector<uint8_t> Decoded(const std::string& file) {
    // Raw video has no header, so the byte count is width * height * 4. If ffmpeg wrote nothing
    // the result is empty, which is why callers check the size before they index into it.
    const std::string raw = Path(file + ".bgra");
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -i '" + Path(file) + "' -f rawvideo -pix_fmt bgra '" +
                                          raw + "'"));
    std::ifstream in(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(CharGenCaptureTest, EveryFileTypeGivesAPictureOfTheItemsSize) {
  CGItem* item = AddPicture("0x3050A0", 6, 4, u"logo");
  ASSERT_TRUE(item);
  const LONG width = item->Picture().nWidth, height = item->Picture().nHeight;
  const std::string size = std::to_string(width) + "," + std::to_string(height);
  const struct {
    eCG_FileType type;
    const char* file;
  } cases[] = {{eCGFT_BMP32, "a.bmp"}, {eCGFT_PNG, "a.png"}, {eCGFT_GIF, "a.gif"}, {eCGFT_JPG, "a.jpg"},
               {eCGFT_TIFF, "a.tif"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The item was added as "logo"; asking for "LOGO" needs the id lookup to ignore letter case.
    ASSERT_HR(S_OK, Capture(u"LOGO", c.file, c.type));
    EXPECT_EQ(size, Probe(c.file));
  }
  // The PNG holds the picture, border included, in straight alpha.
  const std::vector<uint8_t> expected = StraightPicture(item);
  const std::vector<uint8_t> png = Decoded("a.png");
  EXPECT_EQ(expected, png);
  ASSERT_EQ(expected.size(), png.size());
  // Pixel (3, 3) lies past the border, in the flat colour. 0x3050A0 is red 30, green 50, blue A0,
  // which reads A0, 50, 30 in BGRA order.
  const uint8_t* inside = &png[(3 * static_cast<size_t>(width) + 3) * 4];
  EXPECT_EQ((std::vector<int>{0xA0, 0x50, 0x30, 255}), (std::vector<int>{inside[0], inside[1], inside[2], inside[3]}));

  EXPECT_HR(CO_E_NOT_SUPPORTED, Capture(u"logo", "b.png", 7));
  EXPECT_HR(CO_E_NOT_SUPPORTED, Capture(u"logo", "c.png", -1));
  // The refusal has to come before the file is created, not only be returned.
  EXPECT_FALSE(std::filesystem::exists(Path("b.png")));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Capture(u"nobody", "d.png", eCGFT_PNG));
  EXPECT_HR(E_FAIL, Capture(u"logo", "missing/e.png", eCGFT_PNG));
  // The flag is set by hand and no frame runs afterwards, so the lookup itself has to pass over
  // the item.
  item->m_bRemove = true;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Capture(u"logo", "f.png", eCGFT_PNG)) << "one on its way out";
}

// A text item that has been drawn onto a frame captures its own picture: the smoothed edges, half
// transparent, come back in straight alpha through the premultiplied save.
TEST_F(CharGenCaptureTest, DrawnTextCapturesItsPicture) {
  Start(160, 90);
  CComBSTR id(u"caption");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<text>Ag</text>"), 0, 0, 0, 1, &id));
  CGItem* item = cg_->FindItem(u"caption");
  ASSERT_TRUE(item);
  const PIC_PROPS format = cg_->DrawingFormat();
  std::vector<uint8_t> frame(static_cast<size_t>(format.nWidth) * std::abs(format.nHeight) * 2, 0x80);
  item->m_cgProps.ptPos = {31, 20};
  // This draws the item so that its picture exists; the frame is only somewhere to draw, and no
  // check reads it.
  ASSERT_HR(S_OK, item->OverlayItem_Complex(frame.data(), &format, &scratch_, nullptr, -1));
  ASSERT_HR(S_OK, Capture(u"caption", "text.png", eCGFT_PNG));
  const std::vector<uint8_t> expected = StraightPicture(item);
  const std::vector<uint8_t> png = Decoded("text.png");
  ASSERT_EQ(expected.size(), png.size());
  int edges = 0, outside = 0;
  for (size_t i = 0; i < png.size(); i += 4) {
    const int a = expected[i + 3];
    edges += a > 0 && a < 255;
    EXPECT_EQ(a, png[i + 3]) << "alpha at byte " << i;
    // A colour goes through premultiplied bytes: one step of those is 255 / a straight.
    for (int c = 0; c < 3 && a > 0; ++c) outside += std::abs(int(expected[i + c]) - int(png[i + c])) > 255 / a;
  }
  EXPECT_GT(edges, 0) << "the text has smoothed edges";
  EXPECT_EQ(0, outside) << "colours within the rounding of their alpha";
}

TEST_F(CharGenCaptureTest, GroupIsDrawnWithItsMembersAtTheOrigin) {
  CComBSTR id(u"box");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<group/>"), 0, 0, 0, 1, &id));
  CGItem* group = cg_->FindItem(u"box");
  // A place away from (0, 0) shows whether the capture moves the group to the origin and puts it
  // back, which the last check on ptPos.x confirms.
  group->m_cgProps.ptPos = {100, 50};
  group->m_cgProps.szItem = {20, 12};
  CGItem* member = AddPicture("red", 4, 3, u"dot");
  member->m_cgProps.ptPos = {5, 6};
  member->m_pItemGroup = group;
  ASSERT_HR(S_OK, Capture(u"box", "group.png", eCGFT_PNG));
  EXPECT_EQ("20,12", Probe("group.png"));
  const std::vector<uint8_t> png = Decoded("group.png");
  ASSERT_EQ(20u * 12 * 4, png.size());
  auto at = [&](int x, int y) {
    // Rows are 20 pixels of four bytes: at(6, 7) starts at byte (7 * 20 + 6) * 4 = 584. The 4 x 3
    // member at (5, 6) covers x 5 to 8 and y 6 to 8, so (6, 7) is inside it and (10, 7) just to
    // its right.
    const uint8_t* p = &png[(static_cast<size_t>(y) * 20 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), at(6, 7)) << "the member at its place in the group";
  EXPECT_EQ(0, at(2, 2)[3]) << "outside the member the group is clear";
  EXPECT_EQ(0, at(10, 7)[3]);
  EXPECT_EQ(100.0, group->m_cgProps.ptPos.x) << "the group goes back to its place";
  // The link was made by hand above and is undone before the fixture is torn down.
  member->m_pItemGroup = nullptr;
}

TEST_F(CharGenCaptureTest, ItemWithoutPictureAndEncodersByMimeType) {
  CComBSTR id(u"empty");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<layer/>"), 0, 0, 0, 1, &id));
  // An item that exists but has no picture gives a different error from an id that is not found.
  EXPECT_HR(E_UNEXPECTED, Capture(u"empty", "none.png", eCGFT_PNG));
  CLSID clsid{};
  // Zero or more means an encoder was found and -1 means none was, so success is tested as a lower
  // bound, not as one fixed number.
  EXPECT_LE(0, GDIHelper::GetEncoderClsid(u"image/jpeg", &clsid));
  EXPECT_EQ(-1, GDIHelper::GetEncoderClsid(u"image/JPEG", &clsid)) << "the type is matched exactly";
  EXPECT_EQ(-1, GDIHelper::GetEncoderClsid(u"image/webp", &clsid));
  EXPECT_EQ(-1, GDIHelper::GetEncoderClsid(nullptr, &clsid));
}

}  // namespace
