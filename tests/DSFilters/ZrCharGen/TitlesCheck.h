// The outside check of titles on a flat-colour 1920 x 1080 picture: the picture and its reference
// (the same text as pango's outlines filled by cairo, converted by libswscale: BT.601 studio range
// for UYVY, BT.709 for HDYC, BGRA as it is), the generator with its one text item, and the
// comparison of a drawn frame (PSNR inside the title rectangle, every byte outside it as the clip).
#pragma once
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CoZrCharGen.h"
#include "TypeLib/Internal.h"
#include "support/Support.h"

namespace cgtitles {

constexpr LONG W = 1920, H = 1080;
constexpr LONG kX = 300, kY = 800;  // where the title is placed
constexpr double kPoints = 48;
constexpr char kText[] = "Evening News 21:00";
// The clip's colour, and its title's place in the frame (generous around the text).
constexpr int kR = 0x30, kG = 0x60, kB = 0xA0;
constexpr RECT kTitle{kX - 4, kY - 4, kX + 900, kY + 100};

struct Format {
  const char* name;
  eQvCC fcc;
  const char* pixFmt;  // ffmpeg's name, null for BGRA as cairo draws it
  bool bt709;
};

inline constexpr Format kFormats[] = {{"UYVY", eQvCC_UYVY, "uyvy422", false},
                                      {"HDYC", eQvCC_HDYC, "uyvy422", true},
                                      {"ARGB32", eQvCC_ARGB32, nullptr, false}};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The picture in the pixel format by ffmpeg (libswscale) from raw BGRA.
inline std::vector<uint8_t> Convert(const std::filesystem::path& dir, const std::vector<uint8_t>& bgra,
                                    const char* pixFmt, bool bt709) {
  const std::string in = (dir / "in.bgra").string(), out = (dir / "out.raw").string();
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bgra.data()), std::streamsize(bgra.size()));
  const std::string matrix = bt709 ? " -vf scale=out_color_matrix=bt709:out_range=tv" : "";
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 1920x1080 -i '" + in + "'" +
                                        matrix + " -f rawvideo -pix_fmt " + pixFmt + " '" + out + "'"));
  return ReadAll(out);
}

// The clip's picture with the title: pango's outlines of the text filled white by cairo.
inline std::vector<uint8_t> Reference(bool withTitle) {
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

// The clip's picture and its titled reference in one format.
struct Pictures {
  std::vector<uint8_t> clip, reference;
};

inline Pictures PicturesOf(const std::filesystem::path& dir, const Format& f) {
  static const std::vector<uint8_t> plain = Reference(false), titled = Reference(true);
  if (!f.pixFmt) return {plain, titled};
  return {Convert(dir, plain, f.pixFmt, f.bt709), Convert(dir, titled, f.pixFmt, f.bt709)};
}

inline double Psnr(const std::vector<double>& squared) {
  double sum = 0;
  for (double v : squared) sum += v;
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(squared.size()) / sum);
}

// A drawn frame against the reference: the PSNR of luma and chroma (or colour) inside the title
// rectangle, and the bytes outside it that differ from the clip.
struct Comparison {
  double luma = 0, chroma = 0;
  size_t outsideDiffers = 0;
};

inline Comparison Compare(const Format& f, const std::vector<uint8_t>& got, const Pictures& pictures) {
  const int bpp = f.pixFmt ? 2 : 4;
  std::vector<double> luma, chroma;
  Comparison result;
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) {
      const size_t i = (size_t(y) * W + x) * bpp;
      const bool inside = x >= kTitle.left && x < kTitle.right && y >= kTitle.top && y < kTitle.bottom;
      for (int c = 0; c < bpp; ++c) {
        if (!f.pixFmt && c == 3) continue;  // the alpha byte of RGB32 titles is left alone
        if (!inside) {
          result.outsideDiffers += got[i + c] != pictures.clip[i + c];
          continue;
        }
        const double d = double(got[i + c]) - pictures.reference[i + c];
        (f.pixFmt ? (c == 1 ? luma : chroma) : luma).push_back(d * d);
      }
    }
  result.luma = Psnr(luma);
  result.chroma = Psnr(chroma);
  return result;
}

// The drawn frame against the reference: PSNR inside the title rectangle, every byte outside it
// equal to the clip.
inline void Check(const Format& f, const std::vector<uint8_t>& got, const Pictures& pictures) {
  ASSERT_EQ(size_t(W) * H * (f.pixFmt ? 2 : 4), got.size());
  const Comparison c = Compare(f, got, pictures);
  EXPECT_EQ(0u, c.outsideDiffers) << "outside the title the clip stays";
  EXPECT_GE(c.luma, 40.0) << (f.pixFmt ? "luma" : "colour");
  if (f.pixFmt) {
    EXPECT_GE(c.chroma, 40.0) << "chroma";
  }
}

inline std::vector<uint8_t> Bytes(IUnknown* frame) {
  CComQIPtr<IVxFrame_I> f(frame);
  BYTE* video = nullptr;
  LONG size = 0;
  if (f) f->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &video, &size);
  return video ? std::vector<uint8_t>(video, video + size) : std::vector<uint8_t>{};
}

// A clip of `frames` frames of the picture in the format, stored as it is (rawvideo), tagged
// BT.709 for HDYC; its path.
inline std::u16string ClipOf(const std::filesystem::path& dir, const Format& f, const std::vector<uint8_t>& picture,
                             int frames, const std::string& name) {
  const std::string raw = (dir / "picture.raw").string(), clip = (dir / name).string();
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
  const std::string pixFmt = f.pixFmt ? f.pixFmt : "bgra";
  const std::string tags = f.bt709 ? " -colorspace bt709 -color_primaries bt709 -color_trc bt709" : "";
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -stream_loop " + std::to_string(frames - 1) +
                                        " -f rawvideo -pix_fmt " + pixFmt + " -s 1920x1080 -r 25 -i '" + raw +
                                        "' -c:v rawvideo -pix_fmt " + pixFmt + tags + " '" + clip + "'"));
  return std::u16string(clip.begin(), clip.end());
}

// A generator with the one text item, drawing in place, with or without its overlay worker.
inline CComPtr<CComObject<CCoCharGen>> MakeGenerator(bool worker) {
  CComObject<CCoCharGen>* made = nullptr;
  EXPECT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&made));
  CComPtr<CComObject<CCoCharGen>> cg(made);
  if (!cg) return cg;
  CComQIPtr<IZrProperties> props(cg->GetUnknown());
  props->SetZrProps(CComBSTR(u"Overlay.Thread"), CComBSTR(worker ? u"1" : u"0"));
  props->SetZrProps(CComBSTR(u"ExtraBuffer.Mode"), CComBSTR(u"0"));
  CComBSTR id;
  // Without edge smoothing (a text item's default smooths its edges), as pango draws the reference.
  const std::string desc = "<text face='DejaVu Sans' font-size='" + std::to_string(int(kPoints)) +
                           "' color='White' smooth='0'>" + kText + "</text>";
  EXPECT_HR(S_OK, cg->AddNewItem(CComBSTR(std::u16string(desc.begin(), desc.end()).c_str()), kX, kY, 0, 1, &id));
  return cg;
}

}  // namespace cgtitles
