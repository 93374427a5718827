// The decoder's file class.
#include "VxFileFFM.h"
#include "FFMDecode.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Helpers/VxTimecode.h"
#include "FFMInfo.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

namespace corvane::fileffm {
namespace {

constexpr const char* kSource = "Platform\\Corvane\\FileFFM\\VxFileFFM";
constexpr HRESULT kHrOutOfSync = static_cast<HRESULT>(0x80040203);  // VFW_E_ENUM_OUT_OF_SYNC
constexpr HRESULT kHrSeekEnd = static_cast<HRESULT>(0x80070019);    // ERROR_SEEK: the end is reached
// Decoded pictures held ahead of delivery (waiting for their sound, or read ahead): the buffer
// limit in frames, kept within these bounds for interleaving and memory.
constexpr size_t kMinPendingVideo = 16;
constexpr size_t kMaxPendingVideo = 120;
constexpr size_t kDecodeRun = 6;  // pictures decoded one after another in steady play
static_assert(kDecodeRun <= kMinPendingVideo, "a run stays within the queue's limit");
constexpr int kRetryWaitMs = 10;       // before a refused frame is offered again
constexpr double kDefaultAudioRate = 25.0;
constexpr size_t kMaxReverseGroup = 64;  // decoded pictures held for reverse play
constexpr int kReconnectWaitMs = 1000;     // between attempts to open a stream
constexpr int kReconnectMaxWaitMs = 5000;  // the longest one attempt to open a lost stream again may take
constexpr HRESULT kHrDownloaderRefused = E_INVALIDARG;

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void StatSet(const XMLNodePtr& root, LPCWSTR key, double value) {
  XMLParse::PropsDoubleSet(root, key, &value, true, false);
}

}  // namespace

eDeliverResult DeliverResultOf(HRESULT hr) {
  if (hr == kHrOutOfSync) return eDeliverResult::Retry;
  if (SUCCEEDED(hr)) return eDeliverResult::Next;  // S_OK, S_FALSE (dropped), 0x40237 (transition)
  return eDeliverResult::Hold;                      // 0x80070019 (end, no switch) and failures
}

// ---- life ----

HRESULT CVxFileFFM::FinalConstruct() {
  m_decode = std::make_unique<Decode>();
  XMLParse::PropsStringSet(m_pXMLProps, u"decode", u"ffmpeg", true, false);
  XMLParse::PropsStringSet(m_pXMLProps, u"live", u"false", true, false);
  XMLParse::PropsStringSet(m_pXMLProps, u"network.open_async", u"false", true, false);
  return S_OK;
}

CVxFileFFM::CVxFileFFM() = default;
CVxFileFFM::~CVxFileFFM() = default;

void CVxFileFFM::FinalRelease() { Close(); }

HRESULT CVxFileFFM::OnSetMProps(BSTR name, BSTR value) {
  if (!name || std::u16string_view(name) != u"crop") return S_OK;
  FFMCrop crop;
  if (!CropParse(value ? value : u"", &crop)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_lock);
  m_crop = crop;
  return S_OK;
}

std::u16string CVxFileFFM::LogName() const { return MaskUrl(m_path); }

// ---- opening ----

STDMETHODIMP CVxFileFFM::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  Close();
  std::lock_guard<std::mutex> guard(m_inputLock);
  m_path = _bsPath ? _bsPath : u"";
  m_network = IsNetworkPath(m_path);
  XMLNodePtr params = ParamNodeFromLine(_bsParam);
  m_options = OptionsFromNode(params, m_network);
  m_in = m_options.in;
  m_out = m_options.out;
  m_url = m_network ? win::ToUtf8(m_path) : win::PathToNative(m_path);
  XMLParse::PropsStringSet(m_pXMLProps, u"live", u"false", true, false);
  XMLParse::PropsStringSet(m_pXMLProps, u"network.open_async", m_options.openAsync ? u"true" : u"false", true, false);
  if (m_path.empty()) return m_hrOpen = E_INVALIDARG;
  if (m_options.ytDlp && m_network && !ResolveWithDownloader()) return m_hrOpen = kHrDownloaderRefused;
  if (m_options.openAsync) {
    // The stream opens on the delivery thread; "info" fills in when it has.
    m_openPending = true;
    return m_hrOpen = S_OK;
  }
  m_hrOpen = OpenInput();
  VX_TRACE_AT(kSource, eVxLL_Trace, "CVxFileFFM::FileNameSet", u"CVxFileFFM(%08X)::FileNameSet(%ws) hr=%08X",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), LogName().c_str(),
              static_cast<unsigned>(m_hrOpen));
  return m_hrOpen;
}

HRESULT CVxFileFFM::OpenInput() {
  Decode& d = *m_decode;
  d.Clear();
  HRESULT hr = d.input.Open(m_url, m_options, m_network);
  if (FAILED(hr)) return hr;
  // Sound alone is cut into frames of the convert target's rate (25 a second without one).
  const double targetRate = TargetVideo().dblRate;
  d.fps = d.input.VideoStream() ? d.input.FrameRate() : (targetRate > 0 ? targetRate : kDefaultAudioRate);
  d.video.TenBitSet(m_options.output10bit);
  d.interlace = d.input.VideoStream() ? InterlaceOf(d.input.VideoStream()->codecpar->field_order) : eVxI_Default;
  if (d.input.AudioCodec()) d.audio.Configure(d.input.AudioCodec(), TargetAudio());
  d.captions = false;
  m_startTimecode = ContainerTimecode(d.input.Format());
  m_hasVideo = d.input.VideoStream() != nullptr;
  // Decode the first picture now: it gives the stream header's timecode and the true layout.
  if (d.input.VideoStream()) {
    while (d.pending.empty() && !d.inputEnded && !d.inputError) ReadOne();
    if (d.pending.empty()) return kHrCorruptFile;  // a video track without one picture
    AVFrame* first = d.pending.front();
    if (m_startTimecode.empty()) m_startTimecode = FrameTimecode(first, d.input.VideoStream()->avg_frame_rate);
    if (d.interlace == eVxI_Default)
      d.interlace = first->interlaced_frame ? (first->top_field_first ? eVxI_Field1First : eVxI_Field2First)
                                            : eVxI_Progressive;
  }
  d.hasStartTC = !m_startTimecode.empty();
  if (d.hasStartTC)
    d.startTC = VxTimecode::FromString(win::ToUtf16(m_startTimecode).c_str(), d.fps);
  {
    std::lock_guard<std::mutex> tc(m_tcLock);
    m_tcBase = TimecodeBase{};
    if (d.fps > 0) m_tcBase.rate = d.fps;
    if (d.hasStartTC) {
      m_tcBase.drop = (d.startTC.eTCFlags & eVxTCF_DropFrame) != 0;
      m_tcBase.start = std::max<LONGLONG>(0, VxTimecode::ToFrames(d.startTC, m_tcBase.rate));
      m_tcBase.fromSource = true;
    }
  }
  m_duration = m_options.duration > 0 ? m_options.duration : d.input.Duration();
  if (m_options.recalcDuration && m_options.duration <= 0) {
    // Measured on an input of its own, so that the first picture stays ready.
    CFFMInput measure;
    FFMOptions options = m_options;
    if (SUCCEEDED(measure.Open(m_url, options, false))) {
      const double measured = measure.MeasureDuration();
      if (measured > 0) m_duration = measured;
    }
  }
  InfoExtras extras;
  extras.network = m_network;
  extras.startTimecode = m_startTimecode;
  extras.duration = m_duration;
  InfoFill(m_pXMLProps, d.input, extras);
  m_live = d.input.IsLive();
  XMLParse::PropsStringSet(m_pXMLProps, u"live", m_live ? u"true" : u"false", true, false);
  // The queue limits, in seconds of decoded media.
  if (d.input.VideoStream()) StatSet(m_pXMLProps, u"info::buffer_video", m_options.bufferMax);
  if (d.input.AudioStream()) StatSet(m_pXMLProps, u"info::buffer_audio", m_options.bufferMax);
  if (d.captions) CaptionsFound();
  FormatsPublish();
  BuffersPublish();
  return S_OK;
}

void CVxFileFFM::CaptionsFound() {
  m_decode->captions = true;
  CRWSynchroLock lock(m_lockProps, true);
  XMLParse::PropsStringSet(m_pXMLProps, u"info::cc_type", u"GA94", true, false);
}

size_t CVxFileFFM::PendingLimit() const {
  const double frames = std::ceil(m_options.bufferMax * m_decode->fps);
  return std::clamp(static_cast<size_t>(std::max(0.0, frames)), kMinPendingVideo, kMaxPendingVideo);
}

void CVxFileFFM::ReadAhead() {
  Decode& d = *m_decode;
  const size_t wanted = std::min(PendingLimit(), static_cast<size_t>(std::ceil(m_options.bufferMin * d.fps)));
  while (d.pending.size() < wanted && !d.inputEnded && !d.inputError) ReadOne();
  DecodeRun();
}

void CVxFileFFM::DecodeRun() {
  Decode& d = *m_decode;
  if (d.pending.size() > 1 || d.taken < static_cast<LONGLONG>(kDecodeRun)) return;
  const double frameMs = 1000.0 / d.fps, started = Now();
  while (d.pending.size() < kDecodeRun && !d.inputEnded && !d.inputError && Now() - started < frameMs) ReadOne();
}

void CVxFileFFM::BuffersPublish() {
  // What is queued now: seconds of pictures and of sound, data packets, frames ready to hand on.
  const Decode& d = *m_decode;
  const size_t pictures = d.pending.size() + d.reverse.size();
  const int sampleRate = d.audio.Props().nSamplesPerSec;
  const double sound = d.audio.Configured() && sampleRate > 0
                           ? static_cast<double>(d.audio.QueuedSamples()) / sampleRate
                           : 0.0;
  CRWSynchroLock lock(m_lockProps, true);
  StatSet(m_pXMLProps, u"buffer.video", static_cast<double>(pictures) / d.fps);
  StatSet(m_pXMLProps, u"buffer.audio", sound);
  StatSet(m_pXMLProps, u"buffer.data", static_cast<double>(d.side.Messages()));
  StatSet(m_pXMLProps, u"buffer.sub", static_cast<double>(d.side.Subtitles()));
  StatSet(m_pXMLProps, u"buffer.frames", static_cast<double>(pictures));
}

void CVxFileFFM::FormatsPublish() {
  Decode& d = *m_decode;
  VX_AV_PROPS in{};
  if (!d.pending.empty())
    in.vidProps = CFFMVideoMaker::SourceProps(d.pending.front(), d.fps, d.interlace, m_options.output10bit);
  if (d.audio.Configured()) {
    const AVCodecContext* a = d.input.AudioCodec();
    in.audProps.nChannels = a->ch_layout.nb_channels;
    in.audProps.nSamplesPerSec = a->sample_rate;
    in.audProps.nBitsPerSample = d.audio.Props().nBitsPerSample;
  }
  m_Formats.VideoSet(static_cast<IVxFormat*>(this), eVxFT_Input, &in.vidProps, nullptr, nullptr);
  if (in.audProps.nChannels > 0) m_Formats.AudioSet(eVxFT_Input, &in.audProps, nullptr, nullptr);
}

VX_VID_PROPS CVxFileFFM::TargetVideo() {
  VX_VID_PROPS target{};
  m_Formats.VideoGet(eVxFT_Convert, &target, nullptr, nullptr);
  return target;
}

VX_AUD_PROPS CVxFileFFM::TargetAudio() {
  VX_AUD_PROPS target{};
  m_Formats.AudioGet(eVxFT_Convert, &target, nullptr, nullptr);
  if (!FormatAudIsValid(target)) {
    // Only the fields that are given steer the resampler.
    VX_AUD_PROPS partial{};
    if (target.nChannels > 0 && target.nChannels <= 128) partial.nChannels = target.nChannels;
    if (target.nSamplesPerSec > 800) partial.nSamplesPerSec = target.nSamplesPerSec;
    return partial;
  }
  return target;
}

STDMETHODIMP CVxFileFFM::FileNameGet(BSTR* _pbsPath) {
  if (!_pbsPath) return E_POINTER;
  *_pbsPath = SysAllocString(m_path.c_str());
  return *_pbsPath ? S_OK : E_OUTOFMEMORY;
}

// ---- IVxObject_I ----

STDMETHODIMP CVxFileFFM::Init(IUnknown* _pReceiver) {
  if (FAILED(m_hrOpen)) return m_hrOpen;
  if (_pReceiver) SetInterface(_pReceiver, 0);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state == eVxS_Closed) m_state = eVxS_Stopped;
  }
  StartThread();
  return S_OK;
}

STDMETHODIMP CVxFileFFM::Close() {
  StopThread();
  {
    std::lock_guard<std::mutex> grab(m_grabLock);
    m_grab.Close();
  }
  std::lock_guard<std::mutex> guard(m_inputLock);
  m_decode->Clear();
  m_decode->input.Close();
  m_pull = false;
  m_pullLast.Release();
  std::lock_guard<std::mutex> state(m_lock);
  m_receiver.Release();
  m_carry.Release();
  m_state = eVxS_Closed;
  m_playing = m_held = m_ended = m_seekPending = false;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::SetInterface(IUnknown* _pReceiver, INT) {
  CComQIPtr<IVxReceiver_I> receiver(_pReceiver);
  if (_pReceiver && !receiver) return E_NOINTERFACE;
  std::lock_guard<std::mutex> guard(m_lock);
  m_receiver = receiver;
  m_held = false;
  ++m_generation;
  m_wake.notify_all();
  return S_OK;
}

STDMETHODIMP CVxFileFFM::AVPropsGet(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) {
  VX_AV_PROPS in{}, out{};
  m_Formats.VideoGet(eVxFT_Input, &in.vidProps, nullptr, nullptr);
  m_Formats.AudioGet(eVxFT_Input, &in.audProps, nullptr, nullptr);
  m_Formats.FormatUpdate(&in, &out);
  if (_pVidProps) *_pVidProps = out.vidProps;
  if (_pAudProps) *_pAudProps = out.audProps;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::StateGet(eVxState* _peState, IUnknown** _ppReceiver) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (_peState) *_peState = m_state;
  if (_ppReceiver) {
    *_ppReceiver = m_receiver;
    if (*_ppReceiver) (*_ppReceiver)->AddRef();
  }
  return S_OK;
}

// ---- playback control ----

STDMETHODIMP CVxFileFFM::FileInOutSet(DOUBLE _dblIn, DOUBLE _dblOut) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_in = std::max(0.0, _dblIn);
  m_out = _dblOut;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FileInOutGet(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) {
  if (FAILED(m_hrOpen)) return m_hrOpen;
  std::lock_guard<std::mutex> guard(m_lock);
  if (_pdblIn) *_pdblIn = m_in;
  if (_pdblOut) *_pdblOut = m_out;
  if (_pdblDuration) *_pdblDuration = m_duration;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FilePosSet(DOUBLE _dblPos, DOUBLE) {
  if (FAILED(m_hrOpen)) return m_hrOpen;
  CComPtr<IVxReceiver_I> waiting;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    double target = _dblPos;
    if (target < 0) target = m_rate < 0 ? (m_out > m_in ? m_out : m_duration) : m_in;
    if (m_duration > 0) target = std::min(target, m_duration);
    m_seekTarget = std::max(0.0, target);
    m_seekPending = true;
    m_held = m_ended = false;
    ++m_generation;
    m_wake.notify_all();
    waiting = FlushBeginTake();
  }
  if (waiting) FlushBegin(waiting);
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FilePosGet(DOUBLE* _pdblPos) {
  if (!_pdblPos) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *_pdblPos = m_position;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FilePlayStart() {
  if (FAILED(m_hrOpen)) return m_hrOpen;
  std::lock_guard<std::mutex> guard(m_lock);
  m_playing = true;
  m_held = false;
  if (m_state != eVxS_Closed) m_state = eVxS_Running;
  m_wake.notify_all();
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FilePlayPause(DOUBLE) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_playing = false;
  if (m_state != eVxS_Closed) m_state = eVxS_Paused;
  ++m_generation;
  m_wake.notify_all();
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FilePlayStop(DOUBLE) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_playing = false;
  if (m_state != eVxS_Closed) m_state = eVxS_Stopped;
  ++m_generation;
  m_wake.notify_all();
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FileStateGet(eVxState* _peState, DOUBLE* _pdblTime) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (_peState) *_peState = m_state;
  if (_pdblTime) *_pdblTime = m_position;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FileRateSet(DOUBLE _dblRate) {
  if (!std::isfinite(_dblRate)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_lock);
  if (std::fabs(_dblRate - m_rate) < 0.001) return S_FALSE;
  m_rate = _dblRate;
  // The new rate starts from the current position (when the thread runs).
  if (SUCCEEDED(m_hrOpen)) {
    m_seekTarget = m_position;
    m_seekPending = true;
    m_held = m_ended = false;
    ++m_generation;
    m_wake.notify_all();
  }
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FileRateGet(DOUBLE* _pdblRate) {
  if (!_pdblRate) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *_pdblRate = m_rate;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FileFrameGet(DOUBLE _dblPos, DOUBLE, IVxFrame** _ppFrame) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (FAILED(m_hrOpen)) return m_hrOpen;
  if (m_network) return static_cast<HRESULT>(0x80070032);   // ERROR_NOT_SUPPORTED
  if (!m_hasVideo) return static_cast<HRESULT>(0x800710CC);  // ERROR_INVALID_MEDIA: nothing to show
  // A grab works on an input of its own, so that delivery goes on undisturbed; it stays open for
  // the grabs that follow.
  std::lock_guard<std::mutex> guard(m_grabLock);
  if (!m_grab.IsOpen()) {
    FFMOptions options = m_options;
    options.audioTrack = -1;
    options.subtitleTrack = -1;
    const HRESULT opened = m_grab.Open(m_url, options, false);
    if (FAILED(opened)) return opened;
  }
  CFFMInput& grab = m_grab;
  HRESULT hr = S_OK;
  if (!grab.VideoStream()) return static_cast<HRESULT>(0x800710CC);
  const double fps = grab.FrameRate();
  const LONGLONG target = std::llround(std::max(0.0, _dblPos) * fps);
  hr = grab.Seek(std::max(0.0, _dblPos));
  if (FAILED(hr)) return hr;
  const FFMFramePtr picture = FFMFrameNew(), sound = FFMFrameNew(), best = FFMFrameNew();
  if (!picture || !sound || !best) return E_OUTOFMEMORY;
  bool have = false;
  for (;;) {
    const eFFMRead r = grab.ReadNext(picture.get(), sound.get(), nullptr);
    if (r != eFFMRead::Video) break;
    const double s = grab.FrameSeconds(picture.get(), grab.VideoStream());
    av_frame_unref(best.get());
    av_frame_move_ref(best.get(), picture.get());
    have = true;
    if (!std::isnan(s) && std::llround(s * fps) >= target) break;
  }
  hr = E_FAIL;
  if (have) {
    CFFMVideoMaker maker;
    maker.TenBitSet(m_options.output10bit);
    VX_TIME time{};
    const double s = grab.FrameSeconds(best.get(), grab.VideoStream());
    const LONGLONG n = std::isnan(s) ? target : std::llround(s * fps);
    time.rtStartTime = std::llround(n * 1e7 / fps);
    time.rtEndTime = std::llround((n + 1) * 1e7 / fps);
    CComPtr<IQvFrame> frame;
    hr = maker.Make(best.get(), fps, InterlaceOf(grab.VideoStream()->codecpar->field_order), TargetVideo(), nullptr,
                    0, nullptr, time, &frame);
    if (SUCCEEDED(hr)) hr = frame->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(_ppFrame));
  }
  return hr;
}

// ---- timecodes ----

CVxFileFFM::TimecodeBase CVxFileFFM::TimecodeBaseGet() {
  std::lock_guard<std::mutex> guard(m_tcLock);
  return m_tcBase;
}

double CVxFileFFM::SecondsOfTimecode(const VX_TIMECODE& tc, double def) {
  const TimecodeBase base = TimecodeBaseGet();
  if ((tc.eTCFlags & eVxTCF_Invalid) != 0) return def;
  const LONGLONG frames = VxTimecode::ToFrames(tc, base.rate, base.drop ? 1 : 0);
  if (frames < 0) return def;
  double seconds = static_cast<double>(std::max<LONGLONG>(frames - base.start, 0)) / base.rate;
  // Fractional rates: a little into the frame, so that rounding back lands on it.
  if (std::fabs(std::trunc(base.rate) - base.rate) > 0.001) seconds += 0.003;
  return seconds;
}

VX_TIMECODE CVxFileFFM::TimecodeOfSeconds(double seconds) {
  const TimecodeBase base = TimecodeBaseGet();
  const auto frames = static_cast<LONGLONG>(std::trunc((seconds + 0.01) * base.rate)) + base.start;
  VX_TIMECODE tc = VxTimecode::FromFrames(frames, base.rate, base.drop);
  if (base.fromSource) tc.eTCFlags = static_cast<eVxTimecodeFlags>(tc.eTCFlags | eVxTCF_SrcTC);
  return tc;
}

STDMETHODIMP CVxFileFFM::FileInOutSetTC(VX_TIMECODE _tcIn, VX_TIMECODE _tcOut) {
  double in = 0, out = 0;
  const HRESULT hr = FileInOutGet(&in, &out, nullptr);
  if (FAILED(hr)) return hr;
  return FileInOutSet(SecondsOfTimecode(_tcIn, in), SecondsOfTimecode(_tcOut, out));
}

STDMETHODIMP CVxFileFFM::FileInOutGetTC(VX_TIMECODE* _ptcIn, VX_TIMECODE* _ptcOut, LONG* _pbOutSpecified) {
  double in = 0, out = 0, duration = 0;
  const HRESULT hr = FileInOutGet(&in, &out, &duration);
  if (FAILED(hr)) return hr;
  const bool specified = in < out;
  if (!specified) out = duration;
  if (_pbOutSpecified) *_pbOutSpecified = specified ? 1 : 0;
  if (_ptcIn) *_ptcIn = TimecodeOfSeconds(in);
  if (_ptcOut) *_ptcOut = TimecodeOfSeconds(out);
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FilePosSetTC(VX_TIMECODE _tcPos) { return FilePosSet(SecondsOfTimecode(_tcPos, 0.0), 0.0); }

STDMETHODIMP CVxFileFFM::FilePosGetTC(VX_TIMECODE* _ptcPos) {
  if (!_ptcPos) return E_POINTER;
  double position = 0;
  const HRESULT hr = FilePosGet(&position);
  if (FAILED(hr)) return hr;
  *_ptcPos = TimecodeOfSeconds(position);
  return S_OK;
}

STDMETHODIMP CVxFileFFM::FileFrameGetByTC(VX_TIMECODE _tcPos, IVxFrame** _ppFrame) {
  return FileFrameGet(SecondsOfTimecode(_tcPos, 0.0), 0.0, _ppFrame);
}

// ---- the delivery thread ----

void CVxFileFFM::StartThread() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_thread.joinable()) return;
  m_quit = false;
  m_thread = std::thread([this] { Run(); });
}

void CVxFileFFM::StopThread() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_quit = true;
    ++m_generation;
    m_wake.notify_all();
  }
  m_decode->input.Abort();
  if (m_thread.joinable()) {
    // A receiver that drops the last reference from inside a delivery ends the object on its own
    // thread: that thread then leaves its loop by itself.
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
  m_decode->input.AbortClear();
  // A flush that the thread did not end: the receiver takes frames again (from whoever feeds it next).
  CComPtr<IVxReceiver_I> open;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    open.Attach(m_flushOpen.Detach());
  }
  if (open) FlushSend(open, 0);
}

void CVxFileFFM::Run() {
  // The clip's frames are decoded here: ahead of the machine's ordinary work, so that a busy
  // machine delays the playout of a clip less than it delays that work (where the process may).
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_quit) Step(lock);
}

void CVxFileFFM::Step(std::unique_lock<std::mutex>& lock) {
  m_wake.wait(lock, [this] {
    return m_quit || m_seekPending || m_openPending || (m_playing && m_receiver && !m_held && !m_ended);
  });
  if (m_quit) return;
  if (m_openPending) {
    OpenOnThread(lock);
    return;
  }
  if (m_seekPending) {
    SeekRun(lock);
    return;
  }
  const unsigned generation = m_generation;
  const Produced made = ProduceUnlocked(lock);
  if (made.lost) {
    StreamLost(lock);
    return;
  }
  if (generation != m_generation) {
    // A command came meanwhile: after a seek the frame is stale; after a pause, a stop or a new
    // receiver it is the next one to hand on, kept so that none is lost.
    if (!m_seekPending && made.frame) CarrySet(made.frame);
    return;
  }
  if (FAILED(made.hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CVxFileFFM::Step", u"###Err### CVxFileFFM(%ws) frame FAILED hr=%08X",
                LogName().c_str(), static_cast<unsigned>(made.hr));
    EndOfMedia(lock);
    return;
  }
  if (made.end) {
    AtEnd(made.atPoint, lock);
    return;
  }
  Deliver(made.frame, made.flush, lock);
}

void CVxFileFFM::SeekRun(std::unique_lock<std::mutex>& lock) {
  // A flush that the seek began ends once the seek is applied, before anything of the new
  // position leaves; the first frame then needs no flush of its own.
  const CComPtr<IVxReceiver_I> flushed = FlushOpenTake(lock);
  const bool flushedCurrent = flushed && flushed.IsEqualObject(m_receiver);
  const double target = m_seekTarget, rate = m_rate;
  m_seekPending = false;
  m_carry.Release();
  lock.unlock();
  {
    std::lock_guard<std::mutex> input(m_inputLock);
    ApplySeek(target, rate);
    if (flushedCurrent) m_decode->flushNext = false;
  }
  if (flushed) FlushSend(flushed, 0);
  lock.lock();
}

CComPtr<IVxReceiver_I> CVxFileFFM::FlushBeginTake() {
  // A seek asked on the delivery thread itself (a receiver that loops at the end) leaves nothing
  // waiting, nor does one while the thread calls nobody: it sees the seek before it hands on.
  if (!m_called || m_flushBeginning || m_flushOpen || std::this_thread::get_id() == m_thread.get_id()) return {};
  m_flushBeginning = true;
  return m_called;
}

void CVxFileFFM::FlushBegin(IVxReceiver_I* receiver) {
  FlushSend(receiver, 1);
  std::unique_lock<std::mutex> lock(m_lock);
  m_flushBeginning = false;
  m_wake.notify_all();
  if (!m_quit) {
    m_flushOpen = receiver;
    return;
  }
  lock.unlock();
  FlushSend(receiver, 0);  // the thread has gone: nobody else ends it
}

CComPtr<IVxReceiver_I> CVxFileFFM::FlushOpenTake(std::unique_lock<std::mutex>& lock) {
  m_wake.wait(lock, [this] { return !m_flushBeginning || m_quit; });
  CComPtr<IVxReceiver_I> open;
  open.Attach(m_flushOpen.Detach());
  return open;
}

void CVxFileFFM::FlushSend(IVxReceiver_I* receiver, INT flag) {
  // The sender is this object; no reference is held for the call (see Deliver).
  receiver->MediaFlush(CComBSTR(m_path.c_str()), static_cast<IVxObject_I*>(this), flag);
}

CVxFileFFM::Produced CVxFileFFM::ProduceUnlocked(std::unique_lock<std::mutex>& lock) {
  // The settings of this frame, read under the control lock; the decoding under the input lock
  // alone (never both at once on this thread).
  Produced made;
  if (m_carry) {
    made.frame.Attach(m_carry.Detach());
    return made;
  }
  const double in = m_in, out = m_out;
  const FFMCrop crop = m_crop;
  lock.unlock();
  {
    std::lock_guard<std::mutex> input(m_inputLock);
    Decode& d = *m_decode;
    d.inN = FrameOf(in);
    d.outN = out > in ? FrameOf(out) : LLONG_MAX;
    CropApply(crop);
    made.hr = Produce(made.frame, made.end);
    BuffersPublish();
    made.lost = made.end && m_network && d.inputError;
    made.atPoint = d.atPoint;
    if (made.frame) {
      made.flush = d.flushNext;
      d.flushNext = false;
    }
  }
  lock.lock();
  return made;
}

void CVxFileFFM::CarrySet(IQvFrame* frame) { m_carry = frame; }

void CVxFileFFM::AtEnd(bool atPoint, std::unique_lock<std::mutex>& lock) {
  if (!atPoint || m_options.outPointMode == eOutPointMode::Eof) {
    EndOfMedia(lock);
  } else if (m_options.outPointMode == eOutPointMode::Loop) {
    // Round again from the other point.
    m_seekTarget = m_rate < 0 ? m_out : m_in;
    m_seekPending = true;
  } else {
    m_held = true;  // waits at the point for the file object's next command
  }
}

void CVxFileFFM::ApplySeek(double seconds, double rate) {
  Decode& d = *m_decode;
  d.Clear();
  d.inputEnded = d.inputError = false;
  d.audio.Reset();
  d.rate = rate;
  // Beyond the highest forward or reverse rate only key frames are decoded.
  if (AVCodecContext* video = d.input.VideoCodec())
    video->skip_frame = (rate > m_options.maxForwardRate || -rate > m_options.maxReverseRate) ? AVDISCARD_NONKEY
                                                                                               : AVDISCARD_DEFAULT;
  if (rate >= 0 || !d.input.VideoStream()) d.input.Seek(seconds);
  PositionSet(FrameOf(seconds));
  d.lastN = -1;
  d.lastSeconds = NAN;
  d.breakNext = true;
  d.flushNext = true;
  d.atPoint = false;
}

void CVxFileFFM::PositionSet(LONGLONG from) {
  Decode& d = *m_decode;
  d.revNext = from + 1;  // reverse play starts with the asked frame
  d.fromN = from;
  d.nextAudioN = from;
  d.nextSlot = from;
  d.taken = 0;
  d.nextPos = static_cast<double>(from);
  d.outN0 = from;
  d.outCount = 0;
}

// Pictures that come at changing intervals are placed by their times on the frames of the convert
// target's rate (repeated where the next comes later, dropped where another came first). The
// target comes after the open: until a picture is taken, the position moves onto its frames.
void CVxFileFFM::GridRateApply() {
  Decode& d = *m_decode;
  const double target = TargetVideo().dblRate;
  if (!d.input.VideoStream() || !d.input.VariableRate() || target <= 0 || target == d.fps || d.lastN != -1) return;
  const double seconds = static_cast<double>(d.fromN) / d.fps;
  d.fps = target;
  PositionSet(FrameOf(seconds));
}

LONGLONG CVxFileFFM::FrameOf(double seconds) const { return VxRound(seconds * m_decode->fps); }

LONGLONG CVxFileFFM::StartSample(LONGLONG n) const {
  const Decode& d = *m_decode;
  return std::llround(static_cast<double>(n) / d.fps * d.audio.Props().nSamplesPerSec);
}

bool CVxFileFFM::ReadOne() {
  Decode& d = *m_decode;
  switch (d.input.ReadNext(d.vframe, d.aframe, d.data)) {
    case eFFMRead::Video: {
      Rebase(d.input.FrameSeconds(d.vframe, d.input.VideoStream()));
      if (!d.captions && av_frame_get_side_data(d.vframe, AV_FRAME_DATA_A53_CC)) CaptionsFound();
      AVFrame* picture = av_frame_alloc();
      if (!picture) return false;
      av_frame_move_ref(picture, d.vframe);
      d.pending.push_back(picture);
      return true;
    }
    case eFFMRead::Audio: {
      const double seconds = d.input.FrameSeconds(d.aframe, d.input.AudioStream());
      Rebase(seconds);
      d.audio.Push(d.aframe, seconds + d.secOffset);
      av_frame_unref(d.aframe);
      return true;
    }
    case eFFMRead::Data:
      DataTake(d.data);
      av_packet_unref(d.data);
      return true;
    case eFFMRead::End: d.inputEnded = true; return false;
    case eFFMRead::Error: d.inputError = true; return false;
  }
  return false;
}

HRESULT CVxFileFFM::Produce(CComPtr<IQvFrame>& frame, bool& end) {
  if (!m_decode->input.IsOpen()) {
    // A network input between reconnect attempts.
    end = m_decode->inputError = true;
    return S_OK;
  }
  if (!m_hasVideo) return ProduceAudioOnly(frame, end);
  GridRateApply();
  return m_decode->rate < 0 ? ProduceReverse(frame, end) : ProduceVideo(frame, end);
}

void CVxFileFFM::ReverseFill() {
  // Decodes the group of pictures before `revNext`: from a key frame some way back up to it,
  // reaching further back while no picture before `revNext` comes out.
  Decode& d = *m_decode;
  for (double lookback = 1.0;; lookback *= 2) {
    const double start = std::max(0.0, static_cast<double>(d.revNext) / d.fps - lookback);
    for (AVFrame* f : d.pending) av_frame_free(&f);
    d.pending.clear();
    d.inputEnded = d.inputError = false;
    if (FAILED(d.input.Seek(start))) return;
    for (;;) {
      while (d.pending.empty() && !d.inputEnded && !d.inputError) ReadOne();
      if (d.pending.empty()) break;
      AVFrame* picture = d.pending.front();
      d.pending.pop_front();
      const double seconds = d.input.FrameSeconds(picture, d.input.VideoStream());
      const LONGLONG n = std::isnan(seconds) ? -1 : FrameOf(seconds);
      if (n < 0 || n >= d.revNext) {
        av_frame_free(&picture);
        if (n >= d.revNext) break;
        continue;
      }
      if (!d.reverse.empty() && n <= d.reverse.back().first) {
        av_frame_free(&picture);
        continue;
      }
      d.reverse.emplace_back(n, picture);
      if (d.reverse.size() > kMaxReverseGroup) {
        // Only the latest pictures are kept; the earlier ones come with the next group.
        av_frame_free(&d.reverse.front().second);
        d.reverse.pop_front();
      }
    }
    if (!d.reverse.empty() || start <= 0.0) break;
  }
  d.revNext = d.reverse.empty() ? 0 : d.reverse.front().first;
}

HRESULT CVxFileFFM::ProduceReverse(CComPtr<IQvFrame>& frame, bool& end) {
  Decode& d = *m_decode;
  const double step = std::max(1.0, -d.rate);
  for (;;) {
    if (d.reverse.empty()) {
      if (d.revNext <= 0) {
        end = true;
        return S_OK;
      }
      ReverseFill();
      if (d.reverse.empty()) {
        end = true;
        return S_OK;
      }
    }
    auto [n, picture] = d.reverse.back();
    d.reverse.pop_back();
    if (n < d.inN) {
      av_frame_free(&picture);
      d.atPoint = true;
      end = true;
      return S_OK;
    }
    // Faster than -1: every step-th picture.
    if (static_cast<double>(n) > d.nextPos + 0.5) {
      CaptionsKeep(picture);
      av_frame_free(&picture);
      continue;
    }
    d.nextPos = std::min(d.nextPos, static_cast<double>(n)) - step;
    const bool isLast = (d.reverse.empty() && d.revNext <= 0) || static_cast<double>(n) - step < static_cast<double>(d.inN);
    std::vector<BYTE> silence;
    if (d.audio.Configured())
      silence.resize(static_cast<size_t>(StartSample(n + 1) - StartSample(n)) * d.audio.BytesPerSample());
    const HRESULT hr = PictureFrame(picture, n, silence, isLast ? eVxFF_Last : 0, frame);
    av_frame_free(&picture);
    return hr;
  }
}

HRESULT CVxFileFFM::ProduceVideo(CComPtr<IQvFrame>& frame, bool& end) {
  Decode& d = *m_decode;
  if (!d.next && !NextPicture(&d.next, &d.nextN)) {
    // No picture left: the sound that goes on past the last one still comes.
    if (d.shown && SlotHasSound(d.nextSlot)) return SlotFrame(d.nextSlot, frame);
    end = true;
    return S_OK;
  }
  if (const LONGLONG slot = std::max(d.nextSlot, d.fromN); slot < d.nextN && SlotHasSound(slot))
    return SlotFrame(slot, frame);
  AVFrame* picture = std::exchange(d.next, nullptr);
  const LONGLONG n = d.nextN;
  d.nextSlot = n + 1;
  ++d.taken;
  const std::vector<BYTE> sound = SoundOf(n, !SoundPlays(d.rate));
  // Whether more frames follow: the last one is marked.
  ReadAhead();
  while (d.pending.empty() && !d.inputEnded && !d.inputError) ReadOne();
  const bool lastPicture = d.pending.empty() || n + std::max(1.0, d.rate) >= static_cast<double>(d.outN);
  const bool isLast = lastPicture && !SlotHasSound(n + 1);
  const HRESULT hr = PictureFrame(picture, n, sound, isLast ? eVxFF_Last : 0, frame);
  av_frame_free(&d.shown);
  d.shown = picture;  // shown again in the slots of a gap that follows
  return hr;
}

bool CVxFileFFM::SlotHasSound(LONGLONG n) {
  Decode& d = *m_decode;
  if (!d.audio.Configured() || !SoundPlays(d.rate) || n >= d.outN) return false;
  SoundReadTo(StartSample(n + 1));
  return d.audio.HoldsAll(StartSample(n), StartSample(n + 1));
}

HRESULT CVxFileFFM::SlotFrame(LONGLONG slot, CComPtr<IQvFrame>& frame) {
  Decode& d = *m_decode;
  d.nextSlot = slot + 1;
  // The picture's captions come with its own frame only.
  AVFrame* picture = av_frame_clone(d.shown ? d.shown : d.next);
  if (!picture) return E_OUTOFMEMORY;
  av_frame_remove_side_data(picture, AV_FRAME_DATA_A53_CC);
  const std::vector<BYTE> sound = SoundOf(slot, false);
  const bool isLast = !d.next && !SlotHasSound(slot + 1);
  const LONG flags = (d.shown ? eVxFF_Dup : 0) | (isLast ? eVxFF_Last : 0);
  const HRESULT hr = PictureFrame(picture, slot, sound, flags, frame);
  av_frame_free(&picture);
  return hr;
}

bool CVxFileFFM::NextPicture(AVFrame** picture, LONGLONG* number) {
  Decode& d = *m_decode;
  for (;;) {
    while (d.pending.empty() && !d.inputEnded && !d.inputError) ReadOne();
    if (d.pending.empty()) return false;
    AVFrame* next = d.pending.front();
    d.pending.pop_front();
    const double seconds = d.input.FrameSeconds(next, d.input.VideoStream());
    LONGLONG n = std::isnan(seconds) ? d.lastN + 1 : FrameOf(seconds + d.secOffset);
    if (n < 0) {
      // Before the time line's origin (MXF pre-charge): decoded, never shown.
      av_frame_free(&next);
      continue;
    }
    const bool later = !std::isnan(seconds) && !std::isnan(d.lastSeconds) && seconds > d.lastSeconds;
    if (n <= d.lastN && later) {
      // Pictures faster than the frames: another came first in this frame.
      CaptionsKeep(next);
      av_frame_free(&next);
      continue;
    }
    if (n <= d.lastN) n = d.lastN + 1;  // repeated or missing times keep the frames apart
    d.lastN = n;
    if (!std::isnan(seconds)) d.lastSeconds = seconds;
    // Before the asked frame of a seek, or between the frames of fast play: not handed on.
    if (n < d.fromN) {
      av_frame_free(&next);
      continue;
    }
    if (d.rate > 1.0 && static_cast<double>(n) + 0.5 < d.nextPos) {
      CaptionsKeep(next);
      av_frame_free(&next);
      continue;
    }
    if (n >= d.outN) {
      av_frame_free(&next);
      d.atPoint = true;
      return false;
    }
    if (d.rate > 1.0) d.nextPos = std::max(d.nextPos, static_cast<double>(n)) + d.rate;
    *picture = next;
    *number = n;
    return true;
  }
}

bool CVxFileFFM::SoundPlays(double rate) const {
  // Slow play keeps the sound when it is to follow the rate: whoever repeats the pictures
  // stretches it. Faster play skips, reverse play turns round the sound: both stay silent.
  return rate == 1.0 || (m_options.variableRate && rate > 0 && rate < 1.0);
}

void CVxFileFFM::SoundReadTo(LONGLONG end) {
  Decode& d = *m_decode;
  while (d.audio.EndSample() < end && !d.inputEnded && !d.inputError && d.pending.size() < PendingLimit()) ReadOne();
}

std::vector<BYTE> CVxFileFFM::SoundOf(LONGLONG n, bool silent) {
  Decode& d = *m_decode;
  if (!d.audio.Configured()) return {};
  const LONGLONG first = StartSample(n), last = StartSample(n + 1);
  SoundReadTo(last);
  std::vector<BYTE> bytes(static_cast<size_t>(last - first) * d.audio.BytesPerSample());
  d.audio.Take(first, static_cast<int>(last - first), bytes.data());
  if (silent) std::fill(bytes.begin(), bytes.end(), BYTE{0});
  return bytes;
}

HRESULT CVxFileFFM::PictureFrame(const AVFrame* picture, LONGLONG n, const std::vector<BYTE>& sound, LONG flags,
                                 CComPtr<IQvFrame>& frame) {
  Decode& d = *m_decode;
  VX_TIME time{};
  time.rtStartTime = std::llround(static_cast<double>(n) * 1e7 / d.fps);
  time.rtEndTime = std::llround(static_cast<double>(n + 1) * 1e7 / d.fps);
  const bool withSound = d.audio.Configured();
  const VX_AUD_PROPS audio = d.audio.Props();
  const int samples = withSound ? static_cast<int>(sound.size() / d.audio.BytesPerSample()) : 0;
  const double started = Now();
  const HRESULT hr = d.video.Make(picture, d.fps, d.interlace, TargetVideo(), withSound ? &audio : nullptr, samples,
                                  withSound ? sound.data() : nullptr, time, &frame);
  if (FAILED(hr)) return hr;
  StatsUpdate(Now() - started, -1.0, true, withSound);
  StampFrame(frame, n, flags);
  CaptionsAttach(picture, frame);
  return S_OK;
}

HRESULT CVxFileFFM::ProduceAudioOnly(CComPtr<IQvFrame>& frame, bool& end) {
  Decode& d = *m_decode;
  if (!d.audio.Configured()) {
    end = true;
    return S_OK;
  }
  const LONGLONG n = d.nextAudioN;
  if (n >= d.outN) {
    d.atPoint = true;
    end = true;
    return S_OK;
  }
  d.lastN = n;
  const LONGLONG first = StartSample(n), last = StartSample(n + 1);
  while (d.audio.EndSample() < last && !d.inputEnded && !d.inputError) ReadOne();
  if ((d.inputEnded || d.inputError) && d.audio.EndSample() <= first) {
    end = true;
    return S_OK;
  }
  const std::vector<BYTE> sound = SoundOf(n, !SoundPlays(d.rate));
  const int samples = static_cast<int>(last - first);
  ++d.nextAudioN;
  while (d.audio.EndSample() <= last && !d.inputEnded && !d.inputError) ReadOne();  // does more follow?
  const bool isLast = ((d.inputEnded || d.inputError) && d.audio.EndSample() <= last) || n + 1 >= d.outN;
  VX_TIME time{};
  time.rtStartTime = std::llround(static_cast<double>(n) * 1e7 / d.fps);
  time.rtEndTime = std::llround(static_cast<double>(n + 1) * 1e7 / d.fps);
  const HRESULT hr = MakeAudioFrame(d.audio.Props(), samples, sound.data(), d.fps, time, &frame);
  if (FAILED(hr)) return hr;
  StatsUpdate(0.0, -1.0, false, true);
  StampFrame(frame, n, isLast ? eVxFF_Last : 0);
  return S_OK;
}

void CVxFileFFM::CaptionsKeep(const AVFrame* picture) {
  if (const AVFrameSideData* cc = av_frame_get_side_data(picture, AV_FRAME_DATA_A53_CC))
    m_decode->side.CaptionsKeep(cc->data, cc->size);
}

void CVxFileFFM::CaptionsAttach(const AVFrame* picture, IQvFrame* frame) {
  const AVFrameSideData* cc = av_frame_get_side_data(picture, AV_FRAME_DATA_A53_CC);
  const std::vector<uint8_t> item = m_decode->side.CaptionsTake(cc ? cc->data : nullptr, cc ? cc->size : 0);
  if (!item.empty())
    frame->QvDataSet(CComBSTR(u"GA94"), static_cast<LONG>(item.size()),
                     static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(item.data())));
}

void CVxFileFFM::StampFrame(IQvFrame* frame, LONGLONG n, LONG flags) {
  Decode& d = *m_decode;
  VX_TIME time{};
  frame->QvTimeGet(&time);
  if (d.hasStartTC) {
    time.tcFrame = VxTimecode::FromFrames(VxTimecode::ToFrames(d.startTC, d.fps) + n, d.fps,
                                          (d.startTC.eTCFlags & eVxTCF_DropFrame) != 0);
    time.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>(time.tcFrame.eTCFlags | eVxTCF_SrcTC);
  } else {
    time.tcFrame.eTCFlags = eVxTCF_Invalid;
  }
  if (d.breakNext) flags |= eVxFF_Break;
  d.breakNext = false;
  if (m_network) flags |= eVxFF_Net | (m_live ? eVxFF_Live : 0);
  const double rate = d.rate;
  if (rate < 0) flags |= eVxFF_Reverse;
  if (rate != 1.0) {
    // The source's own time travels in "SRMT"; the frame's time runs on at the output rate.
    VX_TIME source = time;
    source.eFFlags = static_cast<eVxFrameFlags>(flags);
    frame->QvDataSet(CComBSTR(u"SRMT"), sizeof source, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(&source)));
    // Fast and reverse play are the reader's own (frames chosen and ordered): converted at rate 1.
    // Slow play is left to the converter, which repeats the pictures.
    if (std::fabs(rate) >= 1.0)
      frame->QvDataSet(CComBSTR(u"reader_rate"), sizeof rate, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(&rate)));
    const LONGLONG k = d.outN0 + d.outCount++;
    time.rtStartTime = std::llround(static_cast<double>(k) * 1e7 / d.fps);
    time.rtEndTime = std::llround(static_cast<double>(k + 1) * 1e7 / d.fps);
  }
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  frame->QvTimeSet(&time);
  frame->QvAVPropsGet(&d.lastProps, nullptr);
  SideDataAttach(frame, n);
}

void CVxFileFFM::SideDataAttach(IQvFrame* frame, LONGLONG n) {
  Decode& d = *m_decode;
  const auto put = [frame](const char16_t* name, const std::string& text) {
    if (!text.empty()) frame->QvStrSet(CComBSTR(name), CComBSTR(win::ToUtf16(text).c_str()));
  };
  put(u"SCTE-35", d.side.Scte35Take());
  put(u"SCTE-104", d.side.Scte104Take());
  // The subtitles shown at the middle of the frame's own time on the file's time line.
  put(u"subtitle", d.side.SubtitleAt((static_cast<double>(n) + 0.5) / d.fps, d.rate >= 0));
}

void CVxFileFFM::DataTake(AVPacket* packet) {
  Decode& d = *m_decode;
  const int index = packet->stream_index;
  if (index == d.input.DataStream()) {
    d.side.Scte35Put(HexOf(packet->data, static_cast<size_t>(packet->size)));
  } else if (index == d.input.AncStream()) {
    for (const std::vector<uint8_t>& message : Scte104FromAnc436(packet->data, static_cast<size_t>(packet->size)))
      d.side.Scte104Put(HexOf(message.data(), message.size()));
  } else if (index == d.input.SubtitleStream()) {
    SubtitleTake(packet);
  }
}

void CVxFileFFM::SubtitleTake(AVPacket* packet) {
  Decode& d = *m_decode;
  AVSubtitle subtitle{};
  if (!d.input.DecodeSubtitle(packet, &subtitle)) return;
  if (subtitle.pts != AV_NOPTS_VALUE) {
    // Display times count in milliseconds from the subtitle's time; an end of 0 (or none) is not
    // known yet: it lasts until the next one.
    const double at = static_cast<double>(subtitle.pts) / AV_TIME_BASE - d.input.Origin() + d.secOffset;
    const double start = at + subtitle.start_display_time / 1000.0;
    const bool open = subtitle.end_display_time == 0 || subtitle.end_display_time == UINT32_MAX;
    const double end = open ? CFFMSideData::kOpenEnd : at + subtitle.end_display_time / 1000.0;
    d.side.SubtitlePut(start, end, SubtitleText(subtitle));
  }
  avsubtitle_free(&subtitle);
}

class CVxFileFFM::ReceiverCall {
 public:
  ReceiverCall(CVxFileFFM& self, IVxReceiver_I* receiver, std::unique_lock<std::mutex>& lock)
      : m_self(self), m_lock(lock) {
    m_self.m_called = receiver;
    m_lock.unlock();
  }
  ~ReceiverCall() {
    m_lock.lock();
    m_self.m_called.Release();
  }
  ReceiverCall(const ReceiverCall&) = delete;
  ReceiverCall& operator=(const ReceiverCall&) = delete;

 private:
  CVxFileFFM& m_self;
  std::unique_lock<std::mutex>& m_lock;
};

void CVxFileFFM::Deliver(IQvFrame* frame, bool flush, std::unique_lock<std::mutex>& lock) {
  CComPtr<IVxReceiver_I> receiver = m_receiver;
  const unsigned generation = m_generation;
  CComBSTR channel(m_path.c_str());
  // The sender is this object; the thread ends before it is destroyed, so no reference is held.
  IUnknown* self = static_cast<IVxObject_I*>(this);
  for (;;) {
    HRESULT hr;
    {
      ReceiverCall call(*this, receiver, lock);
      if (flush) FlushSend(receiver, 0);
      flush = false;
      const double started = Now();
      hr = receiver->MediaReceive(channel, self, frame);
      StatsUpdate(-1.0, Now() - started, false, false);
    }
    const eDeliverResult result = DeliverResultOf(hr);
    if (result == eDeliverResult::Next) {
      VX_TIME time{};
      frame->QvTimeGet(&time);
      m_position = static_cast<double>(time.rtStartTime) / 1e7;
      return;
    }
    if (result == eDeliverResult::Hold) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "CVxFileFFM::Deliver", u"CVxFileFFM(%ws) receiver hr=%08X - HOLD",
                  LogName().c_str(), static_cast<unsigned>(hr));
      if (generation == m_generation) m_held = true;
      return;
    }
    // Not the receiver's current source yet: the same frame again, unless a command came.
    m_wake.wait_for(lock, std::chrono::milliseconds(kRetryWaitMs), [&] { return generation != m_generation || m_quit; });
    if (generation != m_generation || m_quit) {
      if (!m_seekPending) CarrySet(frame);
      return;
    }
  }
}

void CVxFileFFM::EndOfMedia(std::unique_lock<std::mutex>& lock) {
  CComPtr<IVxReceiver_I> receiver = m_receiver;
  m_ended = true;
  if (!receiver) return;
  ReceiverCall call(*this, receiver, lock);
  receiver->MediaEnd(CComBSTR(m_path.c_str()), static_cast<IVxObject_I*>(this), 0);
}

void CVxFileFFM::CropApply(const FFMCrop& crop) {
  Decode& d = *m_decode;
  int pixels[4] = {};
  if (crop.Any() && !d.pending.empty()) CropPixels(crop, d.pending.front()->width, d.pending.front()->height, pixels);
  else if (crop.Any() && d.input.VideoCodec()) CropPixels(crop, d.input.VideoCodec()->width, d.input.VideoCodec()->height, pixels);
  d.video.CropSet(pixels);
}

void CVxFileFFM::Rebase(double seconds) {
  Decode& d = *m_decode;
  if (!d.rebase || std::isnan(seconds)) return;
  d.secOffset = static_cast<double>(d.lastN + 1) / d.fps - seconds;
  d.fromN = 0;
  d.nextAudioN = d.lastN + 1;
  d.rebase = false;
}

void CVxFileFFM::OpenOnThread(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  HRESULT hr;
  {
    std::lock_guard<std::mutex> input(m_inputLock);
    hr = OpenInput();
  }
  lock.lock();
  if (SUCCEEDED(hr) || m_quit) {
    m_openPending = false;
    return;
  }
  // Not there yet: try again a little later, unless told otherwise.
  m_wake.wait_for(lock, std::chrono::milliseconds(kReconnectWaitMs), [this] { return m_quit; });
}

void CVxFileFFM::StreamLost(std::unique_lock<std::mutex>& lock) {
  // The stream stopped: added frames (black, silent, marked) keep the receiver fed at the frame
  // rate while the address is opened again.
  VX_TRACE_AT(kSource, eVxLL_Warning, "CVxFileFFM::StreamLost", u"WARNING !!! CVxFileFFM(%ws) stream lost - RECONNECT",
              LogName().c_str());
  const auto began = std::chrono::steady_clock::now();
  lock.unlock();
  HRESULT hr;
  {
    std::lock_guard<std::mutex> input(m_inputLock);
    Decode& d = *m_decode;
    FFMOptions options = m_options;
    options.openMaxWaitMs = std::clamp(m_options.openMaxWaitMs, kReconnectWaitMs, kReconnectMaxWaitMs);
    d.Clear();
    hr = d.input.Open(m_url, options, true);
    // The stream must come back with what it had (a picture track found late is not enough).
    if (SUCCEEDED(hr) && m_hasVideo && !d.input.VideoStream()) {
      d.input.Close();
      hr = kHrNoStreams;
    }
    if (SUCCEEDED(hr)) {
      d.inputEnded = d.inputError = false;
      d.audio.Reset();
      d.rebase = true;
      d.breakNext = true;
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  lock.lock();
  if (SUCCEEDED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CVxFileFFM::StreamLost", u"CVxFileFFM(%ws) RECONNECTED", LogName().c_str());
    return;
  }
  const int added = std::max(1, static_cast<int>(elapsed * m_decode->fps));
  for (int i = 0; i < added && !m_quit && m_receiver && m_playing; ++i) {
    CComPtr<IQvFrame> frame;
    lock.unlock();
    {
      std::lock_guard<std::mutex> input(m_inputLock);
      frame = AddedFrame();
    }
    lock.lock();
    if (!frame) break;
    Deliver(frame, false, lock);
  }
}

CComPtr<IQvFrame> CVxFileFFM::AddedFrame() {
  Decode& d = *m_decode;
  const LONGLONG n = ++d.lastN;
  d.nextSlot = n + 1;
  VX_TIME time{};
  time.rtStartTime = std::llround(static_cast<double>(n) * 1e7 / d.fps);
  time.rtEndTime = std::llround(static_cast<double>(n + 1) * 1e7 / d.fps);
  VX_AV_PROPS props = d.lastProps;
  const int samples = props.audProps.nSamplesPerSec > 0
                          ? static_cast<int>(std::llround((n + 1) / d.fps * props.audProps.nSamplesPerSec) -
                                             std::llround(n / d.fps * props.audProps.nSamplesPerSec))
                          : 0;
  CComPtr<IQvFrame> frame;
  if (FAILED(MakeFillerFrame(props, samples, time, &frame))) return {};
  frame->QvStrSet(CComBSTR(u"EmptyFrame"), CComBSTR(u"true"));
  StampFrame(frame, n, eVxFF_AddedFrame);
  return frame;
}

bool CVxFileFFM::ResolveWithDownloader() {
  std::vector<std::string> args;
  if (!DownloaderArguments(m_path, m_options.ytDlpOptions, &args)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CVxFileFFM::ResolveWithDownloader",
                u"###Err### CVxFileFFM(%ws) yt-dlp options refused (only -f FORMAT is taken)", LogName().c_str());
    return false;
  }
  std::string resolved;
  if (!RunDownloader(args, &resolved)) {
    // Not installed or no answer: FFmpeg's own HTTP/HLS input opens the address.
    VX_TRACE_AT(kSource, eVxLL_Warning, "CVxFileFFM::ResolveWithDownloader",
                u"WARNING !!! CVxFileFFM(%ws) yt-dlp not run - the address is opened as it is", LogName().c_str());
    return true;
  }
  m_url = resolved;
  return true;
}

void CVxFileFFM::StatsUpdate(double convertMs, double receiveMs, bool video, bool audio) {
  // Conversion and receiver timing, as "stat::qvconvert.*".
  CRWSynchroLock lock(m_lockProps, true);
  if (convertMs >= 0) {
    const double avg = XMLParse::PropsDoubleGet(m_pXMLProps, u"stat::qvconvert.time", convertMs);
    StatSet(m_pXMLProps, u"stat::qvconvert.time", avg * 0.9 + convertMs * 0.1);
    if (video)
      StatSet(m_pXMLProps, u"stat::qvconvert.video", XMLParse::PropsDoubleGet(m_pXMLProps, u"stat::qvconvert.video", 0) + 1);
    if (audio)
      StatSet(m_pXMLProps, u"stat::qvconvert.audio", XMLParse::PropsDoubleGet(m_pXMLProps, u"stat::qvconvert.audio", 0) + 1);
  }
  if (receiveMs >= 0) {
    const double avg = XMLParse::PropsDoubleGet(m_pXMLProps, u"stat::qvconvert.rc_sync_avg", receiveMs);
    StatSet(m_pXMLProps, u"stat::qvconvert.rc_sync_avg", avg * 0.9 + receiveMs * 0.1);
    StatSet(m_pXMLProps, u"stat::qvconvert.rc_sync_last", receiveMs);
    const double wait = XMLParse::PropsDoubleGet(m_pXMLProps, u"stat::qvconvert.rc_wait", 0);
    StatSet(m_pXMLProps, u"stat::qvconvert.rc_wait", wait + receiveMs);
  }
}

}  // namespace corvane::fileffm
