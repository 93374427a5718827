// The DELTACAST output's slot copy against libyuv and libswscale on the same 1080i frames, one
// thread: UYVY copied field by field, UYVY to keyed BGRA, bottom-up RGB32 to UYVY with the BT.709
// matrix. The references split the fields the same way (every second row into each half of the slot).
// Prints frames per second of both and their ratio (above 1: the slot copy is faster).
//   build/bin/dc_copy_bench [--frames N]
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "VxDCHelper.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// The untimed first call touches the buffers, so first-use costs such as page faults stay out of
// the figure; the body therefore runs frames + 1 times.
double Fps(int frames, const std::function<void()>& body) {
  body();  // warm
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) body();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return frames / seconds;
}

void Report(const char* what, double ours, double anchor, const char* anchorName) {
  std::printf("%-34s ours %8.1f fps  %-10s %8.1f fps  ratio %.2f\n", what, ours, anchorName, anchor, ours / anchor);
}

// Since 7919 % 220 is 219, each byte is one below the last, wrapping: 16, 235, 234 and so on down
// to 17, then 16 again. Every value stays within 16..235.
std::vector<BYTE> Pattern(size_t size) {
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(16 + (i * 7919) % 220);
  return bytes;
}

// Rows are tightly packed, 1920 * 2 = 3840 bytes for UYVY, which must agree with the buffer sizes
// the cases allocate.
VX_VID_PROPS Props(eQvCC fcc, int bytesPerPixel) {
  VX_VID_PROPS props{};
  props.eVideoFormat = eVxVF_HD1080_50i;
  props.fccType = fcc;
  props.nWidth = kW;
  props.nHeight = kH;
  props.nRowBytes = kW * bytesPerPixel;
  props.eInterlace = eVxI_Field1First;
  return props;
}

}  // namespace

// Each case has its own block, so its buffers are released before the next. Both sides of a case
// read the same source and write the same slot, one after the other; only speed is compared, not
// the bytes.
int main(int argc, char** argv) {
  int frames = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[++i]);
  const size_t half = static_cast<size_t>(kH / 2);

  {
    const VX_VID_PROPS props = Props(eQvCC_UYVY, 2);
    const std::vector<BYTE> src = Pattern(static_cast<size_t>(kW) * 2 * kH);
    std::vector<BYTE> slot(src.size());
    const double ours = Fps(frames, [&] { DCHelper::CopyToDC(&props, src.data(), slot.data(), slot.size(), false, -1); });
    const double anchor = Fps(frames, [&] {
      // A source stride of two rows (7680 bytes) picks rows 0, 2, ... 1078; the next call starts
      // one row down for the odd ones and writes from row 540 of the slot.
      libyuv::CopyPlane(src.data(), kW * 4, slot.data(), kW * 2, kW * 2, static_cast<int>(half));
      libyuv::CopyPlane(src.data() + kW * 2, kW * 4, slot.data() + half * kW * 2, kW * 2, kW * 2, static_cast<int>(half));
    });
    Report("UYVY 1080i plain", ours, anchor, "libyuv");
  }
  {
    const VX_VID_PROPS props = Props(eQvCC_UYVY, 2);
    const std::vector<BYTE> src = Pattern(static_cast<size_t>(kW) * 2 * kH);
    std::vector<BYTE> slot(static_cast<size_t>(kW) * 4 * kH);
    const double ours = Fps(frames, [&] { DCHelper::CopyToDC(&props, src.data(), slot.data(), slot.size(), true, -1); });
    const double anchor = Fps(frames, [&] {
      // The same 7680 is two UYVY rows on the source side and one BGRA row on the slot side.
      libyuv::UYVYToARGB(src.data(), kW * 4, slot.data(), kW * 4, kW, static_cast<int>(half));
      libyuv::UYVYToARGB(src.data() + kW * 2, kW * 4, slot.data() + half * kW * 4, kW * 4, kW, static_cast<int>(half));
      // UYVYToARGB writes an opaque alpha, so a second pass, timed with the rest, sets every
      // fourth byte to the key value.
      for (size_t i = 3; i < slot.size(); i += 4) slot[i] = 0x80;
    });
    Report("UYVY 1080i -> BGRA keyed", ours, anchor, "libyuv");
  }
  {
    const VX_VID_PROPS props = Props(eQvCC_RGB32, 4);
    const std::vector<BYTE> src = Pattern(static_cast<size_t>(kW) * 4 * kH);
    std::vector<BYTE> slot(static_cast<size_t>(kW) * 2 * kH);
    const double ours = Fps(frames, [&] { DCHelper::CopyToDC(&props, src.data(), slot.data(), slot.size(), false, -1); });
    // The context is one field high (540 rows) and serves both fields; it is made outside the
    // timed body.
    SwsContext* sws = sws_getContext(kW, static_cast<int>(half), AV_PIX_FMT_BGRA, kW, static_cast<int>(half),
                                     AV_PIX_FMT_UYVY422, SWS_POINT, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB in, limited-range YUV out, with neutral brightness, contrast and saturation
    // (1 << 16 is 1.0). Without this call swscale would use its default matrix, not BT.709.
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const double anchor = Fps(frames, [&] {
      // Bottom-up: the last row first, every second row a field.
      for (int field = 0; field < 2; ++field) {
        // Field 0 starts at row 1079 and the negative two-row stride takes it up to row 1; field 1
        // runs from 1078 to 0.
        const uint8_t* planes[1] = {src.data() + static_cast<size_t>(kH - 1 - field) * kW * 4};
        const int strides[1] = {-kW * 8};
        uint8_t* out[1] = {slot.data() + field * half * kW * 2};
        const int outStrides[1] = {kW * 2};
        sws_scale(sws, planes, strides, 0, static_cast<int>(half), out, outStrides);
      }
    });
    sws_freeContext(sws);
    Report("RGB32 1080i -> UYVY BT.709", ours, anchor, "swscale");
  }
  return 0;
}
