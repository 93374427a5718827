/*
 * Both entry points read the frame's properties, turn away what they cannot draw before a clone is
 * made, get the picture to draw on from TargetGet and hand it over through Publish. The level bars
 * use the RMS values stored with the frame: HorizontalDraw or VerticalDraw lays the bars out,
 * BandsDraw cuts each into coloured bands and RectFill has the frame draw them. The waveform
 * instead writes pixels itself, into planes that PictureAccess opens, after darkening a box behind
 * the trace. The label picture is cached for the property node and the timing probe lives as long
 * as its thread, so both outlast a call.
 */
#include "Audio/VxAudioOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Audio/VxAudioFrames.h"
#include "Base/VxAverage.h"
#include "Base/VxColors.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxStrUtil.h"
#include "Base/VxTimingScope.h"
#include "Video/VxConverter.h"
#include "Video/VxTextPicture.h"
#include "XML/XMLProps.h"

namespace {

// The source name that the assertions in this file report.
constexpr const char* kSource = "Include\\Audio\\VxAudioOverlay";
// Channels past this count get neither a bar nor a label.
constexpr LONG kMaxChannels = 32;

using XMLParse::PropsBoolGet;
using XMLParse::PropsColorGet;
using XMLParse::PropsDoubleGet;
using XMLParse::CoXMLNode;

// A position setting: a negative value counts from the far edge.
double PosGet(CoXMLNode* props, LPCWSTR path, double def) {
  // The value is a fraction of the picture, so -0.1 becomes 0.9 and 0.05 stays 0.05. Nothing is
  // clamped here: -1.5 becomes -0.5.
  const double v = PropsDoubleGet(props, path, def);
  return v < 0 ? v + 1.0 : v;
}

// Positions and sizes are fractions of the picture's width or height and levels are in dB. The top
// byte of a colour is its alpha, which RectFill turns into an opacity.
struct RmsSettings {
  bool vertical, labels, levelCheck;
  double dbStart, dbEnd, warning, error;
  DWORD color, nominalColor, warningColor, errorColor;
  double pos, height, distance;                   // horizontal bars
  double posX, posY, barWidth, lengthMax;         // vertical columns (distance as above)

  // The order matters: vertical picks the default of distance, and levelCheck and color decide the
  // band colours, so these three have to be read before the fields that use them.
  explicit RmsSettings(CoXMLNode* p) {
    vertical = PropsBoolGet(p, u"overlay_rms.vertical", 0) != 0;
    labels = PropsBoolGet(p, u"overlay_rms.ch", 0) != 0;
    levelCheck = PropsBoolGet(p, u"overlay_rms.level_check", 0) != 0;
    dbStart = PropsDoubleGet(p, u"overlay_rms.db_start", -40.0);
    dbEnd = PropsDoubleGet(p, u"overlay_rms.db_end", 0.0);
    warning = PropsDoubleGet(p, u"overlay_rms.level_warning", -20.0);
    error = PropsDoubleGet(p, u"overlay_rms.level_error", -7.0);
    color = PropsColorGet(p, u"overlay_rms.color", 0xFF00A000);
    // Without the level check the three bands share one colour and the bar reads as one piece,
    // although BandsDraw still splits it.
    nominalColor = levelCheck ? PropsColorGet(p, u"overlay_rms.color_nominal", 0xFF00A000) : color;
    warningColor = levelCheck ? PropsColorGet(p, u"overlay_rms.color_warning", 0xFF0DB4B4) : color;
    errorColor = levelCheck ? PropsColorGet(p, u"overlay_rms.color_error", 0xFF0F0FA2) : color;
    pos = PosGet(p, u"overlay_rms.pos", 0.05);
    height = PropsDoubleGet(p, u"overlay_rms.height", 0.03);
    distance = PropsDoubleGet(p, u"overlay_rms.bar_distance", vertical ? 0.017 : 0.03);
    posX = PosGet(p, u"overlay_rms.pos_x", 0.028125);
    posY = PosGet(p, u"overlay_rms.pos_y", 0.0185);
    barWidth = PropsDoubleGet(p, u"overlay_rms.bar_width", 0.017);
    lengthMax = PropsDoubleGet(p, u"overlay_rms.bar_length_max", 0.93);
  }
};

// The picture to draw on: the frame itself, or a full clone handed to the caller.
HRESULT TargetGet(IQvFrame* frame, IQvFrame** result, CComPtr<IQvFrame>& target, const char* name) {
  // The target holds its own reference to the frame. When a result is wanted, the address of this
  // same pointer goes to FrameMakeCompatible2, which puts the clone in its place, so the caller's
  // frame keeps its picture.
  target = frame;
  if (!result) return S_OK;
  const HRESULT hr = FrameMakeCompatible2(false, &target.p, eQvC_Full, 0);
  if (FAILED(hr)) {
    VX_ASSERT_TEXT_AT(kSource, false, (std::string("(((HRESULT)(hr)) >= 0) && \"") + name + "\"").c_str());
    // Leaves the target empty after a failed clone, so it cannot be drawn on by mistake.
    target.Release();
    return hr;
  }
  return S_OK;
}

// Detach gives the target's reference to the caller instead of releasing it. A caller that returns
// early on an error skips this step: the clone is then released with the target, and the result
// stays at the null set on entry.
HRESULT Publish(CComPtr<IQvFrame>& target, IQvFrame** result) {
  if (result) *result = target.Detach();
  return S_OK;
}

// One band of a bar: a solid rectangle in the band's colour at its alpha.
HRESULT RectFill(IQvFrame* frame, double x, double y, double w, double h, DWORD color) {
  WCHAR name[VX_COLOR_TEXT_MAX];
  // The alpha travels as the separate opacity argument, so the colour text is made opaque to keep
  // it from counting twice. An alpha of 0x80 gives 128 / 255, about 0.5.
  const std::u16string props = std::u16string(u"color=") + ColorToStr(color | 0xFF000000, name);
  QV_RECT rect{x, y, w, h, eQvRT_Absolute};
  return frame->QvOverlayRect(nullptr, nullptr, &rect, static_cast<eQvOverlayFlags>(0), ((color >> 24) & 0xFF) / 255.0,
                              CComBSTR(props.c_str()));
}

// The bands of a bar of `length` pixels (level mapped onto it): nominal, warning, error. `draw`
// gets the start and length of a band along the bar and its colour.
template <class Draw>
HRESULT BandsDraw(const RmsSettings& s, float levelDb, double maxLength, Draw draw) {
  // The range must be positive; OverlayAudioRMS checks that dbStart is below dbEnd before it
  // draws. With -40 to 0 dB and a maxLength of 400, a level of -10 dB gives a fraction of 0.75 and
  // a length of 300.
  const double range = s.dbEnd - s.dbStart;
  const double frac = std::clamp((levelDb - s.dbStart) / range, 0.0, 1.0);
  const double length = frac * maxLength;
  // Silence arrives as minus infinity and is clamped to length 0. The negated test also ends the
  // call for a NaN level, which a plain comparison with <= 0 would let through.
  if (!(length > 0)) return S_OK;
  // The thresholds use the same scale as the level. With the default -20 and -7 dB and a maxLength
  // of 400 the edges are 0, 200, 330 and 400, so a bar of length 300 has a nominal band from 0 to
  // 200, a warning band from 200 to 300 and no error band.
  const double edges[4] = {0, std::clamp((s.warning - s.dbStart) / range, 0.0, 1.0) * maxLength,
                           std::clamp((s.error - s.dbStart) / range, 0.0, 1.0) * maxLength, maxLength};
  const DWORD colors[3] = {s.nominalColor, s.warningColor, s.errorColor};
  for (int band = 0; band < 3; ++band) {
    const double from = edges[band], to = std::min(edges[band + 1], length);
    // Skips the bands that start beyond the end of the bar, and those left empty by thresholds
    // that fall on the same edge.
    if (to <= from) continue;
    // A band is drawn at least 2 pixels long, so one that has only just begun can still be seen;
    // its end may then lie slightly past the level.
    const HRESULT hr = draw(from, std::max(2.0, to - from), colors[band]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The cached label picture when it was made of this markup at this size, else a new one (cached).
HRESULT LabelsGet(CoXMLNode* props, const std::u16string& markup, double textSize, LONG frameHeight, LONG channels,
                  CComPtr<IQvFrame>& out) {
  WCHAR sizes[64];
  // The key ties the cached picture to its text, colour, channel count, text size and frame
  // height. The size is cut to a whole number here, so sizes that differ only in the fraction
  // share one picture.
  swprintf_s(sizes, 64, u"|%d|%d", static_cast<int>(textSize), static_cast<int>(frameHeight));
  const std::u16string key = markup + sizes;
  CComPtr<IQvFrame> cached = VxAudioMeterOverlay::ChannelNamesCacheGet(props);
  if (cached) {
    // The key is stored on the picture itself. A cached picture without a readable key counts as a
    // miss and is replaced below.
    CComBSTR text;
    if (SUCCEEDED(cached->QvStrGet(CComBSTR(u"overlay.key"), &text)) && text && key == std::u16string(text.m_str)) {
      out = cached;
      return S_OK;
    }
  }
  HRESULT hr = VxTextPicture::Create(markup.c_str(), textSize, u"padding=0", &out);
  if (FAILED(hr) || !out) {
    VX_ASSERT_AT(kSource, !"cpChannelsNameOverlay");
    // A call that succeeds without giving a picture must not look like success, since the callers
    // draw with the result straight away.
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  // The key has to be on the picture before it goes into the cache, or the next call could not
  // recognise it and would render the text again.
  out->QvStrSet(CComBSTR(u"overlay.key"), CComBSTR(key.c_str()));
  WCHAR count[16];
  swprintf_s(count, 16, u"%d", static_cast<int>(channels));
  out->QvStrSet(CComBSTR(u"channels.num"), CComBSTR(count));
  VxAudioMeterOverlay::ChannelNamesCacheSet(props, out);
  return S_OK;
}

// Numbers the channels from 01. The horizontal layout puts each label on its own line with a
// colon, as in Ch.01:, and the vertical one separates the labels with tabs so that they form one
// row of cells. The text is part of the cache key, so a change here also renews the picture.
std::u16string LabelMarkup(DWORD color, LONG channels, bool vertical) {
  WCHAR name[VX_COLOR_TEXT_MAX];
  const std::u16string colorText = ColorToStr(color, name);
  std::u16string markup;
  for (LONG i = 1; i <= channels; ++i) {
    WCHAR label[64];
    swprintf_s(label, 64, vertical ? u"<text color=%ws>Ch.%02d</text>" : u"<text color=%ws>Ch.%02d:</text>",
               colorText.c_str(), static_cast<int>(i));
    if (i > 1) markup += vertical ? u"\t" : u"\n";
    markup += label;
  }
  return markup;
}

// What the two layouts need to know of the frame. The height is already positive, and levels
// points into the caller's properties, which have to outlive the drawing.
struct Picture {
  LONG width, height, channels;
  const VX_AUDIO_LOUDNESS* levels;
};

// Horizontal bars; labels (when asked) in a column left of them, one line per bar.
HRESULT HorizontalDraw(IQvFrame* frame, CoXMLNode* props, const RmsSettings& s, const Picture& p) {
  const double hp = p.height, n = p.channels;
  const double top = s.pos * hp;
  // A bar takes at most half of its share of the space below top. With a height of 1080, pos 0.05
  // and 2 channels the share's half is 256.5, so the default height of 32.4 stands; with 32
  // channels the bar is cut to 1026 / 64, about 16.
  double thick = std::min(s.height * hp, hp * (1 - s.pos) / n / 2);
  double gap = s.distance * hp;
  // When the bars still do not fit because of their gaps, bar and gap each get half of a channel's
  // share, which fills the space down to the bottom edge exactly.
  if (top + n * (gap + thick) > hp) {
    const double fit = (hp - top) / (2 * n);
    thick = fit;
    gap = std::min(gap, fit);
  }
  const double margin = 0.05 * p.width;
  double left = margin;
  if (s.labels) {
    CComPtr<IQvFrame> labels;
    HRESULT hr = LabelsGet(props, LabelMarkup(s.color, p.channels, false), p.width / 20.0 + 30, p.height, p.channels, labels);
    if (FAILED(hr)) return hr;
    VX_AV_PROPS lp{};
    labels->QvAVPropsGet(&lp, nullptr);
    // The label picture is scaled to the height of all bars with their gaps, and its width follows
    // from its own proportions. The height may be negative, hence the absolute value, and the
    // lower limit of 1 prevents a division by zero.
    const double h = n * (thick + gap), w = lp.vidProps.nWidth * h / std::max<LONG>(1, std::abs(lp.vidProps.nHeight));
    // Starting half a gap above the first bar puts the middle of each text line level with the
    // middle of its bar.
    QV_RECT rect{margin, top - gap / 2, w, h, eQvRT_Absolute};
    hr = frame->QvOverlayRect(labels, nullptr, &rect, eQvOF_NoAR, 1.0, nullptr);
    if (FAILED(hr)) return hr;
    // Moves the bars to the right of the labels, with one bar thickness as spacing.
    left += w + thick;
  }
  // A full-scale bar ends short of the right edge, at 90% of the width that the margin and labels
  // leave.
  const double maxLength = 0.9 * (p.width - left);
  for (LONG i = 0; i < p.channels; ++i) {
    const double y = top + i * (thick + gap);
    const HRESULT hr = BandsDraw(s, p.levels->arrRMS[i], maxLength, [&](double from, double length, DWORD color) {
      return RectFill(frame, left + from, y, length, thick, color);
    });
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Vertical columns growing upwards; labels (when asked) in a strip below them, one per column.
HRESULT VerticalDraw(IQvFrame* frame, CoXMLNode* props, const RmsSettings& s, const Picture& p) {
  const double w = p.width, hp = p.height, n = p.channels;
  const double left = s.posX * w, top = s.posY * hp;
  double column = s.barWidth * w, gap = s.distance * w;
  // Too many columns for the width: column and gap become equal and fill the space right of posX.
  // At 1920 pixels the defaults need 54 + 32 x 65.28, about 2143, for 32 channels, so both shrink
  // to 1866 / 64, about 29.
  if (left + n * (column + gap) > w) column = gap = (1 - s.posX) * w / (2 * n);
  double length = s.lengthMax * hp;
  // The label height follows the width of a cell, so it has to be worked out after the columns
  // have been narrowed.
  const double labelHeight = s.labels ? (column + gap) * 0.347425 : 0;
  const double strip = labelHeight * 1.42;
  // The columns give way to the label strip, so that the strip stays inside the picture.
  if (top + length + strip > hp) length = hp - top - strip;
  if (!(length > 0)) return S_FALSE;
  if (s.labels) {
    CComPtr<IQvFrame> labels;
    HRESULT hr = LabelsGet(props, LabelMarkup(s.color, p.channels, true), w / 20 + 30, p.height, p.channels, labels);
    if (FAILED(hr)) return hr;
    // One cell a column: the cells are as wide as a column and its gap, centred on the column.
    QV_RECT rect{left - gap / 2, top + length + (strip - labelHeight) / 2, n * (column + gap), labelHeight, eQvRT_Absolute};
    hr = frame->QvOverlayRect(labels, nullptr, &rect, eQvOF_NoAR, 1.0, nullptr);
    if (FAILED(hr)) return hr;
  }
  // Bars are measured upwards from this line, while picture rows count downwards. A band from 200
  // with an extent of 100 above a bottom of 1000 therefore starts at row 700.
  const double bottom = top + length;
  for (LONG i = 0; i < p.channels; ++i) {
    const double x = left + i * (column + gap);
    const HRESULT hr = BandsDraw(s, p.levels->arrRMS[i], 0.9 * length, [&](double from, double extent, DWORD color) {
      return RectFill(frame, x, bottom - from - extent, column, extent, color);
    });
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Time of one overlay call, published as "overlay_rms.perf" of the object's statistics. One probe
// a thread: an object draws on its own media thread.
VxAverageTime& PerfProbe() {
  thread_local VxAverageTime probe;
  return probe;
}

// Both overlays need valid output channels in the frame's ancillary data, the waveform too,
// although it draws from the samples.
bool DrawsOn(const VX_AV_PROPS& av) {
  return av.ancData.audOutput.nValidChannels > 0 && av.vidProps.fccType != eQvCC_v210;
}

}  // namespace

HRESULT OverlayAudioRMS(IQvFrame* frame, IQvFrame** result, XMLNodePtr props) {
  // Cleared before any check, so the caller finds null after every early return.
  if (result) *result = nullptr;
  if (!frame) return E_POINTER;
  XMLNodePtr statNode = props;
  // Started before the checks, so calls that end without drawing are timed as well. The node is
  // declared first and thus outlives the scope that refers to it.
  VxTimingScope perf(&PerfProbe(), statNode, u"stat::overlay_rms.perf");
  VX_AV_PROPS av{};
  HRESULT hr = frame->QvAVPropsGet(&av, nullptr);
  if (FAILED(hr)) return hr;
  const RmsSettings s(props.Peek());
  // Rejects the frame before TargetGet, so no clone is made for nothing. It also guarantees the
  // layouts a positive dB range and a picture with a size.
  if (!DrawsOn(av) || !(s.dbStart < s.dbEnd) || av.vidProps.nWidth <= 0 || av.vidProps.nHeight == 0) return S_FALSE;
  CComPtr<IQvFrame> target;
  hr = TargetGet(frame, result, target, "OverlayAudioRMS");
  if (FAILED(hr)) return hr;
  // The height can be negative, so the layouts get its absolute value.
  const Picture p{av.vidProps.nWidth, std::abs(av.vidProps.nHeight),
                  std::min(av.ancData.audOutput.nValidChannels, kMaxChannels), &av.ancData.audOutput};
  hr = s.vertical ? VerticalDraw(target, props.Peek(), s, p) : HorizontalDraw(target, props.Peek(), s, p);
  if (FAILED(hr)) return hr;
  return Publish(target, result);
}

namespace {

struct WaveBox {
  LONG left, top, right, bottom;
};

// Packed 4:2:2 pictures: the byte of a pixel's luma within its two bytes (chroma is the other).
int PackedLumaByte(DWORD fcc) { return fcc == eQvCC_UYVY || fcc == eQvCC_HDYC ? 1 : 0; }

// The formats that PointPut can write: three packed 4:2:2 ones and the planar ones.
bool WaveFormatDrawn(DWORD fcc) {
  return fcc == eQvCC_YUY2 || fcc == eQvCC_UYVY || fcc == eQvCC_HDYC || VxConverter::IsPlanar(fcc);
}

// A white point: luma 255, chroma 128 (the chroma sample that covers the pixel in planar pictures).
void PointPut(const QV_VID_PTR& vp, DWORD fcc, LONG x, LONG y) {
  // The offset is computed as a signed pointer-sized value, so that a negative row pitch works and
  // a large picture does not overflow. No bounds are checked; the caller has to pass a point
  // inside the picture.
  auto row = [&](int plane, LONG r) {
    return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(vp.lpVideoPlanes[plane])) +
           static_cast<ptrdiff_t>(r) * vp.cbVideoRowBytes[plane];
  };
  if (!VxConverter::IsPlanar(fcc)) {
    // Each pixel has two bytes, luma and one chroma sample shared with its neighbour. Setting that
    // sample to 128 takes the colour from half of the pair's chroma.
    BYTE* px = row(0, y) + 2 * x;
    const int luma = PackedLumaByte(fcc);
    px[luma] = 0xFF;
    px[1 - luma] = 0x80;
    return;
  }
  row(0, y)[x] = 0xFF;
  const bool halfRows = fcc == eQvCC_I420 || fcc == eQvCC_YV12 || fcc == eQvCC_NV12;
  const LONG cy = halfRows ? y / 2 : y;
  if (fcc == eQvCC_NV12) {
    // NV12 keeps both chroma samples side by side in one plane, one pair for two columns and two
    // rows. Pixel x = 5, y = 3 uses row 1 and bytes 4 and 5.
    BYTE* uv = row(1, cy) + 2 * (x / 2);
    uv[0] = uv[1] = 0x80;
    return;
  }
  const bool halfColumns = fcc != eQvCC_Y444;
  // Both chroma planes get the same value, so their order does not matter. A plane that is absent
  // is skipped.
  for (int plane = 1; plane <= 2; ++plane)
    if (vp.lpVideoPlanes[plane]) row(plane, cy)[halfColumns ? x / 2 : x] = 0x80;
}

// The first channel's samples as fractions of the full range from the most negative value (0) to
// the most positive (1).
double SampleAt(const BYTE* audio, LONG bits, LONG channels, LONG i) {
  // The samples are interleaved, so the first channel is found every `channels` values; the index
  // is widened before multiplying. A 16-bit 0 gives 0.5 and 32767 gives just under 1, while a
  // float of 1.0 reaches exactly 1.
  if (bits == 16) return (reinterpret_cast<const SHORT*>(audio)[static_cast<size_t>(i) * channels] + 32768.0) / 65536.0;
  if (bits == 32)
    return (reinterpret_cast<const LONG*>(audio)[static_cast<size_t>(i) * channels] + 2147483648.0) / 4294967296.0;
  return (std::clamp(reinterpret_cast<const float*>(audio)[static_cast<size_t>(i) * channels], -1.0f, 1.0f) + 1.0) / 2.0;
}

void WaveDraw(const QV_VID_PTR& vp, DWORD fcc, const WaveBox& box, const BYTE* audio, LONG bits, LONG channels,
              LONG samples) {
  const LONG w = box.right - box.left, h = box.bottom - box.top;
  for (LONG i = 0; i < samples; ++i) {
    // Spreads the samples evenly over the box. The 64-bit product cannot overflow for long blocks,
    // and since i stays below samples, x stays left of the right edge. With 1920 samples in 576
    // columns, sample 960 lands in column 288.
    const LONG x = box.left + static_cast<LONG>(static_cast<LONGLONG>(i) * w / samples);
    // A fraction of exactly 1 would give the row below the box, hence the limit of h - 1.
    const LONG y = box.top + std::min<LONG>(h - 1, static_cast<LONG>(SampleAt(audio, bits, channels, i) * h));
    PointPut(vp, fcc, x, y);
  }
}

// The picture of a GPU frame locked for the CPU, unlocked when done.
class PictureAccess {
 public:
  // Keeps a plain pointer without a reference, so the frame has to live at least until Open has
  // returned.
  explicit PictureAccess(IQvFrame* frame) : m_frame(frame) {}
  ~PictureAccess() {
    if (m_gpu) m_gpu->QvVideoUnlock();
  }
  PictureAccess(const PictureAccess&) = delete;
  PictureAccess& operator=(const PictureAccess&) = delete;
  HRESULT Open(VX_VID_PROPS* props, QV_VID_PTR* planes) {
    // A frame in CPU memory needs no lock and leaves m_gpu empty, so the destructor does nothing
    // for it.
    if (FrameGPUKind(m_frame) == 0) return m_frame->QvVideoGetBytesEx(planes);
    CComQIPtr<IQvFrameGPU> gpu(m_frame);
    if (!gpu) return E_NOINTERFACE;
    // The lock asks for the picture in its own format, and for reading as well as writing because
    // the darkening blends with the pixels already there.
    const HRESULT hr = gpu->QvVideoLock(static_cast<eQvLockType>(eQvLT_Read | eQvLT_Write), props->fccType, props,
                                        planes, nullptr);
    // Remembered only after a successful lock, so the destructor never unlocks what was not
    // locked.
    if (SUCCEEDED(hr)) m_gpu = gpu;
    return hr;
  }

 private:
  IQvFrame* m_frame;
  CComPtr<IQvFrameGPU> m_gpu;
};

}  // namespace

HRESULT OverlayAudioWaveform(IQvFrame* frame, IQvFrame** result, XMLNodePtr props) {
  if (result) *result = nullptr;
  if (!frame) return E_POINTER;
  VX_AV_PROPS av{};
  LONG samples = 0;
  HRESULT hr = frame->QvAVPropsGet(&av, &samples);
  if (FAILED(hr)) return hr;
  const LONG bits = av.audProps.nBitsPerSample, channels = av.audProps.nChannels;
  const DWORD fcc = static_cast<DWORD>(av.vidProps.fccType);
  if (!DrawsOn(av) || (bits != 16 && bits != 32 && bits != -32) || channels <= 0 || samples <= 0 ||
      !WaveFormatDrawn(fcc))
    return S_FALSE;
  const double width = av.vidProps.nWidth, hp = std::abs(av.vidProps.nHeight);
  const double pos = PosGet(props.Peek(), u"overlay_waveform.pos", 0.1);
  const double boxWidth = PropsDoubleGet(props.Peek(), u"overlay_waveform.width", 0.3);
  const double boxHeight = PropsDoubleGet(props.Peek(), u"overlay_waveform.height", 0.2);
  auto round = [](double v) { return static_cast<LONG>(std::lround(v)); };
  // The box ends 5% short of the right edge and grows to the left. For 1920 x 1080 and the
  // defaults it spans columns 1248 to 1824 and rows 108 to 324.
  WaveBox box{round((1 - boxWidth - 0.05) * width), round(pos * hp), round(0.95 * width), round((pos + boxHeight) * hp)};
  box.left = std::max<LONG>(box.left, 0) & ~1L;  // whole pixel pairs for the darkening
  // PointPut checks no bounds, so clipping the box here is what keeps the trace inside the
  // picture. A box left empty by this ends the call before a clone is made.
  box.top = std::max<LONG>(box.top, 0);
  box.right = std::min<LONG>(box.right, av.vidProps.nWidth);
  box.bottom = std::min<LONG>(box.bottom, static_cast<LONG>(hp));
  if (box.right <= box.left || box.bottom <= box.top) return S_FALSE;

  CComPtr<IQvFrame> target;
  hr = TargetGet(frame, result, target, "OverlayAudioWaveform");
  if (FAILED(hr)) return hr;
  LONG cbAudio = 0;
  LONGLONG audio = 0;
  // The samples are read from the picture being drawn on, which is the clone when a result is
  // wanted.
  hr = target->QvAudioGetBytes(&cbAudio, &audio);
  const LONG sampleBytes = std::abs(bits) / 8 * channels;
  if (FAILED(hr) || !audio) return FAILED(hr) ? hr : S_FALSE;
  // Trusts the byte count over the reported sample count, so the trace never reads past the
  // buffer. 7680 bytes of 16-bit stereo hold 7680 / 4 = 1920 samples.
  samples = std::min(samples, cbAudio / sampleBytes);
  // Declared after the target, so the picture is unlocked before the target lets go of it.
  PictureAccess access(target);
  QV_VID_PTR vp{};
  hr = access.Open(&av.vidProps, &vp);
  if (FAILED(hr)) return hr;
  // Cropping changes the pointers it is given, so it works on a copy. The trace needs the
  // uncropped planes, as its coordinates count from the picture's corner.
  QV_VID_PTR boxPlanes = vp;
  const RECT area{box.left, box.top, box.right, box.bottom};
  const VX_VID_PROPS boxProps = VxConverter::VidPtrCrop(&av.vidProps, &area, &boxPlanes);
  // The darkening comes before the trace; the other way round it would dim the white points.
  VxConverter::ColorFill(&boxProps, &boxPlanes, 0xFF000000, 0.3);
  WaveDraw(vp, fcc, box, reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(audio)), bits, channels, samples);
  return Publish(target, result);
}
