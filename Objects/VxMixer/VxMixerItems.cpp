// The mixer's input items: made from an object, a path or a link, given the format their pictures
// are converted to, connected to the mixing and disconnected; the engine's start, stop and close.
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxUrlMask.h"
#include "Base/VxVideoFormat.h"
#include "Base/VxVidPropsComplete.h"
#include "Classes/VxBreaksImpl.h"
#include "Classes/VxPersist.h"
#include "CoVxMixer.h"
#include "Classes/VxStreamTable.h"
#include "XML/XMLProps.h"

namespace {
// Builds mixer inputs and drives their life: CreateVxItem wraps a media object in an item, sets
// its format, starts it and hands it back, and ConnectStream then joins it to its VxMixerStream.
// How frames arrive depends on sync mode: with it the mixer registers as a reader on the source
// and pulls, without it the item gets the mixer as receiver and pushes. State of one input travels
// on the item as named values (v_format.prev, mix_reader, mix_stream), so a later step finds what
// an earlier one left. Teardown disconnects, flushes, gives back the format, closes, then drops
// the reader.
constexpr char kSource[] = "VxMixerItems.cpp";
using namespace VxMixerHr;

// Keeps the low 32 bits of a pointer so that it fits the %08X of a trace: 0x00007FF612345678 is
// shown as 12345678.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
LPCWSTR Shown(LPCWSTR text) { return text ? text : u""; }

// The keys of an input that belong to the mixer: kept on the item, not handed to the object.
const LPCWSTR kMixerKeys[] = {u"master",    u"drop_frames",   u"video",         u"audio",        u"audio_gain",
                              u"plugins.internal", u"letter-box", u"letter-box-bg", u"letter-box-ar", nullptr};

// The parameter node's attributes less the mixer's keys, as an attribute line.
CComBSTR ObjectParams(const XMLNodePtr& params) {
  // Stays empty when there are no parameters, when the clone fails, or when only mixer keys were
  // given.
  CComBSTR line;
  if (params.IsEmpty()) return line;
  // The keys are removed from a clone because CreateVxItem still reads them from the original node
  // afterwards. With the attributes master and loop, the object's line keeps only loop.
  XMLNodePtr copy;
  if (FAILED(params.Peek()->CloneAttributes(copy)) || copy.IsEmpty()) return line;
  copy.Peek()->AttrRemove(kMixerKeys);
  if (copy.Peek()->HasAttributes()) static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(copy.Peek())->AttributesSave(&line);
  return line;
}

// Sets one property as text. An object without IVxProps gives E_NOINTERFACE, which the callers
// here ignore, so a setting is an offer the object may not support.
HRESULT TextSet(IUnknown* object, LPCWSTR name, LPCWSTR value) {
  CComQIPtr<IVxProps> props(object);
  return props ? props->PropsSet(CComBSTR(name), CComBSTR(value)) : E_NOINTERFACE;
}

// The name an event of the input carries: its object's name.
CComBSTR InputName(CCoVxItem* item) {
  // Stays empty when the item has no inner object; the event is then raised without a name.
  CComBSTR name;
  if (const CComPtr<IVxObject> inner = item->Inner()) inner->ObjectNameGet(&name.m_str);
  return name;
}

// Removes the statistics values named "<prefix>...".
void StatisticsDrop(CoXMLNode* stats, const std::u16string& prefix) {
  if (!stats) return;
  // Runs from the last index down because a removal shifts the attributes behind it. Going up,
  // removing index 2 would move index 3 into its place and the loop would step over it.
  for (int i = stats->AttrCount() - 1; i >= 0; --i) {
    CComBSTR name;
    stats->AttrNameGetByIndex(i, std::addressof(name));
    // The comparison ignores case and covers the prefix only, so "cam1." takes "CAM1.fps" but
    // leaves "cam10.fps", whose fifth character is not the dot.
    if (name.m_str && _wcsnicmp(name.m_str, prefix.c_str(), prefix.size()) == 0) stats->AttrRemoveAt(i);
  }
}
}  // namespace

// ---- making an item ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::CreateVxItem(IUnknown* object, LPCWSTR path, LPCWSTR param,
                                                              bool background, bool loop, TItem& out,
                                                              VX_AV_PROPS* first) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::CreateVxItem", u"Path:%ws Param:%ws BG:%d Loop:%d",
              MaskUrl(Shown(path)).c_str(), MaskUrlsInLine(Shown(param)).c_str(), background ? 1 : 0, loop ? 1 : 0);
  T* self = Self();
  const XMLNodePtr params = VxPersistParamNode(param);
  // Taken before the object is made, since the object gets this line as its own parameters and
  // must not see the mixer's keys.
  const CComBSTR objectParams = ObjectParams(params);
  CComPtr<IVxObject> inner;
  // An object handed in by the caller counts as external. This one flag later decides who controls
  // loop and start, whether the item is marked local, and whether the object's formats are saved
  // for giving back.
  const bool external = object != nullptr;
  if (external) {
    ItemObjectGet(object, &inner.p);
    if (!inner) return E_NOINTERFACE;
  } else {
    const HRESULT hr = InputObjectMake(path, params, objectParams, inner);
    if (FAILED(hr)) return hr;
  }
  const bool sync = self->IsSyncMode_I(0);
  // The background, and in sync mode an external object unless sync_mode.external_exclusive is
  // set, gets no owner. Any other item is owned by the mixer: an external object outside sync mode
  // gives false || (false && ...), so the mixer's IUnknown is passed.
  const bool pulled = background || (sync && external && !PropsBoolGet(self->ObjectNode_I(), u"sync_mode.external_exclusive", 0));
  CCoVxItem* made = nullptr;
  HRESULT hr = CCoVxItem::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  TItem item(CAutoObjAdopt<CCoVxItem>{made});
  made->MixerSet(true);
  made->LocalSet(!external);
  made->SetOwner_I(inner, pulled ? nullptr : self->GetUnknown());
  made->UpdatePlayTime(true, false);
  // The settings come before the start so that the object already has its access and buffer
  // properties when it begins to run.
  ItemSettingsApply(item, inner, external, background, params);
  hr = ItemStart_I(item, inner, external, background, loop, params);
  if (FAILED(hr)) {
    // The object may be partly started by now, so the item is closed here; out has not been
    // touched and the caller gets only the error.
    InputClose_I(item, u"CreateVxItem");
    return hr;
  }
  // Wanted only by callers that pass a structure. A missing first frame does not fail the
  // creation.
  if (first) FirstFramePropsGet(inner, *first);
  // Copies only the mixer keys that are present, up to the closing nullptr of the list. It runs
  // after ItemSettingsApply, so a plugins.internal given in the parameters replaces the value that
  // method derived from the sync mode.
  for (const LPCWSTR* key = kMixerKeys; *key; ++key) {
    CComBSTR value;
    if (params.Peek()->AttrTextGet(*key, value)) made->PropsSet(CComBSTR(*key), value);
  }
  // Assigned on success only, so on every error path the caller's item keeps its former value.
  out = item;
  return S_OK;
}

// The media object of a path: a live source, a playlist (its path added to it) or a file.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::InputObjectMake(LPCWSTR path, const XMLNodePtr& params,
                                                                 LPCWSTR objectParams, CComPtr<IVxObject>& made) {
  return VxStreamTable::InputObjectMake<TFile>(path, params, objectParams, Self()->IsSyncMode_I(0) ? -1 : 1,
                                              &VxMixerPaths::IsPlaylist, [](IVxObject*) {}, made);
}

// The settings an item and its object take from the mixer and the parameters.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::ItemSettingsApply(const TItem& item, IVxObject* object, bool external,
                                                                bool background, const XMLNodePtr& params) {
  T* self = Self();
  const XMLNodePtr settings = self->ObjectNode_I();
  CCoVxItem* made = item.Peek();
  if (external) {
    // Marked true unless the parameters say external_object=0. ConnectStream reads this mark: a
    // marked object is not told to play on connection, while one with 0 is played like an object
    // the mixer made itself.
    made->Props().Peek()->AttrBoolSet(u"external_object", PropsBoolGet(params, u"external_object", 1) != 0, true);
  } else {
    CComBSTR access;
    XMLParse::PropsGetStr(settings, background ? u"bg.external_access" : u"items.external_access", access, u"");
    TextSet(object, u"object::external_access", Shown(access.m_str));
  }
  if (self->IsSyncMode_I(0)) {
    CComBSTR buffers;
    XMLParse::PropsGetStr(settings, u"sync_mode.input_buffers", buffers, u"");
    TextSet(object, u"object::input.buffers", Shown(buffers.m_str));
  }
  // Only a default: CreateVxItem overwrites it when the parameters hold the same key.
  made->PropsSet(CComBSTR(u"plugins.internal"), CComBSTR(self->IsSyncMode_I(3) ? u"true" : u"false"));
}

// Loop and start: an object handed in by the mixer's external settings, a made one by the loop
// argument; a file is started and given the output format, another object is only started. The
// background is not in its slot yet: it is given the whole output format here.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::ItemStart_I(const TItem& item, IVxObject* object, bool external,
                                                             bool background, bool loop, const XMLNodePtr& params) {
  T* self = Self();
  const XMLNodePtr settings = self->ObjectNode_I();
  VX_VID_PROPS output{};
  self->FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
  // In sync mode the format is set before the start, so the first decoded frames already have the
  // mixer's rate. With sync_mode.control_fps off, an external object keeps its formats and nothing
  // is saved.
  if (self->IsSyncMode_I(0) && PropsBoolGet(settings, u"sync_mode.control_fps", 1)) {
    if (external) {
      // The object's own formats, given back when the mixer lets it go: the convert format when
      // the input is removed, the input format at the end of a transition away from it.
      VX_VID_PROPS before{}, input{};
      // Both formats are read before _UpdateItemVProps changes the object; read later, they would
      // hold the mixer's values. An object without IVxFormat leaves them zeroed.
      if (CComQIPtr<IVxFormat> format{object}) {
        format->FormatVideoGet(eVxFT_Convert, &before, nullptr, nullptr);
        format->FormatVideoGet(eVxFT_Input, &input, nullptr, nullptr);
      }
      CAutoObj<ObjectBase> value(new ObjectVal<VX_VID_PROPS>(before));
      // ItemRelease_I looks for this value, and its absence tells that method there is no format
      // to give back.
      item.Peek()->ObjectSet(u"v_format.prev", value.Peek());
      CAutoObj<ObjectBase> transition(new ObjectVal<VX_VID_PROPS>(input));
      item.Peek()->ObjectSet(u"v_format.trans.prev", transition.Peek());
    }
    // The background flag is passed as force because _UpdateItemVProps knows the background by
    // comparing with the slot, which this item does not occupy yet.
    _UpdateItemVProps(item, output, background);
  }
  if (external) {
    if (PropsBoolGet(settings, u"external.loop", 0)) TextSet(object, u"loop", u"true");
    // Without autostart the object is left in the state its owner gave it, and no reader is
    // entered here; in sync mode ConnectStream enters it later.
    if (!PropsBoolGet(settings, u"external.autostart", 1)) return S_OK;
  } else if (loop) {
    TextSet(object, u"loop", u"true");
  }
  CComQIPtr<IVxFile> file(object);
  CComQIPtr<IVxPlaylist> list(object);
  // Playlists and devices may also offer IVxFile, so they are ruled out explicitly and take the
  // ObjectStart path.
  const bool isFile = file && !list && !CComQIPtr<IVxDevice>(object);
  if (!isFile) {
    const HRESULT hr = object->ObjectStart(nullptr);
    if (SUCCEEDED(hr)) ReaderEnter_I(item);
    return hr;
  }
  // The item's parameter wins over the mixer's setting, and the setting over the default 1. With
  // file.auto_start=0 in the settings and nothing in the parameters the file is not started; with
  // 1 in the parameters it is.
  if (!PropsBoolGet(params, u"file.auto_start", PropsBoolGet(settings, u"file.auto_start", 1))) return S_OK;
  const HRESULT hr = file->FilePlayStart();
  if (FAILED(hr)) return hr;
  ReaderEnter_I(item);
  // Done once more after the start because the method also weighs the item's input rate. Outside
  // sync mode this is the first time the file gets the output format.
  _UpdateItemVProps(item, output, background);
  return S_OK;
}

// Fills first from one frame of the object, as a best effort: a playlist with no entries, a state
// below eVxS_Stopped or a failed get leaves the caller's structure unchanged.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::FirstFramePropsGet(IVxObject* object, VX_AV_PROPS& first) {
  if (CComQIPtr<IVxPlaylist> list{object}) {
    LONG count = 0;
    if (FAILED(list->PlaylistGetCount(&count, nullptr)) || count <= 0) return;
  }
  eVxState state = eVxS_Closed;
  if (FAILED(object->ObjectStateGet(&state)) || state < eVxS_Stopped) return;
  CComPtr<IVxFrame> frame;
  const HRESULT hr = object->ObjectFrameGet(&frame.p, nullptr);
  if (FAILED(hr) || !frame) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::CreateVxItem", u"CreateVxItem() - ObjectFrameGet() FAILED hr=%08X",
                static_cast<UINT>(hr));
    return;
  }
  if (CComQIPtr<IQvFrame> qv{frame.p}) qv->QvAVPropsGet(&first, nullptr);
}

// ---- the item's picture format ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::_UpdateItemVProps(const TItem& item, const VX_VID_PROPS& output,
                                                                   bool force) {
  if (item.IsEmpty()) return E_POINTER;
  CCoVxItem* made = item.Peek();
  const bool background = item.IsEqualObject(BackgroundItem_I());
  VX_VID_PROPS target = output;
  // A forced item or the background takes the output format whole. Another input starts from a
  // zeroed format and takes just the rate, since its size and type are its own matter: a 1920x1080
  // output at 25 passes on 25 and leaves width and height 0.
  if (!force && !background) {
    VX_VID_PROPS input{};
    made->FormatVideoGet(eVxFT_Input, &input, nullptr, nullptr);
    target = VX_VID_PROPS{};
    target.dblRate = output.dblRate;
    // The scan type follows the output only when one of the two rates is at least 40. Input 50
    // with output 25 takes the output's eInterlace; input 25 with output 25 leaves the field at
    // zero.
    if (input.dblRate >= 40 || output.dblRate >= 40) target.eInterlace = output.eInterlace;
    // With sync_mode.external_keepres the item's present size, type and aspect are carried over,
    // because the zeros in target would otherwise replace them.
    if (PropsBoolGet(Self()->ObjectNode_I(), u"sync_mode.external_keepres", 0)) {
      VX_VID_PROPS current{};
      made->FormatVideoGet(eVxFT_Convert, &current, nullptr, nullptr);
      target.nWidth = current.nWidth;
      target.nHeight = current.nHeight;
      target.fccType = current.fccType;
      target.nAspectX = current.nAspectX;
      target.nAspectY = current.nAspectY;
    } else {
      // From 3 blocks up the object chooses its scaling quality itself ("auto"); at 0 to 2 it gets
      // "-1".
      const bool automatic = PropsIntGet(Self()->ObjectNode_I(), u"scaling_quality.blocks", 0) >= 3;
      made->PropsSet(CComBSTR(u"object::scaling_quality"), CComBSTR(automatic ? u"auto" : u"-1"));
    }
  }
  // The fields test stands first in the condition because it also rewrites target, which is needed
  // for forced and background items too. Only the adoption of the background's format is limited
  // to ordinary inputs.
  if (FieldsProcessingTarget_I(output, target) && !force && !background) BackgroundFormatAdopt_I();
  VX_VID_PROPS before{}, after{};
  made->FormatVideoGet(eVxFT_Convert, &before, nullptr, nullptr);
  // The format is read back on both sides of the set, as the object may settle on something other
  // than target. The old frame is dropped only if the effective format really changed.
  const HRESULT hr = made->FormatVideoSet(eVxFT_Convert, &target);
  made->FormatVideoGet(eVxFT_Convert, &after, nullptr, nullptr);
  if (SUCCEEDED(hr) && !VidPropsIdentical(&before, &after)) OldFormatFrameDrop_I(made);
  return hr;
}

// Takes one frame with the flush flag and lets it go, so that frames buffered in the former format
// are not mixed. Only a paused or running item is asked; others are left alone.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::OldFormatFrameDrop_I(CCoVxItem* item) {
  eVxState state = eVxS_Closed;
  item->FileStateGet(&state, nullptr);
  if (state != eVxS_Paused && state != eVxS_Running) return;
  CComQIPtr<IVxSource> source(item->Inner().p);
  CComPtr<IVxFrame> dropped;
  if (source) source->SourceFrameGet(1000000, &dropped, eFGT_FlushBuffers);  // 100 ms at most
}

// An interlaced output drawn one picture per field: the item delivers progressive pictures at the
// field rate. True when the target was changed so.
template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::FieldsProcessingTarget_I(const VX_VID_PROPS& output,
                                                                       VX_VID_PROPS& target) {
  // Worked example: a Field1First output at 25 becomes a progressive target at 50, one picture for
  // each field. A progressive output, or one without fields processing, leaves target unchanged
  // and returns false.
  const bool interlaced = output.eInterlace == eVxI_Field1First || output.eInterlace == eVxI_Field2First;
  if (!interlaced || !Sync_FieldsProcessing(nullptr)) return false;
  target.eInterlace = eVxI_Progressive;
  target.dblRate = 2 * output.dblRate;
  target.eVideoFormat = eVxVF_Custom;
  WCHAR set[256], out[256];
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::_UpdateItemVProps", u"- FIELDS PROCESSING Set:%ws Out:%ws",
              VidPropsToStr2(&target, set), VidPropsToStr2(&output, out));
  return true;
}

// The first stream over a background: a mixer without a valid format of its own takes the
// background's.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::BackgroundFormatAdopt_I() {
  TItem background;
  {
    // The lock covers only the look at the list and the copy of the background. The format calls
    // below run without it, so they may reach code that takes m_lockStreams itself.
    CRWSynchroLock lock(m_lockStreams, false);
    if (!m_streams.empty()) return;
    background = m_background;
  }
  VX_VID_PROPS own{}, taken{};
  Self()->FormatVideoGet(eVxFT_Convert, &own, nullptr, nullptr);
  // A valid format of the mixer's own is never replaced.
  if (background.IsEmpty() || VidPropsIsValid(&own, false)) return;
  if (SUCCEEDED(background.Peek()->FormatVideoGet(eVxFT_Output, &taken, nullptr, nullptr)))
    Self()->FormatVideoSet(eVxFT_Convert, &taken);
}

// ---- connection ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::ConnectStream(const TItem& item, bool connect, double value,
                                                               LPCWSTR caller) {
  if (item.IsEmpty()) return E_UNEXPECTED;
  T* self = Self();
  CCoVxItem* made = item.Peek();
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::ConnectStream", u"(%08X, %ws) (%ws)", Address(made),
              connect ? u"CONNECT" : u"DISCONNECT", Shown(caller));
  const bool sync = self->IsSyncMode_I(0);
  const bool sendEvents = PropsBoolGet(self->ObjectNode_I(), u"on_event.sync", 0) != 0;
  const CComBSTR name = InputName(made);
  // On a disconnect the item may have no stream, which is why the branch below tests for it before
  // stopping.
  const CAutoObj<VxMixerStream> stream = ItemStreamGet(item, connect);
  CComQIPtr<IVxItem> asItem(made->GetUnknown());
  if (!connect) {
    if (!stream.IsEmpty()) {
      const VxScenes::ElementPtr scene = self->ActiveSceneGet_I();
      // Stream_Stop gets the active scene's foreground element, or null when there is no scene or
      // no such element.
      const VxScenes::ElementPtr foreground = scene.IsEmpty() ? scene : scene.Peek()->ElementNodeGet(u"foreground", false);
      stream.Peek()->Stream_Stop(foreground.Peek());
    }
    // Undoes the receiver set at the end of a connect. In sync mode that point is not reached, so
    // there is nothing to take back.
    if (!sync) VxObjectI_SetInterface(asItem, nullptr, Shown(caller));
    self->Events_OnEvent(self->ChannelIdGet_I().c_str(), u"disconnect", name, made->GetUnknown(), sendEvents);
    return S_OK;
  }
  // The stream is started and given its play state before the item is told to play and before the
  // receiver is set, so pushed frames meet a running stream.
  stream.Peek()->Stream_Start();
  stream.Peek()->Stream_PlayPause(value, sync);
  CComBSTR id;
  XMLParse::PropsGetStr(made->Props(), u"stream_id", id, u"");
  const std::u16string prefix = item.IsEqualObject(BackgroundItem_I()) ? std::u16string(u"background.")
                                                                        : std::u16string(Shown(id.m_str)) + u".";
  // Old statistics of this input are cleared before new ones gather. An item with stream_id "cam1"
  // clears "cam1." names; without an id the prefix is a lone ".", of size 1, and the step is
  // skipped.
  if (prefix.size() > 1) {
    const XMLNodePtr stats = self->StatNodeGet(u"stat");
    StatisticsDrop(stats.Peek(), prefix);
  }
  self->Events_OnEvent(self->ChannelIdGet_I().c_str(), u"connect", name, made->GetUnknown(), sendEvents);
  // Sync mode hands the start value on to the item; otherwise -1.0 is passed in its place.
  if (!PropsBoolGet(made->Props(), u"external_object", 0)) made->FilePlayPause_I(false, sync ? value : -1.0);
  if (sync) {
    // Covers items whose start was skipped in ItemStart_I. If the reader was entered there, this
    // call returns at once.
    ReaderEnter_I(item);
    return S_OK;
  }
  CComQIPtr<IVxReceiver_I> receiver(self->GetUnknown());
  return VxObjectI_SetInterface(asItem, receiver, u"PlaylistStart");
}

// A null item stands for the whole list from StreamItems_I; an empty list gives S_OK.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_Connect(const TItem* item, bool connect, double value,
                                                               LPCWSTR caller) {
  if (item) return ConnectStream(*item, connect, value, caller);
  HRESULT hr = S_OK;
  for (const TItem& each : StreamItems_I()) hr = ConnectStream(each, connect, value, caller);
  return hr;
}

// An item that left the list: disconnected, its input stream flushed, its object's own format
// given back, and closed.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::ItemRelease_I(const TItem& item, LPCWSTR caller) {
  // Disconnecting comes first so that the item no longer feeds the stream that is flushed next.
  // The item must not be empty, as it is used directly below.
  ConnectStream(item, false, 0.0, caller);
  if (const CAutoObj<VxMixerStream> stream = ItemStreamGet(item, false); !stream.IsEmpty())
    stream.Peek()->Stream_Flush(true);
  VX_VID_PROPS before{};
  // Present only for an external object taken in sync mode with control_fps on. The restore has to
  // precede InputClose_I, while the inner object can still be reached through the item.
  if (item.Peek()->ObjectValGet(u"v_format.prev", before)) {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::ItemRelease", u"Restore(ORG_FORMAT):%ws", Shown(caller));
    if (CComQIPtr<IVxFormat> format{item.Peek()->Inner().p}) format->FormatVideoSet(eVxFT_Convert, &before);
  }
  InputClose_I(item, caller);
}

// Registers the mixer as a reader of the item's source, in sync mode only. The stored mix_reader
// value makes the call repeatable: both the start and the connection call it, and the second finds
// the value and returns.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::ReaderEnter_I(const TItem& item) {
  LONGLONG reader = 0;
  if (item.IsEmpty() || !Self()->IsSyncMode_I(0) || item.Peek()->ObjectValGet(u"mix_reader", reader)) return;
  CComQIPtr<IVxSource_I> source(item.Peek()->Inner().p);
  if (!source) return;
  // Made as the gets would make it: a reader that the source's puts wait for, so that an input
  // that decodes faster than the mixer takes its frames gives every frame rather than the latest.
  if (CComQIPtr<IVxSource> pull{source.p}) pull->SourceFrameGetEx(&reader, 0, nullptr, PullSettings_I().Flags());
  // After a failure nothing is stored, so a later call tries again.
  if (FAILED(source->SourceInit(&reader))) return;
  CAutoObj<ObjectBase> value(new ObjectVal<LONGLONG>(reader));
  item.Peek()->ObjectSet(u"mix_reader", value.Peek());
}

// Holds its own reference to the source across VxItem_Close, because the reader is removed after
// the close and the item may no longer lead to its inner object by then.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::InputClose_I(const TItem& item, LPCWSTR reason) {
  if (item.IsEmpty()) return;
  CComQIPtr<IVxSource_I> source(item.Peek()->Inner().p);
  VxItem_Close(item, reason, false);
  ReaderLeave_I(item, source);
}

// The stored id is removed from the item before the source is told, so a second call finds nothing
// and does nothing. With a null source the id is just forgotten.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::ReaderLeave_I(const TItem& item, IVxSource_I* source) {
  LONGLONG reader = 0;
  if (!item.Peek()->ObjectValGet(u"mix_reader", reader)) return;
  item.Peek()->ObjectValRemove(u"mix_reader");
  if (source) source->Source_ReaderRemove(reader);
}

// ---- start, stop and close ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_Start(const TItem* item, double time) {
  CComCritSecLock<CComAutoCriticalSection> engine(m_csEngine);
  // Must be clear before anything is connected: Mixer_MediaReceive passes this event to
  // Mix_PutMedia, and after a stop it is still set.
  ResetEvent(m_hStop);
  Mixer_Connect(item, true, time, u"Mixer_Start");
  const TItem background = BackgroundItem_I();
  // Sync mode, or free running with no background, starts with input marked as pending so that the
  // thread has work at once. Otherwise a background, if there is one, is set playing.
  if (Self()->IsSyncMode_I(0) || (m_bFreeRun && background.IsEmpty())) {
    m_bPendingInput = true;
  } else if (!background.IsEmpty()) {
    background.Peek()->FilePlayPause_I(false, -1.0);
  }
  // Started last, when the inputs are connected and the pending flag has its value.
  m_thread.Start();
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_Stop() {
  Mixer_Connect(nullptr, false, 0.0, u"Mixer_Stop");
  // Stays set until the next Mixer_Start. It is raised before the thread is stopped, so that waits
  // on it end.
  SetEvent(m_hStop);
  // The output path flushes from here until every source is let go: frames sent meanwhile are
  // dropped and the receivers drop what they hold.
  Self()->Proxy_MediaFlush(nullptr, nullptr, 1);
  // The frames queued for the output go (a step waiting for room gets it), then the mixing thread
  // ends; what its last step queued goes too. The output's thread starts again with the next frame.
  Self()->DeqClose();
  m_thread.Stop();
  Self()->DeqClose();
  // Waits until the mixing thread has ended, since that thread could still be using the sources.
  Sync_DisconnectAll();
  Self()->Proxy_MediaFlush(nullptr, nullptr, 0);
  Self()->Source_Flush();
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_Close() {
  // Stops first, so the mixing thread is gone before the inputs under it are closed.
  Mixer_Stop();
  const TItem background = BackgroundItem_I();
  if (!background.IsEmpty()) InputClose_I(background, u"Mixer_Close");
  // The loop works on a list of its own; m_streams is emptied only at the end, under the write
  // lock.
  std::vector<TItem> items = StreamItems_I();
  for (const TItem& item : items) {
    item.Peek()->ObjectValRemove(u"mix_stream");
    InputClose_I(item, u"Mixer_Close");
    // Has to follow InputClose_I, which still needs mix_reader to take the reader off the source.
    item.Peek()->ObjectValRemove(nullptr);
  }
  // Nothing of the closed inputs stays drawn.
  if (const VxScenes::ElementPtr scene = Self()->ActiveSceneGet_I(); !scene.IsEmpty())
    scene.Peek()->ElementObjectsRemove(u"video_block");
  const XMLNodePtr stats = Self()->StatNodeGet(u"stat");
  if (!stats.IsEmpty()) stats.Peek()->AttrRemove();
  // Declared outside the locked block on purpose of lifetime: the last references may go when
  // these two are destroyed, and that happens after m_lockStreams has been released.
  TItem old;
  std::vector<Entry> entries;
  {
    CRWSynchroLock lock(m_lockStreams, true);
    old = m_background;
    m_background.Release();
    entries.swap(m_streams);
  }
  return S_OK;
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
using VxMixerItem = CAutoObj<CCoVxItem>;
// The member bodies live in this .cpp, so those called from elsewhere are instantiated explicitly
// for the one engine type. Helpers used only here, such as ItemStart_I, come along with their
// callers.
template HRESULT VxMixerEngine::CreateVxItem(IUnknown*, LPCWSTR, LPCWSTR, bool, bool, VxMixerItem&, VX_AV_PROPS*);
template HRESULT VxMixerEngine::_UpdateItemVProps(const VxMixerItem&, const VX_VID_PROPS&, bool);
template HRESULT VxMixerEngine::ConnectStream(const VxMixerItem&, bool, double, LPCWSTR);
template HRESULT VxMixerEngine::Mixer_Connect(const VxMixerItem*, bool, double, LPCWSTR);
template void VxMixerEngine::ItemRelease_I(const VxMixerItem&, LPCWSTR);
template void VxMixerEngine::ReaderEnter_I(const VxMixerItem&);
template void VxMixerEngine::InputClose_I(const VxMixerItem&, LPCWSTR);
template void VxMixerEngine::ReaderLeave_I(const VxMixerItem&, IVxSource_I*);
template HRESULT VxMixerEngine::Mixer_Start(const VxMixerItem*, double);
template HRESULT VxMixerEngine::Mixer_Stop();
template HRESULT VxMixerEngine::Mixer_Close();
