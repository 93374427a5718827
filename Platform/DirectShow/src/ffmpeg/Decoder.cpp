// The decoder filters' shared part.
#include "Decoder.h"

#include "FilterAliases.h"

#include <cstring>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace corvane::dshow::ffmpeg {

// Compressed samples arrive on the input pin, go through libavcodec as packets, and leave as
// frames that the derived filter's DeliverFrame hands on. The input pin passes connection, data,
// flush and end of stream to the filter, while the output pin asks the derived class for types and
// buffer sizes. NewCodec builds a codec context from the input type, at connection and again after
// a reset when the derived class wants a fresh one. m_streamLock keeps decoding, resetting and
// closing apart; BeginFlush must stay outside it.
constexpr AVRational kDsTimeBase{1, 10000000};

// ---- input pin ----

CDecoderInputPin::CDecoderInputPin(CDecoderFilter* owner) : CBaseInputPin(owner, u"Input"), m_owner(owner) {}
HRESULT CDecoderInputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) { return m_owner->AcceptsInput(pmt); }
HRESULT CDecoderInputPin::CompleteConnect(IPin*) { return m_owner->OpenCodec(m_mt); }
void CDecoderInputPin::BreakConnect() {
  CBaseInputPin::BreakConnect();
  m_owner->CloseCodec();
}
HRESULT CDecoderInputPin::OnReceive(IMediaSample* sample) { return m_owner->Decode(sample); }
HRESULT CDecoderInputPin::OnEndOfStream() { return m_owner->DrainAndEnd(); }
HRESULT CDecoderInputPin::OnBeginFlush() { return m_owner->BeginFlush(); }
HRESULT CDecoderInputPin::OnEndFlush() { return m_owner->EndFlush(); }
STDMETHODIMP CDecoderInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_owner->NewSegment(tStart, tStop, dRate);
}

// ---- output pin ----

CDecoderOutputPin::CDecoderOutputPin(CDecoderFilter* owner) : CBaseOutputPin(owner, u"Output"), m_owner(owner) {}
HRESULT CDecoderOutputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
  if (!m_owner->Input().IsConnected()) return VFW_E_NOT_CONNECTED;
  return m_owner->CheckOutput(pmt);
}
HRESULT CDecoderOutputPin::GetMediaType(int index, CMediaType* mt) {
  // S_FALSE ends the type enumeration, so no output types are offered until the input type is
  // known.
  if (!m_owner->Input().IsConnected()) return S_FALSE;
  return m_owner->GetOutputType(index, mt);
}
HRESULT CDecoderOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) {
  if (HRESULT hr = m_owner->OutputBufferSize(req); FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES actual{};
  if (HRESULT hr = alloc->SetProperties(req, &actual); FAILED(hr)) return hr;
  // An allocator may grant less than was asked; a smaller buffer could not hold the frame size the
  // derived class requested.
  return actual.cbBuffer >= req->cbBuffer ? S_OK : E_FAIL;
}
void* CDecoderOutputPin::FindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IMediaSeeking)) return static_cast<IMediaSeeking*>(this);
  return CBaseOutputPin::FindInterface(riid);
}
CBasePin* CDecoderOutputPin::SeekingInput() { return &m_owner->Input(); }

// ---- filter ----

CDecoderFilter::CDecoderFilter(const CLSID& clsid) : CBaseFilter(clsid), m_input(this), m_output(this) {
  m_packet = av_packet_alloc();
  m_frame = av_frame_alloc();
}

CDecoderFilter::~CDecoderFilter() {
  CloseCodec();
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
}

CBasePin* CDecoderFilter::PinAt(int index) {
  if (index == 0) return &m_input;
  return index == 1 ? &m_output : nullptr;
}

// Returns an opened context that the caller owns, or null with the reason in result. It leaves
// m_ctx alone, so a caller can keep its old codec when this fails.
AVCodecContext* CDecoderFilter::NewCodec(const AM_MEDIA_TYPE& mt, HRESULT* result) {
  const AVCodec* codec = avcodec_find_decoder(InputCodec(mt));
  *result = VFW_E_TYPE_NOT_ACCEPTED;
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  *result = E_OUTOFMEMORY;
  if (!ctx) return nullptr;
  // Decode passes sample times on unscaled, so libavcodec must know their unit: skipping 1024
  // samples at 48000 Hz moves a timestamp by about 213333 units of 100 ns.
  ctx->pkt_timebase = kDsTimeBase;
  *result = ConfigureCodec(mt, ctx);
  // ConfigureCodec has to come first because extradata and options are read when the codec opens.
  // Its own failure code is kept; a failed open becomes a refused type.
  if (FAILED(*result) || avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    if (SUCCEEDED(*result)) *result = VFW_E_TYPE_NOT_ACCEPTED;
    return nullptr;
  }
  *result = S_OK;
  return ctx;
}

HRESULT CDecoderFilter::AcceptsInput(const AM_MEDIA_TYPE* pmt) {
  if (!AliasTakesCodec(m_clsid, InputCodec(*pmt))) return S_FALSE;
  return CheckInput(pmt);
}

HRESULT CDecoderFilter::OpenCodec(const AM_MEDIA_TYPE& mt) {
  std::lock_guard lock(m_streamLock);
  HRESULT hr = S_OK;
  AVCodecContext* ctx = NewCodec(mt, &hr);
  if (!ctx) return hr;
  if (m_ctx) avcodec_free_context(&m_ctx);
  m_ctx = ctx;
  m_discontinuity = true;
  return S_OK;
}

// Ready for data after a seek, a stop or the end. A codec that keeps state across a flush, so that
// its output after a seek would differ from a decoding that starts there, begins again as a new one.
void CDecoderFilter::ResetCodecLocked() {
  if (!m_ctx) return;
  if (FreshAfterReset()) {
    HRESULT hr = S_OK;
    // When no new context can be made, the old one stays and is flushed below.
    if (AVCodecContext* fresh = NewCodec(m_input.MediaType(), &hr)) {
      avcodec_free_context(&m_ctx);
      m_ctx = fresh;
      return;
    }
  }
  // Flushing also ends the draining state that DrainAndEnd leaves; without it the codec would
  // refuse further packets.
  avcodec_flush_buffers(m_ctx);
}

void CDecoderFilter::CloseCodec() {
  std::lock_guard lock(m_streamLock);
  if (m_ctx) avcodec_free_context(&m_ctx);
}

// The caller holds m_streamLock. One packet can yield no frame or several, so this loops until the
// codec wants more input or is drained.
HRESULT CDecoderFilter::ReceiveFrames() {
  for (;;) {
    const int err = avcodec_receive_frame(m_ctx, m_frame);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) return S_OK;  // a damaged frame: go on with the next packet
    const HRESULT hr = DeliverFrame(m_frame);
    av_frame_unref(m_frame);
    if (FAILED(hr)) return hr;
  }
}

HRESULT CDecoderFilter::Decode(IMediaSample* sample) {
  std::lock_guard lock(m_streamLock);
  if (!m_ctx) return VFW_E_NOT_CONNECTED;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG size = sample->GetActualDataLength();
  // libavcodec reads a little past the end of a packet: decode from a padded copy.
  m_padded.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(m_padded.data(), data, static_cast<size_t>(size));
  std::memset(m_padded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The packet only borrows m_padded. libavcodec copies data that has no reference-counted buffer,
  // so the vector can be reused for the next sample.
  m_packet->data = m_padded.data();
  m_packet->size = size;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timed = sample->GetTime(&start, &stop);
  m_packet->pts = SUCCEEDED(timed) ? start : AV_NOPTS_VALUE;
  m_packet->dts = AV_NOPTS_VALUE;
  // A sample with only a start time gives a success code other than S_OK: pts is set but the
  // duration stays 0. Times 400000 to 800000 give a duration of 400000, which is 40 ms.
  m_packet->duration = timed == S_OK ? stop - start : 0;
  m_packet->flags = sample->IsSyncPoint() == S_OK ? AV_PKT_FLAG_KEY : 0;
  // m_packet is reused, so the last sample's trim counts must go or they would be applied again.
  av_packet_free_side_data(m_packet);
  if (const DWORD trim = TypeSpecificFlags(sample); trim && IsEqualGUID(m_input.MediaType().majortype, MEDIATYPE_Audio))
    if (uint8_t* side = av_packet_new_side_data(m_packet, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
      // Skip and discard counts are little-endian 32-bit values, followed by two reason bytes.
      // Flags 0x02400840 give a skip of 0x0840 = 2112 and a discard of 0x0240 = 576.
      AV_WL32(side, trim & 0xFFFF);
      AV_WL32(side + 4, trim >> 16);
      side[8] = side[9] = 0;
    }
  int err = avcodec_send_packet(m_ctx, m_packet);
  // EAGAIN means that finished frames must be taken out before the codec accepts this packet, so
  // it is sent a second time.
  if (err == AVERROR(EAGAIN)) {
    if (HRESULT hr = ReceiveFrames(); FAILED(hr)) return hr;
    err = avcodec_send_packet(m_ctx, m_packet);
  }
  m_packet->data = nullptr;
  m_packet->size = 0;
  return ReceiveFrames();
}

HRESULT CDecoderFilter::DrainAndEnd() {
  {
    std::lock_guard lock(m_streamLock);
    if (m_ctx) {
      // A null packet starts draining, which releases the frames the codec still holds back for
      // reordering.
      avcodec_send_packet(m_ctx, nullptr);
      ReceiveFrames();
      ResetCodecLocked();
    }
  }
  return m_output.DeliverEndOfStream();
}

// Takes no lock: Decode may hold it while blocked downstream, and this call is what frees it.
HRESULT CDecoderFilter::BeginFlush() { return m_output.DeliverBeginFlush(); }

HRESULT CDecoderFilter::EndFlush() {
  {
    std::lock_guard lock(m_streamLock);
    // The codec is emptied before the flush ends downstream, so no frame from before the seek can
    // follow it.
    ResetCodecLocked();
    m_discontinuity = true;
    OnStreamReset();
  }
  return m_output.DeliverEndFlush();
}

HRESULT CDecoderFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  {
    std::lock_guard lock(m_streamLock);
    OnStreamReset();
  }
  return m_output.DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CDecoderFilter::OnInactive() {
  std::lock_guard lock(m_streamLock);  // waits for a sample in progress
  ResetCodecLocked();
  m_discontinuity = true;
  OnStreamReset();
  return S_OK;
}

}  // namespace corvane::dshow::ffmpeg
