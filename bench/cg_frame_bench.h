// The frame-path part of cg_bench: `only` "overlay", "squeeze" or empty for both.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "atlcom.h"

void FramePathBench(const char* only, int frames, int rounds);
// The convolve part of cg_bench (cg_convolve_bench.cpp).
void ConvolveBench(int pictures, int rounds);
// The text part of cg_bench (cg_text_bench.cpp): a 20-line block through GetGraphics_ARGB32 beside
// pango and cairo.
void TextBench(int rounds);
// pango laying the text out centred in the face at the pixel size and drawing it into the cleared
// surface from (2, 2), as glyphs or as outlines filled by cairo; the milliseconds it took.
typedef struct _cairo_surface cairo_surface_t;
double BenchPangoDraw(cairo_surface_t* surface, const std::string& text, const char* face, int pixels, bool outlines);
// The text-cost part of cg_bench (cg_title_bench.cpp): a title's update in an installed face and in
// one that is not, beside pango; a ticker table of cells too wide for a picture.
void TitleBench(int rounds);
void TableBench();
// The pixel part of cg_bench (cg_pixels_bench.cpp): conversions, conversion with resizing and the
// alpha-plane mix beside libyuv, libswscale and libavfilter.
void PixelsBench(int pictures, int rounds);
// The blur part of cg_bench (cg_blur_bench.cpp): CBlur 9 x 9 and 31 x 31 beside libavfilter's
// avgblur, and the item's shadow effect beside a libavfilter graph doing the same.
void BlurBench(int pictures, int rounds);
// Best milliseconds per run of each side over alternating rounds of `runs` runs; prints the row
// with their ratio, ours over theirs (cg_pixels_bench.cpp).
void CompareBest(const char* name, const char* other, int runs, int rounds, const std::function<void()>& ours,
                 const std::function<void()>& theirs);
// The crawl part of cg_bench (cg_ticker_bench.cpp): a crawl ticker of a 300-character line on
// 1080i50 UYVY frames beside libavfilter's drawtext scrolling the same text.
void TickerBench(int frames, int rounds);
// The media part of cg_bench (cg_media_bench.cpp): a 1080p H.264 clip in a 960 x 540 item on
// 1080i50 UYVY frames beside libavcodec decoding it and libswscale scaling it, one thread each.
void MediaBench(int frames, int rounds);
void GraphBench(int frames, int rounds);
// The generator without items in the same graph, in place and with an extra buffer.
void PinsBench(int frames, int rounds);
// Ends the run with a line naming the step that failed and its code.
[[noreturn]] void BenchFail(const char* what, long code);
// A 1080i50 UYVY picture of moving ramps, and a frame of the factory holding it at `time` (100 ns),
// as a source would hand it on.
std::vector<uint8_t> BenchVideoPicture(int seed);
// A generator (one reference for the caller) drawing in place, without the OnFrame event, with or
// without its overlay worker.
class CCoCharGen;
CComObject<CCoCharGen>* BenchGeneratorMake(bool worker);
CComPtr<IUnknown> BenchFrameMake(const std::vector<uint8_t>& picture, LONGLONG time);
