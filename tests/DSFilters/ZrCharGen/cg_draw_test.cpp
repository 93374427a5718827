// Item drawing: a text, a picture and a gradient graphics item on ffmpeg's frames of every format (outside the drawn
// rectangle the clip stays, inside the item blended over the clip in RGB and converted by
// libswscale), and the drawing rules: column parity, format changes, fields of bottom-up
// pictures, opacity, background, outline, picture border, selection, groups, the frame path's
// flags and options, and the preparation refusals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "DXTestDevices.h"
#include "DirectX/DXBase.h"
#include "DirectX/DXTexture.h"
#include "Items/CGItem.h"
#include "Video/ImgPicture.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;

constexpr DWORD Fcc(eQvCC c) { return static_cast<DWORD>(c); }

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class CharGenDrawTest : public CharGenSyncTest {
 protected:
  static constexpr LONG W = 64, H = 32;
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(W, H);
  }
  CGItem* AddItem(const char16_t* id, const std::u16string& desc, double x, double y) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &name));
    CGItem* item = cg_->FindItem(id);
    if (item) item->m_cgProps.ptPos = {x, y};
    return item;
  }
  // An opaque rectangle of the colour, `w` x `h`, at (x, y).
  CGItem* AddRect(const char16_t* id, const char16_t* colour, LONG w, LONG h, double x, double y) {
    return AddItem(id,
                   u"<cg-item><cg-props width='" + U16(std::to_string(w)) + u"' height='" + U16(std::to_string(h)) +
                       u"'/><graphics type='rect' color='" + colour + u"'/></cg-item>",
                   x, y);
  }
  HRESULT Draw(CGItem* item, std::vector<uint8_t>& frame, const PIC_PROPS& format, INT field = -1) {
    return item->OverlayItem_Complex(frame.data(), &format, &scratch_, nullptr, field);
  }
  // A GPU frame over a UYVY texture of `width` x `height` holding the clip; null when not made.
  static CComPtr<IUnknown> GpuUyvyFrame(ID3D11Device* device, const std::vector<uint8_t>& clip, LONG width, LONG height,
                                        CComPtr<ID3D11Texture2D>& texture) {
    texture = corvane::test::TextureOf(device, corvane::test::Desc(width / 2, height, DXGI_FORMAT_R8G8B8A8_UNORM),
                                       clip.data(), width * 2);
    CComPtr<IUnknown> gpu;
    if (!texture) return gpu;
    DX_DataSet(texture, eQvCC_UYVY);
    VX_AV_PROPS av{};
    QvFactory_Get()->QvFrameCreateFromTexture(&av, texture, 0, 0, &gpu, nullptr);
    return gpu;
  }
};

// A frame of w x h in memory: its record and bytes filled with one value.
struct Target {
  PIC_PROPS props;
  std::vector<uint8_t> bytes;
  Target(eQvCC fcc, LONG w, LONG h, uint8_t fill) : props{Fcc(fcc), w, h, w} {
    bytes.assign(size_t(w) * std::abs(h) * Img_Bits(Fcc(fcc)) / 8, fill);
  }
  uint8_t* Pixel(LONG x, LONG y) {  // packed and RGB formats, y as displayed
    const LONG bpp = Img_Bits(props.fccType) / 8, rows = std::abs(props.nHeight);
    const bool bottomUp = Img_IsRGB(props.fccType) && props.nHeight > 0;
    return &bytes[(size_t(bottomUp ? rows - 1 - y : y) * props.nWidth + x) * bpp];
  }
};

// ---- the outside check ----

struct Format {
  const char* name;
  eQvCC fcc;
  const char* pixFmt;  // ffmpeg's
  bool bt709, bottomUp, swapUV;
};
constexpr Format kFormats[] = {
    {"ARGB32", eQvCC_ARGB32, "bgra", false, false, false}, {"RGB32", eQvCC_RGB32, "bgr0", false, false, false},
    {"RGB24", eQvCC_RGB24, "bgr24", false, false, false},  {"RGB24 bottom-up", eQvCC_RGB24, "bgr24", false, true, false},
    {"UYVY", eQvCC_UYVY, "uyvy422", false, false, false},  {"YUY2", eQvCC_YUY2, "yuyv422", false, false, false},
    {"HDYC", eQvCC_HDYC, "uyvy422", true, false, false},   {"I420", eQvCC_I420, "yuv420p", false, false, false},
    {"YV12", eQvCC_YV12, "yuv420p", false, false, true},
};
constexpr LONG CW = 192, CH = 108;  // the clip's size

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// ffmpeg from a raw picture in `from` to raw `to` (the matrix of the format both ways).
std::vector<uint8_t> Ffmpeg(const std::filesystem::path& dir, const std::vector<uint8_t>& in, const char* from,
                            const char* to, bool bt709) {
  const std::string src = (dir / "in.raw").string(), dst = (dir / "out.raw").string();
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
  const std::string matrix =
      bt709 ? " -vf scale=in_color_matrix=bt709:out_color_matrix=bt709:in_range=tv:out_range=tv" : "";
  // Chroma as the mean of the pixels it stands for.
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -sws_flags area+accurate_rnd -f rawvideo -pix_fmt " +
                                        std::string(from) + " -s " +
                                        std::to_string(CW) + "x" + std::to_string(CH) + " -i '" + src + "'" + matrix +
                                        " -f rawvideo -pix_fmt " + to + " '" + dst + "'"));
  return ReadAll(dst);
}

// The planes of a picture of the clip's size in the format: offset, row bytes, columns, rows.
struct Plane {
  size_t offset;
  LONG rowBytes, columns, rows, sub;  // `sub`: pixels per column horizontally (2 for chroma)
};
std::vector<Plane> Planes(const Format& f) {
  if (Img_IsPlanar(Fcc(f.fcc))) {
    const size_t y = size_t(CW) * CH, c = y / 4;
    return {{0, CW, CW, CH, 1}, {y, CW / 2, CW / 2, CH / 2, 2}, {y + c, CW / 2, CW / 2, CH / 2, 2}};
  }
  const LONG bpp = Img_Bits(Fcc(f.fcc)) / 8;
  return {{0, CW * bpp, CW * bpp, CH, 1}};
}

void SwapUV(std::vector<uint8_t>& planar) {
  const size_t y = size_t(CW) * CH, c = y / 4;
  std::swap_ranges(planar.begin() + y, planar.begin() + y + c, planar.begin() + y + c);
}
void FlipRows(std::vector<uint8_t>& packed, LONG rowBytes) {
  for (LONG y = 0; y < CH / 2; ++y)
    std::swap_ranges(packed.begin() + size_t(y) * rowBytes, packed.begin() + size_t(y + 1) * rowBytes,
                     packed.begin() + size_t(CH - 1 - y) * rowBytes);
}

bool Inside(const RECT& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

double Psnr(double sum, size_t n) { return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum); }

// One drawing of the outside check: the frame drawn (rows top first, U before V), and the
// rectangle it may change: whole pixel pairs on YUV, whole rows of 4:2:0 chroma.
struct Drawing {
  const char* item;
  LONG x;
  INT field;
  std::vector<uint8_t> frame;
  LONG left, right, top, bottom;
  double chromaLeast;  // the PSNR 4:2:0 chroma must reach
};

// The drawing against the clip (outside the rectangle and on the other field every byte as it
// was) and against the expected picture inside (PSNR per plane).
void DrawingCheck(const Format& f, const Drawing& d, const std::vector<uint8_t>& original, const uint8_t* expected) {
  SCOPED_TRACE(std::string(d.item) + " at " + std::to_string(d.x) + " field " + std::to_string(d.field));
  const bool rgb = Img_IsRGB(Fcc(f.fcc)), planar = Img_IsPlanar(Fcc(f.fcc));
  const std::vector<Plane> planes = Planes(f);
  for (size_t k = 0; k < planes.size(); ++k) {
    const Plane& p = planes[k];
    const LONG bpp = k == 0 && !planar ? p.rowBytes / CW : 1, vsub = k == 0 ? 1 : 2;
    double sum = 0;
    size_t n = 0, outside = 0;
    for (LONG y = 0; y < p.rows; ++y)
      for (LONG b = 0; b < p.columns; ++b) {
        if (bpp == 4 && b % 4 == 3) continue;  // the alpha byte
        const LONG px = b / bpp * p.sub, py = y * vsub;
        const size_t i = p.offset + size_t(y) * p.rowBytes + b;
        const bool columns = px >= d.left && px < d.right;
        bool inside = columns && py >= d.top && py < d.bottom;
        if (d.field >= 0 && k > 0) {
          // Chroma row y of an interlaced 4:2:0 field covers that field's luma rows 4 (y / 2) +
          // field and the one two rows below.
          const LONG first = 4 * (y / 2) + d.field;
          inside = columns && ((first >= d.top && first < d.bottom) || (first + 2 >= d.top && first + 2 < d.bottom));
        }
        if (!inside || (d.field >= 0 && y % 2 != d.field)) {
          outside += d.frame[i] != original[i];
          continue;
        }
        // The chroma of one 4:2:0 field is mixed on that field's chroma rows only: no reference.
        if (d.field >= 0 && k > 0) continue;
        sum += (double(d.frame[i]) - expected[i]) * (double(d.frame[i]) - expected[i]);
        ++n;
      }
    EXPECT_EQ(0u, outside) << "plane " << k << ": outside the item the clip stays";
    EXPECT_GE(Psnr(sum, n), rgb ? 45.0 : k > 0 ? d.chromaLeast : 38.0) << "plane " << k;
  }
}

TEST_F(CharGenDrawTest, ItemsOnFfmpegFramesOfEveryFormatMatchTheirPictureOverTheClip) {
  Start(CW, CH, eCGI_Field1First);
  const std::string png = (Dir() / "ramp.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=black:s=25x14 -vf "
                                        "\"format=rgba,geq=r='X*10':g='200-Y*12':b='90':a='20+X*9'\" -frames:v 1 '" +
                                        png + "'"));
  CGItem* text = AddItem(u"text", u"<text face='DejaVu Sans' font-size='20' color='#F0E040' smooth='0'>Ag</text>", 0, 0);
  CGItem* ramp = AddItem(u"ramp", corvane::win::ToUtf16(png), 0, 0);
  CGItem* gradient = AddItem(
      u"gradient",
      u"<cg-item><cg-props width='31' height='15'/><graphics type='ellipse'><color fill='Red Lime Blue Yellow' "
      u"type='corners'/></graphics></cg-item>",
      0, 0);
  ASSERT_TRUE(text && ramp && gradient);
  std::string testsrc;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -f lavfi -i testsrc2=s=" + std::to_string(CW) + "x" +
                                            std::to_string(CH) + " -frames:v 1 -f rawvideo -pix_fmt bgra -",
                                        &testsrc));
  const std::vector<uint8_t> source(testsrc.begin(), testsrc.end());
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const bool rgb = Img_IsRGB(Fcc(f.fcc));
    // The clip in the format (stored as the frame stores it) and as RGB.
    const std::vector<uint8_t> original = Ffmpeg(Dir(), source, "bgra", f.pixFmt, f.bt709);
    const std::vector<uint8_t> clipRgb = Ffmpeg(Dir(), original, f.pixFmt, "bgra", f.bt709);
    const LONG rowBytes = Planes(f)[0].rowBytes;
    auto stored = [&](std::vector<uint8_t> picture) {  // as the frame stores it, and back
      if (f.swapUV) SwapUV(picture);
      if (f.bottomUp) FlipRows(picture, rowBytes);
      return picture;
    };
    const std::vector<uint8_t> clip = stored(original);
    const PIC_PROPS props{Fcc(f.fcc), CW, rgb && !f.bottomUp ? -CH : CH, CW};
    // Every drawing, and the item's premultiplied picture over the clip on the rows drawn, the
    // expected pictures converted by one ffmpeg run.
    std::vector<Drawing> drawings;
    std::vector<uint8_t> blended;
    for (CGItem* item : {text, ramp, gradient})
      for (const LONG x : {40L, 41L})
        for (const INT field : {-1, 0, 1}) {
          item->m_cgProps.ptPos = {double(x), 20.0};
          std::vector<uint8_t> frame = clip;
          ASSERT_HR(S_OK, item->OverlayItem_Complex(frame.data(), &props, &scratch_, nullptr, field));
          const PIC_PROPS& pic = item->Picture();
          const LONG pw = pic.nWidth - 2 * CGItem::kBorder, ph = std::abs(pic.nHeight) - 2 * CGItem::kBorder;
          ASSERT_TRUE(x + pw <= CW && 20 + ph <= CH) << pw << " x " << ph << ": the item lies inside the frame";
          const LONG step = rgb ? 1 : 2, left = x / step * step;
          // 4:2:0 chroma is mixed under the alpha of the upper row of each pair of rows while its
          // colour is the mean of both: a text's horizontal edges leave a fringe there.
          drawings.push_back({item == text ? "text" : item == ramp ? "ramp" : "gradient", x, field, stored(frame), left,
                              left + (x - left + pw + step - 1) / step * step, 20,
                              20 + (Img_Is420(Fcc(f.fcc)) || field >= 0 ? (ph + 1) & ~1 : ph),
                              item == text ? 28.0 : 38.0});
          const size_t at = blended.size();
          blended.insert(blended.end(), clipRgb.begin(), clipRgb.end());
          for (LONG j = 0; j < ph; ++j) {
            if (field >= 0 && (20 + j) % 2 != field) continue;
            for (LONG i = 0; i < pw; ++i) {
              const uint8_t* s =
                  &item->PictureBytes()[(size_t(j + CGItem::kBorder) * pic.nRowWidth + i + CGItem::kBorder) * 4];
              uint8_t* d = &blended[at + (size_t(20 + j) * CW + x + i) * 4];
              for (int c = 0; c < 3; ++c) d[c] = uint8_t(std::lround(s[c] + d[c] * (255 - s[3]) / 255.0));
            }
          }
        }
    const std::vector<uint8_t> expected = Ffmpeg(Dir(), blended, "bgra", f.pixFmt, f.bt709);
    ASSERT_EQ(original.size() * drawings.size(), expected.size());
    for (size_t n = 0; n < drawings.size(); ++n)
      DrawingCheck(f, drawings[n], original, expected.data() + n * original.size());
  }
}

// The same items on a GPU frame (its texture holding the clip in UYVY, two pixels a texel) come
// out as on the CPU frame: through the item's frame object and the frame's overlay.
TEST_F(CharGenDrawTest, ItemsOnAGpuFrameMatchTheCpuFrame) {
  Start(CW, CH);
  CComPtr<ID3D11Device> device;
  ASSERT_HR(S_OK, DX_DeviceGetDefault(&device));
  std::string testsrc;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -f lavfi -i testsrc2=s=" + std::to_string(CW) + "x" +
                                            std::to_string(CH) + " -frames:v 1 -f rawvideo -pix_fmt uyvy422 -",
                                        &testsrc));
  const std::vector<uint8_t> clip(testsrc.begin(), testsrc.end());
  ASSERT_EQ(size_t(CW) * CH * 2, clip.size());
  CGItem* text = AddItem(u"text", u"<text face='DejaVu Sans' font-size='20' color='#F0E040' smooth='0'>Ag</text>", 0, 0);
  ASSERT_TRUE(text);
  const PIC_PROPS props{Fcc(eQvCC_UYVY), CW, CH, CW};
  for (const double x : {40.0, 41.0}) {
    SCOPED_TRACE(x);
    text->m_cgProps.ptPos = {x, 20};
    text->PicturesDrop();
    std::vector<uint8_t> cpu = clip;
    ASSERT_HR(S_OK, text->OverlayItem_Complex(cpu.data(), &props, &scratch_, nullptr, -1));
    ASSERT_NE(clip, cpu);

    CComPtr<ID3D11Texture2D> texture;
    CComPtr<IUnknown> gpu = GpuUyvyFrame(device, clip, CW, CH, texture);
    ASSERT_TRUE(gpu);
    ASSERT_HR(S_OK, text->OverlayItem_Complex(nullptr, &props, &scratch_, gpu, -1));
    ASSERT_TRUE(text->ItemFrame());
    const std::vector<BYTE> drawn = corvane::test::Bytes(texture);
    ASSERT_EQ(cpu.size(), drawn.size());
    double sum = 0;
    for (size_t i = 0; i < cpu.size(); ++i) sum += (double(cpu[i]) - drawn[i]) * (double(cpu[i]) - drawn[i]);
    EXPECT_GE(Psnr(sum, cpu.size()), 40.0);
    EXPECT_NE(clip, std::vector<uint8_t>(drawn.begin(), drawn.end())) << "the item was drawn on the texture";
  }
}

// The selection's outline on a GPU frame: the same frame around the item as on the CPU frame.
TEST_F(CharGenDrawTest, TheSelectionOutlineOnAGpuFrameMatchesTheCpuFrame) {
  Start(CW, CH);
  CComPtr<ID3D11Device> device;
  ASSERT_HR(S_OK, DX_DeviceGetDefault(&device));
  const std::vector<uint8_t> clip = [] {
    std::vector<uint8_t> grey(size_t(CW) * CH * 2);
    for (size_t i = 0; i < grey.size(); i += 2) grey[i] = 0x80, grey[i + 1] = 0x60;  // U/V then Y
    return grey;
  }();
  CGItem* box = AddItem(u"box", u"<cg-item><cg-props width='40' height='20'/><graphics type='rect' color='#00000000'/></cg-item>",
                        60, 40);
  ASSERT_TRUE(box);
  // An even width: a packed frame's texels hold two pixels each.
  ASSERT_HR(S_OK, cg_->EditSelectionAdd(CComBSTR(u"box"), CComBSTR(u"Red, 2"), 1));
  const PIC_PROPS props{Fcc(eQvCC_UYVY), CW, CH, CW};
  std::vector<uint8_t> cpu = clip;
  ASSERT_HR(S_OK, box->OverlayItem_Complex(cpu.data(), &props, &scratch_, nullptr, -1));
  CComPtr<ID3D11Texture2D> texture;
  CComPtr<IUnknown> gpu = GpuUyvyFrame(device, clip, CW, CH, texture);
  ASSERT_TRUE(gpu);
  ASSERT_HR(S_OK, box->OverlayItem_Complex(nullptr, &props, &scratch_, gpu, -1));
  const std::vector<BYTE> drawn = corvane::test::Bytes(texture);
  ASSERT_EQ(cpu.size(), drawn.size());
  // The luma of a row through the item: the outline's columns changed on both, the inside kept.
  auto luma = [](const auto& frame, LONG x, LONG y) { return int(frame[(size_t(y) * CW + x) * 2 + 1]); };
  for (const LONG x : {60L, 61L, 98L, 99L}) {
    EXPECT_NE(0x60, luma(cpu, x, 50)) << x;
    EXPECT_NEAR(luma(cpu, x, 50), luma(drawn, x, 50), 3) << x;
  }
  for (const LONG x : {58L, 62L, 80L, 97L, 101L}) {
    EXPECT_EQ(0x60, luma(cpu, x, 50)) << x;
    EXPECT_NEAR(0x60, luma(drawn, x, 50), 3) << x;
  }
  EXPECT_NE(0x60, luma(drawn, 80, 40)) << "the top edge";
  EXPECT_NE(0x60, luma(drawn, 80, 59)) << "the bottom edge";
  cg_->EditSelectionRemove(CComBSTR(u""));
}

// ---- the drawing rules ----

TEST_F(CharGenDrawTest, OddColumnOnUyvyMixesParityZeroFromTheEvenColumnBelow) {
  CGItem* item = AddRect(u"red", u"Red", 6, 4, 11, 4);
  ASSERT_TRUE(item);
  LogCapture log;
  Target frame(eQvCC_UYVY, W, H, 0x80);
  ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));
  EXPECT_EQ(1u, log.Matching(u"CCGItem::OverlayItem(red) - Pos: 10, 4 Size:6 x 4 (Frame:0) Field:-1").size());
  for (LONG x = 8; x < 20; ++x) {
    const int y = frame.Pixel(x, 5)[1];
    EXPECT_EQ(x >= 11 && x < 17 ? 0x52 : 0x80, y) << "luma of column " << x;
  }
  EXPECT_EQ(0x80, frame.Pixel(10, 3)[1]) << "rows above stay";
  // The pair of columns 10 and 11 takes half of red's chroma.
  EXPECT_NEAR((0x80 + 0x5A) / 2, frame.Pixel(10, 5)[0], 2);
  EXPECT_NEAR(0x5A, frame.Pixel(12, 5)[0], 1);
}

TEST_F(CharGenDrawTest, AFormatChangeRebuildsTheMixPictures) {
  CGItem* item = AddRect(u"red", u"Red", 6, 4, 10, 4);
  ASSERT_TRUE(item);
  Target uyvy(eQvCC_UYVY, W, H, 0x80), yuy2(eQvCC_YUY2, W, H, 0x80);
  ASSERT_HR(S_OK, Draw(item, uyvy.bytes, uyvy.props));
  ASSERT_HR(S_OK, Draw(item, yuy2.bytes, yuy2.props));
  // Red is Y 0x52, U 0x5A, V 0xF0.
  const int yuy2Order[4] = {0x52, 0x5A, 0x52, 0xF0}, uyvyOrder[4] = {0x5A, 0x52, 0xF0, 0x52};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(yuy2Order[i], yuy2.Pixel(12, 5)[i], 1) << "YUY2 byte " << i;
    EXPECT_NEAR(uyvyOrder[i], uyvy.Pixel(12, 5)[i], 1) << "UYVY byte " << i;
  }
}

// One field is the rows of that parity as displayed, whichever way the frame stores its rows.
TEST_F(CharGenDrawTest, AFieldIsTheDisplayedRowsOnBothRowOrders) {
  for (const LONG height : {-H, H})
    for (const INT field : {0, 1}) {
      SCOPED_TRACE(std::to_string(height) + " rows, field " + std::to_string(field));
      CGItem* item = AddRect(u"red", u"Red", 6, 6, 10, 4);
      ASSERT_TRUE(item);
      Target frame(eQvCC_RGB32, W, height, 0x80);
      ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props, field));
      for (LONG y = 2; y < 12; ++y) {
        const bool drawn = y >= 4 && y < 10 && y % 2 == field;
        EXPECT_EQ(drawn ? 0xFF : 0x80, frame.Pixel(12, y)[2]) << "red of displayed row " << y;
      }
      cg_->RemoveItem(CComBSTR(u"red"), 0);
    }
}

// The opacity goes into the mix on every format: opaque red at 200 of 255 over grey.
TEST_F(CharGenDrawTest, OpacityWeighsTheItemOverTheFrame) {
  CGItem* item = AddRect(u"red", u"Red", 6, 4, 10, 4);
  ASSERT_TRUE(item);
  item->m_cgProps.dblAlpha = 200;
  const double k = 200 / 255.0;
  {
    Target frame(eQvCC_RGB32, W, -H, 0x80);
    ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));
    EXPECT_NEAR(255 * k + 0x80 * (1 - k), frame.Pixel(12, 5)[2], 1.5);
    EXPECT_NEAR(0x80 * (1 - k), frame.Pixel(12, 5)[1], 1.5);
  }
  {
    Target frame(eQvCC_UYVY, W, H, 0x80);
    ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));
    EXPECT_NEAR(16 + (0x52 - 16) * k + (0x80 - 16) * (1 - k), frame.Pixel(12, 5)[1], 1.5);
  }
  {
    Target frame(eQvCC_I420, W, H, 0x80);
    frame.bytes.resize(size_t(W) * H * 3 / 2, 0x80);
    ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));
    EXPECT_NEAR(16 + (0x52 - 16) * k + (0x80 - 16) * (1 - k), frame.bytes[5 * W + 12], 1.5) << "luma";
    EXPECT_NEAR(128 + (0x5A - 128) * k, frame.bytes[W * H + 2 * (W / 2) + 6], 1.5) << "U";
  }
  // An opacity that rounds to 0 draws nothing at all, not even the background or the selection.
  item->m_cgProps.dblAlpha = 0.4;
  item->m_cgProps.clrBack[0] = item->m_cgProps.clrBack[3] = 255;
  cg_->EditSelectionPut(u"red", 0xFF00FF00, 1);
  Target frame(eQvCC_RGB32, W, -H, 0x80);
  ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));
  EXPECT_EQ(std::vector<uint8_t>(frame.bytes.size(), 0x80), frame.bytes);
}

// Background (within the indent when asked), outline sides and the selection frame, on RGB32.
TEST_F(CharGenDrawTest, BackgroundOutlineAndSelection) {
  CGItem* item = AddItem(u"box", u"<cg-item><cg-props width='12' height='8'/><graphics type='rect' color='#00000000'/></cg-item>", 10, 4);
  ASSERT_TRUE(item);
  item->m_cgProps.clrBack[2] = 255;  // blue
  item->m_cgProps.clrBack[3] = 255;
  item->m_cgProps.rcIndent = {2, 1, 3, 2};
  struct Case {
    const char* what;
    BYTE indentForBg;
    LONG sides;
    bool selected;
    RECT blue, green;  // the blue background; the green lines (outline or selection), empty for none
  };
  const Case cases[] = {
      {"whole background", 0, 0, false, {10, 4, 22, 12}, {}},
      {"background inside the indent", 1, 0, false, {12, 5, 19, 10}, {}},
      {"top outline", 0, 1, false, {10, 5, 22, 12}, {10, 4, 22, 5}},
      {"left outline", 0, 2, false, {11, 4, 22, 12}, {10, 4, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    item->m_cgProps.bIndentForBg = c.indentForBg;
    item->m_cgProps.nOutlineSides = c.sides;
    item->m_cgProps.clrOutline = 0xFF00FF00;
    Target frame(eQvCC_RGB32, W, -H, 0x80);
    ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));
    for (LONG y = 0; y < 16; ++y)
      for (LONG x = 6; x < 26; ++x) {
        const uint8_t* p = frame.Pixel(x, y);
        const bool green = Inside(c.green, x, y), blue = !green && Inside(c.blue, x, y);
        const std::vector<int> want = green ? std::vector<int>{0, 0xFF, 0} : blue ? std::vector<int>{0xFF, 0, 0}
                                                                                  : std::vector<int>{0x80, 0x80, 0x80};
        ASSERT_EQ(want, (std::vector<int>{p[0], p[1], p[2]})) << x << "," << y;
      }
  }
  // The selection: a frame of its width in its colour around the drawn rectangle.
  item->m_cgProps.nOutlineSides = 0;
  item->m_cgProps.clrBack[3] = 0;
  cg_->EditSelectionPut(u"box", 0xFF0000FF, 2);
  Target frame(eQvCC_RGB32, W, -H, 0x80);
  ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));
  for (const POINT at : {POINT{10, 4}, POINT{11, 5}, POINT{21, 11}, POINT{15, 10}})
    EXPECT_EQ(0xFF, frame.Pixel(at.x, at.y)[2]) << at.x << "," << at.y;
  for (const POINT at : {POINT{12, 6}, POINT{9, 4}, POINT{22, 11}, POINT{15, 12}})
    EXPECT_EQ(0x80, frame.Pixel(at.x, at.y)[2]) << at.x << "," << at.y;
  cg_->EditSelectionPut(u"", 0, 0);
}

TEST_F(CharGenDrawTest, GroupMembersAreDrawnThroughTheirGroup) {
  CGItem* group = AddItem(u"box", u"<group/>", 0, 0);
  ASSERT_TRUE(group);
  group->m_cgProps.szItem = {W, H};
  CGItem* member = AddRect(u"dot", u"Red", 4, 4, 10, 4);
  ASSERT_TRUE(member);
  member->m_pItemGroup = group;
  Target frame(eQvCC_RGB32, W, -H, 0x80);
  EXPECT_HR(S_FALSE, Draw(member, frame.bytes, frame.props)) << "a member alone";
  EXPECT_EQ(0x80, frame.Pixel(11, 5)[2]);
  member->m_bVisible = true;
  EXPECT_HR(S_OK, Draw(group, frame.bytes, frame.props));
  EXPECT_EQ(0xFF, frame.Pixel(11, 5)[2]) << "through its group";
  member->m_pItemGroup = nullptr;

  // Hidden members leave a trace each, unless the group has 10 or more.
  for (const int count : {3, 12}) {
    SCOPED_TRACE(count);
    CGItem* g = AddItem(count < 10 ? u"g" : u"h", u"<group/>", 0, 0);
    std::vector<CGItem*> members;
    for (int i = 0; i < count; ++i) {
      members.push_back(AddRect((u"m" + U16(std::to_string(count)) + u"-" + U16(std::to_string(i))).c_str(), u"Red", 2,
                                2, 0, 0));
      members.back()->m_pItemGroup = g;
    }
    LogCapture log;
    g->OverlayItem_Complex(frame.bytes.data(), &frame.props, &scratch_, nullptr, -1);
    EXPECT_EQ(count < 10 ? size_t(count) : 0u, log.Matching(u"') - SKIP:").size());
    for (CGItem* m : members) m->m_pItemGroup = nullptr;
  }
}

TEST_F(CharGenDrawTest, ASubtitlesTextWithoutAnEntryDrawsNothing) {
  CGItem* item = AddItem(u"sub", u"<text face='DejaVu Sans' font-size='20'>Ag</text>", 4, 4);
  ASSERT_TRUE(item);
  XMLParse::PropsStringSet(item->Node(), u"text::type", u"subtitles", true, false);
  // The entry of the frame's time is the text it has.
  ASSERT_HR(S_OK, item->m_timedText.LoadSRT(u"1\r\n00:00:00,000 --> 00:00:10,000\r\nAg\r\n"));
  Target frame(eQvCC_RGB32, W, -H, 0x80);
  ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props)) << "with its text";
  ASSERT_HR(S_OK, CCoCharGen::TextContentSet(CGItem::DescriptionChildGet(item->Node(), u"text").Peek(), u""));
  Target other(eQvCC_RGB32, W, -H, 0x80);
  EXPECT_HR(S_FALSE, Draw(item, other.bytes, other.props));
  EXPECT_EQ(std::vector<uint8_t>(other.bytes.size(), 0x80), other.bytes);
}

// A target frame that records its overlays.
class RecordingFrame : public CRefCounted<RecordingFrame, corvane::test::FakeQvFrame> {
 public:
  STDMETHOD(QvOverlayRect)(IQvFrame* overlay, IQvFrame*, QV_RECT* rect, eQvOverlayFlags flags, DOUBLE alpha,
                           BSTR options) override {
    calls.push_back({overlay != nullptr, *rect, flags, alpha, options ? options : u""});
    return S_OK;
  }
  struct Call {
    bool overlay;
    QV_RECT rect;
    LONG flags;
    double alpha;
    std::u16string options;
  };
  std::vector<Call> calls;
};

TEST_F(CharGenDrawTest, FramePathPassesTheFieldFlagsAndTheSourceRectangle) {
  CGItem* item = AddRect(u"red", u"Red", 6, 4, 10, 4);
  ASSERT_TRUE(item);
  item->m_cgProps.dblAlpha = 102;
  const PIC_PROPS format{Fcc(eQvCC_UYVY), W, H, W};
  struct Case {
    eCG_Interlace order;
    INT field;
    LONG flags;
  };
  for (const Case& c : {Case{eCGI_Field1First, -1, 0}, Case{eCGI_Field2First, 1, eQvOF_FirstField},
                        Case{eCGI_Field2First, 0, eQvOF_SecondField}, Case{eCGI_Field1First, 1, eQvOF_SecondField},
                        Case{eCGI_Field1First, 0, eQvOF_FirstField}}) {
    SCOPED_TRACE(std::to_string(c.order) + ", field " + std::to_string(c.field));
    cg_->OutputTimingSet(c.order, 400000);
    CComPtr<RecordingFrame> target;
    target.Attach(new RecordingFrame);
    ASSERT_HR(S_OK, item->OverlayItem_Complex(nullptr, &format, &scratch_, target, c.field));
    ASSERT_TRUE(item->ItemFrame()) << "the item's frame object";
    ASSERT_EQ(1u, target->calls.size());
    const RecordingFrame::Call& call = target->calls[0];
    EXPECT_TRUE(call.overlay);
    EXPECT_EQ(c.flags, call.flags);
    EXPECT_EQ(u"audio=false", call.options);
    EXPECT_DOUBLE_EQ(10.0, call.rect.dblX);
    EXPECT_DOUBLE_EQ(4.0, call.rect.dblY);
    EXPECT_DOUBLE_EQ(6.0, call.rect.dblWidth);
    EXPECT_DOUBLE_EQ(4.0, call.rect.dblHeight);
    EXPECT_NEAR(0.4, call.alpha, 1e-9);
  }
  // "img::border" 3 frames the overlay 4 wide on a YUV frame's memory.
  XMLParse::PropsStringSet(item->Node(), u"img::border", u"3", true, false);
  {
    CComPtr<RecordingFrame> target;
    target.Attach(new RecordingFrame);
    Target memory(eQvCC_UYVY, W, H, 0x10);
    ASSERT_HR(S_OK, item->OverlayItem_Complex(memory.bytes.data(), &format, &scratch_, target, -1));
    ASSERT_EQ(1u, target->calls.size()) << "the item's frame object goes on the target frame";
    // Around (10, 4)-(16, 8): white at the item's opacity (102) from column 6 to 19 on row 1, beside
    // the picture's own columns on row 5.
    const int white = (0x10 * (255 - 102) + 235 * 102) >> 8;
    for (LONG x = 4; x < 22; ++x) {
      EXPECT_EQ(x >= 6 && x < 20 ? white : 0x10, memory.Pixel(x, 1)[1]) << "row 1, column " << x;
      EXPECT_EQ(x >= 6 && x < 20 && (x < 10 || x >= 16) ? white : 0x10, memory.Pixel(x, 5)[1]) << "row 5, column " << x;
    }
    EXPECT_EQ(white, memory.Pixel(12, 11)[1]) << "the bottom band";
    EXPECT_EQ(0x10, memory.Pixel(12, 12)[1]) << "below the border";
  }
  XMLParse::PropsStringSet(item->Node(), u"img::border", nullptr, true, false);
  // At an odd column of a YUV frame the picture goes where the item is, at its own size.
  item->m_cgProps.ptPos = {11, 4};
  {
    CComPtr<RecordingFrame> target;
    target.Attach(new RecordingFrame);
    ASSERT_HR(S_OK, item->OverlayItem_Complex(nullptr, &format, &scratch_, target, -1));
    ASSERT_EQ(1u, target->calls.size());
    EXPECT_DOUBLE_EQ(11.0, target->calls[0].rect.dblX);
    EXPECT_DOUBLE_EQ(6.0, target->calls[0].rect.dblWidth);
    EXPECT_EQ(u"audio=false", target->calls[0].options);
  }
  // Cut by its group's area: the source rectangle goes with the options.
  CGItem* group = AddItem(u"box", u"<group/>", 12, 0);
  group->m_cgProps.szItem = {20, H};
  item->m_pItemGroup = group;
  item->m_cgProps.ptPos = {-2, 4};
  item->m_bVisible = true;
  cg_->OutputTimingSet(eCGI_Progressive, 400000);
  CComPtr<RecordingFrame> target;
  target.Attach(new RecordingFrame);
  ASSERT_HR(S_OK, group->OverlayItem_Complex(nullptr, &format, &scratch_, target, -1));
  ASSERT_EQ(1u, target->calls.size());
  EXPECT_EQ(u"audio=false src.x=2 src.y=0 src.w=4 src.h=4", target->calls[0].options);
  EXPECT_DOUBLE_EQ(12.0, target->calls[0].rect.dblX);
  item->m_pItemGroup = nullptr;
}

// "img::border" frames a scaled picture, in even widths on YUV frames.
TEST_F(CharGenDrawTest, UpdateScaledImageFitsTheSourceAndFramesIt) {
  std::vector<uint8_t> source(size_t(10) * 6 * 4, 0);
  for (size_t i = 0; i < source.size(); i += 4) source[i + 2] = source[i + 3] = 0xFF;  // opaque red
  const PIC_PROPS sourceProps{Fcc(eQvCC_ARGB32), 10, -6, 10};
  for (const eQvCC fcc : {eQvCC_UYVY, eQvCC_RGB32}) {
    SCOPED_TRACE(fcc == eQvCC_UYVY ? "UYVY" : "RGB32");
    CGItem* item = AddItem(u"pic", u"<cg-item><cg-props width='24' height='16'/><graphics type='rect' color='#00000000'/></cg-item>", 0, 0);
    ASSERT_TRUE(item);
    item->m_cgProps.eScale = eCGS_ExactFit;
    XMLParse::PropsStringSet(item->Node(), u"img::border", u"3", true, false);
    XMLParse::PropsStringSet(item->Node(), u"img::color", u"-1", true, false);
    Target frame(fcc, W, fcc == eQvCC_RGB32 ? -H : H, 0x80);
    ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));  // the frame format is remembered
    EXPECT_HR(E_INVALIDARG, item->UpdateScaledImage(nullptr, &sourceProps));
    ASSERT_HR(S_OK, item->UpdateScaledImage(source.data(), &sourceProps));
    const PIC_PROPS pic = item->ItemPicture();
    const BYTE* argb = item->ItemARGB();
    auto at = [&](LONG x, LONG y) {
      const BYTE* p = argb + (size_t(y) * pic.nRowWidth + x) * 4;
      return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    const LONG width = fcc == eQvCC_UYVY ? 4 : 3;
    EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), at(width - 1, 8)) << "the border";
    EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), at(12, 15));
    EXPECT_NE(255, at(width, 8)[0]) << "inside the border";
    EXPECT_EQ(0xFF, at(12, 8)[2]) << "the source fitted inside";
    cg_->RemoveItem(CComBSTR(u"pic"), 0);
  }
}

TEST_F(CharGenDrawTest, PreparationRefusals) {
  CGItem* item = AddRect(u"red", u"Red", 6, 4, 10, 4);
  CGItem* empty = AddItem(u"empty", u"<layer/>", 0, 0);
  ASSERT_TRUE(item && empty);
  const PIC_PROPS uyvy{Fcc(eQvCC_UYVY), W, H, W}, argb{Fcc(eQvCC_ARGB32), W, -H, W};
  EXPECT_HR(E_UNEXPECTED, item->UpdateAlphaPlane(nullptr));
  EXPECT_HR(E_UNEXPECTED, empty->UpdateAlphaPlane(&uyvy)) << "no picture";
  EXPECT_HR(E_UNEXPECTED, item->UpdateMixImage(&uyvy, 1)) << "no frame format drawn on yet";
  EXPECT_HR(S_OK, item->UpdateAlphaPlane(&uyvy));
  EXPECT_HR(S_OK, item->UpdateAlphaPlane(&uyvy)) << "there already";
  ASSERT_HR(S_OK, cg_->EnableKeyingMode(1));
  EXPECT_HR(S_FALSE, item->UpdateAlphaPlane(&argb)) << "the output keeps alpha";
  Target frame(eQvCC_ARGB32, W, -H, 0);
  ASSERT_HR(S_OK, Draw(item, frame.bytes, frame.props));
  EXPECT_HR(S_FALSE, item->UpdateMixImage(&argb, 1));
  EXPECT_EQ(0xFF, frame.Pixel(12, 5)[3]) << "the item's own alpha";
  // A half-transparent item comes out straight, colour whole, on a transparent key.
  CGItem* half = AddRect(u"half", u"#FF0000(128)", 6, 4, 30, 4);
  ASSERT_TRUE(half);
  ASSERT_HR(S_OK, Draw(half, frame.bytes, frame.props));
  const uint8_t* p = frame.Pixel(32, 5);
  EXPECT_NEAR(128, p[3], 1);
  EXPECT_NEAR(255, p[2], 2) << "straight red";
  EXPECT_EQ(0, p[1]);
  EXPECT_HR(E_POINTER, item->DrawItem(frame.bytes.data(), &frame.props, nullptr, nullptr, -1)) << "no scratch";
  EXPECT_HR(E_POINTER, item->OverlayItem_Complex(nullptr, &frame.props, &scratch_, nullptr, -1));
  EXPECT_HR(E_POINTER, item->OverlayItem_Complex(frame.bytes.data(), nullptr, &scratch_, nullptr, -1));
}

}  // namespace
