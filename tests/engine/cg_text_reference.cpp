// The picture a title should give: a text drawn onto one decoded picture with pango's outlines
// filled by cairo into a coverage mask, blended in BT.709 studio-range YUV. The end-to-end check of
// the character generator holds the engine's recording against it.
//   cg_text_reference IN OUT WIDTH HEIGHT FACE POINTS COLOUR X Y TEXT
// IN and OUT are raw planar 4:2:2 pictures of WIDTH x HEIGHT (8 bits); POINTS is the font size in
// points (96 / 72 pixels each), COLOUR 0xAABBGGRR, (X, Y) the text's top-left corner. Prints the
// text's rectangle as "X Y WIDTH HEIGHT" (the layout's logical extents, whole pixels).
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Yuv {
  double y, u, v;
};

// Studio-range BT.709 of 8-bit RGB.
Yuv Bt709(double r, double g, double b) {
  const double ey = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
  return {16.0 + 219.0 * ey, 128.0 + 224.0 * (b / 255.0 - ey) / 1.8556, 128.0 + 224.0 * (r / 255.0 - ey) / 1.5748};
}

uint8_t Mix(uint8_t under, double over, double a) {
  return static_cast<uint8_t>(std::lround(std::clamp(under + a * (over - under), 0.0, 255.0)));
}

struct Layout {
  PangoLayout* layout;
  int width, height;
};

// The text laid out in the face at the size, as the title's drawing lays it out.
Layout MakeLayout(cairo_t* cr, const char* face, double points, const char* text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, face);
  pango_font_description_set_absolute_size(desc, points * 96.0 / 72.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  return {layout, logical.width, logical.height};
}

// The text's coverage of each pixel of a WIDTH x HEIGHT picture, 0..1.
std::vector<double> Coverage(int width, int height, const char* face, double points, int x, int y, const char* text,
                             Layout& extents) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  extents = MakeLayout(cr, face, points, text);
  cairo_move_to(cr, x, y);
  pango_cairo_layout_path(cr, extents.layout);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  std::vector<double> coverage(static_cast<size_t>(width) * height);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      coverage[static_cast<size_t>(row) * width + col] = data[static_cast<ptrdiff_t>(row) * stride + col] / 255.0;
  g_object_unref(extents.layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return coverage;
}

// Luma per pixel; each chroma sample of a pair takes the pair's mean coverage.
void Blend(std::vector<uint8_t>& picture, int width, int height, const std::vector<double>& coverage, double alpha,
           const Yuv& colour) {
  uint8_t* luma = picture.data();
  uint8_t* cb = luma + static_cast<size_t>(width) * height;
  uint8_t* cr = cb + static_cast<size_t>(width / 2) * height;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const size_t i = static_cast<size_t>(row) * width + col;
      luma[i] = Mix(luma[i], colour.y, coverage[i] * alpha);
    }
    for (int pair = 0; pair < width / 2; ++pair) {
      const size_t i = static_cast<size_t>(row) * width + 2 * pair, c = static_cast<size_t>(row) * (width / 2) + pair;
      const double a = (coverage[i] + coverage[i + 1]) / 2 * alpha;
      cb[c] = Mix(cb[c], colour.u, a);
      cr[c] = Mix(cr[c], colour.v, a);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr, "usage: %s IN OUT WIDTH HEIGHT FACE POINTS COLOUR X Y TEXT\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const double points = std::atof(argv[6]);
  const uint32_t colour = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 0));
  const int x = std::atoi(argv[8]), y = std::atoi(argv[9]);
  if (width <= 0 || height <= 0 || width % 2 != 0 || points <= 0) {
    std::fprintf(stderr, "bad picture size or font size\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (picture.size() != static_cast<size_t>(width) * height * 2) {
    std::fprintf(stderr, "%s is not a %dx%d 4:2:2 picture\n", argv[1], width, height);
    return 1;
  }
  Layout extents{};
  const std::vector<double> coverage = Coverage(width, height, argv[5], points, x, y, argv[10], extents);
  Blend(picture, width, height, coverage, (colour >> 24) / 255.0,
        Bt709(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%d %d %d %d\n", x, y, extents.width, extents.height);
  return 0;
}
