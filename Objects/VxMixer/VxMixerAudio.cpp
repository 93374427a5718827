// The mixing step's sound: each input's buffered audio added track by track at its level, the
// background's (the base frame's) audio kept across steps and filled in at the level the inputs
// leave free, or at its own gain.
#include <algorithm>
#include <cmath>

#include "Audio/VxTrackMix.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "CoVxMixer.h"
#include "XML/XMLProps.h"
#include "win/text.h"

namespace {
constexpr char kSource[] = "VxMixerAudio.cpp";
constexpr LONG kBackgroundLimit = 512;  // samples the background may carry over
constexpr LONG kCloseSizes = 32;        // sizes this close give the smaller one
// The longest wait for one input that is short of samples; inputs are served one after another, so
// their waits add up within a step.
constexpr DWORD kFileAudioWaitMs = 100;
constexpr DWORD kLiveAudioWaitMs = 10;

// The low 32 bits of a pointer, used only to tell objects apart in the trace.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Serves both passes of MixAudioFrame_I. Without `out` it only merges the stream's tracks into
// `layout` and reports a sample count; with `out` it adds the stream's sound. `level` is added to,
// while `count` is overwritten. The result is -1 for a muted stream, else the samples added.
template <class T, class TItem, class TFile, class TElement>
LONG IVxMixerImpl<T, TItem, TFile, TElement>::UpdateAudioOutput(VxMixerStream* stream, LPCWSTR name,
                                                                std::vector<INT>& layout, VxAudioBuffer2* out,
                                                                double* level, LONG* count, bool sync) {
  if (!out) {
    *count = stream->AudioLayoutMerge(layout);
    return 0;
  }
  const double gain = stream->BlockTotal() + stream->BlockSum();
  // A stream this quiet has its buffered audio removed instead of mixed. The -1 lets the caller
  // book the gap as silence and not as a shortage, and `level` stays as it was, leaving the room
  // to the background.
  if (gain < 0.001) {
    const LONG removed = stream->AudioMute();
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::UpdateAudioOutput",
                u"IVxMixerImpl::UpdateAudioOutput(%ws) [MIX-A] MUTE AUDIO (Level:%.5f) REMOVE %d AUDIO", name, gain, removed);
    *count = 0;
    return -1;
  }
  // The output already holds its full length of silence, so its sample count is the amount wanted
  // from this stream.
  const LONG need = out->SamplesGet();
  const LONG before = stream->AudioSamples();
  eVxState state = eVxS_Stopped;
  stream->StateGet(&state, nullptr);
  // Waiting makes sense only for a running stream that can still deliver. The wait's result is
  // merely traced: after a timeout the mix goes on with whatever the stream holds.
  if (!sync && state == eVxS_Running && !stream->IsEndOfStream() && before < need) {
    VzUzaro waited;
    waited.TimeFromMark(true);
    const DWORD result = WaitForSingleObject(stream->AudioReadyEvent(), stream->IsFileStream() ? kFileAudioWaitMs : kLiveAudioWaitMs);
    WCHAR time[64] = {};
    RefTimeToStr(waited.TimeFromMark(false), time, 64);
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::UpdateAudioOutput",
                u"IVxMixerImpl::UpdateAudioOutput(%ws) [MIX-A] AUDIO WAIT=%d (Samples at start:%d) Wait time:%s", name,
                static_cast<INT>(result), before, time);
  } else {
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::UpdateAudioOutput",
                u"IVxMixerImpl::UpdateAudioOutput(%ws) [MIX-A] AUDIO HAVE (Samples at start:%d Need:%d) (No Wait)", name,
                before, need);
  }
  // In sync mode the stream's sound is added in the output's channel layout, else in its own.
  const LONG added = stream->AudioMixInto(*out, gain, sync, need);
  *level += gain;
  *count = added;
  return added;
}

// Keeps a running total as an attribute of the "stat" node; a missing attribute counts as 0, and
// without the node nothing is recorded.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixStatAdd_I(LPCWSTR key, LONG value) {
  const XMLNodePtr stats = Self()->StatNodeGet(u"stat");
  if (stats.IsEmpty()) return;
  CComBSTR held;
  const INT before = stats.Peek()->AttrTextGet(key, held) && held.m_str ? _wtoi(held.m_str) : 0;
  stats.Peek()->AttrIntSet(key, before + value, true);
}

// The background's own gain as a linear factor, or -1 when no numeric "audio_gain" is set, which
// tells the mix to use the level the inputs leave free. A gain of 0 dB gives 1, and -20 dB gives
// 0.1.
template <class T, class TItem, class TFile, class TElement>
double IVxMixerImpl<T, TItem, TFile, TElement>::BackgroundAudioGain_I() {
  const TItem background = BackgroundItem_I();
  if (background.IsEmpty()) return -1.0;
  CComBSTR gain;
  const XMLNodePtr props = background.Peek()->Props();
  if (props.IsEmpty() || !GainTextHoldsNumber(XMLParse::PropsGetStr(props, u"audio_gain", gain).m_str)) return -1.0;
  return std::pow(10.0, PropsDoubleGet(Self()->ObjectNode_I(), u"audio_gain", 0.0) / 20.0);
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::DoMixing_Audio(VX_AUD_PROPS* props, const VX_TIME& time,
                                                               LONG baseBytes, const BYTE* base, LONG* outBytes,
                                                               const BYTE** out) {
  if (VX_ASSERT_TEXT_AT(kSource, props && outBytes && out, "_pAudProps && _pcbAudioOut && _ppbAudioOut") != 1)
    return E_POINTER;
  // A negative channel count asks for no sound, and the step ends before the background buffer is
  // touched. Zero goes on, since the count is then chosen from the tracks found.
  if (props->nChannels < 0) return 1;
  AudioInputs inputs;
  {
    // The lock covers only the gathering of the streams. The mixing can wait on each input, so it
    // runs after the lock is released.
    CRWSynchroLock lock(m_lockStreams, false);
    for (const Entry& entry : m_streams)
      if (CAutoObj<VxMixerStream> s = ItemStreamGet(entry.item, false); !s.IsEmpty()) inputs.emplace_back(entry.id, s);
  }
  return MixAudioFrame_I(inputs, false, nullptr, props, time, baseBytes, base, outBytes, out);
}

// The sync mode counterpart of DoMixing_Audio: the streams come from the request being mixed and
// not from the mixer's current list, and the base frame's sound may have a format of its own.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Sync_DoMixingAudio(const Request& request, const VX_AUD_PROPS* baseProps,
                                                                   VX_AUD_PROPS* props, const VX_TIME& time,
                                                                   LONG baseBytes, const BYTE* base, LONG* outBytes,
                                                                   const BYTE** out) {
  if (VX_ASSERT_TEXT_AT(kSource, props && outBytes && out, "_pAudPropsOut && _pcbAudioOut && _ppbAudioOut") != 1)
    return E_POINTER;
  if (props->nChannels < 0) {
    *outBytes = 0;
    *out = nullptr;
    return 1;
  }
  // Each stream once, from the descriptors of the items' own sources.
  AudioInputs inputs;
  for (const auto& [frame, descriptors] : request.inputs)
    for (const CAutoObj<Descriptor>& d : descriptors) {
      if (d.IsEmpty() || d.Peek()->side != CInputWait::eSide::Normal || d.Peek()->stream.IsEmpty()) continue;
      // A stream can stand behind several descriptors. Taken twice, its level would count twice in
      // the sum that decides the background's share.
      const bool seen = std::any_of(inputs.begin(), inputs.end(),
                                    [&](const auto& input) { return input.second.Peek() == d.Peek()->stream.Peek(); });
      if (!seen) inputs.emplace_back(d.Peek()->streamId, d.Peek()->stream);
    }
  return MixAudioFrame_I(inputs, true, baseProps, props, time, baseBytes, base, outBytes, out);
}

// Brings the base frame's sound into the background buffer, which lives on between steps, and
// starts the track layout from it. It runs before the inputs are measured, because the buffer's
// sample count is the first candidate for the output size.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixAudioBase_I(bool sync, const VX_AUD_PROPS* baseProps,
                                                            const VX_AUD_PROPS& props, LONG baseBytes,
                                                            const BYTE* base, std::vector<INT>& layout) {
  VxAudioBuffer2& background = m_audio.background;
  // What is held here is left over from earlier steps, as the new sound is added further down. 512
  // samples are kept; 513 are all dropped, and the loss is recorded.
  if (const LONG held = background.SamplesGet(); held > kBackgroundLimit) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::DoMixing_Audio",
                u"IVxMixerImpl(%08X)::DoMixing_Audio() BG BUFFER OVERFLOW %d (RESET)", Address(this), held);
    MixStatAdd_I(sync ? u"background.audio.reset_count" : u"background.audio.reset", held);
    background.Clear(false);
  }
  // The properties are still as the caller gave them: with zero channels the base sound is not
  // taken and the buffer is emptied, even if a channel count is chosen later.
  const bool valid = AudPropsIsValid(&props) && props.nChannels > 0;
  if (baseBytes > 3 && valid) {
    layout = AudioTrackLayout(props);
    VX_AUD_PROPS from = props;
    if (sync) {
      // The buffer holds the output's format; the base frame's sound comes in its own.
      background.FormatSet(&props);
      if (baseProps && AudPropsIsValid(baseProps) && baseProps->nChannels > 0) from = *baseProps;
    }
    // When no base sound comes outside sync mode but the format is valid, neither branch runs and
    // the leftover samples stay for this step.
    background.PutAudio(&from, base, baseBytes);
  } else if (!valid || sync) {
    background.Clear(false);
  }
}

// Makes one block of sound in a fixed order: base sound, size, format, silence of that size, the
// inputs, then the background. The inputs come before the background because its level can depend
// on their sum.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::MixAudioFrame_I(const AudioInputs& inputs, bool sync,
                                                                const VX_AUD_PROPS* baseProps, VX_AUD_PROPS* props,
                                                                const VX_TIME& time, LONG baseBytes, const BYTE* base,
                                                                LONG* outBytes, const BYTE** out) {
  static constexpr char kFunction[] = "IVxMixerImpl::DoMixing_Audio";
  AudioMix& a = m_audio;
  std::vector<INT> layout;
  MixAudioBase_I(sync, baseProps, *props, baseBytes, base, layout);
  // The first positive count sets the size, and later ones only trim it when they are close. With
  // 1600 from the background, an input of 1590 gives 1590, while one of 960 is too far off and
  // changes nothing.
  LONG n = a.background.SamplesGet();
  for (const auto& [id, stream] : inputs) {
    double level = 0;
    LONG k = 0;
    UpdateAudioOutput(stream.Peek(), id.c_str(), layout, nullptr, &level, &k, sync);
    if (n <= 0)
      n = k;
    else if (std::abs(n - k) < kCloseSizes)
      n = std::min(n, k);
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing_Audio() UPDATE OUT SIZE Buffer(BG):%d Min:%d",
              Address(this), a.background.SamplesGet(), n);
  // Zero fields are filled in before the size is worked out from them. The channels are the sum
  // over the tracks, so a layout of 2 and 6 gives 8, and no tracks give stereo.
  if (props->nChannels == 0) {
    INT channels = 0;
    for (INT c : layout) channels += c;
    props->nChannels = channels ? channels : 2;
  }
  if (props->nBitsPerSample == 0) props->nBitsPerSample = 16;
  if (props->nSamplesPerSec == 0) props->nSamplesPerSec = 48000;
  // With no sound to set the size, it is worked out from the frame's time. Once sound sets it, the
  // calculator is reset so that the next silent stretch starts afresh.
  if (n == 0)
    a.calc.BytesForFrame(props, &time, &n);
  else
    a.calc.Reset();
  VX_ASSERT_TEXT_AT(kSource, n < 20000, "lSamplesOut < 20000");
  // The assertion only reports, while the clamp holds the limit: 48000 becomes 19999.
  n = std::clamp<LONG>(n, 0, 19999);
  a.mix.Clear(true);
  a.mix.FormatSet(props);
  // The block starts as n samples of zeros, so an input that runs short leaves silence and not a
  // shorter block.
  a.silence.assign(static_cast<size_t>(a.mix.BytesNeeded(props, n)), 0);
  a.mix.PutAudio(props, a.silence.data(), static_cast<LONG>(a.silence.size()));
  double sum = 0;
  for (const auto& [id, stream] : inputs) {
    double level = 0;
    LONG added = 0;
    const LONG result = UpdateAudioOutput(stream.Peek(), id.c_str(), layout, &a.mix, &level, &added, sync);
    sum += level;
    const LPCWSTR state = added == 0 ? u"NO AUDIO" : added < n ? u"NOT ENOUGH AUDIO" : u"AUDIO OK";
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing_Audio(%ws) [MIX-A] %ws Gain:%.3f Need:%d Add:%d Rest:%d",
                Address(this), id.c_str(), state, level, n, added, stream.Peek()->AudioSamples());
    // The missing samples are booked per input: with 1600 needed and 1500 added, 100 go to
    // "not_enough". A muted input books all n as "silence".
    if (added < n) {
      WCHAR key[128];
      swprintf(key, 128, u"%ws.audio.%ws", id.c_str(), result >= 0 ? u"not_enough" : u"silence");
      MixStatAdd_I(key, n - added);
    }
  }
  const double g = BackgroundAudioGain_I();
  // A gain of its own applies whatever the inputs' sum is, and a gain of 0 keeps the background
  // out. Without one, inputs summing to 0.7 leave it 0.3, and from 1 upwards it is not heard. Only
  // the samples used are removed; the rest carries over.
  if (a.background.SamplesGet() > 0 && g != 0 && (g > 0 || sum < 1)) {
    const LONG added = AudioTracksAdd(a.mix, a.background, g >= 0 ? g : 1 - sum);
    a.background.RemoveAudio(added);
  } else {
    // An unheard background is emptied, so that its old sound does not turn up late in a following
    // step.
    a.background.Clear(false);
  }
  const LONG samples = a.mix.SamplesGet();
  // The caller gets a pointer into this member, not a copy, so the data has to be used before the
  // next mixing step overwrites it.
  a.block.resize(static_cast<size_t>(a.mix.BytesNeeded(props, samples)));
  a.mix.CopyAudio(a.block.data(), samples);
  a.mix.Clear(false);
  *outBytes = static_cast<LONG>(a.block.size());
  *out = a.block.data();
  return 0;
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// The template bodies stand in this source file, so other files can link to these methods only
// through the instantiations here.
template HRESULT VxMixerEngine::DoMixing_Audio(VX_AUD_PROPS*, const VX_TIME&, LONG, const BYTE*, LONG*, const BYTE**);
template HRESULT VxMixerEngine::Sync_DoMixingAudio(const Request&, const VX_AUD_PROPS*, VX_AUD_PROPS*, const VX_TIME&, LONG,
                                                   const BYTE*, LONG*, const BYTE**);
template LONG VxMixerEngine::UpdateAudioOutput(VxMixerStream*, LPCWSTR, std::vector<INT>&, VxAudioBuffer2*, double*,
                                               LONG*, bool);

CInputWait::CInputWait() {
  // The events are manual-reset and start signalled: a wait passes at once until an event is
  // reset, and setting it frees all its waiters.
  for (HANDLE& event : m_events) event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CInputWait::~CInputWait() {
  // No thread may still be waiting on the events here. Creation can fail, so null handles are
  // passed over.
  for (HANDLE event : m_events)
    if (event) CloseHandle(event);
}
