// The mixing step: one output frame per call, its inputs chosen and waited for (live inputs
// against the pacing schedule on a waitable timer, file inputs with a fixed time-out), its times
// and flags stamped, the inputs told their frames were used, and the frame sent on through the
// delay stage, the audio settings and the output queue.
#include <cmath>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "CoVxMixer.h"
#include "DirectX/DXFillRect.h"
#include "DirectX/DXHelpers.h"
#include "DirectX/VxAudioProps.h"
#include "Video/VxConverter.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxMixerMixing.cpp";
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);  // VFW_E_NOT_RUNNING
constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);   // VFW_E_ENUM_OUT_OF_SYNC
constexpr double kDefaultDuration = 333666.66666666;
constexpr size_t kHistory = 100;
constexpr DWORD kFileWaitMs = 250;
constexpr INT kKindKept = VxMixerStream::eLive_Unknown - 1;  // Mix_Done leaves the input's kind as it is

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

struct TimeText {
  WCHAR text[64];
  explicit TimeText(LONGLONG t) { RefTimeToStr(t, text); }
  operator LPCWSTR() const { return text; }
};

// The name the step's lines carry: the fixed-buffer step's or the other's.
LPCWSTR StepName(bool fixed) { return fixed ? u"Sync_DoMixing" : u"DoMixing"; }

// The duration of one output frame (100 ns) at the rate; the default for a rate of 0 or less.
double FrameDuration(double rate) { return rate > 0 ? 1e7 / rate : kDefaultDuration; }

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Waits for every handle; WAIT_OBJECT_0 when all are set, else the wait's result.
DWORD WaitAll(const std::vector<HANDLE>& handles, DWORD ms, bool alertable) {
  if (handles.empty()) return WAIT_OBJECT_0;
  return WaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(), TRUE, ms, alertable);
}
// The time flags of a frame (0 without one).
LONG FrameFlagsGet(IUnknown* frame) {
  VX_TIME time{};
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvTimeGet(&time);
  return time.eFFlags;
}
// A live frame is renewed by a live input frame that is no repeat (a pause) of the last one.
bool RenewsLive(IUnknown* frame) {
  const LONG flags = FrameFlagsGet(frame);
  return (flags & eQvF_Live) && (flags & eQvF_Pause) != eQvF_Pause;
}
}  // namespace

template <class T, class TItem, class TFile, class TElement>
void CALLBACK IVxMixerImpl<T, TItem, TFile, TElement>::TimerAPCProc(LPVOID engine, DWORD, DWORD) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::TimerAPCProc", u"IVxMixerImpl(%08X)::TimerAPCProc() [MIX]",
              Address(engine));
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::UpdateBlocks(const VX_VID_PROPS& output, const TElement& element) {
  if (!(VX_ASSERT_TEXT_AT(kSource, VidPropsIsSpecified(&output), "IsSpecified( _pVidProps )") == 1) || element.IsEmpty())
    return;
  const VxBlockList blocks = BlockListGet(element.Peek());
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::UpdateBlocks", u"IVxMixerImpl(%08X)::UpdateBlocks() [MIX] UPDATE %d BLOCKS\n",
              Address(this), static_cast<INT>(blocks.size()));
  std::vector<VxVideoBlock*> topmostFirst;
  topmostFirst.reserve(blocks.size());
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) topmostFirst.push_back(it->second.Peek());
  BlocksCoverageUpdate(topmostFirst.data(), topmostFirst.size(), output,
                       PropsBoolGet(Self()->ObjectNode_I(), u"cut_overlapped", 1) != 0);
}

template <class T, class TItem, class TFile, class TElement>
CSceneDrawXML_CPU& IVxMixerImpl<T, TItem, TFile, TElement>::Drawing_I() {
  if (!m_pDraw)
    m_pDraw = std::make_unique<CSceneDrawXML_CPU>(this, PropsBoolGet(Self()->m_pXMLProps, u"cut_offscreen", 1) != 0);
  return *m_pDraw;
}

template <class T, class TItem, class TFile, class TElement>
VxDrawInputs IVxMixerImpl<T, TItem, TFile, TElement>::MixDrawInputs_I(const MixInputs& inputs) {
  VxDrawInputs out;
  out.reserve(inputs.size());
  for (const MixInput& input : inputs) out.push_back({input.position, input.id, input.stream});
  return out;
}

template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::MixDraw_I(MixFrame& f, const MixInputs& inputs,
                                                         const VxScenes::ElementPtr& foreground, bool fixed) {
  const VxDrawInputs bound = MixDrawInputs_I(inputs);
  CSceneDrawXML_CPU& draw = Drawing_I();
  UpdateBlocks(f.props.vidProps, foreground);
  // A CPU frame takes the blocks on its planes, a GPU frame through its overlay.
  QV_VID_PTR planes{};
  const bool onFrame = !f.gpu && f.frame && SUCCEEDED(f.frame->QvVideoGetBytesEx(&planes));
  draw.DrawScene(foreground.Peek(), f.props.vidProps, m_mix.sceneDrawn / 1e7, bound, onFrame ? &planes : nullptr,
                 f.gpu ? f.frame.p : nullptr);
  const INT drawn = draw.VideosDrawn();
  draw.DrawScene(foreground.Peek(), f.props.vidProps, m_mix.sceneTime / 1e7, bound);
  const INT next = draw.VideosDrawn();
  if (drawn == next || !PropsBoolGet(Self()->m_pXMLProps, u"output.skip_if_not_ready", 0)) return true;
  // The fixed step gives the later count first.
  VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::DoMixing", u"IVxMixerImpl(%08X)::%ws() SOME STREAMS NOT READY (%d/%d)!!!",
              Address(this), StepName(fixed), fixed ? next : drawn, fixed ? drawn : next);
  CComCritSecLock<CComAutoCriticalSection> lock(m_mix.timeLock);
  m_mix.discontinuity = true;
  return false;
}

// The active scene's foreground drawn for the step (nothing to draw without a video format or a
// scene); false when "output.skip_if_not_ready" dropped the frame.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::MixSceneDraw_I(MixFrame& f, const MixInputs& inputs, bool fixed) {
  if (!VidPropsIsValid(&f.props.vidProps, false)) return true;
  const VxScenes::ElementPtr scene = Self()->ActiveSceneGet_I();
  if (scene.IsEmpty()) return true;
  const VxScenes::ElementPtr foreground = scene.Peek()->ElementNodeGet(u"foreground", false);
  return foreground.IsEmpty() || MixDraw_I(f, inputs, foreground, fixed);
}

// The streams a drawing outside a step binds: those with an input stream whose input object has a
// receiver (it answers its state), or in sync mode also those whose input stream was started.
template <class T, class TItem, class TFile, class TElement>
typename IVxMixerImpl<T, TItem, TFile, TElement>::MixInputs IVxMixerImpl<T, TItem, TFile, TElement>::DrawInputsGather_I() {
  const bool sync = Self()->IsSyncMode_I(0);
  MixInputs inputs;
  CRWSynchroLock lock(m_lockStreams, false);
  for (size_t i = 0; i < m_streams.size(); ++i) {
    const Entry& entry = m_streams[i];
    if (entry.item.IsEmpty()) continue;
    const CAutoObj<VxMixerStream> stream = ItemStreamGet(entry.item, false);
    if (stream.IsEmpty()) continue;
    CComQIPtr<IVxObject_I> internal(entry.item.Peek()->Inner());
    eVxState state = eVxS_Closed;
    CComPtr<IUnknown> receiver;
    bool ready = internal && internal->StateGet(&state, &receiver) != S_FALSE;
    if (!ready && sync) {
      stream.Peek()->StateGet(&state, nullptr);
      ready = state >= eVxS_Paused;
    }
    if (ready) inputs.push_back(MixInput{static_cast<INT>(i), entry.item, stream, entry.id});
  }
  return inputs;
}

// The step's sound onto the output frame, timed as "mix_audio".
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixAudio_I(MixFrame& f) {
  VzUzaro clock;
  clock.TimeFromMark(true);
  LONG bytes = 0;
  const BYTE* mixed = nullptr;
  const BYTE* base = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(f.audio));
  if (DoMixing_Audio(&f.props.audProps, f.time, base ? f.audioBytes : 0, base, &bytes, &mixed) == 0) {
    f.frame->QvAudioSet(&f.props.audProps, bytes, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(mixed)));
    f.frame->QvAudioGetBytes(&f.audioBytes, &f.audio);
  }
  MixStatSet_I(u"mix_audio", clock.TimeFromMark(false) / 10000.0);
}

// Sync mode's sound of the step from the request's inputs, the base frame's sound in its own format.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixSyncAudio_I(MixFrame& f, const Request& request, IQvFrame* base) {
  VzUzaro clock;
  clock.TimeFromMark(true);
  VX_AV_PROPS baseProps{};
  if (base) base->QvAVPropsGet(&baseProps, nullptr);
  LONG bytes = 0;
  const BYTE* mixed = nullptr;
  const BYTE* audio = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(f.audio));
  if (Sync_DoMixingAudio(request, &baseProps.audProps, &f.props.audProps, f.time, audio ? f.audioBytes : 0, audio, &bytes,
                         &mixed) == 0) {
    f.frame->QvAudioSet(&f.props.audProps, bytes, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(mixed)));
    f.frame->QvAudioGetBytes(&f.audioBytes, &f.audio);
  }
  MixStatSet_I(u"mix_audio", clock.TimeFromMark(false) / 10000.0);
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::_UpdateBlocks(bool gpu) {
  VX_VID_PROPS output{};
  Self()->FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
  const VxScenes::ElementPtr scene = Self()->ActiveSceneGet_I();
  const VxScenes::ElementPtr foreground = scene.IsEmpty() ? scene : scene.Peek()->ElementNodeGet(u"foreground", false);
  if (!VidPropsIsValid(&output, false)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxMixerStream::ScenesActiveSet",
                u"VxMixerStream(%08X)::ScenesActiveSet() NOT Update BLOCKS (NO VidProps)\n", Address(this));
    return 0;
  }
  if (foreground.IsEmpty()) return 0;
  CSceneDrawXML_CPU& draw = Drawing_I();
  draw.DrawScene(foreground.Peek(), output, m_mix.sceneTime / 1e7, MixDrawInputs_I(DrawInputsGather_I()));
  UpdateBlocks(output, foreground);
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxMixerStream::ScenesActiveSet", u"VxMixerStream(%08X)::ScenesActiveSet() Update BLOCKS:%d\n",
              Address(this), draw.VideosDrawn());
  return 0;
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::ScenesActivated_I() {
  CComCritSecLock<CComAutoCriticalSection> step(m_mix.lock);
  _UpdateBlocks(false);
  if (Self()->IsSyncMode_I(0)) return;
  // Each input takes a fresh frame for the new layout.
  CRWSynchroLock lock(m_lockStreams, false);
  for (const Entry& entry : m_streams) {
    if (entry.item.IsEmpty()) continue;
    const CAutoObj<VxMixerStream> stream = ItemStreamGet(entry.item, false);
    if (stream.IsEmpty()) continue;
    VX_TIME none{}, last{};
    LONGLONG created = 0;
    stream.Peek()->Mix_Done(entry.id.c_str(), &none, &last, &created, kKindKept);
  }
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixOutputTimeSet(double time) {
  CComCritSecLock<CComAutoCriticalSection> lock(m_mix.timeLock);
  m_mix.outputTime = time;
  m_mix.discontinuity = true;
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixStatSet_I(LPCWSTR key, double value) {
  const XMLNodePtr stats = Self()->StatNodeGet(u"stat");
  if (!stats.IsEmpty()) stats.Peek()->AttrDoubleSet(key, value, true);
}

// The frame's time, properties and sound read into the step; a pause frame's sound is dropped.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixFrameFromInput_I(MixFrame& f) {
  f.frame->QvTimeGet(&f.time);
  f.frame->QvAVPropsGet(&f.props, nullptr);
  f.frame->QvAudioGetBytes(&f.audioBytes, &f.audio);
  if ((f.time.eFFlags & eQvF_Pause) == eQvF_Pause) {
    f.audio = 0;
    f.audioBytes = 0;
    f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags & ~eQvF_Pause);
  }
  f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags & ~eQvF_Last);
}

// The output frame: a copy of the input frame, or a new frame of the output format timed by the
// frame index.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::MixFrameMake_I(IQvFrame* input, bool breakRequest, LONGLONG index,
                                                                 MixFrame& f, bool sharePicture) {
  if (MixFrameClone_I(input, sharePicture, f)) {
    if (Self()->IsSyncMode_I(0)) MixSyncProps_I(f, breakRequest, index);
    return S_OK;
  }
  Self()->FormatVideoGet(eVxFT_Convert, &f.props.vidProps, nullptr, nullptr);
  Self()->FormatAudioGet(eVxFT_Convert, &f.props.audProps, nullptr, nullptr);
  if (!MixFrameNew_I(f)) return E_OUTOFMEMORY;
  const LONGLONG d = static_cast<LONGLONG>(FrameDuration(f.props.vidProps.dblRate));
  f.time.rtStartTime = index * d;
  f.time.rtEndTime = (index + 1) * d;
  if (breakRequest) f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags | eQvF_Break);
  f.fresh = true;
  return S_OK;
}

// The output frame as a copy of the input frame (its picture shared, else copied), read into the
// step with the background's switches applied; false without an input or a copy.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::MixFrameClone_I(IQvFrame* input, bool sharePicture, MixFrame& f) {
  IQvFactory* factory = QvFactory_Get();
  if (!input || !factory) return false;
  CComPtr<IUnknown> copy;
  // A picture on the GPU stays there (a plain clone reads it back into memory).
  const LONG clone = (sharePicture ? 0x311 : 0x312) | (FrameGPUKind(input) != 0 ? eQvC_ForceGPU : 0);
  if (FAILED(factory->QvFrameClone(input, &copy, static_cast<eVxFrameClone>(clone), eQvCC_Default)) || !copy)
    return false;
  f.frame = CComQIPtr<IQvFrame>(copy);
  if (!f.frame) return false;
  MixFrameFromInput_I(f);
  MixBackgroundApply_I(f);
  return true;
}

// A new output frame of the format in `f.props`; false when none could be made.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::MixFrameNew_I(MixFrame& f) {
  IQvFactory* factory = QvFactory_Get();
  CComPtr<IUnknown> made;
  VX_AV_PROPS props = f.props;
  if (!factory || FAILED(factory->QvFrameCreateFromMem(&props, 0, 0, 0, &made, CComBSTR(u"rgb=true"))) || !made)
    return false;
  f.frame = CComQIPtr<IQvFrame>(made);
  return f.frame != nullptr;
}

// Sync mode: the base frame's picture at the output rate, and timed by the frame index, unless the
// fields are drawn one input picture each or the frame brings its own sound or live time; the
// sound goes in the output format.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixSyncProps_I(MixFrame& f, bool breakRequest, LONGLONG index) {
  VX_AV_PROPS output{};
  Self()->FormatVideoGet(eVxFT_Convert, &output.vidProps, nullptr, nullptr);
  Self()->FormatAudioGet(eVxFT_Convert, &output.audProps, nullptr, nullptr);
  if (!Sync_FieldsProcessing(nullptr) && !AudPropsIsSet(&f.props.audProps) && !(f.time.eFFlags & eQvF_Live)) {
    f.props.vidProps.dblRate = output.vidProps.dblRate;
    f.props.vidProps.eVideoFormat = eVxVF_Custom;
    VidPropsRowBytesFix(&f.props.vidProps, false, false);
    const LONGLONG d = static_cast<LONGLONG>(FrameDuration(output.vidProps.dblRate));
    f.time.rtStartTime = index * d;
    f.time.rtEndTime = (index + 1) * d;
    if (breakRequest) f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags | eQvF_Break);
  }
  f.props.audProps = output.audProps;
}

// The background's switches: its picture off makes the output black (cleared on the GPU), its
// sound off drops the output's sound.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixBackgroundApply_I(MixFrame& f) {
  const TItem background = BackgroundItem_I();
  if (background.IsEmpty()) return;
  const XMLNodePtr props = background.Peek()->Props();
  if (!PropsBoolGet(props, u"video", 1)) {
    if (FrameGPUKind(f.frame) != 0) {
      DX_FrameClear(f.frame, 1.0);
    } else {
      QV_VID_PTR planes{};
      if (SUCCEEDED(f.frame->QvVideoGetBytesEx(&planes))) VxConverter::ColorFill(&f.props.vidProps, &planes, 0, 1.0);
    }
  }
  if (!PropsBoolGet(props, u"audio", 1)) {
    f.audio = 0;
    f.audioBytes = 0;
  }
}

// The streams of the step and the wait lists: a master's input is waited for as a file and makes
// live inputs unwaited; dropped inputs, and live ones no visible block shows (unless
// "live.wait_all"), are not waited for.
template <class T, class TItem, class TFile, class TElement>
typename IVxMixerImpl<T, TItem, TFile, TElement>::MixInputs IVxMixerImpl<T, TItem, TFile, TElement>::MixInputsSelect_I(
    MixFrame& f, MixWaits& waits) {
  static constexpr char kFunction[] = "IVxMixerImpl::DoMixing";
  MixInputs inputs;
  const VxScenes::ElementPtr scene = Self()->ActiveSceneGet_I();
  const VxScenes::ElementPtr foreground = scene.IsEmpty() ? scene : scene.Peek()->ElementNodeGet(u"foreground", false);
  const VxBlockList blocks = foreground.IsEmpty() ? VxBlockList{} : BlockListGet(foreground.Peek());
  const bool waitAll = PropsBoolGet(Self()->m_pXMLProps, u"live.wait_all", 0) != 0;
  INT captions = 0;  // 1 once a stream's captions were taken, 2 once a mode-2 stream's were
  CRWSynchroLock lock(m_lockStreams, false);
  for (size_t i = 0; i < m_streams.size(); ++i) {
    const Entry& entry = m_streams[i];
    if (entry.item.IsEmpty()) continue;
    const CComPtr<IVxObject> inner = entry.item.Peek()->Inner();
    CComQIPtr<IVxObject_I> internal(inner);
    eVxState state = eVxS_Closed;
    CComPtr<IUnknown> receiver;
    if (!internal || internal->StateGet(&state, &receiver) == S_FALSE) continue;
    const CAutoObj<VxMixerStream> stream = ItemStreamGet(entry.item, false);
    if (stream.IsEmpty()) continue;
    VxMixerStream* s = stream.Peek();
    const XMLNodePtr props = entry.item.Peek()->Props();
    const bool drop = PropsBoolGet(props, u"drop_frames", 0) || s->LiveKind() < 0;
    const bool master = PropsBoolGet(props, u"master", 0) != 0;
    const LPCWSTR id = entry.id.c_str();
    if (master && !drop) {
      VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() MASTER:%ws %d/%d Have master:%d (Lock Live:%d)",
                  Address(this), id, static_cast<INT>(i), static_cast<INT>(m_streams.size()), waits.haveMaster ? 1 : 0,
                  s->LockedLive() ? 1 : 0);
      waits.live.clear();
      if (!waits.haveMaster) waits.file.clear();
      waits.file.push_back(s->ReadyEvent());
      waits.haveMaster = true;
      waits.lockedLive = waits.lockedLive || s->LockedLive();
    } else if (drop) {
      if (!waits.haveMaster) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() WAIT DROP:%ws", Address(this), id);
        waits.drop.push_back(s->ReadyEvent());
      }
    } else if (s->LiveKind() == VxMixerStream::eLive_File) {
      if (!waits.haveMaster) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() WAIT FILE:%ws", Address(this), id);
        waits.file.push_back(s->ReadyEvent());
        waits.lockedLive = waits.lockedLive || s->LockedLive();
      }
    } else if (!waits.haveMaster) {
      if (waitAll || s->HasActiveBlock(&blocks)) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() WAIT LIVE:%ws", Address(this), id);
        waits.live.push_back(s->ReadyEvent());
        waits.lockedLive = waits.lockedLive || s->LockedLive();
      } else {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() WAIT LIVE(DROP):%ws", Address(this), id);
        waits.drop.push_back(s->ReadyEvent());
      }
    }
    inputs.push_back(MixInput{static_cast<INT>(i), entry.item, stream, entry.id});
    const INT mode = s->Captions();
    if ((mode == 2 && captions < 2) || (mode == 1 && captions == 0)) {
      s->Ancillary().Read(f.frame);
      captions = mode;
    }
  }
  if (waits.file.empty() && waits.live.empty() && f.fresh) waits.live.swap(waits.drop);
  return inputs;
}

// Sync mode's streams of the step: those of the request's descriptors of the items' own sources;
// the output takes the highest buffer position of the inputs' frames.
template <class T, class TItem, class TFile, class TElement>
typename IVxMixerImpl<T, TItem, TFile, TElement>::MixInputs IVxMixerImpl<T, TItem, TFile, TElement>::MixInputsFromRequest_I(
    const Request& request, MixFrame& f) {
  MixInputs inputs;
  INT captions = 0;
  ULONG position = 0;
  for (const auto& [frame, descriptors] : request.inputs) {
    const ULONG bits = static_cast<ULONG>(FrameFlagsGet(frame)) & 0x7F000000u;
    if (bits) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::DoMixing", u"IN BufferPos:%08X (%.3f) OUT:%08X (%.3f)", bits,
                  bits / double(0x7F000000u), std::max(position, bits), std::max(position, bits) / double(0x7F000000u));
      position = std::max(position, bits);
    }
    for (const auto& held : descriptors) {
      const Descriptor* d = held.Peek();
      if (d->side != CInputWait::eSide::Normal || d->stream.IsEmpty()) continue;
      inputs.push_back(MixInput{d->position, d->item, d->stream, d->streamId});
      VxMixerStream* s = d->stream.Peek();
      const INT mode = s->Captions();
      if ((mode == 2 && captions < 2) || (mode == 1 && captions == 0)) {
        s->Ancillary().Read(f.frame);
        captions = mode;
      }
    }
  }
  f.time.eFFlags = static_cast<eVxFrameFlags>((static_cast<ULONG>(f.time.eFFlags) & ~0x7F000000u) | position);
  return inputs;
}

// The pacing due time: negative while the step is ahead of its schedule of one frame period per
// step over the last 100 steps.
template <class T, class TItem, class TFile, class TElement>
LONGLONG IVxMixerImpl<T, TItem, TFile, TElement>::MixDueTime_I(double rate, LONGLONG* period) {
  const LONGLONG p = rate > 0 ? std::llround(1e7 / rate) : 333667;
  *period = p;
  if (p != m_mix.period) {
    m_mix.period = p;
    m_mix.history.clear();
  }
  const LONGLONG now = m_mix.pacing.TimeGet();
  m_mix.history.push_back(now);
  if (m_mix.history.size() > kHistory) m_mix.history.pop_front();
  LONGLONG due = now - static_cast<LONGLONG>(m_mix.history.size()) * p - m_mix.history.front();
  if (Self()->HaveReceivers()) due = std::llround(due / 1.1);
  const double divider = PropsDoubleGet(Self()->ObjectNode_I(), u"live.fixed_wait_div", 0.0);
  if (divider > 0.00001)
    due = -std::llround(p / divider);
  else if (due > -(p / 2))
    m_mix.history.clear();
  m_mix.dueLast = due;
  return due;
}

// The waits: live inputs until all are ready or the due time passes (at most two periods), file
// inputs up to 250 ms.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::MixWait_I(MixWaits& waits, LONGLONG due, LONGLONG period) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::DoMixing", u"IVxMixerImpl(%08X)::DoMixing(File:%d Live:%d) WAIT:%ws(LIVE)",
              Address(this), static_cast<INT>(waits.file.size()), static_cast<INT>(waits.live.size()),
              (LPCWSTR)TimeText(due));
  VzUzaro clock;
  if (!waits.live.empty() && Self()->StateRead() != eVxS_Paused) {
    clock.TimeFromMark(true);
    if (due >= 0) {
      waits.liveResult = WaitAll(waits.live, 0, false);
    } else {
      LARGE_INTEGER when;
      when.QuadPart = due;  // relative
      SetWaitableTimer(m_mix.timer, &when, 0, &TimerAPCProc, this, FALSE);
      waits.liveResult = WaitAll(waits.live, static_cast<DWORD>(period / 10000) * 2, true);
      when.QuadPart = -36'000'000'000ll;
      SetWaitableTimer(m_mix.timer, &when, 0, nullptr, nullptr, FALSE);
    }
    waits.liveReal = clock.TimeFromMark(true);
  }
  if (waits.file.empty()) return S_OK;
  clock.TimeFromMark(true);
  waits.fileResult = WaitAll(waits.file, kFileWaitMs, false);
  waits.fileReal = clock.TimeFromMark(true);
  if (waits.fileResult == WAIT_TIMEOUT) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::DoMixing", u"IVxMixerImpl(%08X)::DoMixing() [MIX] - FILE(%d) WAIT TIMEOUT",
                Address(this), static_cast<INT>(waits.file.size()));
    return IsSet(m_hStop) ? kNotRunning : kOutOfSync;
  }
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixWaitDoneLog_I(const MixWaits& waits, LONGLONG due, const MixFrame& f) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::DoMixing",
              u"IVxMixerImpl(%08X)::DoMixing() [MIX] - WAIT DONE bLockedLive=%d (%d LIVE Wait:%ws Real:%ws res:%d) "
              u"(%d FILE Real:%ws res:%d) In:%ws..%ws (%ws)",
              Address(this), waits.lockedLive ? 1 : 0, static_cast<INT>(waits.live.size()), (LPCWSTR)TimeText(due),
              (LPCWSTR)TimeText(waits.liveReal), static_cast<INT>(waits.liveResult), static_cast<INT>(waits.file.size()),
              (LPCWSTR)TimeText(waits.fileReal), static_cast<INT>(waits.fileResult), (LPCWSTR)TimeText(f.time.rtStartTime),
              (LPCWSTR)TimeText(f.time.rtEndTime), (LPCWSTR)TimeText(f.time.rtEndTime - f.time.rtStartTime));
}

// The frame's times under the time lock, `d` its duration: running frames advance the output time,
// paused ones repeat it with a break; the scene time follows "pause_changes".
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixTimesSet_I(MixFrame& f, bool lockedLive, double d) {
  const INT pauseChanges = PropsIntGet(Self()->m_pXMLProps, u"pause_changes", 0);
  CComCritSecLock<CComAutoCriticalSection> lock(m_mix.timeLock);
  m_mix.sceneDrawn = m_mix.sceneTime;
  bool setBreak = false;
  if (Self()->StateRead() == eVxS_Paused) {
    if (pauseChanges == 0) m_mix.sceneTime += d;
    f.time.rtStartTime = std::llround(m_mix.outputTime);
    f.time.rtEndTime = std::llround(m_mix.outputTime + d);
    setBreak = true;
  } else {
    f.time.rtStartTime = std::llround(m_mix.outputTime);
    m_mix.outputTime += d;
    f.time.rtEndTime = std::llround(m_mix.outputTime);
    if (pauseChanges < 2) m_mix.sceneTime += d;
    setBreak = m_mix.discontinuity;
    m_mix.discontinuity = false;
  }
  if (setBreak) f.time.eFFlags = static_cast<eVxFrameFlags>((f.time.eFFlags | eQvF_Break) & ~0x30);
  if (lockedLive) {
    f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags | eQvF_Live);
    f.props.bLocked = 1;
  }
}

// Every input of the step is told that its frame was mixed.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::Mix_DoneAll(const MixInputs& inputs, MixFrame& f) {
  INT n = PropsIntGet(Self()->ObjectNode_I(), u"timecode.source_idx", 0);
  const bool copyLive = PropsBoolGet(Self()->ObjectNode_I(), u"sync_mode.copy_live_flag", 1) != 0;
  LONGLONG liveFirst = 0, fileFirst = 0;
  VX_TIME last{};
  for (const MixInput& input : inputs) {
    LONGLONG created = 0;
    last = VX_TIME{};
    input.stream.Peek()->Mix_Done(input.id.c_str(), &f.time, &last, &created, kKindKept);
    // The timecode of the last input at or after the source index stands.
    if (n-- <= 0) f.time.tcFrame = last.tcFrame;
    LONGLONG& first = (last.eFFlags & eQvF_Live) ? liveFirst : fileFirst;
    if (created > 0 && (first == 0 || created < first)) first = created;
    if ((last.eFFlags & eQvF_Live) && copyLive) f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags | eQvF_Live);
  }
  if (n >= 0 && !inputs.empty() && (last.rtStartTime != 0 || last.rtStartTime != last.rtEndTime))
    f.time.tcFrame = last.tcFrame;  // a source index past the inputs takes the last one
  // The frame's creation stamp: the earliest live input's whenever one has it, else the earliest file input's.
  const LONGLONG created = liveFirst ? liveFirst : fileFirst;
  if (created) {
    SideDataDataSet(f.frame, kSideCreateTime, created, 0);
    MixStatSet_I(u"mix_delay", static_cast<double>(FileTimeLocalNow() - created) / 10000.0);
  }
}

// The send: the delay stage, the audio part, the output format, the audio settings, then the
// output queue (or the send at once), the pause count-down and the statistics.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::MixSend_I(MixFrame& f) {
  static constexpr char kFunction[] = "IVxMixerImpl::DoMixing";
  T* self = Self();
  f.props.ancData = decltype(f.props.ancData){};
  f.frame->QvAVPropsSet(&f.props, nullptr);
  f.frame->QvTimeSet(&f.time);
  {
    CComPtr<IUnknown> frame(f.frame.p);
    if (!self->DelayProcess(self->GetUnknown(), frame)) {
      CComQIPtr<IQvFrame> delayed(frame);
      if (!delayed) return S_OK;  // the delay stage holds the frame
      WCHAR text[512];
      VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() [DELAY] %ws", Address(this),
                  FrameToStr(delayed, text));
      f.frame = delayed;
      MixFrameFromInput_I(f);
    }
  }
  MixOutputProps_I(f, false);
  MixStatSet_I(u"mix_cycle", m_mix.cycle.TimeFromMark(true) / 10000.0);
  if (self->DeqMaxGet_I() < 1)
    Mixer_SendFrame(f.frame);
  else
    self->DeqPut(DEQ_ITEM_TS(f.frame, nullptr, self->GetUnknown()));
  MixStatSet_I(u"mix_output", m_mix.cycle.TimeFromMark(false) / 10000.0);
  MixPauseCountDown_I(f);
  MixCounted_I(false);
  return S_OK;
}

// The output stage's properties: the object's audio processing, its output format (the override
// applied to the frame) and its audio settings.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixOutputProps_I(MixFrame& f, bool fixed) {
  T* self = Self();
  if (f.audio && AudPropsIsSet(&f.props.audProps) && PropsBoolGet(self->ObjectNode_I(), u"imaudio.enabled", 0)) {
    self->Audio_Process(f.frame, nullptr, nullptr, nullptr);
    MixFrameFromInput_I(f);
  }
  VX_AV_PROPS output{};
  self->_FormatUpdate(&f.props, &output);
  f.frame->QvAVPropsSet(&f.props, nullptr);
  f.frame->QvTimeSet(&f.time);
  if (AudioPropsGainRead(f.frame, self->ObjectNode_I().Peek()) == S_FALSE) f.frame->QvAudioGain(nullptr, 0.0, 0.0);
  WCHAR text[512];
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::DoMixing", u"IVxMixerImpl(%08X)::%ws() OUT [%ws]", Address(this),
              StepName(fixed), FrameToStr(f.frame, text));
}

// A timed pause counted down by the frame; at its end the streams go on.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixPauseCountDown_I(const MixFrame& f) {
  if (Self()->PauseCountDown_I(f.time.rtEndTime - f.time.rtStartTime)) Streams_PlayPause(-1.0);
}

// The frame counted in the mixing rate ("fps_mix").
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixCounted_I(bool fixed) {
  m_mix.fps.OnTime();
  const double fps = MixRate_I();
  MixStatSet_I(u"fps_mix", fps);
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::DoMixing", u"IVxMixerImpl(%08X)::%ws() [MIX] DONE Fps Mix:%.03f",
              Address(this), StepName(fixed), fps);
}

template <class T, class TItem, class TFile, class TElement>
double IVxMixerImpl<T, TItem, TFile, TElement>::MixRate_I() {
  const double average = m_mix.fps.Average();
  if (average <= 0) return 0.0;
  const double since = static_cast<double>(m_mix.fps.m_clock.TimeFromMark(false));
  if (since <= 2 * average) return 1e7 / average;
  const double frames = m_mix.fps.Stat(nullptr, nullptr, nullptr, nullptr);
  return frames * 1e7 / (frames * average + since);
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixRateRefresh_I() {
  if (m_mix.fps.Average() > 0) MixStatSet_I(u"fps_mix", MixRate_I());
}

// With "threads.priority_on" the mixing thread takes "threads.priority_max", and so does the output
// queue's thread.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::MixThreadPriority_I() {
  T* self = Self();
  if (!PropsBoolGet(self->ObjectNode_I(), u"threads.priority_on", 0)) return;
  const INT priority = PropsIntGet(self->ObjectNode_I(), u"threads.priority_max", 0);
  if (GetThreadPriority(GetCurrentThread()) == priority) return;
  SetThreadPriority(GetCurrentThread(), priority);
  ThreadPriorityStat_I(priority);
  self->DeqThreadPrioritySet(priority);
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::ThreadPriorityStat_I(INT priority) {
  const double value = priority;
  PropsDoubleSet(Self()->m_pXMLProps, u"stat::mixer.thread_priority", &value, true, false);
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::Sync_RepeatPace(const Request& request, LONG flags) {
  if (!(flags & eQvF_Live)) return;
  for (const auto& input : request.inputs)
    if (RenewsLive(input.first)) return;
  m_mix.repeats._WaitTimeSlotEx(FrameDuration(request.props.vidProps.dblRate), -2);
}

// ---- the mixing thread's cycles ----

template <class T, class TItem, class TFile, class TElement>
INT IVxMixerImpl<T, TItem, TFile, TElement>::CycleFixedMax() {
  return PropsIntGet(Self()->ObjectNode_I(), u"sync_mode.fixed_buffers", 0);
}

// "mixer.thread_priority", time-critical when unset: the mixing thread is the frame path of
// whatever the mixer feeds, and at normal priority a busy machine holds it back past its frames.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::CyclePriorityApply() {
  SetThreadPriority(GetCurrentThread(),
                    PropsIntGet(Self()->m_pXMLProps, u"mixer.thread_priority", THREAD_PRIORITY_TIME_CRITICAL));
}

template <class T, class TItem, class TFile, class TElement>
CComPtr<IUnknown> IVxMixerImpl<T, TItem, TFile, TElement>::CyclePlugins(IUnknown* frame) {
  CComPtr<IVxFrame_I> passed;
  if (FAILED(Self()->Plugins_OnMediaReceive(Self()->GetUnknown(), frame, &passed)) || !passed) return nullptr;
  return CComPtr<IUnknown>(passed.p);
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::CycleFixedStat(LPCWSTR text) {
  const XMLNodePtr stats = Self()->StatNodeGet(u"stat");
  if (!stats.IsEmpty()) stats.Peek()->AttrStringSet(u"mix_fixed_buffers", text, true);
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::DoMixing(IQvFrame* input, bool breakRequest, LONGLONG index) {
  static constexpr char kFunction[] = "IVxMixerImpl::DoMixing";
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() [MIX] START", Address(this));
  T* self = Self();
  MixThreadPriority_I();
  CComCritSecLock<CComAutoCriticalSection> mixing(m_mix.lock);
  const bool sync = self->IsSyncMode_I(0);
  VzUzaro whole;
  whole.TimeFromMark(true);
  CAutoObj<Request> request;
  CComPtr<IUnknown> base;
  bool share = true;
  if (sync) {
    if (Sync_Request(request) != S_OK) {
      CycleIdle(10);
      return S_OK;
    }
    _UpdateBlocks(false);
    Sync_PutInput(request.Peek(), -1, base, &share);
  }
  CComQIPtr<IQvFrame> baseFrame(base);
  MixFrame f;
  if (const HRESULT hr = MixFrameMake_I(sync ? baseFrame.p : input, breakRequest, index, f, share); FAILED(hr)) return hr;
  m_mix.cycle.TimeFromMark(true);
  f.gpu = FrameGPUKind(f.frame) != 0;
  bool lockedLive = false;
  if (self->StateRead() < eVxS_Paused) {
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() STOPPED", Address(this));
    if (breakRequest) f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags | eQvF_Break);
    m_mix.discontinuity = true;
  } else {
    MixWaits waits;
    const MixInputs inputs = sync ? MixInputsFromRequest_I(*request.Peek(), f) : MixInputsSelect_I(f, waits);
    LONGLONG period = 0;
    const LONGLONG due = sync ? 0 : MixDueTime_I(f.props.vidProps.dblRate, &period);
    if (inputs.empty()) {
      VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() NO STREAMS", Address(this));
      if (breakRequest) f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags | eQvF_Break);
      m_mix.discontinuity = true;
    } else {
      if (!sync)
        if (const HRESULT hr = MixWait_I(waits, due, period); FAILED(hr)) return hr;
      if (IsSet(m_hStop)) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"IVxMixerImpl(%08X)::DoMixing() [MIX] - STOPPED", Address(this));
        return kNotRunning;
      }
      lockedLive = waits.lockedLive;
      MixTimesSet_I(f, lockedLive, FrameDuration(f.props.vidProps.dblRate));
      if (!sync) MixWaitDoneLog_I(waits, due, f);
      const bool ready = MixSceneDraw_I(f, inputs, false);
      Mix_DoneAll(inputs, f);
      if (!ready) return S_FALSE;
      if (sync)
        MixSyncAudio_I(f, *request.Peek(), baseFrame);
      else
        MixAudio_I(f);
    }
  }
  f.props.bLocked = lockedLive ? 1 : 0;
  if (!VidPropsIsValid(&f.props.vidProps, false) && !AudPropsIsSet(&f.props.audProps)) return S_FALSE;
  if (sync) {
    MixStatSet_I(u"sync.mix_frames", m_mix.cycle.TimeFromMark(false) / 10000.0);
    MixStatSet_I(u"sync.mix_cycle", whole.TimeFromMark(false) / 10000.0);
    Sync_RepeatPace(*request.Peek(), f.time.eFFlags);
  }
  return MixSend_I(f);
}

// ---- the fixed-buffer step ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Sync_DoMixingFixed(Request* request, INT buffer, LONGLONG n,
                                                                     CComPtr<IQvFrame>& out) {
  out.Release();
  if (!request) return E_INVALIDARG;
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::DoMixing", u"IVxMixerImpl(%08X)::Sync_Sync_DoMixing() [MIX] START",
              Address(this));
  VzUzaro whole;
  whole.TimeFromMark(true);
  MixFrame f;
  {
    CComCritSecLock<CComAutoCriticalSection> mixing(m_mix.lock);
    _UpdateBlocks(false);
    CComPtr<IUnknown> base;
    bool share = true;
    Sync_PutInput(request, buffer, base, &share);
    CComQIPtr<IQvFrame> baseFrame(base);
    if (!FixedFrameMake_I(baseFrame, *request, n, share, f)) return E_OUTOFMEMORY;
    m_mix.cycle.TimeFromMark(true);
    f.gpu = FrameGPUKind(f.frame) != 0;
    // A frame that "output.skip_if_not_ready" dropped is not handed back: nothing is sent for it.
    if (!FixedDrawAndAudio_I(f, *request, baseFrame)) return S_OK;
  }
  if (VidPropsIsValid(&f.props.vidProps, false) || AudPropsIsSet(&f.props.audProps)) {
    f.props.ancData = decltype(f.props.ancData){};
    f.frame->QvAVPropsSet(&f.props, nullptr);
    f.frame->QvTimeSet(&f.time);
    MixOutputProps_I(f, true);
    MixPauseCountDown_I(f);
    MixStatSet_I(u"sync.mix_frames", m_mix.cycle.TimeFromMark(false) / 10000.0);
    MixStatSet_I(u"sync.mix_cycle", whole.TimeFromMark(false) / 10000.0);
  }
  MixCounted_I(true);
  out = f.frame;
  return S_OK;
}

// The fixed step's output frame: the base frame copied, with the request's sound format, or a new
// frame of the request's format; timed n x trunc(D') from the mix counter.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::FixedFrameMake_I(IQvFrame* base, const Request& request, LONGLONG n,
                                                               bool sharePicture, MixFrame& f) {
  if (MixFrameClone_I(base, sharePicture, f)) {
    f.props.audProps = request.props.audProps;
  } else {
    f.props = request.props;
    if (!MixFrameNew_I(f)) return false;
  }
  const LONGLONG step = static_cast<LONGLONG>(FrameDuration(request.props.vidProps.dblRate));
  f.time.rtStartTime = n * step;
  f.time.rtEndTime = (n + 1) * step;
  return true;
}

// The fixed step's drawing and sound under the mixing lock: nothing of either for a stopped mixer,
// the sound only without streams (both a new segment), else the frame timed by the output time,
// the scene drawn and every stream told its frame was used. False when the frame was dropped.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::FixedDrawAndAudio_I(MixFrame& f, const Request& request, IQvFrame* base) {
  if (Self()->StateRead() < eVxS_Paused) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::DoMixing", u"IVxMixerImpl(%08X)::Sync_DoMixing() STOPPED", Address(this));
    CComCritSecLock<CComAutoCriticalSection> lock(m_mix.timeLock);
    m_mix.discontinuity = true;
    return true;
  }
  const MixInputs inputs = MixInputsFromRequest_I(request, f);
  if (inputs.empty()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::DoMixing", u"IVxMixerImpl(%08X)::Sync_DoMixing() NO STREAMS", Address(this));
    CComCritSecLock<CComAutoCriticalSection> lock(m_mix.timeLock);
    m_mix.discontinuity = true;
  } else {
    MixTimesSet_I(f, false, FrameDuration(request.props.vidProps.dblRate));
    const bool ready = MixSceneDraw_I(f, inputs, true);
    Mix_DoneAll(inputs, f);
    if (!ready) return false;
  }
  MixSyncAudio_I(f, request, base);
  return true;
}

template <class T, class TItem, class TFile, class TElement>
CComPtr<IUnknown> IVxMixerImpl<T, TItem, TFile, TElement>::CycleRequest() {
  CAutoObj<Request> request;
  if (Sync_Request(request) != S_OK || request.IsEmpty()) return nullptr;
  return CComPtr<IUnknown>(request.Peek());
}

template <class T, class TItem, class TFile, class TElement>
CComPtr<IUnknown> IVxMixerImpl<T, TItem, TFile, TElement>::CycleMixFixed(IUnknown* request, INT buffer, LONGLONG n) {
  // The queue holds only the requests of CycleRequest.
  CComPtr<IQvFrame> frame;
  Sync_DoMixingFixed(static_cast<Request*>(request), buffer, n, frame);
  return CComPtr<IUnknown>(frame.p);
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
template HRESULT VxMixerEngine::DoMixing(IQvFrame*, bool, LONGLONG);
template HRESULT VxMixerEngine::Sync_DoMixingFixed(Request*, INT, LONGLONG, CComPtr<IQvFrame>&);
template CComPtr<IUnknown> VxMixerEngine::CycleRequest();
template CComPtr<IUnknown> VxMixerEngine::CycleMixFixed(IUnknown*, INT, LONGLONG);
template void VxMixerEngine::MixOutputTimeSet(double);
template void VxMixerEngine::MixRateRefresh_I();
template void VxMixerEngine::UpdateBlocks(const VX_VID_PROPS&, const VxScenes::ElementPtr&);
template HRESULT VxMixerEngine::_UpdateBlocks(bool);
template void VxMixerEngine::ScenesActivated_I();
template void VxMixerEngine::ThreadPriorityStat_I(INT);
template INT VxMixerEngine::CycleFixedMax();
template void VxMixerEngine::CyclePriorityApply();
template CComPtr<IUnknown> VxMixerEngine::CyclePlugins(IUnknown*);
template void VxMixerEngine::CycleFixedStat(LPCWSTR);
template void VxMixerEngine::Sync_RepeatPace(const VxMixerEngine::Request&, LONG);
