// Sync mode's puts: the frames of a request handed to the inputs, each descriptor received on the
// pool (letter-box, plug-ins, transition), then put into its stream or kept as the background frame.
#include <algorithm>
#include <memory>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "CoVxMixer.h"
#include "Video/VxComIdentity.h"
#include "VxLetterBox.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxMixerSyncPut.cpp";
constexpr char kPut[] = "IVxMixerImpl::Sync_PutInput";
constexpr char kReceive[] = "IVxMixerImpl::Sync_MixerReceive";
// 40 ms in units of 100 ns, the length of one frame at 25 per second.
constexpr LONGLONG kDefaultDuration = 400'000;
// The descriptor's copy of a frame: everything, or all but the picture for a skipped frame.
constexpr LONG kCloneFull = 0x312;
constexpr LONG kCloneNoPicture = 0x310;
// The item's value: how long the last receive into its stream took (100 ns).
constexpr char16_t kPutTime[] = u"mix_put_time";

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// The text pointer lives only as long as the object, so it is made as a temporary within a trace
// call. The traces cast it to LPCWSTR because a variadic argument does not trigger the conversion.
struct FrameText {
  WCHAR text[512] = u"";
  explicit FrameText(IUnknown* frame) { FrameToStr(frame, text); }
  operator LPCWSTR() const { return text; }
};

// Gives an empty pointer when there is no factory or the clone yields nothing, so callers have to
// test the result.
CComPtr<IUnknown> FrameClone(IUnknown* frame, LONG type) {
  CComPtr<IUnknown> copy;
  if (IQvFactory* factory = QvFactory_Get())
    factory->QvFrameClone(frame, &copy, static_cast<eVxFrameClone>(type), eQvCC_Default);
  return copy;
}

// Stays all zero for a null frame or one without IQvFrame.
VX_AV_PROPS FrameProps(IUnknown* frame) {
  VX_AV_PROPS props{};
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvAVPropsGet(&props, nullptr);
  return props;
}

bool IsRgb(IUnknown* frame) {
  const eQvCC fcc = FrameProps(frame).vidProps.fccType;
  return fcc == eQvCC_ARGB32 || fcc == eQvCC_RGB32;
}

bool OnGpu(IUnknown* frame) { return FrameGPUKind(frame) != 0; }

// The time flags rewritten by `change`.
template <class Change>
void FlagsChange(IUnknown* frame, Change&& change) {
  // The whole time structure is read, changed in its flags and written back, so the times
  // themselves are kept. A frame without IQvFrame is left as it is.
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return;
  VX_TIME time{};
  qv->QvTimeGet(&time);
  time.eFFlags = static_cast<eVxFrameFlags>(change(static_cast<LONG>(time.eFFlags)));
  qv->QvTimeSet(&time);
}

LONG FlagsOf(IUnknown* frame) {
  VX_TIME time{};
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvTimeGet(&time);
  return time.eFFlags;
}

// The stream's name in logs and statistics ("background" has none of its own).
LPCWSTR StreamName(const std::u16string& id) { return id.c_str(); }
}  // namespace

// Receives one descriptor and then reports it done. Also called directly, with a null instance,
// when Sync_PutInput can't submit it.
template <class T, class TItem, class TFile, class TElement>
void CALLBACK IVxMixerImpl<T, TItem, TFile, TElement>::MixerIn_Callback(PTP_CALLBACK_INSTANCE, PVOID context) {
  // Adopts the reference that Sync_PutInput added for the callback, without adding another. The
  // descriptor, and with it the event's owner, therefore lives until this function returns.
  CAutoObj<Descriptor> d(CAutoObjAdopt<Descriptor>{static_cast<Descriptor*>(context)});
  Descriptor* desc = d.Peek();
  auto* engine = static_cast<IVxMixerImpl*>(desc->engine);
  const HRESULT hr = engine->Sync_MixerReceive(desc);
  const HANDLE event = desc->Event();
  VX_CHECK_TEXT_AT(kSource, desc->wait.Peek() != nullptr, "pInputWait");
  VX_CHECK_TEXT_AT(kSource, event != nullptr, "hEvent");
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::MixerIn_Callback",
              u"IVxMixerImpl(%08X)::MixerIn_Callback(In:%ws) dwRes=%08X - Set Event:%08X (MMR)", Address(engine),
              desc->input.c_str(), static_cast<UINT>(hr), Address(event));
  // Set last and whatever the receive returned: Sync_PutInput reads the descriptor's frame after
  // this signal, and a failed receive must not leave it waiting.
  if (event) SetEvent(event);
}

// Gives the descriptor its own clone of the frame, without the picture when the input's last
// receive took too long. The request for GPU memory applies to the full clone alone, since the |
// binds tighter than the conditional. The clone may come out empty.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::PutSkipDecide_I(Descriptor* d, IUnknown* frame, INT index,
                                                              LONGLONG duration) {
  bool skip = false;
  // Only indices 0 and 1 can skip, and only for an input with a stream: the background always
  // keeps its picture.
  if ((index == 0 || index == 1) && !d->stream.IsEmpty()) {
    LONGLONG queued = 0;
    // Stays 0 until a first receive has stored its time, so a new input does not skip.
    d->item.Peek()->ObjectValGet(kPutTime, queued);
    // For a 40 ms frame the limits are 10 ms at index 0 and 20 ms at index 1. An input whose last
    // receive took 12 ms skips the picture at index 0 but not at index 1.
    const LONGLONG limit = index == 0 ? duration / 4 : duration / 2;
    skip = queued > limit;
    VX_TRACE_AT(kSource, skip ? eVxLL_Warning : eVxLL_Trace, kPut,
                skip ? u"IVxMixerImpl(%08X)::Sync_PutInput(FROM:%ws) - SKIP(Deq:%d) FOR Stream:%ws %ws (Max:%ws Cur:%ws)"
                     : u"IVxMixerImpl(%08X)::Sync_PutInput(FROM:%ws) - NOT SKIP(Deq:%d) FOR Stream:%ws %ws (Max:%ws Cur:%ws)",
                Address(this), d->input.c_str(), index, StreamName(d->streamId), (LPCWSTR)FrameText(frame),
                std::to_wstring(limit / 10000.0).c_str(), std::to_wstring(queued / 10000.0).c_str());
  }
  // A picture on the GPU stays there (a plain clone reads it back into memory).
  d->cpFrameIn = FrameClone(frame, skip ? kCloneNoPicture : kCloneFull | (OnGpu(frame) ? eQvC_ForceGPU : 0));
  if (skip && d->cpFrameIn) {
    // The mark goes on the clone, not on the shared source frame, so other inputs fed by the same
    // source are unaffected. ReceiveIntoStream_I reads it to leave the stored time alone.
    SideDataDataSet(d->cpFrameIn, u"_skipped_vid_", 1, 0);
    MixStatAdd_I((d->streamId + u".skipped_video").c_str(), 1);
  }
  return skip;
}

// Hands each frame to the descriptors of its source, lets the pool receive them in parallel,
// waits, and gives back the background's frame as the base. S_OK does not promise a base: it stays
// empty when no background descriptor was received.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Sync_PutInput(Request* request, INT index, CComPtr<IUnknown>& base,
                                                               bool* sharePicture) {
  base.Release();
  if (sharePicture) *sharePicture = false;
  if (!request) return E_INVALIDARG;
  m_mix.cycle.TimeFromMark(true);
  // Worked out over the whole request before any receive is submitted.
  m_bRgbInput = std::any_of(request->inputs.begin(), request->inputs.end(),
                            [](const auto& input) { return input.first && IsRgb(input.first); });
  LONGLONG duration = kDefaultDuration;
  if (request->props.vidProps.dblRate > 0) duration = FrameDurationFromProps(&request->props.vidProps);
  // A plain pointer is enough, because the request holds the descriptor throughout the call.
  Descriptor* background = nullptr;
  std::vector<HANDLE> pending;
  for (auto& [frame, descriptors] : request->inputs) {
    for (const CAutoObj<Descriptor>& held : descriptors) {
      Descriptor* d = held.Peek();
      // Nothing is submitted and no event is added for an input without a frame, so it can't hold
      // up the wait.
      if (!frame) {
        VX_TRACE_AT(kSource, eVxLL_Warning, kPut,
                    u"WARNING !!! IVxMixerImpl(%08X)::Sync_PutInput(FROM:%ws) - NO FRAME FOR Stream:%ws %ws (IGNORE: %08X)",
                    Address(this), d->input.c_str(), StreamName(d->streamId), u"", 0u);
        continue;
      }
      // Called for its clone as much as for the decision: the receive works on cpFrameIn, which is
      // set there.
      PutSkipDecide_I(d, frame, index, duration);
      const double position = PropsDoubleGet(d->item.Peek()->Props(), u"trans_pos", 0.0);
      // Picks which side of a background transition gives the base. With trans_pos 0.3 the normal
      // side matches, as it ends up with the mixed frame. With a negative position, a cancelled
      // transition, the outgoing side matches, as ReceiveTransition_I drops the normal one.
      if (d->stream.IsEmpty() && (d->side == CInputWait::eSide::Transition) == (position < 0)) {
        VX_CHECK_TEXT_AT(kSource, background == nullptr, "pBGCallback == NULL");
        background = d;
        VX_TRACE_AT(kSource, eVxLL_Trace, kPut,
                    u"IVxMixerImpl(%08X)::Sync_PutInput(FROM:%ws pos:%.3f) - TO Stream:%ws %ws (BG STREAM) [%ws]",
                    Address(this), d->input.c_str(), position, StreamName(d->streamId), u"",
                    (LPCWSTR)FrameText(d->cpFrameIn));
      }
      // The background's frame is received as well: its transition, its plug-ins and its
      // conversion into the output format make the base frame.
      if (d->wait.IsEmpty()) d->wait = CAutoObj<CInputWait>(new CInputWait());
      d->engine = this;
      // The events of a CInputWait start signalled, so without the reset the wait would pass at
      // once. Resetting after the submission could wipe out the signal of a quick receive.
      ResetEvent(d->Event());
      VX_TRACE_AT(kSource, eVxLL_Trace, kPut, u"IVxMixerImpl(%08X)::Sync_PutInput(FROM:%ws) - SEND TO Stream:%ws %ws (RESET:%08X Idx:%d)",
                  Address(this), d->input.c_str(), StreamName(d->streamId), u"", Address(d->Event()), index);
      // The pool gets a plain pointer, so the callback needs a reference of its own. It adopts
      // this one on both paths below, the direct call included.
      d->AddRef();
      if (TrySubmitThreadpoolCallback(&MixerIn_Callback, d, nullptr)) {
        // Only submitted descriptors are waited for, as the direct call has finished by the time
        // it returns.
        pending.push_back(d->Event());
      } else {
        MixerIn_Callback(nullptr, d);
      }
    }
  }
  VxPullWaitAll(pending, this, u"Sync_PutInput");
  if (background) {
    // Read after the wait, since ReceiveBackground_I replaces cpFrameIn with the frame in the
    // output format.
    base = background->cpFrameIn;
    if (sharePicture) *sharePicture = background->sharePicture;
  }
  // Times are counted in 100 ns and shown in milliseconds: 25,000 / 10000.0 gives 2.5.
  MixStatSet_I(u"sync.put_frames", m_mix.cycle.TimeFromMark(false) / 10000.0);
  return S_OK;
}

// Takes one frame through letter-box, plug-ins and transition, then stores it as the background or
// puts it into its stream. A step that yields no new frame passes the previous one on.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Sync_MixerReceive(Descriptor* d) {
  if (!VX_CHECK_TEXT_AT(kSource, d != nullptr, "_pCallback")) return E_POINTER;
  VzUzaro clock;
  clock.TimeFromMark(true);
  CCoVxItem* item = d->item.Peek();
  const bool outgoing = d->side == CInputWait::eSide::Transition;
  // Later steps replace this local pointer and leave cpFrameIn alone, so that ReceiveIntoStream_I
  // can tell whether the picture is still the received one.
  CComPtr<IUnknown> frame = d->cpFrameIn;
  VX_TRACE_AT(kSource, eVxLL_Trace, kReceive,
              u"IVxMixerImpl(%08X)::Sync_MixerReceive(IN:%ws Stream:%ws pItem:%08X TRANS:%d) (MMR) [%ws]", Address(this),
              d->input.c_str(), StreamName(d->streamId), Address(item), outgoing ? 1 : 0, (LPCWSTR)FrameText(frame));
  if (frame && PropsBoolGet(item->Props(), u"letter-box", 0)) {
    CComPtr<IUnknown> boxed;
    if (LetterBoxFrame(frame, &boxed, item->Props().Peek(), d->props.vidProps) == S_OK && boxed) frame = boxed;
  }
  // The outgoing side of a transition skips the item's plug-ins, so they see only the frames of
  // its current source.
  if (frame && !outgoing) {
    VzUzaro plugins;
    plugins.TimeFromMark(true);
    CComPtr<IVxFrame_I> passed;
    if (SUCCEEDED(item->Plugins_OnMediaReceive(d->source, frame, &passed.p))) {
      MixStatSet_I((d->streamId + u".plugins").c_str(), plugins.TimeFromMark(false) / 10000.0);
      if (passed) frame = passed.p;
    }
  }
  if (!VX_CHECK_TEXT_AT(kSource, frame != nullptr, "cpVxFrameIn")) return E_UNEXPECTED;
  // False means that this side has nothing to put: its frame went into the mix or was dropped.
  // That is a normal outcome, hence S_OK.
  if (!ReceiveTransition_I(d, frame)) return S_OK;
  if ((FlagsOf(frame) & eQvF_Break) && !d->stream.IsEmpty())
    FlagsChange(frame, [](LONG flags) { return flags | eQvF_Dup; });
  InputPlayPosSet_I(d->item, d->source, frame);
  // The time spent so far is handed on, so the statistics cover the whole receive and not just its
  // last step.
  if (d->stream.IsEmpty())
    ReceiveBackground_I(d, frame, clock.TimeFromMark(false));
  else
    ReceiveIntoStream_I(d, d->cpFrameIn, frame, clock.TimeFromMark(false));
  return S_OK;
}

// Decides whether this side's frame goes on. In a running transition both sides pass their frame
// to the item, but only the normal side continues, with the mixed frame if there is one. In a
// cancelled one, with a negative trans_pos, the outgoing frame continues unmixed and the normal
// one is dropped.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::ReceiveTransition_I(Descriptor* d, CComPtr<IUnknown>& frame) {
  CCoVxItem* item = d->item.Peek();
  const bool outgoing = d->side == CInputWait::eSide::Transition;
  const double position = PropsDoubleGet(item->Props(), u"trans_pos", 0.0);
  if (position < 0) {
    VX_TRACE_AT(kSource, eVxLL_Info, kReceive,
                u"IVxMixerImpl(%08X)::Sync_MixerReceive(*TRANS CANCEL(%.2f)* IN:%ws Stream:%ws Idx:%d) (MMR) -> %s",
                Address(this), position, d->input.c_str(), StreamName(d->streamId), d->position,
                outgoing ? u"PUT" : u"DROP");
    if (!outgoing) return false;
    // Clears the bits 0x01, 0x10 and 0x20 before the break flag is set. Flags of 0x33 come down to
    // 0x02, and the break is added to that.
    FlagsChange(frame, [](LONG flags) { return (flags & ~0x31) | eQvF_Break; });
    return true;
  }
  VX_AV_PROPS props{};
  // Either the whole output format is asked for or only its sample rate, with the other fields
  // left at zero.
  if (PropsBoolGet(Self()->ObjectNode_I(), u"transitions.scale_to_output", 0)) {
    props = d->props;
    // A frame in ARGB32 keeps that pixel type instead of taking the output's. The row size is
    // zeroed with it, because the copied value belongs to the output's pixel type.
    if (FrameProps(frame).vidProps.fccType == eQvCC_ARGB32) {
      props.vidProps.fccType = eQvCC_ARGB32;
      props.vidProps.nRowBytes = 0;
    }
  } else {
    props.audProps.nSamplesPerSec = d->props.audProps.nSamplesPerSec;
  }
  // Read before the pass, which may end the transition and clear the item's source. A source that
  // was there before and is gone after is how the end is noticed below.
  const CComPtr<IUnknown> from = item->Transition_SourceGet();
  VzUzaro clock;
  clock.TimeFromMark(true);
  CComPtr<IQvFrame> mixed;
  const HRESULT hr = item->TransitionFramePass(d->source, frame, &mixed.p, &props);
  if (outgoing) {
    VX_TRACE_AT(kSource, eVxLL_Trace, kReceive,
                u"IVxMixerImpl(%08X)::Sync_MixerReceive(*TRANS FROM* IN:%ws Stream:%ws Idx:%d) (MMR) hr=%08X",
                Address(this), d->input.c_str(), StreamName(d->streamId), d->position, static_cast<UINT>(hr));
    MixStatSet_I((d->streamId + u".mix_trans").c_str(), clock.TimeFromMark(false) / 10000.0);
    return false;
  }
  if (from && !item->Transition_SourceGet()) TransitionDone_I(d, from);
  if (hr == S_OK && mixed) frame = mixed.p;
  return true;
}

// Retires the outgoing source when its transition has ended. It does nothing while the object is
// still an input or the outgoing source of another item, the background included.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::TransitionDone_I(Descriptor* d, IUnknown* from) {
  if (IsInput(from)) return;
  std::vector<TItem> items = StreamItems_I();
  items.push_back(BackgroundItem_I());
  for (const TItem& other : items)
    if (!other.IsEmpty() && ComSameObject(other.Peek()->Transition_SourceGet(), from)) return;
  // The object lets go of its receiver and stays open until it is closed.
  if (CComQIPtr<IVxObject_I> inner{from}) inner->SetInterface(nullptr, 1);
  {
    // This runs as part of a receive, often on a pool thread, while m_pulls belongs to the request
    // lock. The entry is not erased here: the next Sync_Request finds it without receivers and
    // disconnects it.
    CComCritSecLock<CComAutoCriticalSection> lock(m_requestLock);
    auto found = std::find_if(m_pulls.begin(), m_pulls.end(),
                              [from](const PullEntry& entry) { return ComSameObject(entry.object, from); });
    if (VX_CHECK_TEXT_AT(kSource, found != m_pulls.end(), "Sync_MixerReceive(TRANS FROM NOT FOUND)")) {
      VX_TRACE_AT(kSource, eVxLL_Info, kReceive,
                  u"IVxMixerImpl(%08X)::Sync_MixerReceive(IN:%ws Stream:%ws Idx:%d) (MMR) TRANS DONE (FROM:%ws)",
                  Address(this), d->input.c_str(), StreamName(d->streamId), d->position,
                  found->record.Peek()->Name().c_str());
      ObjectPropsSet(from, CComBSTR(u"rate_control"), CComBSTR(u"3"));
      found->record.Peek()->ReaderRemove();
      // Reader 0 is also what PullEntryFor_I gives to a transition's source.
      found->record.Peek()->ReaderSet(0);
    }
  }
  VX_VID_PROPS saved{};
  // If a format was saved on the item for the transition, the outgoing object gets it back.
  // Removing the value afterwards keeps it from being applied to the source of a later transition.
  if (d->item.Peek()->ObjectValGet(u"v_format.trans", saved)) {
    if (CComQIPtr<IVxFormat> format{from}) format->FormatVideoSet(eVxFT_Convert, &saved);
    d->item.Peek()->ObjectValRemove(u"v_format.trans");
  }
  // The close (unless the transition keeps the object) is the transition's own, at its end.
}

// Puts the finished frame into the input's stream and stores how long the receive took. The
// parameter received is the descriptor's clone, frame is what the earlier steps made of it.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::ReceiveIntoStream_I(Descriptor* d, IUnknown* received, IUnknown* frame,
                                                                  LONGLONG started) {
  VzUzaro clock;
  clock.TimeFromMark(true);
  RemoteMark_I(d, received);
  // True only while no step has replaced the frame. The comparison is by COM identity, as the two
  // pointers may be of different interfaces.
  d->sharePicture = ComSameObject(received, frame);
  const HRESULT hr = d->stream.Peek()->Mix_PutMedia(d->streamId.c_str(), d->position, frame, &d->props, Self(), m_hStop, true);
  VX_TRACE_AT(kSource, FAILED(hr) ? eVxLL_Warning : eVxLL_Trace, kReceive,
              FAILED(hr) ? u"WARNING !!! IVxMixerImpl(%08X)::Sync_MixerReceive(IN:%ws Stream:%ws Idx:%d) FAILED hr=%08X"
                         : u"IVxMixerImpl(%08X)::Sync_MixerReceive(IN:%ws Stream:%ws Idx:%d) (MMR) DONE hr=%08X",
              Address(this), d->input.c_str(), StreamName(d->streamId), d->position, static_cast<UINT>(hr));
  // Covers the earlier steps too: 30,000 before and 90,000 here make 120,000, or 12 ms.
  // PutSkipDecide_I compares this value with its limits for a later frame.
  const LONGLONG took = started + clock.TimeFromMark(false);
  MixStatSet_I((d->streamId + u".put_frame").c_str(), took / 10000.0);
  // A receive without its picture does not show what a full one costs, so the time of the last
  // full receive stays in place.
  if (SideDataDataGet(received, u"_skipped_vid_")) return;
  CAutoObj<ObjectBase> value(new ObjectVal<LONGLONG>(took));
  d->item.Peek()->ObjectSet(kPutTime, value.Peek());
}

// Sets the remote option on a GPU frame of an item that is not local. Frames in memory and frames
// of local items pass untouched.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::RemoteMark_I(Descriptor* d, IUnknown* received) {
  if (!received || !OnGpu(received) || d->item.Peek()->IsLocal()) return;
  CComPtr<IQvFrameGPU> gpu;
  if (SUCCEEDED(FrameGPUGet(&gpu, received)) && gpu) gpu->QvSettingsSet(CComBSTR(u"remote=true"));
}

// Leaves in cpFrameIn the frame that Sync_PutInput returns as the base, converted only when its
// format differs from a valid output format.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::ReceiveBackground_I(Descriptor* d, IUnknown* frame, LONGLONG started) {
  VzUzaro clock;
  clock.TimeFromMark(true);
  const VX_AV_PROPS in = FrameProps(frame);
  const bool gpu = OnGpu(frame);
  const VX_VID_PROPS& output = d->props.vidProps;
  if (!VidPropsIsValid(&output, false) || VidPropsEqual(&in.vidProps, &output, gpu ? 4 : 0)) {
    d->cpFrameIn = frame;
    d->sharePicture = true;
    VX_TRACE_AT(kSource, eVxLL_Trace, kReceive,
                u"IVxMixerImpl(%08X)::Sync_MixerReceive(IN:%ws Stream:%ws Idx:%d) BG FRAME UPDATED (Ref:%d)) [%ws]",
                Address(this), d->input.c_str(), StreamName(d->streamId), d->position, 1, (LPCWSTR)FrameText(frame));
  } else {
    VX_AV_PROPS target{};
    target.vidProps = output;
    target.vidProps.dblRate = 0;
    if (gpu) target.vidProps.eVideoFormat = eVxVF_Custom;
    // A progressive background at twice the output's frame rate stays progressive here, instead of
    // taking the output's interlace in the conversion.
    if (Sync_FieldsProcessing(&in.vidProps)) target.vidProps.eInterlace = in.vidProps.eInterlace;
    // Only the picture is converted, the sound keeps its own format.
    target.audProps = in.audProps;
    CComPtr<IQvFrame> converted;
    if (CComQIPtr<IQvFrame> qv{frame}) qv->QvConvert(&target, &converted.p);
    VX_CHECK_TEXT_AT(kSource, converted != nullptr, "cpQvFrameConvertBG");
    // The conversion is made in memory: a picture that came on the GPU goes back there.
    CComPtr<IUnknown> stored(converted.p);
    // If the clone onto the GPU yields nothing, the converted picture in memory is kept.
    if (gpu && stored && !OnGpu(stored))
      if (CComPtr<IUnknown> onGpu = FrameClone(stored, eQvC_Reference_ForceGPU)) stored = onGpu;
    // With no converted frame this is empty, and so is the base of Sync_PutInput.
    d->cpFrameIn = stored;
    d->sharePicture = false;
    VX_TRACE_AT(kSource, eVxLL_Trace, kReceive,
                u"IVxMixerImpl(%08X)::Sync_MixerReceive(IN:%ws Stream:%ws Idx:%d) BG FRAME UPDATED (CNV) (Ref:%d)) [%ws]",
                Address(this), d->input.c_str(), StreamName(d->streamId), d->position, 1,
                (LPCWSTR)FrameText(stored));
  }
  MixStatSet_I(u"background.put_frame", (started + clock.TimeFromMark(false)) / 10000.0);
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// These two are instantiated for the mixer's type, so that other sources can link to them.
// MixerIn_Callback and the receive steps come along as their callees.
template HRESULT VxMixerEngine::Sync_PutInput(Request*, INT, CComPtr<IUnknown>&, bool*);
template HRESULT VxMixerEngine::Sync_MixerReceive(Descriptor*);
