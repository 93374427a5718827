// From sample to frame: times on one continuous timeline, the audio delay line, MJPEG decoding,
// delivery to the receiver or the own packer, and the wait while the graph is paused.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxAlphaFill.h"
#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "CoVxSink.h"
#include "DSTL/DSAudioType.h"
#include "DSTL/DSSampleProps.h"
#include "DSTL/DSVideoType.h"
#include "DSTL/DShowX/DSAudio.h"
#include "Devices/VxSinkHelpers.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Objects\\VxTransportDS\\CoVxSinkSend";
constexpr LONGLONG kSecond = 10000000;

// The product comes before the division, so only the last fraction of a 100-ns unit is cut: 480
// samples at 48000 give 100000, which is 10 ms. A rate of 0 gives 0 instead of a division by zero.
LONGLONG AudioTime(LONGLONG samples, LONGLONG rate) { return rate ? samples * kSecond / rate : 0; }

bool IsMJPG(DWORD code) { return (code | 0x20202020u) == 0x67706a6du; }  // "mjpg" in any case

// Bytes of a picture whose sample gave no length: v210 in groups of 48 pixels, the planar codes by
// their bits per pixel, other rows rounded up to 4 bytes.
LONG PictureBytes(DWORD code, LONG width, LONG height) {
  const LONGLONG bits = FourCCBitsPerPixel(code);
  // Width 1920 makes 40 groups of 128 bytes, 5120 bytes a row; width 1280 rounds up to 27 groups,
  // 3456 bytes.
  if (code == static_cast<DWORD>(eQvCC_v210)) return static_cast<LONG>((width + 47) / 48 * 128 * height);
  if (FourCCIsPlanarYUV(code, true)) return static_cast<LONG>(width * height * bits / 8);
  // 101 pixels of 24 bits take 303 bytes, rounded up to a row of 304.
  const LONGLONG row = (width * bits / 8 + 3) / 4 * 4;
  return static_cast<LONG>(row * height);
}
}  // namespace

// Working state of one sample, living on the stack of Filter_SendSample. The frame makers create
// the frame and may rewrite the times and the byte count; a frame still null afterwards means
// there is nothing to hand to the receiver.
struct CCoVxSink::Delivery {
  CComPtr<CComObject<CCoVxSinkIn>> pin;
  bool audio = false;
  bool packer = false;  // "video.correct-fps" with the video pin connected: the own packer paces
  // Stream time at which the sample came in: the graph clock less the filter's start time, or 0
  // without a clock.
  LONGLONG now = 0;
  // Times as the sample carries them, relative to its segment; the member below holds them with
  // the segment start added.
  REFERENCE_TIME ownStart = 0, ownStop = 0;
  VX_TIME time{};
  CCoVxSinkIn::eSegmentMark mark = CCoVxSinkIn::eSM_None;
  BYTE* data = nullptr;
  LONG bytes = 0;
  CComPtr<IVxFrame_I> frame;
};

// While this holds, AudioFrameMake feeds the clock map and VideoFrameMake places pictures by it.
// Both ask this one test, so video is not mapped in a mode where audio adds no pairs.
bool CCoVxSink::IsAudioClockMaster() {
  return PropsBoolGet(m_pXMLProps, u"live_input", 0) && !PropsBoolGet(m_pXMLProps, u"video.correct-fps", 0) &&
         PropsBoolGet(m_pXMLProps, u"video.correct-time", 1);
}

// Takes one sample through timing, frame making, delivery and the pause wait. The exits before
// SegmentTake leave the segment mark for the next sample; from there on the mark is spent on this
// one.
HRESULT CCoVxSink::Filter_SendSample(INT pinId, IMediaSample* sample) {
  Delivery d;
  if (!GetInputPin(pinId, &d.pin)) return E_UNEXPECTED;
  d.audio = pinId != kVideoPinId;
  CCoVxSinkIn* pin = d.pin;
  {
    CComPtr<IReferenceClock> clock;
    {
      // The lock covers only the copy of the pointer; the clock is then called outside it on a
      // reference of its own.
      CAutoCS lock(&m_csState);
      clock = m_pClock;
    }
    REFERENCE_TIME t = 0;
    if (clock && SUCCEEDED(clock->GetTime(&t))) d.now = t - m_tStart;
  }
  const WAVEFORMATEX& wfx = pin->Type().WaveFormat();
  d.bytes = sample->GetActualDataLength();
  if (FAILED(sample->GetTime(&d.ownStart, &d.ownStop))) d.ownStart = d.ownStop = 0;
  // A missing or reversed stop time is rebuilt and written back to the sample. Audio gets its true
  // length: 1920 bytes of 4-byte blocks at 48000 Hz are 480 samples, so 100000 units. Video gets a
  // single unit.
  if (d.ownStop <= d.ownStart) {
    d.ownStop = d.audio && wfx.nBlockAlign ? d.ownStart + AudioTime(d.bytes / wfx.nBlockAlign, wfx.nSamplesPerSec)
                                           : d.ownStart + 1;
    sample->SetTime(&d.ownStart, &d.ownStop);
  }
  // Empty audio ends here, while video without a length goes on, because VideoFrameMake works the
  // size out from the media type.
  if (d.audio && d.bytes <= 0) return S_FALSE;
  SampleProps props;
  props.Read(sample);
  d.data = props.pbData;
  if (pin->IsFlushing()) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::Filter_SendSample", u"%sFilter_SendSample(%s) - FLUSHING NOW\n", m_wszPrefix,
                pin->Name());
    return S_FALSE;
  }
  const Target target = TargetGet();
  // The limit is 40 ms: a stop time of -300000 still passes. The test uses the sample's own times,
  // before the segment start is added.
  if (d.ownStop < -400000) return S_OK;  // well before the segment: dropped

  REFERENCE_TIME segStart = 0;
  d.mark = pin->SegmentTake(&segStart);
  // Adding the segment start puts all segments on one timeline: 333667 in a segment that starts at
  // 50000000 becomes 50333667.
  REFERENCE_TIME start = d.ownStart + segStart, stop = d.ownStop + segStart;
  d.time.tcFrame.eTCFlags = eVxTCF_Invalid;
  // A new segment and a resume after a pause both reach the receiver as a break.
  LONG flags = d.mark != CCoVxSinkIn::eSM_None ? eQvF_Break : 0;
  if (PropsBoolGet(m_pXMLProps, u"live_input", 0)) flags |= eQvF_Live;
  d.time.eFFlags = static_cast<eVxFrameFlags>(flags);
  if (start < 0) {
    if (stop < 0) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxSink::Filter_SendSample", u"%sFilter_SendSample(%s) - WRONG TIMES\n",
                  m_wszPrefix, pin->Name());
      return S_OK;
    }
    // A sample that straddles zero keeps its later part: -100000..200000 becomes 0..200000.
    start = 0;
  }
  d.time.rtStartTime = start;
  d.time.rtEndTime = std::max(stop, start + 1);
  // Without a connected video pin the packer is left out even when the property is set, and audio
  // goes straight to the receiver.
  d.packer = PropsBoolGet(m_pXMLProps, u"video.correct-fps", 0) && m_pinVideo.Peek() && m_pinVideo.Peek()->IsConnected();

  const HRESULT hr = d.audio ? AudioFrameMake(pin, sample, d) : VideoFrameMake(pin, sample, d);
  // Both an error and S_FALSE leave here, without delivery and without the pause wait.
  if (hr != S_OK) return hr;

  // In packer mode the frame makers have already handed over the media, so delivering here too
  // would send video twice.
  if (!d.packer && d.frame && target.receiver) {
    const HRESULT received = target.receiver->MediaReceive(CComBSTR(pin->Name()), target.sender, d.frame);
    VX_TRACE_AT(kSource, eVxLL_Debug, "CCoVxSink::Filter_SendSample",
                u"%s: Filter_SendSample(%s) - cpVxReceiver->MediaReceive()=%08X\n", m_wszPrefix, pin->Name(),
                static_cast<UINT>(received));
    // This is the one receiver result passed back to the caller; other failures are only logged
    // and the stream goes on.
    if (received == VFW_E_ENUM_OUT_OF_SYNC) return received;
  }
  // The wait comes after delivery, so a paused graph has already shown its receiver the first
  // sample.
  if (StateGet() == State_Paused) PauseWait(pin, target, (flags & eQvF_Break) != 0);
  return S_OK;
}

// Makes the audio frame and advances the running sample count. In packer mode the raw bytes go to
// the packer, no frame is made and the count stays as it was.
HRESULT CCoVxSink::AudioFrameMake(CCoVxSinkIn* pin, IMediaSample* sample, Delivery& d) {
  const WAVEFORMATEX& wfx = pin->Type().WaveFormat();
  // Both values are divisors further down.
  if (!wfx.nBlockAlign || !wfx.nSamplesPerSec) return E_UNEXPECTED;
  const LONG n = d.bytes / wfx.nBlockAlign;
  // The flush state is asked again here, since a flush may have begun after the first test in
  // Filter_SendSample.
  if (PropsBoolGet(m_pXMLProps, u"audio.disabled", 0) || pin->IsFlushing()) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::Filter_SendSample", u"%s: Filter_SendSample(%s) - FLUSHING/DISABLED\n",
                m_wszPrefix, pin->Name());
    return S_FALSE;
  }
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_Disabled;
  props.audProps = VX_AUD_PROPS{wfx.nChannels, static_cast<LONG>(wfx.nSamplesPerSec), wfx.wBitsPerSample, 0};
  AudPropsFromMediaType(&pin->Type(), &props.audProps);  // negative bits for float
  if (d.packer) {
    BYTE* data = d.data;
    m_packer.Audio_PutEx(100000, &props.audProps, &data, static_cast<DWORD>(d.bytes));
    return S_OK;
  }
  const LONGLONG rate = wfx.nSamplesPerSec;
  // Times come from the sample count, not from the sample, so rounding does not add up. With
  // 1024-sample buffers at 44100 Hz the first frame is 0..232199 and the second 232199..464399:
  // one unit longer, but without a gap.
  if (PropsBoolGet(m_pXMLProps, u"audio.correct-time", 1)) {
    LONGLONG start = std::max<LONGLONG>(d.time.rtStartTime, 0);
    // Only a new segment sets the count anew from the sample's time. After a resume the count runs
    // on, so audio continues where it stopped before the pause.
    if (d.mark == CCoVxSinkIn::eSM_NewSegment)
      m_llAudioSamples = start * rate / kSecond;
    else
      start = AudioTime(m_llAudioSamples, rate);
    d.time.rtStartTime = start;
    m_llAudioSamples += n;
    // The end is the time of the new count, so that the next frame starts exactly there even when a
    // buffer's duration is no whole number of 100-ns units.
    d.time.rtEndTime = std::max(start, AudioTime(m_llAudioSamples, rate));
    m_rtLastAudio = d.time.rtEndTime;
  } else {
    // The frame keeps its sample's times here, but the count and the last audio time still move
    // on.
    m_llAudioSamples += n;
    m_rtLastAudio = AudioTime(m_llAudioSamples, rate);
  }
  // Pairs the arrival time with the end of the audio delivered so far; VideoTimesCorrect reads the
  // map through ClockToReal.
  if (IsAudioClockMaster() && m_pinVideo.Peek() && m_pinVideo.Peek()->IsConnected())
    m_deqTimes.Add(d.now, d.time.rtEndTime);

  HRESULT hr = VxSinkHelpers::FrameCreateFromMem(&props, n, &d.frame, u"gpu=false");
  if (FAILED(hr)) return hr;
  BYTE* target = nullptr;
  LONG room = 0;
  d.frame->FrameAllGet_I(nullptr, nullptr, &target, &room, nullptr, nullptr);
  // The copy is limited to what the frame can hold, whatever length the sample reports.
  const LONG bytes = std::min(d.bytes, room);
  const double delay = PropsDoubleGet(m_pXMLProps, u"audio.delay", 0.0);
  // Delay line in bytes: 0.1 s of 48000 Hz 16-bit stereo is 19200. With 1920-byte buffers the
  // first ten only fill the ring; at the eleventh it holds 21120, so 1920 bytes go out, and from
  // then on each write releases as much as it adds.
  if (delay > 0 && target) {
    const LONGLONG delayTime = std::llround(delay * kSecond);
    const DWORD delayBytes = static_cast<DWORD>(DSAudio::TimeToBytes(delayTime, &wfx, false));
    CRingBuffer& ring = pin->DelayRing();
    const DWORD size = static_cast<DWORD>(bytes) + delayBytes;
    if (ring.GetSize() != size) ring.Resize(size);
    ring.Write(d.data, 0, static_cast<DWORD>(bytes));
    const DWORD held = ring.GetDataSize();
    if (held > delayBytes) {
      const DWORD ready = held - delayBytes;  // beyond the delay: goes out now, at the buffer's end
      // When the delay is no multiple of the buffer, the first output is partial: with 5000 bytes
      // of delay the third 1920-byte buffer brings the ring to 5760, so 760 bytes land at offset
      // 1160.
      ring.Read(target + (bytes - static_cast<LONG>(ready)), ready);
      ring.Skip(ready);
    }
  } else if (target && d.data) {
    memcpy(target, d.data, static_cast<size_t>(bytes));
  }
  d.frame->FrameAVPropsSet(&props);
  d.frame->FrameTimeSet(&d.time);
  return S_OK;
}

// Video times on the audio timeline of a live source: the graph clock mapped onto the audio times,
// kept within the wanted audio duration behind the last audio. False when the sample must wait for
// an audio timeline.
bool CCoVxSink::VideoTimesCorrect(LONGLONG now, Delivery& d) {
  const LONGLONG J = m_deqTimes.ClockToReal(now);
  LONGLONG K = now;
  // With a mapped time of 0 or less the sample is refused while the first audio pin (id 2) is
  // connected and audio is enabled. Otherwise it goes on with the clock time in K.
  if (J < 1) {
    CComPtr<CComObject<CCoVxSinkIn>> first;
    if (GetInputPin(2, &first) && first->IsConnected() && !PropsBoolGet(m_pXMLProps, u"audio.disabled", 0)) return false;
  } else {
    LONGLONG ms = PropsIntGet(m_pXMLProps, u"audio.max-duration", 0);
    if (ms < 0) ms = 0;
    const LONGLONG low = J - ms * 10000, high = J - 10000;
    K = std::max(high, low);
    if (VxLogIsOpen()) {
      WCHAR t[10][64];
      const LONGLONG clamped = std::min(std::max(now, low), std::max(high, low));
      VX_TRACE_AT(kSource, eVxLL_Debug, "CCoVxSink::Filter_SendSample",
                  u"%sFilter_SendSample(%s) - CORRECT_TIMES Last Audio:%s Now:%s->%s [%s..%s] Video:%s..%s->%s..%s\n",
                  m_wszPrefix, d.pin->Name(), RefTimeToStr(J, t[0]), RefTimeToStr(now, t[1]), RefTimeToStr(clamped, t[2]),
                  RefTimeToStr(low, t[3]), RefTimeToStr(high, t[4]), RefTimeToStr(d.time.rtStartTime, t[5]),
                  RefTimeToStr(d.time.rtEndTime, t[6]), RefTimeToStr(m_rtLastVideo, t[7]),
                  RefTimeToStr(std::max(clamped, m_rtLastVideo + 1), t[8]));
    }
  }
  if (d.mark != CCoVxSinkIn::eSM_None) {
    // After a break the picture ends at the mapped time and starts its duration plus 15 ms
    // earlier: J of 10000000 and a duration of 333667 give a start of 9516333.
    d.time.rtStartTime = J - (d.time.rtEndTime - d.time.rtStartTime) - 150000;
    d.time.rtEndTime = J;
  } else {
    // Pictures follow each other without gaps: each starts where the last one ended and lasts at
    // least one unit, so video time cannot run backwards.
    d.time.rtStartTime = m_rtLastVideo;
    d.time.rtEndTime = std::max(K, m_rtLastVideo + 1);
  }
  m_rtLastVideo = d.time.rtEndTime;
  return true;
}

// Makes the video frame by MJPEG decoding or by a plain copy of the sample, then passes it to the
// packer or leaves it to Filter_SendSample. The plain copy is also the way out when no decoder
// could be created.
HRESULT CCoVxSink::VideoFrameMake(CCoVxSinkIn* pin, IMediaSample* sample, Delivery& d) {
  const CMediaTypeEx& type = pin->Type();
  const DWORD code = type.PixelFormat() ? type.PixelFormat() : type.subtype.Data1;
  // The stride, where given, stands in for the width so that sizes include the row padding. A
  // negative height marks a top-down picture, hence the absolute value.
  const LONG width = type.Stride() ? type.Stride() : type.Width();
  const LONG height = std::abs(type.Height());
  if (d.bytes <= 0) d.bytes = PictureBytes(code, width, height);

  if (PropsBoolGet(m_pXMLProps, u"video.ignore-time", 0)) {
    d.time.rtStartTime = d.time.rtEndTime = 0;
  } else if (IsAudioClockMaster() && !VideoTimesCorrect(d.now, d)) {
    return S_FALSE;  // no audio timeline yet
  }

  VX_AV_PROPS props{};
  VidPropsFromMediaType(&type, &props.vidProps);
  props.audProps.nChannels = -1;  // no audio
  if (props.vidProps.dblRate <= 0 || props.vidProps.dblRate > 1000) {
    // The sample's own times are used, because VideoTimesCorrect may already have rewritten the
    // others. A duration outside 1 ms to 10 s is replaced by that of 29.97 fps.
    LONGLONG duration = d.ownStop - d.ownStart;
    if (duration < 10000 || duration > 100000000) duration = 333667;
    FrameDurationSnap(&duration);
    props.vidProps.dblRate = static_cast<double>(kSecond) / static_cast<double>(duration);
  }

  if (IsMJPG(type.subtype.Data1)) {
    // The caller sees success with a null frame, so nothing is delivered but the stream goes on.
    if (MJPEGDecode(pin, sample, d) == S_FALSE) return S_OK;  // no picture came back: dropped
    // The decoder's picture format replaces the one taken from the media type.
    if (d.frame) d.frame->FrameAVPropsGet(&props);
  }
  if (!d.frame) {
    HRESULT hr = VxSinkHelpers::FrameCreatePlain(d.bytes, &d.frame);
    if (FAILED(hr)) return hr;
    LONG room = 0;
    LONGLONG address = 0;
    d.frame->FrameVideoGetBytes(&room, &address);
    BYTE* target = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address));
    if (!target || room < d.bytes) return E_UNEXPECTED;
    if (d.data) memcpy(target, d.data, static_cast<size_t>(d.bytes));
    // The fourth byte of RGB32 is undefined in DirectShow; it is filled so that later stages
    // reading it as alpha see a solid picture.
    if (props.vidProps.fccType == eQvCC_RGB32) {
      const LONG row = FourCCRowBytes(code, width);
      PixelsAlphaOpaque(target, row, width, row ? d.bytes / row : 0);
    }
    if (const INT row = FourCCRowBytes(props.vidProps.fccType, width); row) props.vidProps.nRowBytes = row;
    // Only the copied frame is stamped here; a decoded one carries the time that came through its
    // packet.
    d.frame->FrameTimeSet(&d.time);
  }
  if (d.packer) props.bLocked = TRUE;
  d.frame->FrameAVPropsSet(&props);
  if (props.vidProps.fccType == eQvCC_RGB24) {
    // The helper exchanges the pointer in place, so ownership is given up before the call and
    // taken back after it.
    IVxFrame_I* frame = d.frame.Detach();
    VxSinkHelpers::FrameMakeCompatible(false, &frame, eQvC_Full, eQvCC_RGB32);
    d.frame.Attach(frame);
  }
  if (d.packer) m_packer.QvPacker_PutVideo(d.frame, 0.0);
  return S_OK;
}

// S_OK without a frame means there is no decoder and the caller copies the data; S_FALSE means
// decoding gave no picture. The lock is held throughout, as one decoder serves the whole filter.
HRESULT CCoVxSink::MJPEGDecode(CCoVxSinkIn* pin, IMediaSample* sample, Delivery& d) {
  CAutoCS lock(&m_csDecoder);
  // Created at the first MJPEG sample and then kept; after a failed creation the next sample tries
  // again.
  if (!m_cpMJPEGDecoder) {
    const HRESULT hr = m_cpMJPEGDecoder.CoCreateInstance(CLSID_QvDecoderFFM, nullptr, CLSCTX_ALL);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxSink::Filter_SendSample", u"m_cpMJPEGDecoder.CoCreateInstance() FAILED hr=%08X",
                  static_cast<UINT>(hr));
      return S_OK;  // delivered undecoded, as a plain copy
    }
    CComPtr<IVxProps> props;  // its IQvProps, else its IVxProps
    if (CComQIPtr<IQvProps> qv(m_cpMJPEGDecoder); qv)
      props = static_cast<IVxProps*>(qv.p);
    else
      m_cpMJPEGDecoder->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props));
    if (props) props->PropsSet(CComBSTR(u"yuv.convert_jpeg_range"), CComBSTR(u"false"));
  }
  const CMediaTypeEx& type = pin->Type();
  VX_STREAM_INFO stream{};
  stream.eMediaType = eQvMT_Video;
  CComBSTR codec(u"mjpeg");
  stream.bsCodecNameOrTag = codec;
  stream.nWidth = type.Width();
  stream.nHeight = std::abs(type.Height());
  // A time base of one 100-ns unit lets the packet carry the frame times unchanged.
  stream.raTimeBase = {1, static_cast<LONG>(kSecond)};
  stream.dblRate = type.FrameDuration() > 0 ? static_cast<double>(kSecond) / type.FrameDuration() : 0;
  VX_PACKET_INFO packet{};
  // Each JPEG picture decodes on its own, so each packet is a key frame.
  packet.eFlags = eQvPF_KeyFrame;
  packet.cbData = d.bytes;
  packet.lpData = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(d.data));
  packet.llDts = packet.llPts = d.time.rtStartTime;
  packet.llDuration = d.time.rtEndTime - d.time.rtStartTime;
  packet.nIndexInSegment = 1;
  CComPtr<IQvPacket> coded;
  HRESULT hr = FactoryPacketAlloc(&stream, &packet, &coded);
  CComPtr<IUnknown> decoded;
  if (SUCCEEDED(hr)) hr = m_cpMJPEGDecoder->DecoderDecode(coded, -1, 0, &decoded, CComBSTR(u"attach_packets=true"));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxSink::Filter_SendSample", u"m_cpMJPEGDecoder(%ws) FAILED hr=%08X", pin->Name(),
                static_cast<UINT>(hr));
  }
  if (!decoded) return S_FALSE;
  if (FAILED(decoded->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&d.frame)))) return S_FALSE;
  VX_TIME time{};
  // The decoder's times are kept; only the time code is marked invalid.
  d.frame->FrameTimeGet(&time);
  time.tcFrame.eTCFlags = eVxTCF_Invalid;
  d.frame->FrameTimeSet(&time);
  // The coded picture stays reachable from the decoded frame under this name.
  if (CComQIPtr<IQvSideData> side(d.frame); side) side->QvObjSet(CComBSTR(u"video.encoded_packet"), coded);
  if (VxLogIsOpen()) {
    WCHAR desc[512];
    VX_TRACE_AT(kSource, eVxLL_Debug, "CCoVxSink::Filter_SendSample", u"MJPEG Decode:%ws", FrameToStr(d.frame, desc));
  }
  return S_OK;
}

// A pin held in the pause marks its next sample as a break, so that the chain re-times the stream
// after the pause. A held sample that opened its segment (the cue of a graph that pauses before it
// runs) already was that break: marking the next one too would break this pin's stream alone, and the
// packer would then wait for the other pins' break that never comes.
void CCoVxSink::PauseWait(CCoVxSinkIn* pin, const Target& target, bool heldBreak) {
  if (target.receiver) target.receiver->MediaEnd(nullptr, target.sender, 0);
  const HANDLE events[2] = {m_hRun, pin->FlushEvent()};
  const DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  const bool play = result == WAIT_OBJECT_0;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::Filter_SendSample", u"%s: Filter_SendSample(%s) PAUSE WAIT = %d (%hs)\n",
              m_wszPrefix, pin->Name(), static_cast<INT>(result), play ? "PLAY" : "FLUSH");
  if (play && !heldBreak) pin->SegmentMarkSet(CCoVxSinkIn::eSM_Resumed);
}
