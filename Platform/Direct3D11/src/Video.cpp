// The video device and video context: enumerators, processors, processor views and the blit.
#include <algorithm>
#include <cmath>

#include <libyuv/convert_argb.h>

#include "Internal.h"

namespace corvane::d3d11 {
namespace {

// State is kept for this many streams, while kCaps lets a blit take just one. Settings of streams
// 1 to 15 can be read back but do not reach a picture.
constexpr UINT kStreams = 16;
// What a format supports by default; creating a view tests the one bit of its own direction.
constexpr UINT kBoth = D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT | D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT;

// One stream is blitted; one rate conversion without past or future frames is offered.
constexpr D3D11_VIDEO_PROCESSOR_CAPS kCaps{0, 0, 0, 0, 0, 0, 1, 1, 1};
constexpr D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS kRateCaps{0, 0, 0, 0, 0};

// Keeps the content description that CreateVideoProcessor copies into the processor. Format
// questions go to the device each time, so a later VideoFormatSupportSet also changes the answers
// of enumerators that already exist.
class Enumerator final : public Child<Enumerator, ID3D11VideoProcessorEnumerator, ID3D11DeviceChild> {
 public:
  Enumerator(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) : Child(device), m_desc(desc) {}
  STDMETHODIMP GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) override {
    if (!desc) return E_POINTER;
    *desc = m_desc;
    return S_OK;
  }
  // An unsupported format is still S_OK with flags of 0; callers have to look at the flags, not at
  // the result.
  STDMETHODIMP CheckVideoProcessorFormat(DXGI_FORMAT format, UINT* flags) override {
    if (!flags) return E_POINTER;
    *flags = DeviceOf()->VideoFormatSupport(format);
    return S_OK;
  }
  STDMETHODIMP GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS* caps) override {
    if (!caps) return E_POINTER;
    *caps = kCaps;
    return S_OK;
  }
  STDMETHODIMP GetVideoProcessorRateConversionCaps(UINT index, D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* caps) override {
    if (!caps) return E_POINTER;
    if (index >= kCaps.RateConversionCapsCount) return E_INVALIDARG;
    *caps = kRateCaps;
    return S_OK;
  }
  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& Desc() const { return m_desc; }

 private:
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC m_desc;
};

// A rectangle with its switch. The setters store an empty rectangle whenever the switch is off, so
// the rectangle has meaning only while `enabled` is set.
struct Switched {
  BOOL enabled = FALSE;
  RECT rect{};
};

// The blit reads the colour space and the two rectangles; the frame format is kept for its getter
// and does not change the picture.
struct StreamState {
  D3D11_VIDEO_FRAME_FORMAT frameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE colourSpace{};
  Switched source, destination;
  BOOL autoProcessing = TRUE;
};

// What the video context sets on a processor and the blit reads.
struct ProcessorState {
  // While off, the whole output is the target.
  Switched target;
  // Tells which member of the union `background` holds the colour; the two are set together under
  // one lock so that they cannot disagree.
  BOOL backgroundYCbCr = FALSE;
  D3D11_VIDEO_COLOR background{};
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE outputColourSpace{};
  std::array<StreamState, kStreams> streams{};
};

// Setters change the state through With, while getters and the blit work on a copy from Snapshot.
// A blit thus sees one consistent state from start to end, and a setter on another thread does not
// wait for it to finish.
class Processor final : public Child<Processor, ID3D11VideoProcessor, ID3D11DeviceChild> {
 public:
  Processor(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) : Child(device), m_desc(desc) {}
  void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) override { *desc = m_desc; }
  void STDMETHODCALLTYPE GetRateConversionCaps(D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* caps) override {
    *caps = kRateCaps;
  }
  // Runs `change` on the state under the processor's lock.
  template <class F>
  void With(F&& change) {
    // The mutex is not recursive: `change` must not call With or Snapshot on the same processor.
    std::lock_guard hold(m_lock);
    change(m_state);
  }
  ProcessorState Snapshot() {
    std::lock_guard hold(m_lock);
    return m_state;
  }

 private:
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC m_desc;
  std::mutex m_lock;
  ProcessorState m_state;
};

class InputView final : public View<InputView, ID3D11VideoProcessorInputView, D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC> {
  using View::View;
};
class OutputView final
    : public View<OutputView, ID3D11VideoProcessorOutputView, D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC> {
  using View::View;
};

// The objects behind interface pointers of this stand-in; the context's calls only take them.
Processor* ProcessorOf(ID3D11VideoProcessor* processor) { return static_cast<Processor*>(processor); }

// False for empty and for reversed rectangles, which is how a rectangle that Clip moved wholly off
// the picture is noticed.
bool Usable(const RECT& r) { return r.left < r.right && r.top < r.bottom; }
// Cuts to the picture without checking that anything is left: {700, 0, 800, 100} in a width of 640
// becomes {700, 0, 640, 100}, with left beyond right. Callers test the result with Usable.
RECT Clip(const RECT& r, LONG width, LONG height) {
  return {std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min(r.right, width), std::min(r.bottom, height)};
}
// The right and bottom edges are outside, so adjoining rectangles share no pixel.
bool Inside(const RECT& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// ---- colour ----

struct Pixel {
  FLOAT c[4];  // R, G, B, A in 0..1 (full range), or Y, Cb, Cr, A on the 8-bit scale
};

// The weights of red and blue in luma; green has the rest, 1 - kr - kb. Both conversions derive
// all their factors from these two.
struct Matrix {
  FLOAT kr, kb;
};
// BT.709 weights when the flag is set, BT.601 otherwise; green comes to 0.7152 or 0.587.
Matrix MatrixOf(const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& cs) {
  return cs.YCbCr_Matrix ? Matrix{0.2126f, 0.0722f} : Matrix{0.299f, 0.114f};
}
// Only the value 2, nominal range 0-255, counts as full. An undefined range (0) is handled as
// studio range, like 16-235.
bool FullRangeYCbCr(const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& cs) { return cs.Nominal_Range == 2; }

// Y, Cb, Cr on the 8-bit scale to full-range RGB.
Pixel ToRGB(const Pixel& yuv, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& cs) {
  const Matrix m = MatrixOf(cs);
  const bool full = FullRangeYCbCr(cs);
  // Studio luma runs from 16 to 235, so 235 gives 219 / 219 = 1. Values beyond the range give
  // results below 0 or above 1, which are not clamped here.
  const FLOAT y = full ? yuv.c[0] / 255.0f : (yuv.c[0] - 16.0f) / 219.0f;
  const FLOAT scale = full ? 255.0f : 224.0f;
  // Chroma is centred on 128 and reaches 0.5 either way: in studio range 240 gives 112 / 224 =
  // 0.5.
  const FLOAT pb = (yuv.c[1] - 128.0f) / scale, pr = (yuv.c[2] - 128.0f) / scale;
  // Red and blue follow from their differences to luma, then green is what the luma equation
  // leaves. Pure red in BT.601 has y = 0.299 and pr = 0.5: r = 0.299 + 2 * 0.701 * 0.5 = 1, and
  // green comes out as 0. Green needs r and b, so it has to be last.
  const FLOAT r = y + 2 * (1 - m.kr) * pr, b = y + 2 * (1 - m.kb) * pb;
  const FLOAT g = (y - m.kr * r - m.kb * b) / (1 - m.kr - m.kb);
  return {{r, g, b, yuv.c[3]}};
}

// The inverse of ToRGB for the same colour space. Pure blue in BT.601 studio range has y = 0.114,
// stored as about 41, and pb = 0.886 / 1.772 = 0.5, stored as 128 + 112 = 240. In full range the
// same blue gives 255.5, which the store functions have to clamp.
Pixel ToYCbCr(const Pixel& rgb, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& cs) {
  const Matrix m = MatrixOf(cs);
  const bool full = FullRangeYCbCr(cs);
  const FLOAT r = rgb.c[0], g = rgb.c[1], b = rgb.c[2];
  const FLOAT y = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
  const FLOAT pb = (b - y) / (2 * (1 - m.kb)), pr = (r - y) / (2 * (1 - m.kr));
  const FLOAT scale = full ? 255.0f : 224.0f;
  return {{full ? y * 255.0f : 16.0f + 219.0f * y, 128.0f + scale * pb, 128.0f + scale * pr, rgb.c[3]}};
}

// RGB of studio range (16-235) and full range.
FLOAT FromStudio(FLOAT v) { return (v * 255.0f - 16.0f) / 219.0f; }
// The inverse of FromStudio: 0 becomes 16 / 255 and 1 becomes 235 / 255.
FLOAT ToStudio(FLOAT v) { return (16.0f + 219.0f * v) / 255.0f; }

// Decides between the YUV code here and the element decoders and encoders. A YUV format added to
// VideoFormatSupport also needs its place here, in ReadYUV and in WritePicture.
bool IsVideoYUV(DXGI_FORMAT f) {
  return f == DXGI_FORMAT_NV12 || f == DXGI_FORMAT_P010 || f == DXGI_FORMAT_P016 || f == DXGI_FORMAT_YUY2 ||
         f == DXGI_FORMAT_AYUV;
}

// ---- reading and writing pictures ----

// A picture as full-range RGB pixels, row by row.
struct Picture {
  LONG width = 0, height = 0;
  std::vector<Pixel> pixels;
  // Rows are packed without padding. The index is widened before the multiplication, and there is
  // no bounds check.
  Pixel& At(LONG x, LONG y) { return pixels[size_t(y) * width + x]; }
  const Pixel& At(LONG x, LONG y) const { return pixels[size_t(y) * width + x]; }
};

// Little-endian 16-bit sample brought to the 8-bit scale. P010 keeps its ten bits at the top, so
// 10-bit black, 64, is stored as 4096 and gives 16.0; P010 and P016 can therefore share this code.
FLOAT Sample16(const BYTE* p) { return FLOAT(p[0] | p[1] << 8) / 256.0f; }
void Store16(BYTE* p, FLOAT v) {
  // Clamped before the cast: 256.0 would become 65536, whose low 16 bits are 0, turning the
  // brightest value into the darkest.
  const UINT q = UINT(std::lround(std::clamp(v * 256.0f, 0.0f, 65535.0f)));
  p[0] = BYTE(q), p[1] = BYTE(q >> 8);
}
// Rounds to nearest; the clamp comes first, so that 255.5 ends as 255 instead of wrapping to 0.
BYTE Store8(FLOAT v) { return BYTE(std::lround(std::clamp(v, 0.0f, 255.0f))); }

// Y, Cb and Cr of the pixel (x, y) of a YUV level, chroma taken from the pixel's block.
Pixel ReadYUV(Surface::Level& level, const FormatLayout& layout, DXGI_FORMAT f, UINT x, UINT y) {
  // Two luma rows share a chroma row, so rows 6 and 7 both read chroma row 3. The column is handed
  // to the chroma plane undivided. In the 16-bit formats Cr lies two bytes after Cb, in NV12 one.
  if (layout.planar) {
    const Plane luma = LumaPlane(level, layout), chroma = ChromaPlane(level, layout);
    const BYTE* l = luma.At(x, y);
    const BYTE* c = chroma.At(x, y / 2);
    if (f == DXGI_FORMAT_NV12) return {{FLOAT(l[0]), FLOAT(c[0]), FLOAT(c[1]), 1.0f}};
    return {{Sample16(l), Sample16(c), Sample16(c + 2), 1.0f}};
  }
  const Plane plane = LumaPlane(level, layout);
  const BYTE* e = plane.At(x, y);
  // A YUY2 pair is stored as Y0, Cb, Y1, Cr: an odd column takes its luma from byte 2, an even one
  // from byte 0, and both share bytes 1 and 3.
  if (f == DXGI_FORMAT_YUY2) return {{FLOAT(e[(x & 1) * 2]), FLOAT(e[1]), FLOAT(e[3]), 1.0f}};
  return {{FLOAT(e[2]), FLOAT(e[1]), FLOAT(e[0]), e[3] / 255.0f}};  // AYUV: V, U, Y, A
}

// The rectangle of a studio-range NV12 level as RGB through libyuv, the conversion that the CPU
// path of the system makes: decoded from the even corner of the rectangle, then cut.
Picture ReadNV12(Surface::Level& level, const FormatLayout& layout, const RECT& r,
                 const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& cs) {
  // A chroma sample covers 2x2 pixels, so decoding has to start on an even column and row or
  // pixels would be paired with the wrong chroma. For {3, 5, 9, 9} it starts at (2, 4) and decodes
  // 7x5 pixels; the copy below then skips one column and one row to get the 6x4 picture.
  const LONG x0 = r.left & ~1L, y0 = r.top & ~1L, w = r.right - x0, h = r.bottom - y0;
  const Plane luma = LumaPlane(level, layout), chroma = ChromaPlane(level, layout);
  std::vector<BYTE> argb(size_t(w) * h * 4);
  libyuv::NV12ToARGBMatrix(luma.At(UINT(x0), UINT(y0)), int(luma.pitch), chroma.At(UINT(x0), UINT(y0 / 2)),
                           int(chroma.pitch), argb.data(), int(w * 4),
                           cs.YCbCr_Matrix ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants, int(w), int(h));
  Picture picture{r.right - r.left, r.bottom - r.top, {}};
  picture.pixels.resize(size_t(picture.width) * picture.height);
  // ARGB in libyuv names the order in a little-endian word; in memory the bytes are B, G, R, A,
  // which this format's decoder reads.
  const DecodeFn decode = DecoderOf(DXGI_FORMAT_B8G8R8A8_UNORM);
  for (LONG y = 0; y < picture.height; ++y)
    for (LONG x = 0; x < picture.width; ++x)
      decode(&argb[(size_t(y + r.top - y0) * w + size_t(x + r.left - x0)) * 4], picture.At(x, y).c);
  return picture;
}

// The rectangle of the texture's first level as RGB.
Picture ReadPicture(Texture* texture, const RECT& r, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& cs) {
  Surface& surface = texture->SurfaceOf();
  Surface::Level& level = surface.levels[0];
  const DXGI_FORMAT f = surface.desc.Format;
  // Only studio range goes this way, since the constants that ReadNV12 passes to libyuv are those
  // of studio range. Full-range NV12 takes the per-pixel path below.
  if (f == DXGI_FORMAT_NV12 && !FullRangeYCbCr(cs)) return ReadNV12(level, surface.layout, r, cs);
  Picture picture{r.right - r.left, r.bottom - r.top, {}};
  picture.pixels.resize(size_t(picture.width) * picture.height);
  // A null decoder marks a YUV format for the loop, which then goes through ReadYUV and ToRGB.
  const DecodeFn decode = IsVideoYUV(f) ? nullptr : DecoderOf(f);
  const Plane plane = LumaPlane(level, surface.layout);
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) {
      Pixel& out = picture.At(x - r.left, y - r.top);
      if (!decode) {
        out = ToRGB(ReadYUV(level, surface.layout, f, UINT(x), UINT(y)), cs);
        continue;
      }
      decode(plane.At(UINT(x), UINT(y)), out.c);
      // The flag means RGB of 16-235, which is stretched to full range here. Alpha, the fourth
      // channel, has no such range and stays as it is.
      if (cs.RGB_Range)
        for (int i = 0; i < 3; ++i) out.c[i] = FromStudio(out.c[i]);
    }
  return picture;
}

// Bilinear sample at the centre of the destination pixel mapped into the source picture.
Pixel SampleAt(const Picture& p, FLOAT u, FLOAT v) {
  // u and v count in pixels with whole numbers at pixel centres. Clamping repeats the edge pixels
  // for positions outside. The picture must hold at least one pixel, or the upper bound would lie
  // below the lower; Blit ensures this by dropping unusable source rectangles.
  u = std::clamp(u, 0.0f, FLOAT(p.width - 1));
  v = std::clamp(v, 0.0f, FLOAT(p.height - 1));
  const LONG x0 = LONG(u), y0 = LONG(v);
  // On the last column or row the neighbour is the pixel itself, which keeps the read inside the
  // picture.
  const LONG x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
  const FLOAT fx = u - FLOAT(x0), fy = v - FLOAT(y0);
  Pixel out{};
  for (int i = 0; i < 4; ++i) {
    // Mixes along the row first, then between the two rows: at u = 2.25 column 2 counts for 0.75
    // and column 3 for 0.25. Alpha is mixed like the colours.
    const FLOAT top = p.At(x0, y0).c[i] * (1 - fx) + p.At(x1, y0).c[i] * fx;
    const FLOAT bottom = p.At(x0, y1).c[i] * (1 - fx) + p.At(x1, y1).c[i] * fx;
    out.c[i] = top * (1 - fy) + bottom * fy;
  }
  return out;
}

// Writes the RGB picture into the rectangle of the output level; YUV chroma is the mean of the
// block's pixels that the rectangle covers.
void WritePicture(Texture* texture, const RECT& r, const Picture& picture, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& cs) {
  // Pixel (0, 0) of the picture lands on the top left corner of `r`. The rectangle must be
  // non-empty and already clipped to the surface, as the writes below are not checked.
  Surface& surface = texture->SurfaceOf();
  Surface::Level& level = surface.levels[0];
  const DXGI_FORMAT f = surface.desc.Format;
  const Plane plane = LumaPlane(level, surface.layout);
  if (!IsVideoYUV(f)) {
    const EncodeFn encode = EncoderOf(f);
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        Pixel px = picture.At(x - r.left, y - r.top);
        if (cs.RGB_Range)
          for (int i = 0; i < 3; ++i) px.c[i] = ToStudio(px.c[i]);
        // Encoded into a buffer with room for four 32-bit channels; then only as many bytes as the
        // encoder reports are copied, so the neighbouring pixel is not touched.
        BYTE element[16];
        const UINT size = encode(px.c, element);
        std::memcpy(plane.At(UINT(x), UINT(y)), element, size);
      }
    return;
  }
  // Chroma blocks: 2x2 for the planar formats, 2x1 for YUY2, 1x1 for AYUV.
  const LONG bw = f == DXGI_FORMAT_AYUV ? 1 : 2, bh = surface.layout.planar ? 2 : 1;
  const Plane chroma = surface.layout.planar ? ChromaPlane(level, surface.layout) : plane;
  // Starts at the block that contains the corner, which may lie before the rectangle: top 3 with
  // blocks two rows high starts at row 2.
  for (LONG by = r.top - (r.top % bh); by < r.bottom; by += bh)
    for (LONG bx = r.left - (r.left % bw); bx < r.right; bx += bw) {
      FLOAT cb = 0, cr = 0;
      int covered = 0;
      // Visits only the block's pixels inside the rectangle. As each block visited overlaps the
      // non-empty rectangle, `covered` is at least 1 when the mean is taken.
      for (LONG y = std::max(by, r.top); y < std::min(by + bh, r.bottom); ++y)
        for (LONG x = std::max(bx, r.left); x < std::min(bx + bw, r.right); ++x) {
          const Pixel yuv = ToYCbCr(picture.At(x - r.left, y - r.top), cs);
          cb += yuv.c[1], cr += yuv.c[2], ++covered;
          BYTE* e = plane.At(UINT(x), UINT(y));
          // Luma is written for each pixel, while chroma waits for the mean of the block. Of these
          // formats only AYUV stores alpha.
          if (f == DXGI_FORMAT_NV12) e[0] = Store8(yuv.c[0]);
          else if (surface.layout.planar) Store16(e, yuv.c[0]);
          else if (f == DXGI_FORMAT_YUY2) e[(x & 1) * 2] = Store8(yuv.c[0]);
          else e[2] = Store8(yuv.c[0]), e[3] = Store8(yuv.c[3] * 255.0f);
        }
      cb /= FLOAT(covered), cr /= FLOAT(covered);
      // Chroma belongs to the whole block: with a rectangle starting at column 3, column 2 keeps
      // its luma but shares the chroma written here.
      BYTE* c = surface.layout.planar ? chroma.At(UINT(bx), UINT(by / 2)) : plane.At(UINT(bx), UINT(by));
      if (f == DXGI_FORMAT_NV12) c[0] = Store8(cb), c[1] = Store8(cr);
      else if (surface.layout.planar) Store16(c, cb), Store16(c + 2, cr);
      else if (f == DXGI_FORMAT_YUY2) c[1] = Store8(cb), c[3] = Store8(cr);
      else c[1] = Store8(cb), c[0] = Store8(cr);
    }
}

// Gives the background as full-range RGB like the pictures, so WritePicture can convert it to the
// output's range and format together with the stream.
Pixel BackgroundOf(const ProcessorState& state) {
  const D3D11_VIDEO_COLOR& c = state.background;
  if (!state.backgroundYCbCr) return {{c.RGBA.R, c.RGBA.G, c.RGBA.B, c.RGBA.A}};
  const bool full = FullRangeYCbCr(state.outputColourSpace);
  // Normalised YCbCr: 0..1 over the nominal range of the output.
  const FLOAT low = full ? 0.0f : 16.0f, yspan = full ? 255.0f : 219.0f, cspan = full ? 255.0f : 224.0f;
  // Chroma of 0.5 is neutral. In studio range Y = 0 with both chromas 0.5 gives 16, 128, 128,
  // which is black, and Y = 1 gives 235, which is white.
  const Pixel yuv{{low + c.YCbCr.Y * yspan, 128.0f + (c.YCbCr.Cb - 0.5f) * cspan, 128.0f + (c.YCbCr.Cr - 0.5f) * cspan,
                   c.YCbCr.A}};
  return ToRGB(yuv, state.outputColourSpace);
}

// An NV12 picture drawn unscaled over the whole of an 8-bit BGRA output (the conversion of a decoded
// frame): libyuv converts straight into the output's rows, as the general path would through
// full-range RGB pixels, without the per-pixel round trip.
bool BlitNV12Whole(const ProcessorState& state, Texture* input, const RECT& source, const RECT& destination,
                   const RECT& target, Texture* output) {
  Surface& in = input->SurfaceOf();
  Surface& out = output->SurfaceOf();
  const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& cs = state.streams[0].colourSpace;
  const DXGI_FORMAT f = out.desc.Format;
  const LONG w = LONG(out.desc.Width), h = LONG(out.desc.Height);
  const RECT whole{0, 0, w, h};
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  // All of this has to hold for the result to need no scaling, clipping, background or range
  // change. BGRX passes as well, having the same byte order as BGRA. The size must be even both
  // ways because rows and columns share chroma in pairs. Nothing is written before the refusal, so
  // Blit can go on with the general path.
  if (in.desc.Format != DXGI_FORMAT_NV12 || FullRangeYCbCr(cs) || state.outputColourSpace.RGB_Range ||
      (f != DXGI_FORMAT_B8G8R8A8_UNORM && f != DXGI_FORMAT_B8G8R8X8_UNORM) || !same(target, whole) ||
      !same(destination, whole) || !same(source, whole) || in.desc.Width != out.desc.Width ||
      in.desc.Height != out.desc.Height || (w | h) & 1)
    return false;
  const Plane luma = LumaPlane(in.levels[0], in.layout), chroma = ChromaPlane(in.levels[0], in.layout);
  const Plane rows = LumaPlane(out.levels[0], out.layout);
  const libyuv::YuvConstants* matrix = cs.YCbCr_Matrix ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants;
  // In bands of row pairs, each pair sharing its chroma row.
  const UINT pairs = UINT(h / 2);
  // Bands count row pairs, so two bands never share an output row or a chroma row. With 1080 rows
  // there are 540 pairs; a band from 135 to 270 converts 270 rows, starting at luma and output row
  // 270 and chroma row 135.
  InBands(pairs, BandsFor(size_t(rows.pitch) * UINT(h), pairs), [&](UINT top, UINT bottom) {
    libyuv::NV12ToARGBMatrix(luma.base + size_t(luma.pitch) * 2 * top, int(luma.pitch),
                             chroma.base + size_t(chroma.pitch) * top, int(chroma.pitch),
                             rows.base + size_t(rows.pitch) * 2 * top, int(rows.pitch), matrix, int(w),
                             int(2 * (bottom - top)));
  });
  return true;
}

// The output target rectangle: filled with the stream inside its destination rectangle, with the
// background colour elsewhere.
HRESULT Blit(const ProcessorState& state, Texture* output, const D3D11_VIDEO_PROCESSOR_STREAM& stream) {
  const Surface& out = output->SurfaceOf();
  const LONG ow = LONG(out.desc.Width), oh = LONG(out.desc.Height);
  // The target is clipped to the output because WritePicture relies on it. If nothing is left, the
  // blit succeeds without drawing.
  const RECT target = state.target.enabled ? Clip(state.target.rect, ow, oh) : RECT{0, 0, ow, oh};
  if (!Usable(target)) return S_OK;
  const StreamState& s = state.streams[0];

  Texture* input = nullptr;
  RECT source{}, destination{};
  // A disabled stream or one without a surface is no error: `input` stays null and the target gets
  // the background alone.
  if (stream.Enable && stream.pInputSurface) {
    input = static_cast<InputView*>(stream.pInputSurface)->TextureOf();
    const Surface& in = input->SurfaceOf();
    const RECT whole{0, 0, LONG(in.desc.Width), LONG(in.desc.Height)};
    source = s.source.enabled ? Clip(s.source.rect, whole.right, whole.bottom) : whole;
    // Left unclipped, as the scale is taken from its full size. With a 640 wide source and a
    // destination from -100 to 540 the scale is 1 and output column 0 shows source column 100;
    // clipping first would squeeze the picture.
    destination = s.destination.enabled ? s.destination.rect : RECT{0, 0, ow, oh};
    // Drops only the stream; the background is still drawn.
    if (!Usable(source) || !Usable(destination)) input = nullptr;
  }

  // The direct conversion comes first; when it declines, the picture is composed in RGB below.
  if (input && BlitNV12Whole(state, input, source, destination, target, output)) return S_OK;
  Picture composed{target.right - target.left, target.bottom - target.top, {}};
  // Everything starts as background, so the loop below only has to replace the pixels inside the
  // destination.
  composed.pixels.assign(size_t(composed.width) * composed.height, BackgroundOf(state));
  if (input) {
    const Picture picture = ReadPicture(input, source, s.colourSpace);
    // Source pixels per destination pixel. From 320 to 640 columns it is 0.5: column 0 samples at
    // 0.5 * 0.5 - 0.5 = -0.25, clamped to 0, and column 1 at 0.25. The half pixels keep centres on
    // centres. The picture was already cut to the source rectangle, so its corner is not added
    // again.
    const FLOAT sx = FLOAT(source.right - source.left) / FLOAT(destination.right - destination.left);
    const FLOAT sy = FLOAT(source.bottom - source.top) / FLOAT(destination.bottom - destination.top);
    // Walks the target, not the destination, so parts of the destination outside the target cost
    // nothing. Stream pixels replace the background, whatever their alpha.
    for (LONG y = target.top; y < target.bottom; ++y)
      for (LONG x = target.left; x < target.right; ++x)
        if (Inside(destination, x, y))
          composed.At(x - target.left, y - target.top) =
              SampleAt(picture, (FLOAT(x - destination.left) + 0.5f) * sx - 0.5f,
                       (FLOAT(y - destination.top) + 0.5f) * sy - 0.5f);
  }
  WritePicture(output, target, composed, state.outputColourSpace);
  return S_OK;
}

}  // namespace

// ---- video context ----

class VideoContext final : public DeviceFace<VideoContext, ID3D11VideoContext> {
 public:
  using DeviceFace::DeviceFace;

  void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* p, BOOL on, const RECT* r) override {
    // Switched on without a rectangle counts as switched off, and the getter then reports it so.
    ProcessorOf(p)->With([&](ProcessorState& s) { s.target = {on && r, on && r ? *r : RECT{}}; });
  }
  void STDMETHODCALLTYPE VideoProcessorSetOutputBackgroundColor(ID3D11VideoProcessor* p, BOOL ycbcr,
                                                                const D3D11_VIDEO_COLOR* colour) override {
    // A null colour leaves the earlier background in place.
    if (!colour) return;
    ProcessorOf(p)->With([&](ProcessorState& s) { s.backgroundYCbCr = ycbcr, s.background = *colour; });
  }
  void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace(ID3D11VideoProcessor* p,
                                                           const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* cs) override {
    if (cs) ProcessorOf(p)->With([&](ProcessorState& s) { s.outputColourSpace = *cs; });
  }
  void STDMETHODCALLTYPE VideoProcessorGetOutputTargetRect(ID3D11VideoProcessor* p, BOOL* on, RECT* r) override {
    // One snapshot for both answers, so that the switch and the rectangle belong together even if
    // another thread sets them meanwhile.
    const ProcessorState s = ProcessorOf(p)->Snapshot();
    if (on) *on = s.target.enabled;
    if (r) *r = s.target.rect;
  }
  void STDMETHODCALLTYPE VideoProcessorGetOutputBackgroundColor(ID3D11VideoProcessor* p, BOOL* ycbcr,
                                                                D3D11_VIDEO_COLOR* colour) override {
    const ProcessorState s = ProcessorOf(p)->Snapshot();
    if (ycbcr) *ycbcr = s.backgroundYCbCr;
    if (colour) *colour = s.background;
  }
  void STDMETHODCALLTYPE VideoProcessorGetOutputColorSpace(ID3D11VideoProcessor* p,
                                                           D3D11_VIDEO_PROCESSOR_COLOR_SPACE* cs) override {
    if (cs) *cs = ProcessorOf(p)->Snapshot().outputColourSpace;
  }
  void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* p, UINT i,
                                                            D3D11_VIDEO_FRAME_FORMAT format) override {
    Stream(p, i, [&](StreamState& s) { s.frameFormat = format; });
  }
  void STDMETHODCALLTYPE VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* p, UINT i,
                                                           const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* cs) override {
    if (cs) Stream(p, i, [&](StreamState& s) { s.colourSpace = *cs; });
  }
  void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* p, UINT i, BOOL on,
                                                           const RECT* r) override {
    Stream(p, i, [&](StreamState& s) { s.source = {on && r, on && r ? *r : RECT{}}; });
  }
  void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* p, UINT i, BOOL on,
                                                         const RECT* r) override {
    Stream(p, i, [&](StreamState& s) { s.destination = {on && r, on && r ? *r : RECT{}}; });
  }
  // Filters are accepted and not applied: the processor offers none (FilterCaps 0).
  void STDMETHODCALLTYPE VideoProcessorSetStreamFilter(ID3D11VideoProcessor*, UINT, D3D11_VIDEO_PROCESSOR_FILTER, BOOL,
                                                       int) override {}
  void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* p, UINT i, BOOL on) override {
    Stream(p, i, [&](StreamState& s) { s.autoProcessing = on; });
  }
  void STDMETHODCALLTYPE VideoProcessorGetStreamFrameFormat(ID3D11VideoProcessor* p, UINT i,
                                                            D3D11_VIDEO_FRAME_FORMAT* format) override {
    if (format && i < kStreams) *format = ProcessorOf(p)->Snapshot().streams[i].frameFormat;
  }
  void STDMETHODCALLTYPE VideoProcessorGetStreamColorSpace(ID3D11VideoProcessor* p, UINT i,
                                                           D3D11_VIDEO_PROCESSOR_COLOR_SPACE* cs) override {
    if (cs && i < kStreams) *cs = ProcessorOf(p)->Snapshot().streams[i].colourSpace;
  }
  void STDMETHODCALLTYPE VideoProcessorGetStreamSourceRect(ID3D11VideoProcessor* p, UINT i, BOOL* on,
                                                           RECT* r) override {
    // The getters read a snapshot and do not pass through Stream, so they check the index
    // themselves. Beyond the last stream the caller's variables are left untouched.
    if (i >= kStreams) return;
    const Switched s = ProcessorOf(p)->Snapshot().streams[i].source;
    if (on) *on = s.enabled;
    if (r) *r = s.rect;
  }
  void STDMETHODCALLTYPE VideoProcessorGetStreamDestRect(ID3D11VideoProcessor* p, UINT i, BOOL* on, RECT* r) override {
    if (i >= kStreams) return;
    const Switched s = ProcessorOf(p)->Snapshot().streams[i].destination;
    if (on) *on = s.enabled;
    if (r) *r = s.rect;
  }
  STDMETHODIMP VideoProcessorBlt(ID3D11VideoProcessor* p, ID3D11VideoProcessorOutputView* view, UINT,
                                 UINT count, const D3D11_VIDEO_PROCESSOR_STREAM* streams) override {
    // The limit is one stream, which is why only streams[0] is used below. The unnamed argument,
    // the output frame number, has no influence.
    if (!p || !view || !streams || count == 0 || count > kCaps.MaxInputStreams) return E_INVALIDARG;
    if (m_device->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
    Texture* output = static_cast<OutputView*>(view)->TextureOf();
    // Input and output must come from the same device. This is checked before any pixel is
    // written, and also for a stream that is not enabled.
    if (streams[0].pInputSurface &&
        static_cast<InputView*>(streams[0].pInputSurface)->TextureOf()->DeviceOf() != output->DeviceOf())
      return E_INVALIDARG;
    // Held in a named object so that it lasts until Blit has returned.
    const SurfaceWriting writing(output->SurfaceOf());
    return Blit(ProcessorOf(p)->Snapshot(), output, streams[0]);
  }

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_ID3D11DeviceChild)) return Answer(static_cast<ID3D11VideoContext*>(this), ppv);
    // The immediate context is a separate object that the device hands out. GetImmediateContext
    // has already added the reference that the caller has to release.
    if (IsEqualIID(riid, IID_ID3D11DeviceContext)) {
      ID3D11DeviceContext* context = nullptr;
      m_device->GetImmediateContext(&context);
      *ppv = context;
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  template <class F>
  static void Stream(ID3D11VideoProcessor* p, UINT index, F&& change) {
    // The index check of all the stream setters. They return nothing, so a stream beyond the last
    // is silently ignored.
    if (index < kStreams) ProcessorOf(p)->With([&](ProcessorState& s) { change(s.streams[index]); });
  }
};

std::shared_ptr<VideoContext> VideoContextMake(Device* device) { return std::make_shared<VideoContext>(device); }
ID3D11VideoContext* VideoContextFace(VideoContext* context) { return context; }

// ---- video device ----

HRESULT Device::AnswerVideoContext(void** ppv) {
  *ppv = VideoContextFace(m_videoContext.get());
  // The video context belongs to the device through m_videoContext; the reference for the caller
  // is counted on the device.
  AddRef();
  return S_OK;
}

UINT Device::VideoFormatSupport(DXGI_FORMAT format) const {
  {
    // An entry set through VideoFormatSupportSet wins over the list below, whether it grants or
    // refuses. The block ends the lock before the switch, which needs none.
    std::lock_guard hold(m_videoLock);
    if (auto it = m_videoFormats.find(format); it != m_videoFormats.end()) return it->second;
  }
  switch (format) {
    case DXGI_FORMAT_NV12:
    case DXGI_FORMAT_P010:
    case DXGI_FORMAT_P016:
    case DXGI_FORMAT_YUY2:
    case DXGI_FORMAT_AYUV:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      return kBoth;
    default:
      return 0;
  }
}

// Flags of 0 refuse a format. This reaches enumerator answers and views created from now on; the
// blit does not ask again for views that already exist.
void Device::VideoFormatSupportSet(DXGI_FORMAT format, UINT flags) {
  std::lock_guard hold(m_videoLock);
  m_videoFormats[format] = flags;
}

HRESULT Device::CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                               ID3D11VideoProcessorEnumerator** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  // Accepts progressive and the two interlaced formats, the last of which is the highest valid
  // value.
  if (!desc || desc->InputFrameFormat > D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST) return E_INVALIDARG;
  *enumerator = Enumerator::Make(this, *desc).Detach();
  return S_OK;
}

HRESULT Device::CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator, UINT rateIndex,
                                     ID3D11VideoProcessor** processor) {
  if (!processor) return E_POINTER;
  *processor = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  // Only rate index 0 exists. The processor copies the enumerator's description, so it does not
  // need the enumerator afterwards.
  if (!enumerator || rateIndex >= kCaps.RateConversionCapsCount) return E_INVALIDARG;
  *processor = Processor::Make(this, static_cast<Enumerator*>(enumerator)->Desc()).Detach();
  return S_OK;
}

namespace {
// The texture of a processor view: a 2D texture of this device whose format the processor takes
// in the direction the view needs.
Texture* ViewTexture(Device* device, ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator, UINT need) {
  Texture* texture = TextureFrom(resource);
  if (!texture || !enumerator || texture->DeviceOf() != device) return nullptr;
  // Every needed bit has to be there: a format set to input only gives input views but no output
  // views.
  if ((device->VideoFormatSupport(texture->SurfaceOf().desc.Format) & need) != need) return nullptr;
  return texture;
}
}  // namespace

HRESULT Device::CreateVideoProcessorInputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                              const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                              ID3D11VideoProcessorInputView** view) {
  if (!view) return E_POINTER;
  *view = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  Texture* texture = ViewTexture(this, resource, enumerator, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT);
  // Only mip level 0 is accepted, because reading a picture always takes the texture's first
  // level.
  if (!texture || !desc || desc->ViewDimension != D3D11_VPIV_DIMENSION_TEXTURE2D || desc->Texture2D.MipSlice != 0)
    return E_INVALIDARG;
  *view = InputView::Make(this, texture, *desc).Detach();
  return S_OK;
}

HRESULT Device::CreateVideoProcessorOutputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                               const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                               ID3D11VideoProcessorOutputView** view) {
  if (!view) return E_POINTER;
  *view = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  Texture* texture = ViewTexture(this, resource, enumerator, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT);
  // The same limit as for input views, as WritePicture writes to the first level only.
  if (!texture || !desc || desc->ViewDimension != D3D11_VPOV_DIMENSION_TEXTURE2D || desc->Texture2D.MipSlice != 0)
    return E_INVALIDARG;
  *view = OutputView::Make(this, texture, *desc).Detach();
  return S_OK;
}

}  // namespace corvane::d3d11

void D3D11Cpu_VideoFormatSupportSet(ID3D11Device* device, DXGI_FORMAT format, UINT flags) {
  if (device) corvane::d3d11::DeviceFrom(device)->VideoFormatSupportSet(format, flags);
}
