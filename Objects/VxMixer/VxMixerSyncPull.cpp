// Sync mode's requests: for each output frame one frame pulled from every input's source, the
// frames gathered with the descriptors of the streams that take them, and the sources no input
// uses any more let go.
#include <algorithm>
#include <cmath>
#include <memory>

#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "Base/VxVideoFormat.h"
#include "CoVxMixer.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxMixerSyncPull.cpp";
constexpr char kRequest[] = "IVxMixerImpl::Sync_Request";

// Cuts the pointer to its low 32 bits for the %08X fields of the traces, so on a 64-bit build two
// objects can print alike and the number can't be turned back into a pointer.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// The item's inner object answers its state and is not closed.
bool ItemOpen(IVxObject* inner) {
  // Starts as closed, so a state call that succeeds without writing a value still counts as
  // closed.
  eVxState state = eVxS_Closed;
  return inner && SUCCEEDED(inner->ObjectStateGet(&state)) && state != eVxS_Closed;
}

// An object without IVxObject, a failed name call and an empty name all give "Unknown". The name
// is kept in the pull record, where it labels the traces and names the statistics node that
// Sync_Disconnect removes.
std::u16string SourceName(IUnknown* object) {
  CComBSTR name;
  if (CComQIPtr<IVxObject> vx{object}; vx && SUCCEEDED(vx->ObjectNameGet(&name.m_str)) && name.Length()) return std::u16string(name);
  return u"Unknown";
}

// One get on a pool thread: the record and what it reads of the mixer.
struct PoolGet {
  // Holds a reference, so the record outlives its entry in m_pulls if that is erased while the get
  // still runs.
  CAutoObj<VxPullSource> record;
  // Filled on the requesting thread before the submission, so the pool thread works from a copy
  // and does not go back to the mixer's property node.
  VxPullSettings settings;
};
}  // namespace

template <class T, class TItem, class TFile, class TElement>
VxPullSettings IVxMixerImpl<T, TItem, TFile, TElement>::PullSettings_I() {
  T* self = Self();
  const XMLNodePtr object = self->ObjectNode_I();
  VxPullSettings s;
  self->FormatVideoGet(eVxFT_Convert, &s.output, nullptr, nullptr);
  s.legacyWait = PropsBoolGet(object, u"sync_mode.legacy_wait", 0) != 0;
  s.inputBuffers = PropsIntGet(object, u"sync_mode.input_buffers", 0);
  s.muteSeek = PropsBoolGet(object, u"sync_mode.mute_seek", 1) != 0;
  s.gpuPipeline = GpuPipelineIsOn();
  s.stats = self->StatNodeGet(u"stat");
  return s;
}

template <class T, class TItem, class TFile, class TElement>
void CALLBACK IVxMixerImpl<T, TItem, TFile, TElement>::FrameGet_Callback(PTP_CALLBACK_INSTANCE, PVOID context) {
  // Takes over the PoolGet that PullAsk_I allocated and frees it on return. PullAsk_I deletes it
  // itself only when the submission failed and this callback will therefore not run.
  std::unique_ptr<PoolGet> get(static_cast<PoolGet*>(context));
  get->record.Peek()->FrameGet(get->settings);
}

// The background first (position -1), then the streams in order.
template <class T, class TItem, class TFile, class TElement>
std::vector<typename IVxMixerImpl<T, TItem, TFile, TElement>::PullInput>
IVxMixerImpl<T, TItem, TFile, TElement>::PullInputsList_I() {
  // The list holds its own references to the items, so the lock is not kept while sources are
  // asked. The price is that an item may be replaced in the meantime, which PullStreamGet_I checks
  // for. Positions are indices into m_streams and empty slots are skipped: with a background and
  // slots 0 and 2 filled the list reads -1, 0, 2.
  std::vector<PullInput> inputs;
  CRWSynchroLock lock(m_lockStreams, false);
  if (!m_background.IsEmpty()) inputs.push_back({-1, u"background", m_background});
  for (size_t i = 0; i < m_streams.size(); ++i)
    if (!m_streams[i].item.IsEmpty()) inputs.push_back({static_cast<INT>(i), m_streams[i].id, m_streams[i].item});
  return inputs;
}

// Looks the source up by COM identity, so one object reached through different interface pointers
// keeps one record, and adds a record on a miss. Called with m_requestLock held, since it may grow
// m_pulls. Sync_Request uses the returned reference at once, before another call can add an entry.
template <class T, class TItem, class TFile, class TElement>
typename IVxMixerImpl<T, TItem, TFile, TElement>::PullEntry& IVxMixerImpl<T, TItem, TFile, TElement>::PullEntryFor_I(
    IUnknown* object, const PullInput& input, bool transition) {
  for (PullEntry& entry : m_pulls)
    if (ComSameObject(entry.object, object)) return entry;
  T* self = Self();
  const std::u16string name = SourceName(object);
  VX_TRACE_AT(kSource, eVxLL_Info, kRequest, u"%wsIVxMixerImpl(%08X)::Sync_Request() - NEW SOURCE:%ws (Trans:%d)",
              transition ? u"!!! WARNING" : u"", Address(this), name.c_str(), transition ? 1 : 0);
  const XMLNodePtr settings = self->ObjectNode_I();
  // The priority raised here is the counterpart of the threads.priority_min one that
  // Sync_Disconnect applies. The text 15 is used when the attribute can't be read.
  if (PropsBoolGet(settings, u"threads.priority_on", 0)) {
    CComBSTR priority;
    if (settings.IsEmpty() || !settings.Peek()->AttrTextGet(u"threads.priority_max", priority)) priority = u"15";
    ObjectPropsSet(object, CComBSTR(u"object::thread.priority"), priority);
  }
  // Raised once per added record, while Sync_Request still holds m_requestLock. Sync_Disconnect
  // raises the matching source_disconnected.
  self->Events_OnEvent(self->ChannelIdGet_I().c_str(), u"source_connected", input.id.c_str(), object,
                       PropsBoolGet(settings, u"on_event.sync", 0) != 0);
  // A pulled source runs with rate_control 4. Sync_Disconnect and TransitionDone_I put it to 3
  // when the mixer no longer pulls from it.
  ObjectPropsSet(object, CComBSTR(u"rate_control"), CComBSTR(u"4"));
  // The item's own source reads through the reader the mixer entered when it started the input.
  LONGLONG reader = 0;
  if (!transition) input.item.Peek()->ObjectValGet(u"mix_reader", reader);
  CComQIPtr<IVxSource> source(object);
  PullEntry entry{CComPtr<IUnknown>(object), CAutoObj<VxPullSource>(new VxPullSource(source, name, this)), {}};
  entry.record.Peek()->ReaderSet(reader);
  m_pulls.push_back(std::move(entry));
  return m_pulls.back();
}

// Under the streams lock, so that a replacement that took the item's stream away meanwhile is not
// undone: the stream is made only for an item that is still a stream's.
template <class T, class TItem, class TFile, class TElement>
CAutoObj<VxMixerStream> IVxMixerImpl<T, TItem, TFile, TElement>::PullStreamGet_I(const TItem& item) {
  CRWSynchroLock lock(m_lockStreams, false);
  const bool listed = std::any_of(m_streams.begin(), m_streams.end(),
                                  [&item](const Entry& entry) { return entry.item.IsEqualObject(item); });
  return ItemStreamGet(item, listed);
}

// Asks the source for its next frame if it is idle, then adds the descriptor that routes the frame
// to this input. The descriptor is made before the frame is there: PullsCollect_I pairs the two
// after the wait.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::PullAsk_I(PullEntry& entry, const PullInput& input, bool transition,
                                                        const VX_AV_PROPS& output, std::vector<HANDLE>& pending) {
  VxPullSource* record = entry.record.Peek();
  const XMLNodePtr props = input.item.Peek()->Props();
  // Sync_Request has set the role to Dropping. An input with drop_frames on and master off leaves
  // the role as it finds it.
  if (PropsBoolGet(props, u"master", 0))
    record->role = VxPullSource::eRole::Master;
  else if (!PropsBoolGet(props, u"drop_frames", 0))
    record->role = VxPullSource::eRole::Normal;
  // A source that feeds two inputs is asked once.
  if (WaitForSingleObject(record->DoneEvent(), 0) == WAIT_OBJECT_0) {
    if (Self()->IsSyncMode_I(1)) {
      // Reset before the submission: a get that finished first would otherwise have its signal
      // wiped out, and the wait in Sync_Request would miss it.
      ResetEvent(record->DoneEvent());
      auto* get = new PoolGet{entry.record, PullSettings_I()};
      if (TrySubmitThreadpoolCallback(&FrameGet_Callback, get, nullptr)) {
        pending.push_back(record->DoneEvent());
      } else {
        // With no pool thread to be had the get runs here, before the call goes on, so its event
        // is not added to the pending ones.
        delete get;
        record->FrameGet(PullSettings_I());
      }
    } else {
      record->FrameGet(PullSettings_I());
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, kRequest, u"IVxMixerImpl(%08X)::Sync_Request(FROM:%ws) - SEND TO Stream:%ws(#%d) %ws",
              Address(this), record->Name().c_str(), input.id.c_str(), input.position, transition ? u"TRANS" : u"");
  CAutoObj<VxMixerStream> stream;
  // The background has no stream and its descriptor keeps an empty one, by which Sync_PutInput and
  // Sync_MixerReceive tell it from the others.
  if (input.position >= 0) {
    stream = PullStreamGet_I(input.item);
    // No descriptor is added here, so a source that has no other receiver is disconnected by
    // PullsCollect_I in this same request.
    if (stream.IsEmpty()) return;  // replaced since the list was taken: its stream went to the new item
  }
  CAutoObj<Descriptor> d(new Descriptor());
  Descriptor* desc = d.Peek();
  desc->input = record->Name();
  desc->streamId = input.id;
  desc->source = entry.object;
  desc->props = output;
  desc->side = transition ? CInputWait::eSide::Transition : CInputWait::eSide::Normal;
  desc->item = input.item;
  desc->stream = stream;
  desc->position = input.position;
  // Only this descriptor's copy of the format is changed. The other inputs and the request keep
  // the full output format. Sound is switched off on the normal side alone, so the outgoing side
  // of a transition keeps its sound format.
  if (!PropsBoolGet(props, u"video", 1)) desc->props.vidProps.eVideoFormat = eVxVF_Disabled;
  if (!transition && !PropsBoolGet(props, u"audio", 1)) desc->props.audProps.nChannels = -1;
  entry.receivers.push_back(d);
}

// Undoes what PullEntryFor_I set on the source and reports it as disconnected. The receivers must
// already be empty, or it returns without doing anything. The entry stays in m_pulls for the
// caller to erase, and stopping changes nothing but the trace text.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::Sync_Disconnect(PullEntry& entry, bool stopping) {
  if (VX_ASSERT_TEXT_AT(kSource, entry.receivers.empty(), "_pInputCallback->deqReceivers.empty()") != 1) return;
  T* self = Self();
  VxPullSource* record = entry.record.Peek();
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::Sync_Disconnect",
              stopping ? u"IVxMixerImpl(%08X)::Mixer_Stop() - UNUSED SOURCE:%ws (Sources:%d)\n"
                       : u"IVxMixerImpl(%08X)::Sync_Disconnect() - UNUSED SOURCE:%ws (Sources:%d)",
              Address(this), record->Name().c_str(), static_cast<INT>(m_pulls.size()));
  ObjectPropsSet(entry.object, CComBSTR(u"rate_control"), CComBSTR(u"3"));
  record->ReaderRemove();
  const XMLNodePtr settings = self->ObjectNode_I();
  if (PropsBoolGet(settings, u"threads.priority_on", 0)) {
    CComBSTR priority;
    if (settings.IsEmpty() || !settings.Peek()->AttrTextGet(u"threads.priority_min", priority)) priority = u"-2";
    ObjectPropsSet(entry.object, CComBSTR(u"object::thread.priority"), priority);
  }
  if (const XMLNodePtr stats = self->StatNodeGet(u"stat"); !stats.IsEmpty())
    stats.Peek()->NodeRemove(CComBSTR(record->Name().c_str()));
  self->Events_OnEvent(self->ChannelIdGet_I().c_str(), u"source_disconnected", record->Name().c_str(), entry.object,
                       PropsBoolGet(settings, u"on_event.sync", 0) != 0);
}

// Runs after the wait and sweeps m_pulls: an entry that got no receiver in this request is
// disconnected and erased, the others hand over their frame and descriptors. With source A feeding
// two inputs and source B feeding none, B goes and the request holds one frame with two
// descriptors.
template <class T, class TItem, class TFile, class TElement>
CAutoObj<typename IVxMixerImpl<T, TItem, TFile, TElement>::Request>
IVxMixerImpl<T, TItem, TFile, TElement>::PullsCollect_I(const VX_AV_PROPS& output) {
  CAutoObj<Request> request;
  for (auto it = m_pulls.begin(); it != m_pulls.end();) {
    if (it->receivers.empty()) {
      Sync_Disconnect(*it, false);
      // erase returns the next entry, so the loop goes on without stepping.
      it = m_pulls.erase(it);
      continue;
    }
    // Made on the first entry in use, so an empty result means that no source has a receiver.
    if (request.IsEmpty()) {
      request = CAutoObj<Request>(new Request());
      request.Peek()->props = output;
    }
    // May be null when the source has delivered nothing. The pair is added all the same, and
    // Sync_PutInput traces each of its descriptors and passes over it.
    const CComPtr<IUnknown> frame = it->record.Peek()->LastFrame();
    // Without a valid output format the frames are tried in turn until one gives a valid format.
    // PullFormatDefaults_I then makes that the mixer's own.
    if (!VidPropsIsValid(&request.Peek()->props.vidProps, false) && frame)
      if (CComQIPtr<IQvFrame> qv{frame.p}) qv->QvAVPropsGet(&request.Peek()->props, nullptr);
    request.Peek()->inputs.emplace_back(frame, std::move(it->receivers));
    // A moved-from vector has no guaranteed content, so it is cleared to be surely empty.
    it->receivers.clear();
    ++it;
  }
  return request;
}

// Without an output format the request's stands in; without that, 1080i59.94 with 48 kHz stereo
// 16-bit sound.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::PullFormatDefaults_I(const VX_AV_PROPS& request) {
  T* self = Self();
  VX_VID_PROPS video{};
  self->FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
  if (VidPropsIsValid(&video, false)) return;
  if (VidPropsIsValid(&request.vidProps, false)) {
    // A local copy, because the setter takes a non-const pointer and the request is const here.
    VX_VID_PROPS in = request.vidProps;
    self->FormatVideoSet(eVxFT_Convert, &in);
    return;
  }
  video = VX_VID_PROPS{};
  video.eVideoFormat = eVxVF_HD1080_5994i;
  self->FormatVideoSet(eVxFT_Convert, &video);
  // Reached only when neither the mixer nor the request had a valid picture format. A sound format
  // in the request then keeps the default sound from being set.
  if (AudPropsIsSet(&request.audProps)) return;
  VX_AUD_PROPS audio{};
  audio.nSamplesPerSec = 48000;
  audio.nChannels = 2;
  audio.nBitsPerSample = 16;
  self->FormatAudioSet(eVxFT_Convert, &audio);
}

// Marks each record as unused, asks the sources of the active inputs, waits for the gets and
// collects the frames. Returns S_FALSE with an empty request when no input has a source to pull.
// The result goes to Sync_PutInput.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Sync_Request(CAutoObj<Request>& out) {
  out.Release();
  VzUzaro clock;
  clock.TimeFromMark(true);
  T* self = Self();
  VX_AV_PROPS output{};
  self->FormatVideoGet(eVxFT_Convert, &output.vidProps, nullptr, nullptr);
  self->FormatAudioGet(eVxFT_Convert, &output.audProps, nullptr, nullptr);
  // Held through the wait and the collection, so Sync_DisconnectAll and TransitionDone_I can't
  // touch m_pulls while entries and their events are in use.
  CComCritSecLock<CComAutoCriticalSection> lock(m_requestLock);
  for (PullEntry& entry : m_pulls) {
    // Descriptors left from an earlier request would make an unused source look used to
    // PullsCollect_I.
    entry.receivers.clear();
    entry.record.Peek()->role = VxPullSource::eRole::Dropping;
  }
  std::vector<HANDLE> pending;
  for (const PullInput& input : PullInputsList_I()) {
    // Passing false looks for a stream without making one. An input whose stream is below Paused
    // is passed over, so its source loses its receiver and is let go unless another input uses it.
    if (const CAutoObj<VxMixerStream> stream = ItemStreamGet(input.item, false); !stream.IsEmpty()) {
      eVxState state = eVxS_Closed;
      stream.Peek()->StateGet(&state, nullptr);
      if (state < eVxS_Paused) continue;
    }
    const CComPtr<IVxObject> inner = input.item.Peek()->Inner();
    if (!ItemOpen(inner)) continue;
    // Index 0 is the item's own source and index 1 the outgoing one of a transition. During a
    // transition the input therefore gets two descriptors, and without one the empty second source
    // fails the query below.
    const CComPtr<IUnknown> sources[2] = {CComPtr<IUnknown>(inner.p), input.item.Peek()->Transition_SourceGet()};
    for (int i = 0; i < 2; ++i) {
      if (!CComQIPtr<IVxSource>(sources[i].p)) continue;
      PullAsk_I(PullEntryFor_I(sources[i], input, i == 1), input, i == 1, output, pending);
    }
  }
  VxPullWaitAll(pending, this, u"Sync_Request");
  out = PullsCollect_I(output);
  if (out.IsEmpty()) return S_FALSE;
  // Takes the request's format, which PullsCollect_I may have filled from a frame.
  PullFormatDefaults_I(out.Peek()->props);
  MixStatSet_I(u"sync.take_frames", clock.TimeFromMark(false) / 10000.0);
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::Sync_DisconnectAll() {
  CComCritSecLock<CComAutoCriticalSection> lock(m_requestLock);
  for (PullEntry& entry : m_pulls) {
    // Sync_Disconnect refuses an entry that still has receivers, so they are dropped first.
    entry.receivers.clear();
    Sync_Disconnect(entry, true);
  }
  m_pulls.clear();
}

// Tells whether an input is to be treated as fields of the interlaced output. A null input asks
// only whether the mode is on, and then out is not filled.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::Sync_FieldsProcessing(const VX_VID_PROPS* in, VX_VID_PROPS* out) {
  T* self = Self();
  if (!self->IsSyncMode_I(0) || !GpuPipelineIsOn() || !PropsBoolGet(self->ObjectNode_I(), u"sync_mode.fields_processing", 1))
    return false;
  if (!in) return true;
  VX_VID_PROPS output{};
  self->FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
  if (out) *out = output;
  const auto interlaced = [](const VX_VID_PROPS& v) {
    return v.eInterlace == eVxI_Field1First || v.eInterlace == eVxI_Field2First;
  };
  // True for a progressive input at twice the output's frame rate: for interlaced output at 25, an
  // input at 50 gives |50 - 50| = 0 and passes, one at 25 gives 25 and fails. The tolerance
  // absorbs rounding in rates such as 29.97 and 59.94.
  return interlaced(output) && !interlaced(*in) && std::fabs(2 * output.dblRate - in->dblRate) < 0.01;
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// The template bodies live in this source file, so the methods that other sources call are
// instantiated here for the one mixer type. The helpers follow because these methods use them.
template HRESULT VxMixerEngine::Sync_Request(CAutoObj<Request>&);
template void VxMixerEngine::Sync_DisconnectAll();
template bool VxMixerEngine::Sync_FieldsProcessing(const VX_VID_PROPS*, VX_VID_PROPS*);
