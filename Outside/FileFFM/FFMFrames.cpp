// Frames of pictures and sound.
#include "FFMFrames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "TypeLib/Internal.h"
#include "com/refcounted.h"
#include "Video/VxConverter.h"
#include "win/bands.h"

namespace corvane::fileffm {
namespace {

constexpr INT kScalingQuality = 2;  // linear

LONGLONG Addr(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(p)); }

// Pictures of at least this many bytes are copied in bands of rows on the band threads: one thread
// does not reach the memory's speed on them.
constexpr size_t kBandedCopyBytes = 1 << 20;

// VidPtrCopy of a whole picture, large ones in bands of every plane's rows.
bool PictureCopy(const QV_VID_PTR& dst, const QV_VID_PTR& src) {
  const int bands = PictureBands();
  size_t bytes = 0;
  bool splits = true;
  for (int n = 0; n < 4 && src.lpVideoPlanes[n]; ++n) {
    const LONG rows = std::abs(src.szVideoPlanes[n].cy);
    bytes += static_cast<size_t>(std::abs(src.cbVideoRowBytes[n])) * static_cast<size_t>(rows);
    splits = splits && dst.lpVideoPlanes[n] && rows >= bands && std::abs(dst.szVideoPlanes[n].cy) == rows;
  }
  if (!splits || bytes < kBandedCopyBytes) return VidPtrCopy(&dst, &src, true);
  std::atomic<bool> copied{true};
  corvane::win::BandsRun(bands, [&](int band) {
    QV_VID_PTR to = dst, from = src;
    for (int n = 0; n < 4 && src.lpVideoPlanes[n]; ++n) {
      const LONG rows = std::abs(src.szVideoPlanes[n].cy);
      const LONG top = rows * band / bands, bottom = rows * (band + 1) / bands;
      to.lpVideoPlanes[n] += static_cast<LONGLONG>(top) * dst.cbVideoRowBytes[n];
      from.lpVideoPlanes[n] += static_cast<LONGLONG>(top) * src.cbVideoRowBytes[n];
      to.szVideoPlanes[n].cy = from.szVideoPlanes[n].cy = bottom - top;
    }
    if (!VidPtrCopy(&to, &from, true)) copied = false;
  });
  return copied;
}

// The frame with its time, handed out.
HRESULT Timed(CComPtr<IQvFrame>& frame, const VX_TIME& time, IQvFrame** out) {
  VX_TIME t = time;
  frame->QvTimeSet(&t);
  *out = frame.Detach();
  return S_OK;
}

// How a new frame's picture starts: black, zeroed, or as the buffer comes (for a picture that is
// copied over whole at once).
enum class eNewPicture { Black, Zeroed, Written };

HRESULT NewFrame(VX_AV_PROPS& props, int samples, const BYTE* sound, IQvFrame** out,
                 eNewPicture start = eNewPicture::Zeroed) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED
  CComPtr<IUnknown> made;
  CComBSTR options(start == eNewPicture::Black    ? u""
                   : start == eNewPicture::Zeroed ? u"no_fill=true"
                                                  : u"no_fill=true no_clear=true");
  HRESULT hr = factory->QvFrameCreateFromMem(&props, 0, sound ? samples : 0, Addr(sound), &made, options);
  if (FAILED(hr)) return hr;
  if (!sound && samples > 0) {
    // Silence of that length.
    CComQIPtr<IQvFrame> frame(made);
    LONGLONG address = 0;
    if (frame) hr = frame->QvAudioAlloc(&props.audProps, samples, &address);
    if (FAILED(hr)) return hr;
  }
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}

// Holds a reference to a picture's buffers for as long as a frame reads its planes.
class PictureKeeper final : public CRefCounted<PictureKeeper, IUnknown> {
 public:
  static CComPtr<PictureKeeper> Of(const AVFrame* picture) {
    AVFrame* held = av_frame_clone(picture);
    return held ? Make(held) : nullptr;
  }

 private:
  friend class CRefCounted<PictureKeeper, IUnknown>;
  explicit PictureKeeper(AVFrame* held) : m_held(held) {}
  ~PictureKeeper() override { av_frame_free(&m_held); }
  AVFrame* m_held;
};

// A frame that reads the decoded or filtered picture where it lies, holding its buffers, when the
// picture's row steps are the frame layout's own and nothing else holds its memory (frames are
// written into: a decoder's reference picture, a picture shared between outputs or a filter's
// read-only input must stay as they are); S_FALSE (nothing made) otherwise.
HRESULT AdoptedFrame(const AVFrame* picture, const QV_VID_PTR& planes, VX_AV_PROPS& props, int samples,
                     const BYTE* sound, IQvFrame** out) {
  if (!picture->buf[0] || !av_frame_is_writable(const_cast<AVFrame*>(picture))) return S_FALSE;
  CComQIPtr<IQvFramesAdopt_I> factory(QvFactory_Get());
  CComPtr<PictureKeeper> keeper = factory ? PictureKeeper::Of(picture) : nullptr;
  if (!keeper) return S_FALSE;
  CComPtr<IUnknown> made;
  const HRESULT hr = factory->FrameAdopt_I(&props, &planes, keeper, samples, Addr(sound), &made);
  if (hr == E_INVALIDARG) return S_FALSE;
  if (FAILED(hr)) return hr;
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}

}  // namespace

int PictureBands() {
  static const int bands = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  return bands;
}

FFMLayout LayoutOf(AVPixelFormat decoded, bool tenBit) {
  if (tenBit) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(decoded);
    if (d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 && d->comp[0].depth > 8)
      return {eQvCC_v210, AV_PIX_FMT_YUV422P10LE};
  }
  switch (decoded) {
    case AV_PIX_FMT_YUV420P: return {eQvCC_I420, decoded};
    case AV_PIX_FMT_YUVJ420P: return {eQvCC_I420, decoded};
    case AV_PIX_FMT_NV12: return {eQvCC_NV12, decoded};
    case AV_PIX_FMT_YUV422P: return {eQvCC_I422, decoded};
    case AV_PIX_FMT_YUVJ422P: return {eQvCC_I422, decoded};
    case AV_PIX_FMT_YUYV422: return {eQvCC_YUY2, decoded};
    case AV_PIX_FMT_UYVY422: return {eQvCC_UYVY, decoded};
    case AV_PIX_FMT_YUV444P: return {eQvCC_Y444, decoded};
    case AV_PIX_FMT_YUVJ444P: return {eQvCC_Y444, decoded};
    case AV_PIX_FMT_BGRA: return {eQvCC_RGB32, decoded};
    case AV_PIX_FMT_BGR24: return {eQvCC_RGB24, decoded};
    default: break;
  }
  // Others are brought to the 8-bit planar form of their chroma (RGB to BGRA).
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(decoded);
  if (!d) return {eQvCC_I420, AV_PIX_FMT_YUV420P};
  if (d->flags & AV_PIX_FMT_FLAG_RGB) return {eQvCC_RGB32, AV_PIX_FMT_BGRA};
  if (d->nb_components < 3) return {eQvCC_I420, AV_PIX_FMT_YUV420P};  // grey
  if (d->log2_chroma_h == 0 && d->log2_chroma_w == 0) return {eQvCC_Y444, AV_PIX_FMT_YUV444P};
  if (d->log2_chroma_h == 0) return {eQvCC_I422, AV_PIX_FMT_YUV422P};  // 4:2:2 and 4:1:1
  return {eQvCC_I420, AV_PIX_FMT_YUV420P};
}

AVPixelFormat PixelFormatOf(eQvCC fcc) {
  switch (fcc) {
    case eQvCC_I420: return AV_PIX_FMT_YUV420P;
    case eQvCC_NV12: return AV_PIX_FMT_NV12;
    case eQvCC_I422: return AV_PIX_FMT_YUV422P;
    case eQvCC_YUY2: return AV_PIX_FMT_YUYV422;
    case eQvCC_UYVY:
    case eQvCC_HDYC: return AV_PIX_FMT_UYVY422;
    case eQvCC_Y444: return AV_PIX_FMT_YUV444P;
    case eQvCC_RGB32:
    case eQvCC_ARGB32: return AV_PIX_FMT_BGRA;
    case eQvCC_RGB24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

FFMLayout ConverterLayout(FFMLayout layout, eQvCC target) {
  if (layout.fcc != eQvCC_Y444 || target == eQvCC_Default || target == eQvCC_Y444) return layout;
  const AVPixelFormat pix = PixelFormatOf(target);
  if (pix != AV_PIX_FMT_NONE && !VxConverter::IsRGB(static_cast<DWORD>(target))) return {target, pix};
  return {eQvCC_I422, AV_PIX_FMT_YUV422P};
}

CFFMVideoMaker::~CFFMVideoMaker() {
  sws_freeContext(m_sws);
  av_frame_free(&m_tmp);
}

void PackV210(const AVFrame* picture, BYTE* out, int rowBytes) {
  auto clip = [](uint16_t v) { return static_cast<uint32_t>(v & 0x3FF); };
  for (int y = 0; y < picture->height; ++y) {
    const uint16_t* Y = reinterpret_cast<const uint16_t*>(picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0]);
    const uint16_t* U = reinterpret_cast<const uint16_t*>(picture->data[1] + static_cast<ptrdiff_t>(y) * picture->linesize[1]);
    const uint16_t* V = reinterpret_cast<const uint16_t*>(picture->data[2] + static_cast<ptrdiff_t>(y) * picture->linesize[2]);
    uint32_t* w = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * rowBytes);
    std::memset(w, 0, static_cast<size_t>(rowBytes));
    // Six pixels in four words: Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y; the last group padded.
    for (int x = 0; x < picture->width; x += 6) {
      uint32_t y6[6] = {}, u3[3] = {}, v3[3] = {};
      for (int i = 0; i < 6 && x + i < picture->width; ++i) y6[i] = clip(Y[x + i]);
      for (int i = 0; i < 3 && x + 2 * i < picture->width; ++i) {
        u3[i] = clip(U[x / 2 + i]);
        v3[i] = clip(V[x / 2 + i]);
      }
      *w++ = u3[0] | y6[0] << 10 | v3[0] << 20;
      *w++ = y6[1] | u3[1] << 10 | y6[2] << 20;
      *w++ = v3[1] | y6[3] << 10 | u3[2] << 20;
      *w++ = y6[4] | v3[2] << 10 | y6[5] << 20;
    }
  }
}

VX_VID_PROPS CFFMVideoMaker::SourceProps(const AVFrame* frame, double rate, eVxInterlace interlace, bool tenBit) {
  return PropsIn(frame, LayoutOf(static_cast<AVPixelFormat>(frame->format), tenBit).fcc, rate, interlace);
}

VX_VID_PROPS CFFMVideoMaker::PropsIn(const AVFrame* frame, eQvCC fcc, double rate, eVxInterlace interlace) {
  VX_VID_PROPS p{};
  p.fccType = fcc;
  p.nWidth = frame->width;
  // RGB pictures are top-down here.
  p.nHeight = VxConverter::IsRGB(static_cast<DWORD>(fcc)) ? -frame->height : frame->height;
  p.dblRate = rate;
  if (interlace == eVxI_Default)
    interlace = frame->interlaced_frame ? (frame->top_field_first ? eVxI_Field1First : eVxI_Field2First)
                                        : eVxI_Progressive;
  p.eInterlace = interlace;
  const AVRational sar = frame->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) {
    AVRational dar{};
    av_reduce(&dar.num, &dar.den, static_cast<int64_t>(frame->width) * sar.num,
              static_cast<int64_t>(frame->height) * sar.den, 32767);
    p.nAspectX = static_cast<SHORT>(dar.num);
    p.nAspectY = static_cast<SHORT>(dar.den);
  }
  return p;
}

VX_VID_PROPS CFFMVideoMaker::Complete(const VX_VID_PROPS& source, const VX_VID_PROPS& target) {
  VX_VID_PROPS out = source;
  if (target.fccType != eQvCC_Default) out.fccType = target.fccType;
  if (target.nWidth > 0 && target.nHeight != 0) {
    out.nWidth = target.nWidth;
    out.nHeight = target.nHeight;
  }
  // Height signs follow the output's class: top-down RGB, positive YUV.
  const bool rgb = VxConverter::IsRGB(static_cast<DWORD>(out.fccType));
  if (!rgb && out.nHeight < 0) out.nHeight = -out.nHeight;
  if (rgb && target.nHeight == 0 && out.nHeight > 0) out.nHeight = -out.nHeight;
  // The reader changes no frame rate: a picture of another rate keeps its own scan, so that the
  // rate conversion after it can make fields of pictures (or pictures of fields).
  const bool otherRate = target.dblRate > 0 && std::fabs(target.dblRate - source.dblRate) >= 0.01;
  if (target.eInterlace != eVxI_Default && !otherRate) out.eInterlace = target.eInterlace;
  if (target.nAspectX > 0 && target.nAspectY > 0) {
    out.nAspectX = target.nAspectX;
    out.nAspectY = target.nAspectY;
  }
  if (target.eScaleType != eVxST_Default) out.eScaleType = target.eScaleType;
  out.nRowBytes = 0;
  out.eVideoFormat = target.eVideoFormat != eVxVF_Custom ? target.eVideoFormat : source.eVideoFormat;
  // The reader changes no frame rate: a named format of another rate would claim the target's rate
  // for pictures that keep the source's, and the receiver would take them for its own format.
  const double named = FrameRateFromFormat(out.eVideoFormat);
  if (named > 0 && std::fabs(named - out.dblRate) >= 0.01) out.eVideoFormat = eVxVF_Custom;
  return out;
}

const AVFrame* CFFMVideoMaker::InLayout(const AVFrame* picture, AVPixelFormat pix) {
  if (picture->format == pix) return picture;
  if (!m_tmp || m_tmp->width != picture->width || m_tmp->height != picture->height || m_tmp->format != pix) {
    av_frame_free(&m_tmp);
    m_tmp = av_frame_alloc();
    if (!m_tmp) return nullptr;
    m_tmp->width = picture->width;
    m_tmp->height = picture->height;
    m_tmp->format = pix;
    if (av_frame_get_buffer(m_tmp, 64) < 0) return nullptr;
  }
  m_sws = sws_getCachedContext(m_sws, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                               picture->width, picture->height, pix, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m_sws) return nullptr;
  if (sws_scale(m_sws, picture->data, picture->linesize, 0, picture->height, m_tmp->data, m_tmp->linesize) <= 0)
    return nullptr;
  return m_tmp;
}

HRESULT CFFMVideoMaker::Make(const AVFrame* picture, double rate, eVxInterlace interlace, const VX_VID_PROPS& target,
                             const VX_AUD_PROPS* audio, int samples, const BYTE* sound, const VX_TIME& time,
                             IQvFrame** out) {
  const FFMLayout layout = ConverterLayout(LayoutOf(static_cast<AVPixelFormat>(picture->format), m_tenBit), target.fccType);
  const AVFrame* in = InLayout(picture, layout.pix);
  if (!in) return E_OUTOFMEMORY;
  const VX_VID_PROPS source = PropsIn(picture, layout.fcc, rate, interlace);
  VX_AV_PROPS props{};
  props.vidProps = Complete(source, target);
  if (audio) props.audProps = *audio;
  QV_VID_PTR src{};
  if (layout.fcc == eQvCC_v210) {
    // 10-bit pictures are packed first; the packed picture is the source.
    FramePlanesSetup(&src, &source, reinterpret_cast<LPBYTE>(-1), false);
    m_v210.resize(static_cast<size_t>(src.cbVideoRowBytes[0]) * static_cast<size_t>(in->height));
    PackV210(in, m_v210.data(), src.cbVideoRowBytes[0]);
    FramePlanesSetup(&src, &source, m_v210.data(), false);
  } else {
    FramePlanesSetup(&src, &source, reinterpret_cast<LPBYTE>(-1), false);
    for (int i = 0; i < 4 && in->data[i]; ++i) {
      src.lpVideoPlanes[i] = Addr(in->data[i]);
      src.cbVideoRowBytes[i] = in->linesize[i];
    }
  }
  VX_VID_PROPS cut = source;
  if ((m_crop[0] | m_crop[1] | m_crop[2] | m_crop[3]) && layout.fcc != eQvCC_v210) {
    // Offsets in bytes for packed layouts, in pixels of the first plane for planar ones.
    const int bytes = VxConverter::IsPlanar(static_cast<DWORD>(layout.fcc)) ? 1
                      : layout.fcc == eQvCC_RGB32                          ? 4
                      : layout.fcc == eQvCC_RGB24                          ? 3
                                                                           : 2;
    QV_VID_PTR whole = src;
    VidPtrCrop(&src, static_cast<DWORD>(layout.fcc), &whole, m_crop[0] * bytes, m_crop[1], m_crop[2] * bytes, m_crop[3]);
    cut.nWidth -= m_crop[0] + m_crop[2];
    const LONG rows = std::abs(cut.nHeight) - (m_crop[1] + m_crop[3]);
    cut.nHeight = cut.nHeight < 0 ? -rows : rows;
  }
  const bool same = props.vidProps.fccType == cut.fccType && props.vidProps.nWidth == cut.nWidth &&
                    props.vidProps.nHeight == cut.nHeight;
  CComPtr<IQvFrame> frame;
  HRESULT hr = S_FALSE;
  // The picture itself, unconverted and uncut, is read where it lies.
  if (same && in == picture && layout.fcc != eQvCC_v210 && !(m_crop[0] | m_crop[1] | m_crop[2] | m_crop[3]))
    hr = AdoptedFrame(picture, src, props, audio ? samples : 0, sound, &frame);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) return Timed(frame, time, out);
  // A picture that is copied over whole needs no clearing first, nor one the converter writes
  // pixel by pixel (it paints black what the scaled picture leaves) into rows without padding.
  const bool written = same || VidPropsRowsWhole(&props.vidProps);
  hr = NewFrame(props, audio ? samples : 0, sound, &frame, written ? eNewPicture::Written : eNewPicture::Zeroed);
  if (FAILED(hr)) return hr;
  QV_VID_PTR dst{};
  if (frame->QvVideoGetBytesEx(&dst) != S_OK) return E_UNEXPECTED;
  if (same) {
    if (!PictureCopy(dst, src)) return E_FAIL;  // the frame's taker reads it next
  } else {
    // The system's converter: pixel format, size, interlace and field order, field by field for
    // interlaced pictures; its buffers live in the engine between frames.
    const INT colourSpace = picture->height > 576 ? 1 : 0;
    const INT fieldWise = source.eInterlace == eVxI_Field1First || source.eInterlace == eVxI_Field2First;
    VX_VID_PROPS in = cut;
    in.nRowBytes = src.cbVideoRowBytes[0];  // the decoder's row step
    hr = VxConverter::ConvertFrame_Format(&m_engine, &src, &dst, nullptr, nullptr, &in, &props.vidProps,
                                          kScalingQuality, colourSpace, 0, fieldWise);
    if (FAILED(hr)) return hr;
  }
  return Timed(frame, time, out);
}

HRESULT MakeAudioFrame(const VX_AUD_PROPS& audio, int samples, const BYTE* sound, double rate, const VX_TIME& time,
                       IQvFrame** out) {
  VX_AV_PROPS props{};
  props.vidProps.dblRate = rate;
  props.audProps = audio;
  CComPtr<IQvFrame> frame;
  const HRESULT hr = NewFrame(props, samples, sound, &frame);
  return FAILED(hr) ? hr : Timed(frame, time, out);
}

HRESULT MakeFillerFrame(const VX_AV_PROPS& props, int samples, const VX_TIME& time, IQvFrame** out) {
  VX_AV_PROPS p = props;
  CComPtr<IQvFrame> frame;
  const HRESULT hr = NewFrame(p, p.audProps.nChannels > 0 ? samples : 0, nullptr, &frame, eNewPicture::Black);
  return FAILED(hr) ? hr : Timed(frame, time, out);
}

// ---- sound ----

CFFMAudio::~CFFMAudio() { swr_free(&m_swr); }

HRESULT CFFMAudio::Configure(const AVCodecContext* decoder, VX_AUD_PROPS out) {
  swr_free(&m_swr);
  if (out.nChannels <= 0) out.nChannels = decoder->ch_layout.nb_channels;
  if (out.nSamplesPerSec <= 0) out.nSamplesPerSec = decoder->sample_rate;
  if (out.nBitsPerSample == 0) out.nBitsPerSample = 16;
  m_pack24 = false;
  switch (out.nBitsPerSample) {
    case 8: m_format = AV_SAMPLE_FMT_U8; break;
    case 24: m_format = AV_SAMPLE_FMT_S32, m_pack24 = true; break;
    case 32: m_format = AV_SAMPLE_FMT_S32; break;
    case -32: m_format = AV_SAMPLE_FMT_FLT; break;
    default: m_format = AV_SAMPLE_FMT_S16, out.nBitsPerSample = 16; break;
  }
  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, out.nChannels);
  AVChannelLayout inLayout{};
  if (av_channel_layout_copy(&inLayout, &decoder->ch_layout) < 0 || inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&inLayout, decoder->ch_layout.nb_channels);
  int err = swr_alloc_set_opts2(&m_swr, &outLayout, m_format, out.nSamplesPerSec, &inLayout, decoder->sample_fmt,
                                decoder->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (err < 0 || swr_init(m_swr) < 0) {
    swr_free(&m_swr);
    return E_FAIL;
  }
  m_props = out;
  m_bytes = out.nChannels * (std::abs(out.nBitsPerSample) / 8);
  Reset();
  return S_OK;
}

void CFFMAudio::Reset() {
  m_fifo.clear();
  m_start = 0;
  m_placed = false;
  if (m_swr) swr_init(m_swr);  // drops what the resampler still holds
}

void CFFMAudio::Append(const uint8_t* data, size_t samples) {
  if (!m_pack24) {
    m_fifo.insert(m_fifo.end(), data, data + samples * m_bytes);
    return;
  }
  const size_t values = samples * static_cast<size_t>(m_props.nChannels);
  const size_t at = m_fifo.size();
  m_fifo.resize(at + values * 3);
  Pack24(data, values, &m_fifo[at]);
}

void CFFMAudio::Push(const AVFrame* frame, double seconds) {
  if (!m_swr) return;
  const int room = swr_get_out_samples(m_swr, frame->nb_samples);
  if (room <= 0) return;
  const int sampleBytes = m_props.nChannels * av_get_bytes_per_sample(m_format);
  m_out.resize(static_cast<size_t>(room) * sampleBytes);
  uint8_t* outPlanes[1] = {m_out.data()};
  const int got = swr_convert(m_swr, outPlanes, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (got <= 0) return;
  if (!std::isnan(seconds)) Place(std::llround(seconds * m_props.nSamplesPerSec));
  Append(m_out.data(), static_cast<size_t>(got));
}

void CFFMAudio::Place(int64_t at) {
  if (!m_placed) {
    m_start = at - QueuedSamples();
    m_placed = true;
    return;
  }
  // Later frames follow on where the sound before them ends, whatever their stamps say: those
  // are rounded to the container's time base (Matroska's milliseconds), and following them would
  // overlap or split the codec's blocks. Only a gap of more than 100 ms in the stream moves the
  // sound on, silence keeping it on the time line.
  const int64_t gap = at - EndSample();
  if (gap <= m_props.nSamplesPerSec / 10) return;
  if (m_fifo.empty())
    m_start = at;
  else
    m_fifo.resize(m_fifo.size() + static_cast<size_t>(gap) * m_bytes, SilenceByte());
}

void CFFMAudio::Take(int64_t first, int count, BYTE* dest) {
  for (int i = 0; i < count; ++i) {
    const int64_t s = first + i;
    BYTE* d = dest + static_cast<size_t>(i) * m_bytes;
    if (s >= m_start && s < EndSample())
      std::memcpy(d, &m_fifo[static_cast<size_t>(s - m_start) * m_bytes], m_bytes);
    else
      std::memset(d, SilenceByte(), m_bytes);
  }
  const int64_t keep = first + count;
  if (keep > m_start) {
    const size_t drop = std::min(m_fifo.size(), static_cast<size_t>(keep - m_start) * m_bytes);
    m_fifo.erase(m_fifo.begin(), m_fifo.begin() + static_cast<std::ptrdiff_t>(drop));
    m_start = keep;
  }
}

}  // namespace corvane::fileffm
