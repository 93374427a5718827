/*
 * Decodes MJPEG packets with libavcodec and converts each picture to UYVY with libswscale.
 * DecoderDecode checks and copies the packet, opens the codec on first use and passes the decoded
 * picture to FrameMake, which creates the frame, scales into its memory and stamps the times.
 * Codec context, packet, picture and scaler are reused between calls, so work on them runs under
 * the object's critical section.
 */
#include "QvDecoderFFM.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "Base/VxModule.h"
#include "Base/VxSynchro.h"
#include "XML/XMLProps.h"

namespace corvane::runtime {
namespace {

// The layout of a JPEG pixel format without its full-range label: the values stay as they are.
AVPixelFormat SameValues(AVPixelFormat format) {
  // swscale takes the YUVJ formats as full range and would compress them for a video-range target,
  // luma 255 becoming 235. Under the plain name with the same layout, 255 stays 255.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

bool CodecIsMJPEG(BSTR name) { return name && _wcsicmp(name, u"mjpeg") == 0; }

}  // namespace

CQvDecoderFFM::CQvDecoderFFM() { InitializeCriticalSection(&m_cs); }

CQvDecoderFFM::~CQvDecoderFFM() {
  Close();
  DeleteCriticalSection(&m_cs);
}

// The FFmpeg free functions accept null, so closing twice or before the first packet does nothing.
// The av ones also null the pointer they are given; sws_freeContext does not, hence the explicit
// reset. A null m_ctx is what makes Open start again.
void CQvDecoderFFM::Close() {
  CAutoCS lock(Lock());
  sws_freeContext(m_sws);
  m_sws = nullptr;
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
  avcodec_free_context(&m_ctx);
}

HRESULT CQvDecoderFFM::DecoderReserved3() {
  Close();
  return S_OK;
}

// Runs with the lock held by DecoderDecode; m_ctx marks the decoder as already open.
HRESULT CQvDecoderFFM::Open() {
  if (m_ctx) return S_OK;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) return E_NOTIMPL;
  m_ctx = avcodec_alloc_context3(codec);
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_ctx || !m_frame || !m_packet) return E_OUTOFMEMORY;
  if (avcodec_open2(m_ctx, codec, nullptr) < 0) return E_FAIL;
  return S_OK;
}

HRESULT CQvDecoderFFM::DecoderDecode(IQvPacket* _pPacket, LONGLONG, LONG, IUnknown** _ppFrame, BSTR) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (!_pPacket) return E_INVALIDARG;
  VX_STREAM_INFO stream{};
  VX_PACKET_INFO packet{};
  HRESULT hr = _pPacket->PacketStreamInfoGet(&stream);
  if (SUCCEEDED(hr)) hr = _pPacket->PacketInfoGet(&packet);
  // The name is compared and its string freed before any return, because the failure paths below
  // would otherwise leak it.
  const bool mjpeg = CodecIsMJPEG(stream.bsCodecNameOrTag);
  SysFreeString(stream.bsCodecNameOrTag);
  stream.bsCodecNameOrTag = nullptr;
  if (FAILED(hr)) return hr;
  if (!mjpeg) return E_NOTIMPL;
  if (packet.cbData <= 0 || !packet.lpData) return E_INVALIDARG;

  CAutoCS lock(Lock());
  if (hr = Open(); FAILED(hr)) return hr;
  // The bytes are copied because libavcodec may read past the end of its input; av_new_packet
  // allocates the zeroed padding this needs.
  if (av_new_packet(m_packet, packet.cbData) < 0) return E_OUTOFMEMORY;
  memcpy(m_packet->data, reinterpret_cast<const void*>(static_cast<uintptr_t>(packet.lpData)),
         static_cast<size_t>(packet.cbData));
  const int sent = avcodec_send_packet(m_ctx, m_packet);
  // Released before the result is checked, so a rejected packet does not keep its buffer either.
  av_packet_unref(m_packet);
  if (sent < 0) return E_FAIL;
  const int got = avcodec_receive_frame(m_ctx, m_frame);
  // The codec wants more input before it can give a picture, which is no error.
  if (got == AVERROR(EAGAIN)) return S_FALSE;
  if (got < 0) return E_FAIL;
  hr = FrameMake(m_frame, stream, packet, _ppFrame);
  av_frame_unref(m_frame);
  return hr;
}

// The picture as a UYVY frame of the factory, stamped with the packet's times.
HRESULT CQvDecoderFFM::FrameMake(const AVFrame* picture, const VX_STREAM_INFO& stream, const VX_PACKET_INFO& packet,
                                 IUnknown** out) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_Custom;
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = picture->width;
  props.vidProps.nHeight = picture->height;
  // UYVY takes two bytes per pixel, so a width of 1920 gives rows of 3840 bytes.
  props.vidProps.nRowBytes = picture->width * 2;
  props.vidProps.eInterlace = eVxI_Progressive;
  props.vidProps.dblRate = stream.dblRate;
  props.audProps.nChannels = -1;
  CComPtr<IUnknown> made;
  HRESULT hr = factory->QvFrameCreateFromMem(&props, 0, 0, 0, &made, CComBSTR(u"no_fill=true"));
  if (FAILED(hr)) return hr;
  CComQIPtr<IQvFrame> frame(made);
  QV_VID_PTR planes{};
  if (!frame || FAILED(frame->QvVideoGetBytesEx(&planes)) || !planes.lpVideoPlanes[0]) return E_UNEXPECTED;

  const bool keepRange = !PropsBoolGet(m_pXMLProps, u"yuv.convert_jpeg_range", 1);
  const auto source = static_cast<AVPixelFormat>(picture->format);
  const AVPixelFormat from = keepRange ? SameValues(source) : source;
  // The scaler is reused while size and formats stay the same. Otherwise the old context is freed
  // and a new one returned, so the result must replace m_sws even when it is null.
  m_sws = sws_getCachedContext(m_sws, picture->width, picture->height, from, picture->width, picture->height,
                               AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!m_sws) return E_FAIL;
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0]))};
  // The stride comes from the frame itself, as its rows are what sws_scale writes to.
  int dstStride[4] = {planes.cbVideoRowBytes[0]};
  sws_scale(m_sws, picture->data, picture->linesize, 0, picture->height, dst, dstStride);

  VX_TIME time{};
  const LONGLONG num = stream.raTimeBase.nNum, den = stream.raTimeBase.nDen;
  // Ticks become units of 100 ns, multiplied before dividing to keep the fraction: 3003 ticks at
  // 1/90000 give 333666. Without a positive time base the ticks pass through unchanged.
  auto toTime = [num, den](LONGLONG ticks) { return num > 0 && den > 0 ? ticks * 10000000 * num / den : ticks; };
  time.rtStartTime = toTime(packet.llPts);
  time.rtEndTime = time.rtStartTime + toTime(packet.llDuration);
  frame->QvTimeSet(&time);
  *out = made.Detach();
  return S_OK;
}

}  // namespace corvane::runtime
