// The video decoder over libavcodec: compressed video in, frames out in the decoder's native
// layout (I420 for 4:2:0 sources) or converted by libswscale to one of the sink's pixel formats.
extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <utility>

#include "Decoder.h"

namespace corvane::dshow::ffmpeg {
namespace {

// The swscale flags of every conversion (the same as ffmpeg's own default).
constexpr int kScaleFlags = SWS_BICUBIC;

// A libswscale conversion cut into slices on its own threads (one per core, as ffmpeg's scale
// filter does), made again when the sizes or the layouts change. Slices give the bytes of one thread.
class CSliceScaler {
 public:
  CSliceScaler() = default;
  CSliceScaler(const CSliceScaler&) = delete;
  CSliceScaler& operator=(const CSliceScaler&) = delete;
  ~CSliceScaler() { sws_freeContext(m_sws); }

  // `frame` into the caller's planes of `width` x `height` in `format`, which lie in the `bytes` at
  // `memory`; false when libswscale fails.
  bool Scale(const AVFrame* frame, AVPixelFormat format, int width, int height, uint8_t* const planes[4],
             const int strides[4], uint8_t* memory, int bytes) {
    if (!Prepare(frame, format, width, height)) return false;
    // The target wraps the caller's memory: a frame with a buffer is written in place.
    AVFrame* target = av_frame_alloc();
    if (!target) return false;
    target->buf[0] = av_buffer_create(memory, bytes, [](void*, uint8_t*) {}, nullptr, 0);
    target->format = format, target->width = width, target->height = height;
    for (int i = 0; i < 4; ++i) target->data[i] = planes[i], target->linesize[i] = strides[i];
    const bool done = target->buf[0] && sws_scale_frame(m_sws, target, frame) >= 0;
    av_frame_free(&target);
    return done;
  }

 private:
  struct Key {
    int srcW, srcH, src, dstW, dstH, dst;
    bool operator==(const Key&) const = default;
  };

  bool Prepare(const AVFrame* frame, AVPixelFormat format, int width, int height) {
    const Key key{frame->width, frame->height, frame->format, width, height, format};
    if (m_sws && key == m_key) return true;
    sws_freeContext(m_sws);
    m_sws = sws_alloc_context();
    if (!m_sws) return false;
    const std::pair<const char*, int64_t> options[] = {
        {"srcw", key.srcW}, {"srch", key.srcH}, {"src_format", key.src}, {"dstw", key.dstW},
        {"dsth", key.dstH}, {"dst_format", key.dst}, {"sws_flags", kScaleFlags}, {"threads", 0}};
    bool ok = true;
    for (const auto& [name, value] : options) ok = ok && av_opt_set_int(m_sws, name, value, 0) >= 0;
    if (!ok || sws_init_context(m_sws, nullptr, nullptr) < 0) {
      sws_freeContext(m_sws);
      m_sws = nullptr;
      return false;
    }
    m_key = key;
    return true;
  }

  SwsContext* m_sws = nullptr;
  Key m_key{};
};

class CVideoDecoder : public CDecoderFilter {
 public:
  BEGIN_COM_MAP(CVideoDecoder)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseFilter)
  END_COM_MAP()

  explicit CVideoDecoder(const CLSID& clsid) : CDecoderFilter(clsid) {}

  HRESULT CheckInput(const AM_MEDIA_TYPE* pmt) override {
    CodecInput in;
    if (PixelFormatOf(pmt->subtype)) return S_FALSE;  // already uncompressed
    if (!ParseVideoInput(*pmt, &in) || in.width <= 0 || in.height <= 0) return S_FALSE;
    return avcodec_find_decoder(in.codec) ? S_OK : S_FALSE;
  }
  AVCodecID InputCodec(const AM_MEDIA_TYPE& mt) override {
    CodecInput in;
    return ParseVideoInput(mt, &in) ? in.codec : AV_CODEC_ID_NONE;
  }
  HRESULT ConfigureCodec(const AM_MEDIA_TYPE& mt, AVCodecContext* ctx) override {
    if (!ParseVideoInput(mt, &m_in)) return VFW_E_TYPE_NOT_ACCEPTED;
    ctx->width = m_in.width;
    ctx->height = m_in.height;
    ctx->thread_count = 0;  // as many as the machine has
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    return CopyExtradata(m_in, ctx) ? S_OK : E_OUTOFMEMORY;
  }

  // I420 first (the layout of 4:2:0 decoders), then the sink's formats, each as VIDEOINFOHEADER2
  // and as VIDEOINFOHEADER.
  HRESULT GetOutputType(int index, CMediaType* mt) override {
    static const GUID* const order[] = {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12,
                                        &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_IYUV};
    constexpr int count = sizeof(order) / sizeof(order[0]);
    if (index < 0 || index >= 2 * count) return S_FALSE;
    const PixelFormat* pf = PixelFormatOf(*order[index / 2]);
    *mt = UncompressedType(*pf, m_in.width, m_in.height, m_in.frameTime, index % 2 == 0);
    return S_OK;
  }
  HRESULT CheckOutput(const AM_MEDIA_TYPE* pmt) override {
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Video) || !PixelFormatOf(pmt->subtype)) return S_FALSE;
    int w = 0, h = 0;
    if (!VideoSize(*pmt, &w, &h)) return S_FALSE;
    return w == m_in.width && h == m_in.height ? S_OK : S_FALSE;
  }
  HRESULT OutputBufferSize(ALLOCATOR_PROPERTIES* req) override {
    const PixelFormat* pf = PixelFormatOf(m_output.MediaType().subtype);
    if (!pf) return VFW_E_TYPE_NOT_ACCEPTED;
    req->cBuffers = std::max<LONG>(req->cBuffers, 3);
    req->cbBuffer = std::max<LONG>(req->cbBuffer, FrameBytes(*pf, m_in.width, m_in.height));
    return S_OK;
  }

  HRESULT DeliverFrame(AVFrame* frame) override {
    const PixelFormat* pf = PixelFormatOf(m_output.MediaType().subtype);
    if (!pf) return VFW_E_NOT_CONNECTED;
    CComPtr<IMediaSample> sample;
    if (HRESULT hr = m_output.GetDeliveryBuffer(&sample); FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG size = FrameBytes(*pf, m_in.width, m_in.height);
    if (size > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    if (HRESULT hr = CopyFrame(frame, *pf, data, size); FAILED(hr)) return hr;
    sample->SetActualDataLength(size);
    StampTimes(frame, sample);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(m_discontinuity);
    m_discontinuity = false;
    const HRESULT hr = m_output.Deliver(sample);
    return hr == S_FALSE ? S_OK : hr;
  }

  void OnStreamReset() override { m_next = AV_NOPTS_VALUE; }

 private:
  void StampTimes(const AVFrame* frame, IMediaSample* sample) {
    REFERENCE_TIME start = frame->best_effort_timestamp;
    if (start == AV_NOPTS_VALUE) start = m_next;
    if (start == AV_NOPTS_VALUE) return;
    REFERENCE_TIME length = m_in.frameTime > 0 ? m_in.frameTime : frame->pkt_duration;
    if (frame->repeat_pict > 0 && m_in.frameTime > 0) length += m_in.frameTime * frame->repeat_pict / 2;
    REFERENCE_TIME stop = start + (length > 0 ? length : 1);
    sample->SetTime(&start, &stop);
    m_next = stop;
  }

  // The frame in the output layout: a plain copy when the layouts agree, else libswscale.
  HRESULT CopyFrame(const AVFrame* frame, const PixelFormat& pf, BYTE* dst, LONG size) {
    const auto src = static_cast<AVPixelFormat>(frame->format);
    const bool sameSize = frame->width == m_in.width && frame->height == m_in.height;
    const bool yv12 = IsEqualGUID(*pf.subtype, MEDIASUBTYPE_YV12);
    const bool bottomUp = IsEqualGUID(*pf.subtype, MEDIASUBTYPE_RGB32);
    if (sameSize && src == pf.pix && !yv12 && !bottomUp) {
      const int n = av_image_copy_to_buffer(dst, size, frame->data, frame->linesize, src, frame->width, frame->height, 1);
      return n < 0 ? E_FAIL : S_OK;
    }
    uint8_t* planes[4] = {};
    int strides[4] = {};
    if (av_image_fill_arrays(planes, strides, dst, pf.pix, m_in.width, m_in.height, 1) < 0) return E_FAIL;
    if (yv12) std::swap(planes[1], planes[2]);
    if (bottomUp) {
      planes[0] += static_cast<ptrdiff_t>(strides[0]) * (m_in.height - 1);
      strides[0] = -strides[0];
    }
    if (sameSize && src == pf.pix) {  // YV12 from 4:2:0: the planes swapped, nothing converted
      av_image_copy(planes, strides, const_cast<const uint8_t**>(frame->data), frame->linesize, src, frame->width,
                    frame->height);
      return S_OK;
    }
    return m_scaler.Scale(frame, pf.pix, m_in.width, m_in.height, planes, strides, dst, size) ? S_OK : E_FAIL;
  }

  CodecInput m_in;
  CSliceScaler m_scaler;
  REFERENCE_TIME m_next = AV_NOPTS_VALUE;
};

// The decoder under its own id and as the stand-ins of the MJPEG decoders that chains ask for.
using CVideoDecoderClass = CFilterClass<CVideoDecoder, &CLSID_CorvaneVideoDecoder>;
using CMsMjpegDecoder = CFilterClass<CVideoDecoder, &CLSID_MjpegDec>;
using CBmdMjpegDecoder = CFilterClass<CVideoDecoder, &CLSID_BmdMjpegDecoder>;
// The decoder under the names of the video decoders that decoder tables name (see FilterAliases.h).
using CH264Decoder = CFilterClass<CVideoDecoder, &CLSID_CorvaneH264Decoder>;
using CMpeg2Decoder = CFilterClass<CVideoDecoder, &CLSID_CorvaneMpeg2Decoder>;
using CMpeg4Decoder = CFilterClass<CVideoDecoder, &CLSID_CorvaneMpeg4Decoder>;
using CDtvDvdVideoDecoder = CFilterClass<CVideoDecoder, &CLSID_DtvDvdVideoDecoder>;

}  // namespace
}  // namespace corvane::dshow::ffmpeg

OBJECT_ENTRY_AUTO(CLSID_CorvaneVideoDecoder, corvane::dshow::ffmpeg::CVideoDecoderClass)
OBJECT_ENTRY_AUTO(CLSID_MjpegDec, corvane::dshow::ffmpeg::CMsMjpegDecoder)
OBJECT_ENTRY_AUTO(CLSID_BmdMjpegDecoder, corvane::dshow::ffmpeg::CBmdMjpegDecoder)
OBJECT_ENTRY_AUTO(CLSID_CorvaneH264Decoder, corvane::dshow::ffmpeg::CH264Decoder)
OBJECT_ENTRY_AUTO(CLSID_CorvaneMpeg2Decoder, corvane::dshow::ffmpeg::CMpeg2Decoder)
OBJECT_ENTRY_AUTO(CLSID_CorvaneMpeg4Decoder, corvane::dshow::ffmpeg::CMpeg4Decoder)
OBJECT_ENTRY_AUTO(CLSID_DtvDvdVideoDecoder, corvane::dshow::ffmpeg::CDtvDvdVideoDecoder)
