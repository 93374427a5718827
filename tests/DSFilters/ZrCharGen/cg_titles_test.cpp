// Titles on the frames of a flat-colour 1920 x 1080 picture made by ffmpeg, checked from outside:
// the title rectangle against the same text as pango's outlines filled by cairo over the picture
// (converted by libswscale: BT.601 studio range for UYVY, BT.709 for HDYC, and BGRA as it is), and
// every pixel outside it as the picture was; drawn in place, with and without the overlay worker
// (which gives each frame the titles rendered for the one before), through OnMediaReceive and
// through IQvProcess::ProcessFrame.
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Base/VxFrameFactory.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "CoZrCharGen.h"
#include "TypeLib/Internal.h"
#include "support/Support.h"

namespace {

constexpr LONG W = 1920, H = 1080;
constexpr LONG kX = 300, kY = 800;  // where the title is placed
constexpr double kPoints = 48;
constexpr char kText[] = "Evening News 21:00";
// The clip's colour, and its title's place in the frame (generous around the text).
constexpr int kR = 0x30, kG = 0x60, kB = 0xA0;
constexpr RECT kTitle{kX - 4, kY - 4, kX + 900, kY + 100};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The picture in the pixel format by ffmpeg (libswscale) from raw BGRA.
std::vector<uint8_t> Convert(const std::filesystem::path& dir, const std::vector<uint8_t>& bgra, const char* pixFmt,
                             bool bt709) {
  const std::string in = (dir / "in.bgra").string(), out = (dir / "out.raw").string();
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bgra.data()), std::streamsize(bgra.size()));
  const std::string matrix = bt709 ? " -vf scale=out_color_matrix=bt709:out_range=tv" : "";
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 1920x1080 -i '" + in + "'" +
                                        matrix + " -f rawvideo -pix_fmt " + pixFmt + " '" + out + "'"));
  return ReadAll(out);
}

// The clip's picture with the title: pango's outlines of the text filled white by cairo.
std::vector<uint8_t> Reference(bool withTitle) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, kR / 255.0, kG / 255.0, kB / 255.0);
  cairo_paint(cr);
  if (withTitle) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, kPoints * 96.0 / 72.0 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, kText, -1);
    cairo_move_to(cr, kX, kY);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_layout_path(cr, layout);
    cairo_fill(cr);
    g_object_unref(layout);
    pango_font_description_free(font);
  }
  cairo_surface_flush(surface);
  std::vector<uint8_t> out(size_t(W) * H * 4);
  const int stride = cairo_image_surface_get_stride(surface);
  for (LONG y = 0; y < H; ++y)
    std::memcpy(&out[size_t(y) * W * 4], cairo_image_surface_get_data(surface) + size_t(y) * stride, W * 4);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

struct Format {
  const char* name;
  eQvCC fcc;
  const char* pixFmt;  // ffmpeg's name, null for BGRA as cairo draws it
  bool bt709;
};

double Psnr(const std::vector<double>& squared, size_t n) {
  double sum = 0;
  for (double v : squared) sum += v;
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

class CharGenTitlesTest : public corvane::test::PrivateEnvTest {
 protected:
  void TearDown() override {
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  void Make(bool worker) {
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    CComQIPtr<IZrProperties> props(cg_->GetUnknown());
    props->SetZrProps(CComBSTR(u"Overlay.Thread"), CComBSTR(worker ? u"1" : u"0"));
    props->SetZrProps(CComBSTR(u"ExtraBuffer.Mode"), CComBSTR(u"0"));
    CComBSTR id;
    const std::string desc = "<text face='DejaVu Sans' font-size='" + std::to_string(int(kPoints)) + "' color='White'>" +
                             kText + "</text>";
    ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(std::u16string(desc.begin(), desc.end()).c_str()), kX, kY, 0, 1, &id));
  }
  static CComPtr<IUnknown> Frame(const Format& f, const std::vector<uint8_t>& picture, int n) {
    VX_AV_PROPS props{};
    props.vidProps.fccType = f.fcc;
    props.vidProps.nWidth = W;
    props.vidProps.nHeight = f.pixFmt ? H : -H;  // BGRA rows top first
    props.vidProps.eInterlace = eVxI_Progressive;
    props.vidProps.dblRate = 25.0;
    VidPropsRowBytesFix(&props.vidProps, false, false);
    CComPtr<IUnknown> frame;
    EXPECT_HR(S_OK, FrameCreateSized(static_cast<INT>(VidPropsBufferSize(&props.vidProps)), &frame));
    CComQIPtr<IVxFrame_I> vx(frame);
    vx->FrameAVPropsSet(&props);
    VX_TIME time{n * 400000LL, (n + 1) * 400000LL, {}, {}};
    vx->FrameTimeSet(&time);
    BYTE* video = nullptr;
    LONG size = 0;
    vx->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &video, &size);
    std::memcpy(video, picture.data(), std::min<size_t>(size, picture.size()));
    return frame;
  }
  static std::vector<uint8_t> Bytes(IUnknown* frame) {
    CComQIPtr<IVxFrame_I> f(frame);
    BYTE* video = nullptr;
    LONG size = 0;
    f->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &video, &size);
    return std::vector<uint8_t>(video, video + size);
  }
  // The drawn frame against the reference: PSNR of luma and chroma (or colour) inside the title
  // rectangle, and every byte outside it equal to the clip.
  static void Check(const Format& f, const std::vector<uint8_t>& got, const std::vector<uint8_t>& reference,
                    const std::vector<uint8_t>& clip) {
    const int bpp = f.pixFmt ? 2 : 4;
    std::vector<double> luma, chroma;
    size_t outsideDiffers = 0;
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) {
        const size_t i = (size_t(y) * W + x) * bpp;
        const bool inside = x >= kTitle.left && x < kTitle.right && y >= kTitle.top && y < kTitle.bottom;
        for (int c = 0; c < bpp; ++c) {
          if (!f.pixFmt && c == 3) continue;  // the alpha byte of RGB32 titles is left alone
          if (!inside) {
            outsideDiffers += got[i + c] != clip[i + c];
            continue;
          }
          const double d = double(got[i + c]) - reference[i + c];
          (f.pixFmt ? (c == 1 ? luma : chroma) : luma).push_back(d * d);
        }
      }
    EXPECT_EQ(0u, outsideDiffers) << "outside the title the clip stays";
    EXPECT_GE(Psnr(luma, luma.size()), 40.0) << (f.pixFmt ? "luma" : "colour");
    if (f.pixFmt) {
      EXPECT_GE(Psnr(chroma, chroma.size()), 40.0) << "chroma";
    }
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
};

TEST_F(CharGenTitlesTest, TitlesMatchPangoOverTheClipInEveryRoad) {
  const Format formats[] = {{"UYVY", eQvCC_UYVY, "uyvy422", false},
                            {"HDYC", eQvCC_HDYC, "uyvy422", true},
                            {"ARGB32", eQvCC_ARGB32, nullptr, false}};
  const std::vector<uint8_t> plain = Reference(false), titled = Reference(true);
  for (const Format& f : formats) {
    const std::vector<uint8_t> clip = f.pixFmt ? Convert(Dir(), plain, f.pixFmt, f.bt709) : plain;
    const std::vector<uint8_t> reference = f.pixFmt ? Convert(Dir(), titled, f.pixFmt, f.bt709) : titled;
    ASSERT_EQ(clip.size(), size_t(W) * H * (f.pixFmt ? 2 : 4));
    for (const bool worker : {false, true})
      for (const bool process : {false, true}) {
        SCOPED_TRACE(std::string(f.name) + (worker ? " with the worker" : " in place") +
                     (process ? " through ProcessFrame" : " through OnMediaReceive"));
        Make(worker);
        for (int n = 0; n < 3; ++n) {
          CComPtr<IUnknown> frame = Frame(f, clip, n);
          if (process) {
            CComQIPtr<IQvProcess> processor(cg_->GetUnknown());
            CComPtr<IQvFrame> out;
            LONG rest = -1;
            ASSERT_HR(S_OK, processor->ProcessFrame(CComQIPtr<IQvFrame>(frame), &out, &rest, nullptr));
            CComPtr<IUnknown> same;
            out->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same.p));
            EXPECT_EQ(frame.p, same.p) << "drawn in place";
          } else {
            CComPtr<IUnknown> out;
            ASSERT_HR(S_OK, cg_->OnMediaReceive(0, nullptr, frame, &out));
          }
          if (worker && n == 0) {
            EXPECT_EQ(clip, Bytes(frame)) << "the first frame has no titles yet";
            // The rendering for the first frame is there before the next asks.
            ASSERT_TRUE(corvane::test::Eventually([&] { return cg_->OverlayRendered(); }));
            continue;
          }
          Check(f, Bytes(frame), reference, clip);
          if (worker) {
            ASSERT_TRUE(corvane::test::Eventually([&] { return cg_->OverlayRendered(); }));
          }
        }
      }
  }
}

}  // namespace
