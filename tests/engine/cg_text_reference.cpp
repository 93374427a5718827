// The picture a title should give, drawn onto one decoded picture and blended in BT.709 studio-range
// YUV: a text as pango's outlines filled by cairo, or a star filled and outlined by cairo. The
// end-to-end checks of the character generator hold the engine's recording against it.
//   cg_text_reference IN OUT WIDTH HEIGHT FACE POINTS COLOUR X Y TEXT
//   cg_text_reference --star IN OUT WIDTH HEIGHT COLOUR OUTLINE_COLOUR OUTLINE X Y SIZE
// IN and OUT are raw planar 4:2:2 pictures of WIDTH x HEIGHT (8 bits); colours are 0xAABBGGRR.
// A text: POINTS is the font size in points (96 / 72 pixels each), (X, Y) the text's top-left
// corner; prints the text's rectangle as "X Y WIDTH HEIGHT" (the layout's logical extents, whole
// pixels). A star: five corners, inner corners at 1 - 0.618034367 of the outer radius, as a
// generator graphics item of SIZE x SIZE pixels with an outline of OUTLINE pixels (inside the
// size, round joins, drawn over the fill) whose picture's top-left is (X, Y); prints the picture's
// rectangle, widened to even columns.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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

void SourceColour(cairo_t* cr, uint32_t colour) {
  cairo_set_source_rgba(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0,
                        (colour >> 24) / 255.0);
}

// One premultiplied pixel of the overlay, channels 0..1.
struct Px {
  double r = 0, g = 0, b = 0, a = 0;
};

// The overlay drawn by `draw` on a transparent WIDTH x HEIGHT picture, per pixel.
std::vector<Px> Overlay(int width, int height, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<Px> out(static_cast<size_t>(width) * height);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      uint32_t v;
      std::memcpy(&v, data + static_cast<ptrdiff_t>(row) * stride + col * 4, 4);
      out[static_cast<size_t>(row) * width + col] = {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0,
                                                     (v & 0xFF) / 255.0, (v >> 24) / 255.0};
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

// The premultiplied pixel over `under`: its colour (unpremultiplied) mixed in by its alpha.
void Over(uint8_t* y, uint8_t* u, uint8_t* v, const Px& p, bool luma) {
  if (p.a <= 0) return;
  const Yuv c = Bt709(255 * p.r / p.a, 255 * p.g / p.a, 255 * p.b / p.a);
  if (luma) *y = Mix(*y, c.y, p.a);
  if (u) *u = Mix(*u, c.u, p.a);
  if (v) *v = Mix(*v, c.v, p.a);
}

// Luma per pixel; each chroma sample of a pair takes the pair's mean.
void Blend(std::vector<uint8_t>& picture, int width, int height, const std::vector<Px>& overlay) {
  uint8_t* luma = picture.data();
  uint8_t* cb = luma + static_cast<size_t>(width) * height;
  uint8_t* cr = cb + static_cast<size_t>(width / 2) * height;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const size_t i = static_cast<size_t>(row) * width + col;
      Over(&luma[i], nullptr, nullptr, overlay[i], true);
    }
    for (int pair = 0; pair < width / 2; ++pair) {
      const size_t i = static_cast<size_t>(row) * width + 2 * pair, c = static_cast<size_t>(row) * (width / 2) + pair;
      const Px& l = overlay[i];
      const Px& r = overlay[i + 1];
      const Px mean{(l.r + r.r) / 2, (l.g + r.g) / 2, (l.b + r.b) / 2, (l.a + r.a) / 2};
      Over(nullptr, &cb[c], &cr[c], mean, false);
    }
  }
}

// The text laid out in the face at the size, as the title's drawing lays it out; its logical size.
PangoLayout* MakeLayout(cairo_t* cr, const char* face, double points, const char* text, int* width, int* height) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, face);
  pango_font_description_set_absolute_size(desc, points * 96.0 / 72.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  *width = logical.width;
  *height = logical.height;
  return layout;
}

struct Point {
  double x, y;
};

// The star's corners in its SIZE x SIZE box, the outline's half inside every side.
std::vector<Point> StarCorners(double size, double outline) {
  const double c = size / 2, radius = (size - outline) / 2, inner = radius * (1 - 0.618034367);
  std::vector<Point> points;
  for (int i = 0; i < 5; ++i) {
    const double angle = i * 2 * M_PI / 5 - M_PI / 2;
    points.push_back({c + radius * std::cos(angle), c + radius * std::sin(angle)});
    points.push_back({c + inner * std::cos(angle + M_PI / 5), c + inner * std::sin(angle + M_PI / 5)});
  }
  return points;
}

bool ReadPicture(const char* path, int width, int height, std::vector<uint8_t>& picture) {
  std::ifstream in(path, std::ios::binary);
  picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (picture.size() == static_cast<size_t>(width) * height * 2) return true;
  std::fprintf(stderr, "%s is not a %dx%d 4:2:2 picture\n", path, width, height);
  return false;
}

bool WritePicture(const char* path, const std::vector<uint8_t>& picture) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  if (out) return true;
  std::fprintf(stderr, "cannot write %s\n", path);
  return false;
}

int Text(char** argv) {
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const double points = std::atof(argv[6]);
  const uint32_t colour = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 0));
  const int x = std::atoi(argv[8]), y = std::atoi(argv[9]);
  if (width <= 0 || height <= 0 || width % 2 != 0 || points <= 0) {
    std::fprintf(stderr, "bad picture size or font size\n");
    return 2;
  }
  std::vector<uint8_t> picture;
  if (!ReadPicture(argv[1], width, height, picture)) return 1;
  int textWidth = 0, textHeight = 0;
  Blend(picture, width, height, Overlay(width, height, [&](cairo_t* cr) {
          PangoLayout* layout = MakeLayout(cr, argv[5], points, argv[10], &textWidth, &textHeight);
          cairo_move_to(cr, x, y);
          pango_cairo_layout_path(cr, layout);
          SourceColour(cr, colour);
          cairo_fill(cr);
          g_object_unref(layout);
        }));
  if (!WritePicture(argv[2], picture)) return 1;
  std::printf("%d %d %d %d\n", x, y, textWidth, textHeight);
  return 0;
}

int Star(char** argv) {
  const int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  const uint32_t fill = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 0));
  const uint32_t line = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 0));
  const double outline = std::atof(argv[8]);
  const int x = std::atoi(argv[9]), y = std::atoi(argv[10]);
  const double size = std::atof(argv[11]);
  if (width <= 0 || height <= 0 || width % 2 != 0 || size <= outline || outline < 0) {
    std::fprintf(stderr, "bad picture size, star size or outline\n");
    return 2;
  }
  std::vector<uint8_t> picture;
  if (!ReadPicture(argv[2], width, height, picture)) return 1;
  // The item's picture starts at the corners' bounds less half the outline.
  const std::vector<Point> corners = StarCorners(size, outline);
  double left = corners[0].x, top = corners[0].y, right = left, bottom = top;
  for (const Point& p : corners) {
    left = std::min(left, p.x), top = std::min(top, p.y);
    right = std::max(right, p.x), bottom = std::max(bottom, p.y);
  }
  const double dx = x - left + outline / 2, dy = y - top + outline / 2;
  Blend(picture, width, height, Overlay(width, height, [&](cairo_t* cr) {
          cairo_move_to(cr, corners[0].x + dx, corners[0].y + dy);
          for (const Point& p : corners) cairo_line_to(cr, p.x + dx, p.y + dy);
          cairo_close_path(cr);
          SourceColour(cr, fill);
          cairo_fill_preserve(cr);
          cairo_set_line_width(cr, outline);
          cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
          SourceColour(cr, line);
          cairo_stroke(cr);
        }));
  if (!WritePicture(argv[3], picture)) return 1;
  const int x0 = x / 2 * 2, x1 = static_cast<int>(std::ceil(x + right - left + outline)) + 1;
  const int y1 = static_cast<int>(std::ceil(y + bottom - top + outline));
  std::printf("%d %d %d %d\n", x0, y, (x1 - x0 + 1) / 2 * 2, y1 - y);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 12 && std::strcmp(argv[1], "--star") == 0) return Star(argv);
  if (argc != 11) {
    std::fprintf(stderr,
                 "usage: %s IN OUT WIDTH HEIGHT FACE POINTS COLOUR X Y TEXT\n"
                 "       %s --star IN OUT WIDTH HEIGHT COLOUR OUTLINE_COLOUR OUTLINE X Y SIZE\n",
                 argv[0], argv[0]);
    return 2;
  }
  return Text(argv);
}
