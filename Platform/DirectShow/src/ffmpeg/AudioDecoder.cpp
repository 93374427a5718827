// The audio decoder over libavcodec: compressed audio in, interleaved 16-bit PCM out (converted
// by libswresample as ffmpeg converts it), with the samples before the segment start trimmed.
extern "C" {
#include <libswresample/swresample.h>
}

#include "Decoder.h"

namespace corvane::dshow::ffmpeg {
namespace {

constexpr REFERENCE_TIME kUnits = 10000000;

class CAudioDecoder : public CDecoderFilter {
 public:
  BEGIN_COM_MAP(CAudioDecoder)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseFilter)
  END_COM_MAP()

  explicit CAudioDecoder(const CLSID& clsid) : CDecoderFilter(clsid) {}
  ~CAudioDecoder() override { swr_free(&m_swr); }

  HRESULT CheckInput(const AM_MEDIA_TYPE* pmt) override {
    CodecInput in;
    if (!ParseAudioInput(*pmt, &in)) return S_FALSE;
    return avcodec_find_decoder(in.codec) ? S_OK : S_FALSE;
  }
  AVCodecID InputCodec(const AM_MEDIA_TYPE& mt) override {
    CodecInput in;
    return ParseAudioInput(mt, &in) ? in.codec : AV_CODEC_ID_NONE;
  }
  HRESULT ConfigureCodec(const AM_MEDIA_TYPE& mt, AVCodecContext* ctx) override {
    if (!ParseAudioInput(mt, &m_in)) return VFW_E_TYPE_NOT_ACCEPTED;
    ctx->sample_rate = m_in.sampleRate;
    av_channel_layout_default(&ctx->ch_layout, m_in.channels);
    ctx->block_align = m_in.blockAlign;
    ctx->bits_per_coded_sample = m_in.bitsPerSample;
    return CopyExtradata(m_in, ctx) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT GetOutputType(int index, CMediaType* mt) override {
    if (index != 0) return S_FALSE;
    *mt = PcmType(m_in.sampleRate, m_in.channels);
    return S_OK;
  }
  HRESULT CheckOutput(const AM_MEDIA_TYPE* pmt) override {
    if (!IsUncompressedAudio(*pmt) || !IsEqualGUID(pmt->subtype, MEDIASUBTYPE_PCM)) return S_FALSE;
    auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    return wfx->wBitsPerSample == 16 && wfx->nChannels == m_in.channels &&
                   static_cast<int>(wfx->nSamplesPerSec) == m_in.sampleRate
               ? S_OK
               : S_FALSE;
  }
  HRESULT OutputBufferSize(ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = std::max<LONG>(req->cBuffers, 8);
    req->cbBuffer = std::max<LONG>(req->cbBuffer, BlockAlign() * m_in.sampleRate / 4);  // 250 ms
    return S_OK;
  }

  HRESULT DeliverFrame(AVFrame* frame) override {
    if (HRESULT hr = Convert(frame); FAILED(hr)) return hr;
    REFERENCE_TIME start = frame->best_effort_timestamp;
    if (start == AV_NOPTS_VALUE) start = m_next;
    if (start == AV_NOPTS_VALUE) start = 0;
    const int count = static_cast<int>(m_pcm.size() / static_cast<size_t>(BlockAlign()));
    m_next = start + av_rescale(count, kUnits, m_in.sampleRate);
    // Samples before the segment start (encoder priming, the rest of a packet before a seek point).
    int skip = 0;
    if (start < 0) skip = static_cast<int>(std::min<int64_t>(count, av_rescale(-start, m_in.sampleRate, kUnits)));
    return DeliverPcm(start + av_rescale(skip, kUnits, m_in.sampleRate), skip, count - skip);
  }

  void OnStreamReset() override { m_next = AV_NOPTS_VALUE; }
  // libavcodec's audio decoders keep state across a flush (AAC decodes every sample after it a
  // little differently), so a seek starts a new decoder, as a decoding from that position would.
  bool FreshAfterReset() const override { return true; }

 private:
  int BlockAlign() const { return m_in.channels * 2; }

  // The frame as interleaved 16-bit samples in m_pcm.
  HRESULT Convert(const AVFrame* frame) {
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const int bytes = frame->nb_samples * BlockAlign();
    m_pcm.resize(static_cast<size_t>(bytes));
    if (fmt == AV_SAMPLE_FMT_S16 && frame->ch_layout.nb_channels == m_in.channels) {
      std::memcpy(m_pcm.data(), frame->data[0], static_cast<size_t>(bytes));
      return S_OK;
    }
    if (!m_swr || fmt != m_swrFormat) {
      swr_free(&m_swr);
      AVChannelLayout out{};
      av_channel_layout_default(&out, m_in.channels);
      if (swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_S16, frame->sample_rate,
                              const_cast<AVChannelLayout*>(&frame->ch_layout), fmt,
                              frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(m_swr) < 0)
        return E_FAIL;
      m_swrFormat = fmt;
    }
    uint8_t* out[1] = {m_pcm.data()};
    const int got = swr_convert(m_swr, out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got < 0) return E_FAIL;
    m_pcm.resize(static_cast<size_t>(got * BlockAlign()));
    return S_OK;
  }

  // Delivers `count` samples from sample `first` of m_pcm, in as many buffers as they need.
  HRESULT DeliverPcm(REFERENCE_TIME start, int first, int count) {
    const int align = BlockAlign();
    while (count > 0) {
      CComPtr<IMediaSample> sample;
      if (HRESULT hr = m_output.GetDeliveryBuffer(&sample); FAILED(hr)) return hr;
      const int n = std::min(count, sample->GetSize() / align);
      if (n <= 0) return VFW_E_BUFFER_OVERFLOW;
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, m_pcm.data() + static_cast<size_t>(first) * align, static_cast<size_t>(n) * align);
      sample->SetActualDataLength(n * align);
      REFERENCE_TIME stop = start + av_rescale(n, kUnits, m_in.sampleRate);
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      sample->SetDiscontinuity(m_discontinuity);
      m_discontinuity = false;
      const HRESULT hr = m_output.Deliver(sample);
      if (FAILED(hr)) return hr;
      start = stop;
      first += n;
      count -= n;
    }
    return S_OK;
  }

  CodecInput m_in;
  SwrContext* m_swr = nullptr;
  AVSampleFormat m_swrFormat = AV_SAMPLE_FMT_NONE;
  std::vector<uint8_t> m_pcm;
  REFERENCE_TIME m_next = AV_NOPTS_VALUE;
};

// The decoder under its own id and as the stand-in of the system's ACM wrapper.
using CAudioDecoderClass = CFilterClass<CAudioDecoder, &CLSID_CorvaneAudioDecoder>;
using CAcmWrapper = CFilterClass<CAudioDecoder, &CLSID_ACMWrapper>;
// The decoder under the names of the audio decoders that decoder tables name (see FilterAliases.h).
using CMpegAudioDecoder = CFilterClass<CAudioDecoder, &CLSID_CMpegAudioCodec>;
using CDtvDvdAudioDecoder = CFilterClass<CAudioDecoder, &CLSID_DtvDvdAudioDecoder>;

}  // namespace
}  // namespace corvane::dshow::ffmpeg

OBJECT_ENTRY_AUTO(CLSID_CorvaneAudioDecoder, corvane::dshow::ffmpeg::CAudioDecoderClass)
OBJECT_ENTRY_AUTO(CLSID_ACMWrapper, corvane::dshow::ffmpeg::CAcmWrapper)
OBJECT_ENTRY_AUTO(CLSID_CMpegAudioCodec, corvane::dshow::ffmpeg::CMpegAudioDecoder)
OBJECT_ENTRY_AUTO(CLSID_DtvDvdAudioDecoder, corvane::dshow::ffmpeg::CDtvDvdAudioDecoder)
