// A 20-line text block (DejaVu Sans 40 pixels) drawn into a 1920 x 1080 picture through
// GetGraphics_ARGB32 (outlines fitted, filled and read back bottom row first) beside pango and cairo
// drawing the same block with pango_cairo_show_layout and as pango_cairo_layout_path filled by
// cairo, in alternating rounds: the best milliseconds of each and both ratios, ours over theirs.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "DSTL/Old/GDIPlusHelpers.h"
#include "XML/XMLNode.h"
#include "cg_frame_bench.h"

namespace {

// Times one text block through two renderers and prints the fastest draw of each. TextBench builds
// the text once, then calls its own lambda for GetGraphics_ARGB32 and BenchPangoDraw in turn, each
// returning its elapsed milliseconds. Our side writes to a plain byte buffer and cairo to an image
// surface. Both are kRow by kRows, 1924 x 1084, which leaves 2 pixels on every side of the 1920 x
// 1080 picture.
constexpr int kW = 1920, kH = 1080, kRow = kW + 4, kRows = kH + 4;

std::string Block() {
  std::string text;
  // The break goes before every line but the first, so the block has 20 lines and no empty one at
  // the end.
  for (int i = 0; i < 20; ++i) text += (i ? "\n" : "") + std::string("Line ") + std::to_string(i + 1) + " of the title block, WAVE Ty";
  return text;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The clock covers the whole job: context, clearing, layout, drawing and flush. The surface
// belongs to the caller and is reused between calls, so it is cleared first; otherwise each draw
// would blend over the last.
double BenchPangoDraw(cairo_surface_t* surface, const std::string& text, const char* face, int pixels, bool outlines) {
  const auto start = std::chrono::steady_clock::now();
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(face);
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  // No layout width is set, so lines are centred against the longest one, not the picture.
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout, text.c_str(), -1);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 2, 2);
  if (outlines) {
    pango_cairo_layout_path(cr, layout);
    cairo_fill(cr);
  } else {
    pango_cairo_show_layout(cr, layout);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  // Completes pending drawing inside the timed span, and is needed before the pixels are read
  // directly.
  cairo_surface_flush(surface);
  return Since(start);
}

void TextBench(int rounds) {
  const std::string text = Block();
  // Widens byte by byte, which is right only while Block returns plain ASCII.
  const std::u16string wide(text.begin(), text.end());
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  node.Peek()->ParseElement(u"<text face='DejaVu Sans' font-height='40' color='White'/>", nullptr, false);
  std::vector<BYTE> buffer(static_cast<size_t>(kRow) * kRows * 4);
  auto ours = [&] {
    const auto start = std::chrono::steady_clock::now();
    PIC_PROPS props{eQvCC_ARGB32, kW, kH, kRow};
    GDIHelper::GetGraphics_ARGB32(node.Peek(), nullptr, wide.c_str(), RECT{0, 0, 0, 0}, RECT{2, 2, 2, 2}, &props,
                                  buffer.data(), 1, eCGS_NoScale, eCGA_Center, 16, 0xFFFFFFFF, false, kH);
    return Since(start);
  };
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kRow, kRows);
  // One untimed draw of each side first, so first-use costs such as font loading stay out of the
  // results.
  ours();
  BenchPangoDraw(surface, text, "DejaVu Sans", 40, true);
  double bestOurs = 1e30, bestShow = 1e30, bestPath = 1e30;
  for (int r = 0; r < rounds; ++r) {
    bestOurs = std::min(bestOurs, ours());
    bestShow = std::min(bestShow, BenchPangoDraw(surface, text, "DejaVu Sans", 40, false));
    bestPath = std::min(bestPath, BenchPangoDraw(surface, text, "DejaVu Sans", 40, true));
  }
  // Both drew the block: the covered pixels of each, for a glance that nothing was skipped.
  size_t inkOurs = 0, inkTheirs = 0;
  for (size_t i = 3; i < buffer.size(); i += 4) inkOurs += buffer[i] > 128;
  const BYTE* theirs = cairo_image_surface_get_data(surface);
  // The buffer's size bounds this loop too: a 1924-pixel ARGB32 row takes 7696 bytes in cairo,
  // with no padding. Byte 3 of each pixel is alpha on a little-endian machine.
  for (size_t i = 3; i < buffer.size(); i += 4) inkTheirs += theirs[i] > 128;
  cairo_surface_destroy(surface);
  std::printf("text 20 lines 1080p  covered pixels ours %zu, pango's %zu\n", inkOurs, inkTheirs);
  std::printf("text 20 lines 1080p  ours %7.2f ms  pango show_layout %7.2f ms  layout_path+fill %7.2f ms  "
              "ratio %.2f (show) %.2f (outlines; goal 1.5)\n",
              bestOurs, bestShow, bestPath, bestOurs / bestShow, bestOurs / bestPath);
}
