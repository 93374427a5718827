// The mixer's media path outside sync mode: the inputs push their frames into their streams, flush
// and end them; mixed frames leave through the object's send, fields of a per-field GPU output
// paired first; the output queue's delivery steers the speed-up flag.
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "CoVxMixer.h"
#include "DirectX/DXRgbTransform.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"

namespace {
// Carries frames in and out of the mixer. An arriving frame is matched to its item by the sending
// object, passed through plug-ins and a possible transition, and put into the item's stream; flush
// and end commands find their stream the same way. Mixed frames go out through Mixer_SendFrame,
// which pairs fields where needed, and the queue level reported after each delivery sets
// m_nSpeedUp. The list lock is held only for lookups and copies, not while items or streams work.
constexpr char kSource[] = "VxMixerMedia.cpp";
// Returned to a transition source whose stream is paused.
constexpr HRESULT kPausedSource = static_cast<HRESULT>(0x80040203);
// With this result from TransitionFramePass, Mixer_MediaReceive goes on with the frame it had.
constexpr HRESULT kTransitionNone = static_cast<HRESULT>(0x80040227);

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
LPCWSTR Shown(LPCWSTR text) { return text ? text : u""; }

// Describes a frame for a trace. The text lives inside the object, so the pointer is good only as
// long as the temporary, that is to the end of the trace statement. Callers cast to LPCWSTR
// explicitly because variadic arguments get no such conversion.
struct FrameText {
  WCHAR text[512] = u"";
  explicit FrameText(IUnknown* frame) { FrameToStr(frame, text); }
  operator LPCWSTR() const { return text; }
};

// The "ORGT" record of a frame: its time before the inner object converted it.
bool OriginalTimeGet(IUnknown* frame, VX_TIME* time) {
  CComQIPtr<IQvSideData> side(frame);
  LONG size = 0;
  LONGLONG address = 0;
  // A record of another size or without an address is refused, and time then keeps the value the
  // caller put there.
  if (!side || FAILED(side->QvDataGet(CComBSTR(u"ORGT"), &size, &address)) || size != 48 || !address) return false;
  std::memcpy(time, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof *time);
  return true;
}
}  // namespace

// Finds who sent a frame: index -1 is the background, 0 and up a stream, and callers take anything
// below -1 as not found. The handles are copied under the read lock, so the result can be used
// after it is released.
template <class T, class TItem, class TFile, class TElement>
typename IVxMixerImpl<T, TItem, TFile, TElement>::SenderEntry IVxMixerImpl<T, TItem, TFile, TElement>::SenderFind_I(
    IUnknown* sender) {
  SenderEntry found;
  if (!sender) return found;
  CRWSynchroLock lock(m_lockStreams, false);
  if (!m_background.IsEmpty() && ComSameObject(m_background.Peek()->Inner(), sender)) {
    found.index = -1;
    found.id = u"background";
    found.item = m_background;
    found.stream = ItemStreamGet(m_background, false);
    return found;
  }
  for (size_t i = 0; i < m_streams.size(); ++i) {
    const Entry& entry = m_streams[i];
    if (entry.item.IsEmpty() || !ComSameObject(entry.item.Peek()->Inner(), sender)) continue;
    found.index = static_cast<INT>(i);
    found.id = entry.id;
    found.item = entry.item;
    found.stream = ItemStreamGet(entry.item, false);
    return found;
  }
  // A second pass, so that an object which is the inner object of some stream is matched as that
  // before it can count as another item's transition source.
  for (size_t i = 0; i < m_streams.size(); ++i) {
    const Entry& entry = m_streams[i];
    if (entry.item.IsEmpty() || !ComSameObject(entry.item.Peek()->Transition_SourceGet(), sender)) continue;
    found.index = static_cast<INT>(i);
    found.id = entry.id;
    found.item = entry.item;
    found.stream = ItemStreamGet(entry.item, false);
    found.transitionSource = true;
    return found;
  }
  return found;
}

// Starts from the mixer's convert formats, then switches off what the item does not deliver:
// video=0 marks the picture format disabled, audio=0 sets the channel count to -1.
template <class T, class TItem, class TFile, class TElement>
VX_AV_PROPS IVxMixerImpl<T, TItem, TFile, TElement>::InputFormatFor_I(const TItem& item) {
  VX_AV_PROPS props{};
  Self()->FormatVideoGet(eVxFT_Convert, &props.vidProps, nullptr, nullptr);
  Self()->FormatAudioGet(eVxFT_Convert, &props.audProps, nullptr, nullptr);
  if (!PropsBoolGet(item.Peek()->Props(), u"video", 1)) props.vidProps.eVideoFormat = eVxVF_Disabled;
  if (!PropsBoolGet(item.Peek()->Props(), u"audio", 1)) props.audProps.nChannels = -1;
  return props;
}

// The item's play position: the frame's start, or its time before the inner object converted it.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::InputPlayPosSet_I(const TItem& item, IUnknown* sender, IUnknown* frame) {
  VX_TIME time{};
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvTimeGet(&time);
  if (ObjectPropsBoolGet(sender, u"object::internal.convert_frame", 0) != 0) OriginalTimeGet(frame, &time);
  // Times before zero are raised to 0, so a frame starting at -400000 reports position 0. A frame
  // without IQvFrame also counts as 0.
  item.Peek()->PlayPosUpdate(TItem(), std::max<LONGLONG>(time.rtStartTime, 0));
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_MediaReceive(BSTR name, IUnknown* sender, IUnknown* frame) {
  if (!frame) return E_INVALIDARG;
  const SenderEntry entry = SenderFind_I(sender);
  if (entry.index < -1) return VxMixerHr::kNotFound;
  VX_AV_PROPS format = InputFormatFor_I(entry.item);
  CCoVxItem* item = entry.item.Peek();
  CComPtr<IUnknown> current(frame);
  bool produced = false;
  // Plug-ins belong to the item's own object, so frames of the source it is leaving or entering
  // skip them. A plug-in that returns no frame leaves the current one in use.
  if (!entry.transitionSource) {
    CComPtr<IVxFrame_I> passed;
    if (SUCCEEDED(item->Plugins_OnMediaReceive(sender, current, &passed)) && passed) current = passed.p;
  }
  {
    CComPtr<IQvFrame> mixed;
    // Offered for both kinds of sender: the transition needs the frames of its second source as
    // well as those of the item.
    const HRESULT offered = item->TransitionFramePass(sender, current, &mixed.p, &format);
    if (offered != kTransitionNone && mixed) {
      current = mixed.p;
      produced = true;
    }
  }
  // A transition source's frame ends here, since it reaches the mix only through the transition.
  // The state starts as running, so a missing stream gives S_OK.
  if (entry.transitionSource) {
    eVxState state = eVxS_Running;
    if (!entry.stream.IsEmpty()) entry.stream.Peek()->StateGet(&state, nullptr);
    return state == eVxS_Paused ? kPausedSource : S_OK;
  }
  if (entry.stream.IsEmpty()) return E_OUTOFMEMORY;
  CComQIPtr<IQvFrame> qv(current);
  if (!qv) return E_NOINTERFACE;
  VX_TIME time{};
  qv->QvTimeGet(&time);
  // The break flag is taken off an input's own frame, but one produced by the transition keeps it.
  if (!produced && (time.eFFlags & eQvF_Break)) {
    time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags & ~eQvF_Break);
    qv->QvTimeSet(&time);
  }
  InputPlayPosSet_I(entry.item, sender, current);
  // A background frame only moves the play position; it is not put into a stream here.
  if (entry.index < 0) return S_FALSE;
  // A mixer without a valid format takes that of the arriving frame. An input with video=0 is kept
  // out, because InputFormatFor_I has marked its format as disabled and that says nothing about
  // the mixer's own.
  if (!VidPropsIsValid(&format.vidProps, false) && PropsBoolGet(item->Props(), u"video", 1)) {
    VX_AV_PROPS in{};
    qv->QvAVPropsGet(&in, nullptr);
    Self()->FormatVideoSet(eVxFT_Convert, &in.vidProps);
  }
  if (m_bFreeRun && BackgroundItem_I().IsEmpty()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::Mixer_MediaReceive",
                u"IVxMixerImpl(%08X)::Mixer_MediaReceive() Stream:%ws AWAKE THREAD\n", Address(this), entry.id.c_str());
    // The flag is set before the wake so that the woken thread finds it.
    m_bPendingInput = true;
    m_thread.Wake();
  }
  // Without an active scene nothing would draw the frame, so it is dropped and still reported as
  // received.
  if (Self()->ActiveSceneGet_I().IsEmpty()) return S_OK;
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::Mixer_MediaReceive",
              u"IVxMixerImpl(%08X)::Mixer_MediaReceive() Stream:%ws [%ws]\n", Address(this), entry.id.c_str(),
              (LPCWSTR)FrameText(current));
  return entry.stream.Peek()->Mix_PutMedia(entry.id.c_str(), entry.index, current, &format, Self(), m_hStop, false);
}

// Shared by flush and end, told apart by the flush argument. For the background the command is
// only logged, and a transition source is refused like an unknown sender, because the stream it
// would hit belongs to another object.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::StreamCommand_I(LPCWSTR what, BSTR name, IUnknown* sender,
                                                                 INT value, bool flush) {
  const SenderEntry entry = SenderFind_I(sender);
  if (entry.index == -1) {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::StreamCommand",
                flush ? u"%s(%08X): Mixer_MediaFlush(%ws, %d) - BG FLUSH\n" : u"%s(%08X): Mixer_MediaEnd(%ws, %d) - BG EOS\n",
                u"CCoVxMixer", Address(Self()), Shown(name), value);
    return S_OK;
  }
  if (entry.index < -1 || entry.transitionSource) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::StreamCommand",
                flush ? u"%s(%08X): MediaFlush(%ws, %d)- WRONG SENDER\n"
                      : u"WAARNING !!! %s(%08X): MediaEnd(%ws, %d) - WRONG SENDER\n",
                u"CCoVxMixer", Address(Self()), Shown(name), value);
    return VxMixerHr::kNotFound;
  }
  if (entry.stream.IsEmpty()) return E_OUTOFMEMORY;
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::StreamCommand", u"%ws(%ws, %d) Stream:%ws", what, Shown(name), value,
              entry.id.c_str());
  if (flush)
    entry.stream.Peek()->Stream_Flush(value != 0);
  else
    entry.stream.Peek()->Stream_EOS();
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_MediaFlush(BSTR name, IUnknown* sender, INT value) {
  if (!sender) return S_FALSE;
  return StreamCommand_I(u"Mixer_MediaFlush", name, sender, value, true);
}

// A null sender is not caught early as in Mixer_MediaFlush: the lookup finds nothing and kNotFound
// is returned.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_MediaEnd(BSTR name, IUnknown* sender, INT value) {
  return StreamCommand_I(u"Mixer_MediaEnd", name, sender, value, false);
}

// The output is drawn one picture per field: the fields processing holds for the mixed frame.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::FieldsCombine_I(IUnknown* frame, bool* topFieldFirst) {
  CComQIPtr<IQvFrame> qv(frame);
  VX_AV_PROPS props{};
  if (!qv || FAILED(qv->QvAVPropsGet(&props, nullptr))) return false;
  VX_VID_PROPS output{};
  // Asks about the mixed frame's own format and gets the output format back, from which the field
  // order is read. Anything but Field2First counts as top field first.
  if (!Sync_FieldsProcessing(&props.vidProps, &output)) return false;
  *topFieldFirst = output.eInterlace != eVxI_Field2First;
  return true;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_SendFrame(IUnknown* frame, bool pluginsRun) {
  if (!frame) return S_FALSE;
  CComPtr<IUnknown> out(frame);
  bool topFirst = true;
  if (FieldsCombine_I(frame, &topFirst)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::Mixer_SendFrame", u"COMBINE FIELDS:%ws", (LPCWSTR)FrameText(frame));
    // Made on the first frame that needs it and kept between calls, since it has to hold the first
    // field until the second comes.
    if (m_apFieldCombiner.IsEmpty()) {
      DXV11Processor* made = nullptr;
      if (SUCCEEDED(DXV11ProcessorCreate(&made))) {
        m_apFieldCombiner.Set(made);
        // Drops the reference from the creation; the member keeps its own.
        made->Release();
      }
    }
    CComPtr<IQvFrame> combined;
    const HRESULT hr =
        m_apFieldCombiner.IsEmpty() ? E_UNEXPECTED : m_apFieldCombiner.Peek()->QvFrame_CombineFields(frame, topFirst, &combined.p);
    if (hr == S_FALSE) return S_FALSE;  // the first field waits for its pair
    // A pair gives one frame, so 50 pictures a second leave as 25. When combining fails, out is
    // still the incoming frame and that is sent.
    if (SUCCEEDED(hr) && combined) out = combined.p;
  } else if (!m_apFieldCombiner.IsEmpty()) {
    // Fields processing has ended, so the combiner goes, along with a field that may still be
    // waiting in it.
    m_apFieldCombiner.Release();
  }
  // With output.gpu_sync on, the frame's asynchronous work is waited for before the frame is
  // handed over.
  if (PropsBoolGet(Self()->ObjectNode_I(), u"output.gpu_sync", 0))
    if (CComQIPtr<IQvFrame> qv{out}) qv->QvWaitAsync();
  if (const XMLNodePtr stats = Self()->StatNodeGet(u"stat"); !stats.IsEmpty()) {
    CComBSTR matrix;
    // The lookup can throw an HRESULT. It is treated like a missing matrix: the string stays empty
    // and the statistics value is removed, so no matrix of an earlier frame stays on show.
    try {
      matrix.Attach(SideDataStrGet(out, u"__rgb_transform_matrix_"));
    } catch (HRESULT) {
    }
    if (matrix.Length() == 0) {
      const LPCWSTR key[] = {u"gpu.rgb_transform_matrix", nullptr};
      stats.Peek()->AttrRemove(key);
    } else {
      stats.Peek()->AttrStringSet(u"gpu.rgb_transform_matrix", matrix, true);
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::Mixer_SendFrame", u"SEND:%ws", (LPCWSTR)FrameText(out));
  // The fixed-buffer pipeline's PLUGIN thread ran the plug-ins on the frame already.
  if (pluginsRun) return Self()->SenderSend_I(Self()->GetUnknown(), out, eVxSP_Normal);
  // Frames whose plug-ins have not run yet take this way.
  return Self()->MediaSend_I(nullptr, Self()->GetUnknown(), out);
}

// Sends the frame, then judges the queue. With a lower limit of 6 the threshold is 3: 0 to 2
// queued frames ask for speed-up, 3 or more end it. An empty queue also resets the rate timer, and
// a limit of 0 leaves both alone.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_OutputDelivered(IUnknown* frame, INT queued, INT lowerLimit) {
  const HRESULT hr = Mixer_SendFrame(frame);
  if (lowerLimit > 0) {
    if (queued == 0) Self()->RateControlTimer().Reset();
    Mixer_SpeedUp(queued < lowerLimit / 2 ? 1 : 0);
  }
  return hr;
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_SpeedUp(INT flag) {
  // The exchange returns the former flag in the same atomic step, so the trace appears only on a
  // change.
  if (m_nSpeedUp.exchange(flag) != flag)
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::Mixer_SpeedUp", u"Mixer_SpeedUp(%d)", flag);
}

// Passes a new output format on to the inputs. It acts only in sync mode with control_fps on and a
// positive rate, and returns true in either case.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::OnConvertFormatSet(const VX_VID_PROPS& video) {
  if (!Self()->IsSyncMode_I(0) || !PropsBoolGet(Self()->ObjectNode_I(), u"sync_mode.control_fps", 1) ||
      video.dblRate <= 0)
    return true;
  // The items are copied first because _UpdateItemVProps can reach BackgroundFormatAdopt_I, which
  // takes m_lockStreams itself.
  std::vector<TItem> items;
  {
    CRWSynchroLock lock(m_lockStreams, false);
    if (!m_background.IsEmpty()) items.push_back(m_background);
    for (const Entry& entry : m_streams)
      if (!entry.item.IsEmpty()) items.push_back(entry.item);
  }
  // Not forced: the background is in its slot by now and is recognised there, so it still gets the
  // whole format.
  for (const TItem& item : items) _UpdateItemVProps(item, video, false);
  return true;
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// Instantiates the members called from other sources; SenderFind_I, StreamCommand_I and the like
// follow through their callers.
template HRESULT VxMixerEngine::Mixer_MediaReceive(BSTR, IUnknown*, IUnknown*);
template void VxMixerEngine::InputPlayPosSet_I(const CAutoObj<CCoVxItem>&, IUnknown*, IUnknown*);
template HRESULT VxMixerEngine::Mixer_MediaFlush(BSTR, IUnknown*, INT);
template HRESULT VxMixerEngine::Mixer_MediaEnd(BSTR, IUnknown*, INT);
template HRESULT VxMixerEngine::Mixer_SendFrame(IUnknown*, bool);
template HRESULT VxMixerEngine::Mixer_OutputDelivered(IUnknown*, INT, INT);
template void VxMixerEngine::Mixer_SpeedUp(INT);
template bool VxMixerEngine::OnConvertFormatSet(const VX_VID_PROPS&);
