// The Windows Media decoder DMOs over libavcodec: WMV 7/8/9 and VC-1 to I420 or YV12, WMA to
// 16-bit PCM. One input and one output stream each.
extern "C" {
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
}

#include "../ffmpeg/CodecMap.h"
#include "dshow/dmo.h"

namespace corvane::dshow::ffmpeg {
namespace {

// Decodes compressed Windows Media packets with libavcodec behind the IMediaObject interface,
// using one template for video and audio. A caller sets the input type, which opens the codec,
// then picks one of the output types derived from it. After that each ProcessInput hands over one
// packet, and ProcessOutput is called until it returns S_FALSE, which reopens the input. Two state
// fields, m_pending and m_draining, decide whether input is accepted. Discontinuity starts the
// drain at the end of the data, and Flush drops everything held and returns to the accepting
// state.
constexpr REFERENCE_TIME kUnits = 10000000;

// Video is a compile-time switch, so each instantiation holds just its own branch of the if
// constexpr blocks. A non-null m_ctx means that an input type is set and its codec is open; m_in
// describes that input and has no meaning otherwise.
template <bool Video>
class CAvDecoderDmo : public IMediaObject, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CAvDecoderDmo)
  COM_INTERFACE_ENTRY(IMediaObject)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    return m_packet && m_frame ? S_OK : E_OUTOFMEMORY;
  }
  // Both free functions accept null, so this also cleans up after a FinalConstruct that allocated
  // one of the two.
  void FinalRelease() {
    Close();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
  }

  STDMETHOD(GetStreamCount)(DWORD* in, DWORD* out) override {
    if (!in || !out) return E_POINTER;
    *in = *out = 1;
    return S_OK;
  }
  STDMETHOD(GetInputStreamInfo)(DWORD s, DWORD* flags) override { return StreamInfo(s, flags); }
  STDMETHOD(GetOutputStreamInfo)(DWORD s, DWORD* flags) override { return StreamInfo(s, flags); }
  STDMETHOD(GetInputType)(DWORD s, DWORD, DMO_MEDIA_TYPE*) override {
    return s ? DMO_E_INVALIDSTREAMINDEX : DMO_E_NO_MORE_ITEMS;  // any type of the registered subtypes
  }
  STDMETHOD(GetOutputType)(DWORD s, DWORD index, DMO_MEDIA_TYPE* pmt) override {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    // Output types are built from the input's size or sample rate, so there are none to offer
    // before an input type is set.
    if (!m_ctx) return DMO_E_TYPE_NOT_SET;
    CMediaType mt;
    if constexpr (Video) {
      static const GUID* const kOut[] = {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_YV12};
      if (index >= 2) return DMO_E_NO_MORE_ITEMS;
      mt = UncompressedType(*PixelFormatOf(*kOut[index]), m_in.width, m_in.height, m_in.frameTime, false);
    } else {
      if (index >= 1) return DMO_E_NO_MORE_ITEMS;
      mt = PcmType(m_in.sampleRate, m_in.channels);
    }
    // A null pmt merely asks whether the index exists.
    return pmt ? CopyMediaType(pmt, &mt) : S_OK;
  }
  STDMETHOD(SetInputType)(DWORD s, const DMO_MEDIA_TYPE* pmt, DWORD flags) override {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    // Tested before pmt, because a clear request comes with a null type. Close also drops the
    // output type, so it must be set again after each new input type.
    if (flags & DMO_SET_TYPEF_CLEAR) {
      Close();
      return S_OK;
    }
    if (!pmt) return E_POINTER;
    CodecInput in;
    const bool parsed = Video ? ParseVideoInput(*pmt, &in) : ParseAudioInput(*pmt, &in);
    if (!parsed || !Accepts(in.codec)) return DMO_E_TYPE_NOT_ACCEPTED;
    // The test stops short of opening the codec, so a type that passes here can still be refused
    // by Open.
    if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
    return Open(in, *pmt);
  }
  STDMETHOD(SetOutputType)(DWORD s, const DMO_MEDIA_TYPE* pmt, DWORD flags) override {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    if (flags & DMO_SET_TYPEF_CLEAR) {
      m_outType.Clear();
      return S_OK;
    }
    if (!pmt) return E_POINTER;
    // Walks the offered types until one matches; the loop ends because GetOutputType fails past
    // the last index. Subtype and format type decide the match. With no input type set, the first
    // step fails and the result is DMO_E_TYPE_NOT_ACCEPTED.
    for (DWORD i = 0;; ++i) {
      CMediaType offered;
      if (GetOutputType(0, i, &offered) != S_OK) return DMO_E_TYPE_NOT_ACCEPTED;
      if (IsEqualGUID(offered.subtype, pmt->subtype) && IsEqualGUID(offered.formattype, pmt->formattype)) break;
    }
    if (!(flags & DMO_SET_TYPEF_TEST_ONLY)) m_outType = *pmt;
    return S_OK;
  }
  STDMETHOD(GetInputCurrentType)(DWORD s, DMO_MEDIA_TYPE* pmt) override { return Current(s, m_inType, pmt); }
  STDMETHOD(GetOutputCurrentType)(DWORD s, DMO_MEDIA_TYPE* pmt) override { return Current(s, m_outType, pmt); }
  STDMETHOD(GetInputSizeInfo)(DWORD s, DWORD* size, DWORD* lookahead, DWORD* align) override {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !lookahead || !align) return E_POINTER;
    *size = 0;
    *lookahead = 0;
    *align = 1;
    return S_OK;
  }
  STDMETHOD(GetOutputSizeInfo)(DWORD s, DWORD* size, DWORD* align) override {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !align) return E_POINTER;
    // The size depends on the chosen output type. For audio, 44100 Hz stereo gives 44100 * 2 * 2 /
    // 2 = 88200 bytes.
    if (!m_outType.IsValid()) return DMO_E_TYPE_NOT_SET;
    if constexpr (Video)
      *size = static_cast<DWORD>(FrameBytes(*PixelFormatOf(m_outType.subtype), m_in.width, m_in.height));
    else
      *size = static_cast<DWORD>(m_in.sampleRate * m_in.channels * 2 / 2);  // half a second
    *align = 1;
    return S_OK;
  }
  STDMETHOD(GetInputMaxLatency)(DWORD, REFERENCE_TIME* latency) override {
    if (latency) *latency = 0;
    return E_NOTIMPL;
  }
  STDMETHOD(SetInputMaxLatency)(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
  STDMETHOD(Flush)() override {
    // Makes the codec forget its buffered frames and leave drain mode, while the codec and both
    // types stay set.
    if (m_ctx) avcodec_flush_buffers(m_ctx);
    m_draining = false;
    m_pending = 0;
    return S_OK;
  }
  // The end of the input: what the codec holds comes out through ProcessOutput.
  STDMETHOD(Discontinuity)(DWORD s) override {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    // A null packet switches libavcodec to draining. It is sent once per drain, and input is then
    // refused until ProcessOutput meets the end of the stream or Flush is called.
    if (m_ctx && !m_draining) avcodec_send_packet(m_ctx, nullptr);
    m_draining = true;
    return S_OK;
  }
  STDMETHOD(AllocateStreamingResources)() override { return S_OK; }
  STDMETHOD(FreeStreamingResources)() override { return S_OK; }
  STDMETHOD(GetInputStatus)(DWORD s, DWORD* flags) override {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    *flags = m_draining || m_pending ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
  }
  STDMETHOD(ProcessInput)(DWORD s, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME ts, REFERENCE_TIME len) override {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    if (!buffer) return E_POINTER;
    if (!m_ctx || !m_outType.IsValid()) return DMO_E_TYPE_NOT_SET;
    // One packet at a time: the caller has to empty ProcessOutput before the next. This is the
    // same condition that GetInputStatus reports.
    if (m_draining || m_pending) return DMO_E_NOTACCEPTING;
    BYTE* data = nullptr;
    DWORD size = 0;
    buffer->GetBufferAndLength(&data, &size);
    m_padded.assign(data, data + size);
    // libavcodec may read past the end of a packet, so it requires this many zeroed bytes after
    // the data. The caller's buffer does not promise them, hence the copy.
    m_padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_packet->data = m_padded.data();
    m_packet->size = static_cast<int>(size);
    // Times pass through unscaled because Open sets the packet time base to the same units.
    m_packet->pts = (flags & DMO_INPUT_DATA_BUFFERF_TIME) ? ts : AV_NOPTS_VALUE;
    m_packet->duration = (flags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) ? len : 0;
    m_packet->flags = (flags & DMO_INPUT_DATA_BUFFERF_SYNCPOINT) ? AV_PKT_FLAG_KEY : 0;
    const int err = avcodec_send_packet(m_ctx, m_packet);
    // The packet borrows m_padded and never owns it. libavcodec makes its own copy of such data,
    // so the pointer is dropped before the vector changes again.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (err == AVERROR(EAGAIN)) return DMO_E_NOTACCEPTING;
    // Also set when the codec rejects the packet with another error: ProcessOutput then finds no
    // frame and clears it, so decoding goes on with the next packet.
    m_pending = 1;  // frames may be waiting until ProcessOutput finds none
    return S_OK;
  }
  STDMETHOD(ProcessOutput)(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
    if (!out || !status || count != 1) return E_INVALIDARG;
    *status = 0;
    out->dwStatus = 0;
    if (!m_ctx) return DMO_E_TYPE_NOT_SET;
    const int err = avcodec_receive_frame(m_ctx, m_frame);
    if (err == AVERROR_EOF) {
      // After the end of the stream the codec refuses packets until it is flushed, so this is what
      // lets decoding start again.
      avcodec_flush_buffers(m_ctx);  // drained: ready for new input
      m_draining = false;
      m_pending = 0;
      return S_FALSE;
    }
    if (err < 0) {
      // No frame is ready, so the codec wants more input. During a drain no input is due, and the
      // flag is left alone.
      if (!m_draining) m_pending = 0;
      return S_FALSE;
    }
    // Without a buffer the frame is discarded.
    const HRESULT hr = out->pBuffer ? Write(out) : S_OK;
    av_frame_unref(m_frame);
    out->dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;  // ask again: more frames may follow
    return hr;
  }
  // No lock is taken here, so callers must not overlap their calls. The wrapper filter holds its
  // stream mutex around ProcessInput, ProcessOutput, Discontinuity and Flush.
  STDMETHOD(Lock)(LONG) override { return S_OK; }

 private:
  static HRESULT StreamInfo(DWORD s, DWORD* flags) {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
  }
  static HRESULT Current(DWORD s, const CMediaType& mt, DMO_MEDIA_TYPE* pmt) {
    if (s) return DMO_E_INVALIDSTREAMINDEX;
    if (!mt.IsValid()) return DMO_E_TYPE_NOT_SET;
    return pmt ? CopyMediaType(pmt, &mt) : E_POINTER;
  }
  static bool Accepts(AVCodecID codec) {
    if constexpr (Video)
      return codec == AV_CODEC_ID_WMV1 || codec == AV_CODEC_ID_WMV2 || codec == AV_CODEC_ID_WMV3 ||
             codec == AV_CODEC_ID_VC1;
    else
      return codec == AV_CODEC_ID_WMAV1 || codec == AV_CODEC_ID_WMAV2 || codec == AV_CODEC_ID_WMAPRO ||
             codec == AV_CODEC_ID_WMALOSSLESS || codec == AV_CODEC_ID_WMAVOICE;
  }

  HRESULT Open(const CodecInput& in, const AM_MEDIA_TYPE& mt) {
    // The old codec goes first. If anything below fails, no codec and no types are set, and the
    // partly built context is freed because it is stored in m_ctx only at the end.
    Close();
    const AVCodec* codec = avcodec_find_decoder(in.codec);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return DMO_E_TYPE_NOT_ACCEPTED;
    // One tick is 1/10000000 s, the 100 ns unit of REFERENCE_TIME.
    ctx->pkt_timebase = {1, static_cast<int>(kUnits)};
    if constexpr (Video) {
      ctx->width = in.width;
      ctx->height = in.height;
    } else {
      ctx->sample_rate = in.sampleRate;
      av_channel_layout_default(&ctx->ch_layout, in.channels);
      ctx->block_align = in.blockAlign;
      ctx->bits_per_coded_sample = in.bitsPerSample;
    }
    // Must precede avcodec_open2, since decoders read their extradata while opening.
    if (!CopyExtradata(in, ctx)) {
      avcodec_free_context(&ctx);
      return E_OUTOFMEMORY;
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      avcodec_free_context(&ctx);
      return DMO_E_TYPE_NOT_ACCEPTED;
    }
    m_ctx = ctx;
    m_in = in;
    m_inType = mt;
    return S_OK;
  }
  void Close() {
    if (m_ctx) avcodec_free_context(&m_ctx);
    // Sets m_swr to null, so that Write builds a new resampler to suit the next input.
    swr_free(&m_swr);
    m_inType.Clear();
    m_outType.Clear();
    m_draining = false;
    m_pending = 0;
  }

  // The frame into the caller's buffer in the output layout, with its time.
  HRESULT Write(DMO_OUTPUT_DATA_BUFFER* out) {
    BYTE* data = nullptr;
    DWORD length = 0, max = 0;
    out->pBuffer->GetBufferAndLength(&data, &length);
    out->pBuffer->GetMaxLength(&max);
    DWORD written = 0;
    if constexpr (Video) {
      const PixelFormat& pf = *PixelFormatOf(m_outType.subtype);
      const int size = FrameBytes(pf, m_in.width, m_in.height);
      // The planes are copied without scaling or conversion, so a frame of another size or pixel
      // format than the negotiated one is refused.
      if (static_cast<DWORD>(size) > max || m_frame->format != AV_PIX_FMT_YUV420P || m_frame->width != m_in.width ||
          m_frame->height != m_in.height)
        return E_FAIL;
      uint8_t* planes[4] = {};
      int strides[4] = {};
      av_image_fill_arrays(planes, strides, data, AV_PIX_FMT_YUV420P, m_in.width, m_in.height, 1);
      // YV12 stores V before U. At 320x240 the chroma planes start at 76800 and 96000: I420 puts U
      // at the first, and after the swap U goes to the second.
      if (IsEqualGUID(m_outType.subtype, MEDIASUBTYPE_YV12)) std::swap(planes[1], planes[2]);
      const uint8_t* src[4] = {m_frame->data[0], m_frame->data[1], m_frame->data[2], nullptr};
      // Copies row by row, as the decoder's lines may be padded while the output is packed
      // tightly.
      av_image_copy(planes, strides, src, m_frame->linesize, AV_PIX_FMT_YUV420P, m_in.width, m_in.height);
      written = static_cast<DWORD>(size);
      out->dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
    } else {
      const int align = m_in.channels * 2;
      // Counts samples per channel: 88200 bytes of stereo hold 88200 / 4 = 22050. What does not
      // fit stays buffered inside the resampler.
      const int room = static_cast<int>(max) / align;
      // Built at the first frame, because the decoder's real sample format and layout are known
      // only then. The rate is the same on both sides, so just the format and channel layout
      // change.
      if (!m_swr) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, m_in.channels);
        if (swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_S16, m_frame->sample_rate, &m_frame->ch_layout,
                                static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0)
          return E_FAIL;
      }
      uint8_t* dst[1] = {data};
      const int got = swr_convert(m_swr, dst, room, const_cast<const uint8_t**>(m_frame->extended_data),
                                  m_frame->nb_samples);
      if (got < 0) return E_FAIL;
      written = static_cast<DWORD>(got * align);
      out->dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
      // Taken from the samples written: 2048 at 44100 Hz last 2048 * 10000000 / 44100 = 464399
      // units, about 46 ms.
      out->rtTimelength = av_rescale(got, kUnits, m_in.sampleRate);
      out->dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    }
    if (m_frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      out->rtTimestamp = m_frame->best_effort_timestamp;
      out->dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME;
    }
    return out->pBuffer->SetLength(written);
  }

  CodecInput m_in;
  CMediaType m_inType, m_outType;
  AVCodecContext* m_ctx = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  SwrContext* m_swr = nullptr;
  std::vector<uint8_t> m_padded;
  bool m_draining = false;
  // Used as a flag, 0 or 1: a packet went in and ProcessOutput has not yet run out of frames.
  int m_pending = 0;
};

// The template argument and the class id must agree, as the argument decides which codecs are
// accepted.
class CWmvDecoderDmo : public CAvDecoderDmo<true>, public CComCoClass<CWmvDecoderDmo, &CLSID_CWMVDecMediaObject> {
 public:
  DECLARE_NOT_AGGREGATABLE(CWmvDecoderDmo)
};
class CWmaDecoderDmo : public CAvDecoderDmo<false>, public CComCoClass<CWmaDecoderDmo, &CLSID_CWMADecMediaObject> {
 public:
  DECLARE_NOT_AGGREGATABLE(CWmaDecoderDmo)
};

}  // namespace
}  // namespace corvane::dshow::ffmpeg

OBJECT_ENTRY_AUTO(CLSID_CWMVDecMediaObject, corvane::dshow::ffmpeg::CWmvDecoderDmo)
OBJECT_ENTRY_AUTO(CLSID_CWMADecMediaObject, corvane::dshow::ffmpeg::CWmaDecoderDmo)
