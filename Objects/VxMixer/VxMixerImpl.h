// IVxMixerImpl<T, TItem, TFile, TElement>: the mixing engine of the mixer object T. It carries the
// mixer's inputs: the stream list (IVxStreams: items of TItem in index order, each with its stream
// id) and the background slot, the items made from paths, objects and links (file inputs made as
// TFile), their connection to the mixing, the engine's start, stop and close, and the inputs'
// description read from and written into a document of TElement.
//
// Locks, in this order: the engine lock, then the streams lock (readers for the queries, the
// writer for changes). Inputs are made, started, closed and given back their formats with
// neither held.
//
// The engine is built for the mixer object only: its members are defined in VxMixerStreams.cpp,
// VxMixerItems.cpp and VxMixerXML.cpp and instantiated there. The container calls of the inputs
// and the mixing itself come later; the container calls leave the work to the item meanwhile.
#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Base/VxAverage.h"
#include "Base/VxClock.h"
#include "Base/VxRateTimer.h"
#include "Base/VxSynchro.h"
#include "DirectX/DX11VideoProcessor.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "VxMixerStream.h"
#include "VxMixerPull.h"
#include "VxMixerSync.h"
#include "VxMixerThread.h"
#include "VxSceneDrawCPU.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "atlbase.h"

// The error codes of the stream list.
namespace VxMixerHr {
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);       // ERROR_FILE_NOT_FOUND
inline constexpr HRESULT kAlreadyExists = static_cast<HRESULT>(0x800700B7);  // ERROR_ALREADY_EXISTS
inline constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);   // ERROR_INVALID_INDEX
inline constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);          // ERROR_EMPTY
inline constexpr HRESULT kInvalidOperation = static_cast<HRESULT>(0x800710DD);  // ERROR_INVALID_OPERATION
inline constexpr HRESULT kFileInvalid = static_cast<HRESULT>(0x800703EE);    // ERROR_FILE_INVALID
inline constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);     // the item does the work
}  // namespace VxMixerHr

// What the stream list and the description need to know of a path or parameter text.
namespace VxMixerPaths {
// "ts://name" or "tessaly://name" (scheme in any case): true with the name.
bool LinkName(LPCWSTR path, std::u16string* name);
// A still picture by its extension (no "*" in the path), "colorbars" anywhere, or a colour name:
// sources that are made in the mixer's format.
bool IsGenerated(LPCWSTR path);
// The parameters that make a generated source in the output format `video`.
std::u16string FormatParams(const VX_VID_PROPS& video);
// A playlist description: text with "<" and ">", or an existing ".tsl", ".m-list" or ".xml" file of
// at most 1 GiB.
bool IsPlaylist(LPCWSTR path);
// The default stream id with the number `n` ("stream-000").
std::u16string DefaultId(int n);
}  // namespace VxMixerPaths

namespace VxScenes {
class CoElement;
}
// The output formats as the description's "video" and "audio" elements; an absent attribute
// leaves the record's field as it is. E_POINTER without element or record.
namespace VxMixerFormats {
HRESULT VideoToElement(VxScenes::CoElement* element, const VX_VID_PROPS& video);
HRESULT VideoFromElement(VxScenes::CoElement* element, VX_VID_PROPS* video);
HRESULT AudioToElement(VxScenes::CoElement* element, const VX_AUD_PROPS& audio);
HRESULT AudioFromElement(VxScenes::CoElement* element, VX_AUD_PROPS* audio);
}  // namespace VxMixerFormats

template <class T, class TItem, class TFile, class TElement>
class IVxMixerImpl : public IVxStreams,
                     public IVxContainer_I,
                     public VxScenes::SceneEventHook,
                     private VxMixerCycles {
 public:
  // One entry of the stream list.
  struct Entry {
    std::u16string id;
    TItem item;
  };

  // ---- IVxStreams ----
  STDMETHOD(StreamsGetCount)(LONG* _pnCount) override;
  STDMETHOD(StreamsGetByIndex)(LONG _nIndex, BSTR* _pbsStreamID, IVxItem** _ppItem) override;
  STDMETHOD(StreamsGet)(BSTR _bsStreamID, LONG* _pnIndex, IVxItem** _ppItem) override;
  STDMETHOD(StreamsAdd)(BSTR _bsStreamID, IUnknown* _pObjectOrRef, BSTR _bsPath, BSTR _bsParams, IVxItem** _ppItem,
                        DOUBLE _dblTimeForChange) override;
  STDMETHOD(StreamsRemove)(IVxItem* _pItem, DOUBLE _dblTimeForChange) override;
  STDMETHOD(StreamsRemoveByIndex)(LONG _nIndex, LONG _nExtraCount, DOUBLE _dblTimeForChange) override;
  STDMETHOD(StreamsReorder)(IVxItem* _pItem, LONG _nIndexOffset, DOUBLE _dblTimeForChange) override;
  STDMETHOD(StreamsBackgroundSet)(IUnknown* _pObjectOrRef, BSTR _bsPath, BSTR _bsParams, IVxItem** _ppItem,
                                  DOUBLE _dblTimeForChange) override;
  STDMETHOD(StreamsBackgroundGet)(BSTR* _pbsPath, IVxItem** _ppItem) override;

  // ---- IVxContainer_I: the play control of an input that controls its own play ----
  // A change of an input's list or times needs nothing of the mixer (its callers go on).
  STDMETHOD(ContainerItemChanged)(IUnknown*) override { return S_OK; }
  // In sync mode an input whose stream is paused (not running) is sought (not for a negative
  // position, which an input that positioned itself gives) and paused at 0 (a live one only
  // paused); 0x80040203 outside sync mode, for a running stream or an unknown input.
  STDMETHOD(ContainerFilePosSet)(IUnknown* _pChild, DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  // The rate of the input's own file; E_NOINTERFACE when it has none.
  STDMETHOD(ContainerFileRateSet)(IUnknown* _pChild, DOUBLE _dblRate) override;
  STDMETHOD(ContainerFilePlayStart)(IUnknown*) override { return VxMixerHr::kNotHandled; }
  STDMETHOD(ContainerFilePlayPause)(IUnknown*, DOUBLE) override { return VxMixerHr::kNotHandled; }
  // Disconnects the input and lets its stream run on. 0x80070002 for an unknown input.
  STDMETHOD(ContainerFilePlayStop)(IUnknown* _pChild, DOUBLE) override;
  // The input stream's state (1 never started, 2 paused, 3 running) and its pause position in
  // seconds. 0x80070002 for an unknown input, E_UNEXPECTED without an input stream.
  STDMETHOD(ContainerFileStateGet)(IUnknown* _pChild, eVxState* _peState, DOUBLE* _pdblRemaining) override;
  // A copy of the input stream's current frame ("field" above 0 picks a field, the frame format
  // as the parameters name it); 0x800710D2 without a frame.
  STDMETHOD(ContainerFrameGet)(IUnknown* _pChild, IVxFrame** _ppFrame, BSTR _bsParam) override;
  // The rate of the mixer's convert video format.
  STDMETHOD_(DOUBLE, ContainerRateGet)() override;
  // Whether `child` is an item (the mixer's own or one being made for it): items do the work
  // themselves (0x80040203, E_NOTIMPL for the frame), only the objects inside them are answered.
  bool ContainerOwnItem_I(IUnknown* child);

  // ---- input items ----
  // An item for `object` (an item's inner object counts), or made from `path` and the parameter
  // text: a live source, a playlist or a file. `first` (optional) gets the first frame's format.
  HRESULT CreateVxItem(IUnknown* object, LPCWSTR path, LPCWSTR param, bool background, bool loop, TItem& out,
                       VX_AV_PROPS* first);
  // Sets the video format the item converts its pictures to, from the output format `output`.
  HRESULT _UpdateItemVProps(const TItem& item, const VX_VID_PROPS& output, bool force);
  // With the fields processing of an interlaced `output`: `target` made progressive at the field
  // rate; false otherwise (nothing changed).
  bool FieldsProcessingTarget_I(const VX_VID_PROPS& output, VX_VID_PROPS& target);
  // Before the first stream: a mixer without a valid format takes the background's.
  void BackgroundFormatAdopt_I();
  // A playing or paused item may hold a picture made before its format changed: one is taken and
  // dropped, so that the new format applies from the next frame.
  static void OldFormatFrameDrop_I(CCoVxItem* item);
  // Connects the item to the mixing (its input stream started, the item started) or disconnects
  // it. E_UNEXPECTED for an empty item.
  HRESULT ConnectStream(const TItem& item, bool connect, double value, LPCWSTR caller);
  // ConnectStream on `item`, or on every stream (not the background) without one.
  HRESULT Mixer_Connect(const TItem* item, bool connect, double value, LPCWSTR caller = u"Mixer_Connect");

  // ---- lookups ----
  // The item's input stream ("mix_stream"), made when asked and missing.
  static CAutoObj<VxMixerStream> ItemStreamGet(const TItem& item, bool create);
  // The entry of `id` (any case): its index, -1 when none.
  LONG StreamIndexOf_I(LPCWSTR id);
  // Whether `object` (an item or any object) is the background's or a stream's object; `except`
  // is passed over.
  bool IsInput(IUnknown* object, const TItem* except = nullptr);
  // The stream whose item is `object` or holds it as its object; empty for none.
  TItem StreamItemFind_I(IUnknown* object);
  // The background input's object; none while no background is set.
  CComPtr<IUnknown> BackgroundObjectGet_I();
  // The object of the first stream, in the order of the stream table, whose id `match` takes.
  template <class Match>
  CComPtr<IUnknown> StreamObjectFind_I(Match&& match) {
    CRWSynchroLock lock(m_lockStreams, false);
    for (const Entry& entry : m_streams) {
      if (entry.item.IsEmpty() || !match(entry.id.c_str())) continue;
      return CComPtr<IUnknown>(entry.item.Peek()->Inner().p);
    }
    return nullptr;
  }
  // The stream items in index order (references taken under the streams lock).
  std::vector<TItem> StreamItems_I();
  // Pauses (value >= 0) or resumes every input stream and fires "pause" with "pause-start" or
  // "pause-done".
  void Streams_PlayPause(double value);
  TItem BackgroundItem_I();

  // ---- start, stop and close ----
  HRESULT Mixer_Start(const TItem* item, double time);
  HRESULT Mixer_Stop();
  HRESULT Mixer_Close();

  // ---- the media path (outside sync mode the inputs push their frames) ----
  // A stream input's frame: the item's plug-ins and transition, its time (the break cleared, the
  // item's position), then into the stream's input while a scene is active. S_FALSE for the
  // background's frames (nothing queued); 0x80070002 for a sender that is no input; 0x80040203
  // for a transition source whose stream is paused.
  HRESULT Mixer_MediaReceive(BSTR name, IUnknown* sender, IUnknown* frame);
  // Flush and end of media of an input's stream; the background's are only logged. 0x80070002
  // (with the "WRONG SENDER" line) for a sender that is no input; a null sender: S_FALSE.
  HRESULT Mixer_MediaFlush(BSTR name, IUnknown* sender, INT value);
  HRESULT Mixer_MediaEnd(BSTR name, IUnknown* sender, INT value);
  // A mixed frame to the outputs: fields of a GPU output drawn per field paired into frames, the
  // GPU work waited for with "output.gpu_sync", the colour matrix noted in the statistics, then the
  // object's send (through its plug-ins unless `pluginsRun`). S_FALSE without a frame (or for a
  // field kept for its pair).
  HRESULT Mixer_SendFrame(IUnknown* frame, bool pluginsRun = false);
  // The output queue delivered a frame with `queued` frames left behind it: the send, then with a
  // lower limit the rate timer reset when the queue ran empty and the speed-up flag raised while
  // fewer than half the lower limit are queued.
  HRESULT Mixer_OutputDelivered(IUnknown* frame, INT queued, INT lowerLimit);
  void Mixer_SpeedUp(INT flag);
  INT SpeedUpGet() const { return m_nSpeedUp.load(); }
  // In sync mode with "sync_mode.control_fps" the inputs take a new output rate. Always true.
  bool OnConvertFormatSet(const VX_VID_PROPS& video);

  // ---- the mixing step ----
  // One output frame: the input frame (the background's, or none on a free-running thread) copied
  // or a new frame made, the inputs waited for (live ones against the pacing schedule, file ones
  // up to 250 ms), times and flags stamped, every input told its frame was used, and the frame
  // sent. S_OK after a send; S_FALSE when the output holds neither valid video nor audio (or
  // "output.skip_if_not_ready" dropped it); E_OUTOFMEMORY without an output frame; 0x80040226 on
  // a stop; 0x80040203 when file inputs were late while the mixer is not stopping.
  HRESULT DoMixing(IQvFrame* input, bool breakRequest, LONGLONG index);
  // The occlusion pass over the video blocks of `element` and its descendants: from the block
  // drawn last down, each block's coverage of the output loses what the blocks above hide
  // ("cut_overlapped" false keeps a trace of every layer). Nothing for invalid output properties.
  void UpdateBlocks(const VX_VID_PROPS& output, const TElement& element);
  // Assigns the streams to the blocks of the active scene's foreground by a drawing pass without a
  // frame, then the occlusion pass. Nothing without a valid output format. Always 0.
  HRESULT _UpdateBlocks(bool gpu);
  // After a scene was activated: its blocks rebuilt from the ready streams, and outside sync mode
  // every input's current frame marked mixed so that the next frame shows the new layout.
  void ScenesActivated_I();
  // One frame's mixed sound in the output format `props` (a format left at 0 becomes 2 channels or
  // the inputs' tracks, 16 bits, 48 kHz): every input's audio at its level, the base frame's audio
  // (`base`, kept across steps) at its own gain or the level the inputs leave free. The samples
  // stay valid until the next call. 1 for audio off.
  HRESULT DoMixing_Audio(VX_AUD_PROPS* props, const VX_TIME& time, LONG baseBytes, const BYTE* base, LONG* outBytes,
                         const BYTE** out);
  // Sync mode's sound of one request: the inputs are the streams of the request's descriptors (of
  // the items' own sources, each once), none is waited for; the base frame's sound comes in
  // `baseProps` when those are valid, else in the output format, and is not carried over a step
  // without it. Unset output properties give no audio (0 bytes, null) and 1.
  using Descriptor = INPUT_CALLBACK<TItem>;
  using Request = RequestStep<TItem>;
  HRESULT Sync_DoMixingAudio(const Request& request, const VX_AUD_PROPS* baseProps, VX_AUD_PROPS* props,
                             const VX_TIME& time, LONG baseBytes, const BYTE* base, LONG* outBytes, const BYTE** out);
  // Sync mode: an output frame with the time flags `flags` that is live while none of the
  // request's live inputs renewed it (each gave its last frame again, as a pause) waits for its
  // slot on a grid of one output period. The outputs take live frames without waiting, since a
  // live source keeps the pace; a live input that stopped delivering keeps none, and its repeats
  // would otherwise go out as fast as the steps run, fill every queue downstream and run the
  // other inputs ahead.
  void Sync_RepeatPace(const Request& request, LONG flags);
  // The grid of those frames (tests fix its clock).
  VxRateTimer& Sync_RepeatGrid() { return m_mix.repeats; }
  // One input's part: without `out` its tracks merged into `layout` and its buffered samples in
  // `count`; with `out` its audio added at its level (added to `level`), waited for outside sync
  // mode (100 ms a file, 10 ms a live input). The samples added; -1 when muted (emptied).
  LONG UpdateAudioOutput(VxMixerStream* stream, LPCWSTR name, std::vector<INT>& layout, VxAudioBuffer2* out,
                         double* level, LONG* count, bool sync);
  // The live wait's timer routine: only logs; its running ends the alertable wait.
  static void CALLBACK TimerAPCProc(LPVOID engine, DWORD, DWORD);
  // The clock the live waits are paced by (tests fix its time).
  VzUzaro& MixPacingClock() { return m_mix.pacing; }
  // A position set: the output time moves there and the next frame starts a new segment.
  void MixOutputTimeSet(double time);
  // The last pacing due time (100 ns; negative while ahead) and the history length, for tests.
  LONGLONG MixDueLastGet() const { return m_mix.dueLast; }
  // The scene time the last step drew at (100 ns).
  double MixSceneTimeGet() const { return m_mix.sceneDrawn; }
  // The mixing thread (started by the start outside sync mode, ended by the stop and the close).
  VxMixerThread& MixThread() { return m_thread; }

  // ---- sync mode: the pulls ----
  // The frames of one output frame: one get from each input's source (and from the source of an
  // item's running transition) while the input's item is not closed, each source once, the gets
  // run on the pool with "sync_mode.async_get"; a source no input uses any more is let go. 0 with
  // the request, 1 without any input.
  HRESULT Sync_Request(CAutoObj<Request>& out);
  // Whether an interlaced output is drawn one input picture per field: sync mode on the GPU
  // pipeline with "sync_mode.fields_processing"; with `in` also an interlaced output at half the
  // rate of that progressive input. `out` (optional) gets the output format.
  bool Sync_FieldsProcessing(const VX_VID_PROPS* in, VX_VID_PROPS* out = nullptr);
  // Every pulled source let go (the stop and the close).
  void Sync_DisconnectAll();
  // Hands the request's frames to the inputs: each descriptor gets its own reference of the frame
  // and is received on the pool (all waited for); for the first two frames of a step (`index` 0
  // or 1) a stream whose last put took longer than a quarter (a half) of a frame gets the frame
  // without its picture. `base` gets the background's frame (none without one), `sharePicture`
  // whether it shares the received picture. E_INVALIDARG without a request.
  HRESULT Sync_PutInput(Request* request, INT index, CComPtr<IUnknown>& base, bool* sharePicture);
  // One pulled frame into its input: the letter-box, the item's plug-ins (normal side) and its
  // transition (a cancelled one drops the normal side and puts the outgoing one as a break), then
  // into the stream, or stored as the background frame, converted when it does not fit the
  // output. E_UNEXPECTED without a frame.
  HRESULT Sync_MixerReceive(Descriptor* d);
  // One output frame of the fixed-buffer pipeline from a request made beforehand: the inputs
  // handed over (`buffer`: the buffers waiting, or -1), the base frame copied or a frame of the
  // request's format made, timed n x trunc(D') from the FIX thread's counter `n` (D' the request's
  // frame duration, 333,666 without a rate) unless streams are drawn, the scene and the sound
  // mixed, and the frame handed back in `out` instead of sent. No frame when
  // "output.skip_if_not_ready" dropped it; E_OUTOFMEMORY when none could be made.
  HRESULT Sync_DoMixingFixed(Request* request, INT buffer, LONGLONG n, CComPtr<IQvFrame>& out);
  // Whether a frame of the last request was an RGB picture.
  bool SyncRgbInput() const { return m_bRgbInput.load(); }
  // The records of the pulled sources, for the tests.
  size_t PullSourcesCount() {
    CComCritSecLock<CComAutoCriticalSection> lock(m_requestLock);
    return m_pulls.size();
  }

  // ---- the scene's events ("trans-done") go out on the mixer's channel ----
  LPCWSTR EventChannel() override {
    m_eventChannel = Self()->ChannelIdGet_I();
    return m_eventChannel.c_str();
  }
  IUnknown* EventObject() override { return Self()->GetUnknown(); }
  bool EventSync() override { return PropsBoolGet(Self()->ObjectNode_I(), u"on_event.sync", 0) != 0; }
  HRESULT EventFire(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync) override {
    return Self()->Events_OnEvent(channel, name, param, object, sync);
  }

  // ---- the description ----
  // The inputs of the description `document`: the streams (all replaced unless the parameters say
  // "add") and the background; an input that cannot be made is skipped with a warning.
  HRESULT Mixer_LoadXML(const TElement& document, const TElement& params);
  // The background and the streams as input elements. S_OK when a stream was written, S_FALSE for
  // an empty stream list.
  HRESULT Mixer_SaveXML(const TElement& document, const TElement& params);

  // ---- the statistics ----
  // Writes "fps_mix" afresh for a reader (nothing before the first frame).
  void MixRateRefresh_I();

 protected:
  IVxMixerImpl();
  ~IVxMixerImpl();

 private:
  T* Self() { return static_cast<T*>(this); }

  // ---- the steps of the operations ----
  // The link target of `path` (a running object by name) when the links apply; else `object`.
  CComPtr<IUnknown> LinkResolve(IUnknown* object, LPCWSTR path, const XMLNodePtr& params);
  // The parameter text with the output format appended for a generated source.
  std::u16string ParamsForSource(LPCWSTR path, LPCWSTR params);
  // Whether `object` feeds the background or a stream already (outside sync mode refused).
  bool ExclusiveRefused(IUnknown* object);
  // Disconnects an item that left the list, gives its object back its format and closes it.
  void ItemRelease_I(const TItem& item, LPCWSTR caller);
  // In sync mode the mixer is the reader of the inputs it starts: it enters a reader on the input's
  // pull source as it starts it and removes it when it closes it, so that a started input never
  // waits for a first reader (which would hold up its close).
  void ReaderEnter_I(const TItem& item);
  // Closes the item's input (an object handed in is only let go) and removes the mixer's reader.
  void InputClose_I(const TItem& item, LPCWSTR reason);
  // Removes the mixer's reader of the item from `source` (the item's object).
  void ReaderLeave_I(const TItem& item, IVxSource_I* source);
  // Drops from the statistics the values of the stream `id` after a while.
  void StatisticsDropLater(const std::u16string& id);
  // A switch of an input to a new item: the transition's description (none for a cut), whether
  // the user drives it ("trans_pos"), the new item's first format, and whether it was armed.
  struct Switch {
    XMLNodePtr description;
    bool manual = false;
    VX_AV_PROPS first{};
    bool armed = false;
  };
  // Arms the transition of a switch from `from` to `item` (a live side cuts); its effect is
  // prepared in the output format (outside sync mode or with transitions.scale_to_output), else
  // in the new item's first format.
  bool TransitionArm_I(const TItem& item, const TItem& from, Switch& change);
  // Puts the new item in the list (StreamsAdd's locked step); the replaced item in `replaced`,
  // which the switch's transition takes over when the replaced stream runs.
  void StreamPut_I(std::u16string& id, bool given, const TItem& item, Switch& change, TItem& replaced, bool& resumed,
                   CAutoObj<VxMixerStream>& swapped);
  // CreateVxItem's steps.
  HRESULT InputObjectMake(LPCWSTR path, const XMLNodePtr& params, LPCWSTR objectParams, CComPtr<IVxObject>& made);
  void ItemSettingsApply(const TItem& item, IVxObject* object, bool external, bool background,
                         const XMLNodePtr& params);
  HRESULT ItemStart_I(const TItem& item, IVxObject* object, bool external, bool background, bool loop,
                      const XMLNodePtr& params);
  // The format of the first frame of an object that is stopped or later (none for an empty
  // playlist); a failed get is only logged and leaves `first` as it is.
  static void FirstFramePropsGet(IVxObject* object, VX_AV_PROPS& first);
  // Mixer_LoadXML's steps.
  HRESULT ObjectByKind(LPCWSTR kind, CComPtr<IVxObject>& object);
  // The background (not in its slot yet) is given the whole output format.
  HRESULT LoadedItemMake(IVxObject* object, const TElement& element, bool load, bool background, TItem& item);
  // Closes a loaded item that joins no stream; its object stays open while another input holds it.
  void LoadedItemDrop_I(const TItem& item);
  // Makes the described background the mixer's; the background it replaced, for the caller to close.
  TItem BackgroundLoad(const TElement& document);
  void StreamsLoad(const TElement& streams);

  // Where a sender's frames belong: the background (index -1), a stream (its index), or, as the
  // source of an item's running transition, that item; index -2 for none.
  struct SenderEntry {
    INT index = -2;
    std::u16string id;
    TItem item;
    CAutoObj<VxMixerStream> stream;
    bool transitionSource = false;
  };
  SenderEntry SenderFind_I(IUnknown* sender);
  // The convert format as the sender's stream takes it: video off with eVxVF_Disabled for an item
  // whose "video" is false, audio off (-1 channels) for one whose "audio" is false.
  VX_AV_PROPS InputFormatFor_I(const TItem& item);
  // The flush and end step of an input's stream.
  HRESULT StreamCommand_I(LPCWSTR what, BSTR name, IUnknown* sender, INT value, bool flush);
  // Whether the mixed frame's fields are to be paired (a GPU output drawn one picture per field).
  bool FieldsCombine_I(IUnknown* frame, bool* topFieldFirst);

  // ---- the mixing step's parts ----
  // A stream that takes part in a step: its place in the stream list, item, input and id.
  struct MixInput {
    INT position = 0;
    TItem item;
    CAutoObj<VxMixerStream> stream;
    std::u16string id;
  };
  using MixInputs = std::vector<MixInput>;
  // The output frame of a step with its properties, time and sound.
  struct MixFrame {
    CComPtr<IQvFrame> frame;
    VX_AV_PROPS props{};
    VX_TIME time{};
    LONG audioBytes = 0;
    LONGLONG audio = 0;
    bool fresh = false;
    bool gpu = false;
  };
  // The wait lists of a step.
  struct MixWaits {
    std::vector<HANDLE> live, file, drop;
    bool haveMaster = false;
    bool lockedLive = false;
    // What the waits gave: each wait's result and how long it took (100 ns).
    DWORD liveResult = 0, fileResult = 0;
    LONGLONG liveReal = 0, fileReal = 0;
  };
  HRESULT MixFrameMake_I(IQvFrame* input, bool breakRequest, LONGLONG index, MixFrame& f, bool sharePicture);
  void MixSyncProps_I(MixFrame& f, bool breakRequest, LONGLONG index);
  MixInputs MixInputsFromRequest_I(const Request& request, MixFrame& f);
  void MixSyncAudio_I(MixFrame& f, const Request& request, IQvFrame* base);
  void MixFrameFromInput_I(MixFrame& f);
  void MixBackgroundApply_I(MixFrame& f);
  MixInputs MixInputsSelect_I(MixFrame& f, MixWaits& waits);
  LONGLONG MixDueTime_I(double rate, LONGLONG* period);
  HRESULT MixWait_I(MixWaits& waits, LONGLONG due, LONGLONG period);
  void MixWaitDoneLog_I(const MixWaits& waits, LONGLONG due, const MixFrame& f);
  void MixTimesSet_I(MixFrame& f, bool lockedLive, double duration);
  void Mix_DoneAll(const MixInputs& inputs, MixFrame& f);
  HRESULT MixSend_I(MixFrame& f);
  bool MixFrameClone_I(IQvFrame* input, bool sharePicture, MixFrame& f);
  bool MixFrameNew_I(MixFrame& f);
  // `fixed`: the fixed-buffer step, whose lines name it ("Sync_DoMixing").
  bool MixSceneDraw_I(MixFrame& f, const MixInputs& inputs, bool fixed);
  void MixOutputProps_I(MixFrame& f, bool fixed);
  void MixPauseCountDown_I(const MixFrame& f);
  void MixCounted_I(bool fixed);
  // The rate of the frames delivered lately (frames a second): the window's intervals, and the
  // time since the newest frame once that is more than two intervals, so that a mixer whose output
  // stopped reads ever less. 0 before the first frame.
  double MixRate_I();
  bool FixedFrameMake_I(IQvFrame* base, const Request& request, LONGLONG n, bool sharePicture, MixFrame& f);
  bool FixedDrawAndAudio_I(MixFrame& f, const Request& request, IQvFrame* base);
  void MixAudio_I(MixFrame& f);
  // The inputs as the drawing binds them.
  static VxDrawInputs MixDrawInputs_I(const MixInputs& inputs);
  // The foreground drawn onto the frame at the scene time of the step, then without a frame at the
  // advanced one; false when "output.skip_if_not_ready" holds and the two served a different
  // number of video elements.
  bool MixDraw_I(MixFrame& f, const MixInputs& inputs, const VxScenes::ElementPtr& foreground, bool fixed);
  CSceneDrawXML_CPU& Drawing_I();
  MixInputs DrawInputsGather_I();
  void MixStatSet_I(LPCWSTR key, double value);
  // Adds to a counter of the statistics.
  void MixStatAdd_I(LPCWSTR key, LONG value);
  // The inputs of a step's sound by stream id, and the frame's sound mixed from them.
  using AudioInputs = std::vector<std::pair<std::u16string, CAutoObj<VxMixerStream>>>;
  HRESULT MixAudioFrame_I(const AudioInputs& inputs, bool sync, const VX_AUD_PROPS* baseProps, VX_AUD_PROPS* props,
                          const VX_TIME& time, LONG baseBytes, const BYTE* base, LONG* outBytes, const BYTE** out);
  // The background buffer before a step's sound: emptied (and counted) over 512 samples, then
  // given the base frame's sound; `layout` gets the output's tracks.
  void MixAudioBase_I(bool sync, const VX_AUD_PROPS* baseProps, const VX_AUD_PROPS& props, LONG baseBytes,
                      const BYTE* base, std::vector<INT>& layout);
  // The background's gain: -1 (automatic) unless its "audio_gain" holds a number, then the
  // object's "audio_gain" in dB as a factor.
  double BackgroundAudioGain_I();
  void MixThreadPriority_I();
  // ---- the pulls' parts ----
  // A pulled source with the descriptors of the streams that take its frame in this request.
  struct PullEntry {
    CComPtr<IUnknown> object;
    CAutoObj<VxPullSource> record;
    typename Request::Descriptors receivers;
  };
  // One input of a request: its place, id and item.
  struct PullInput {
    INT position;
    std::u16string id;
    TItem item;
  };
  std::vector<PullInput> PullInputsList_I();
  // The entry of the source, made (announced as connected, "rate_control" 4) when new.
  PullEntry& PullEntryFor_I(IUnknown* object, const PullInput& input, bool transition);
  // The stream of a listed input's item, made when missing; none for an item no stream holds.
  CAutoObj<VxMixerStream> PullStreamGet_I(const TItem& item);
  void PullAsk_I(PullEntry& entry, const PullInput& input, bool transition, const VX_AV_PROPS& output,
                 std::vector<HANDLE>& pending);
  // Lets one pulled source go; `stopping` when the mixer's stop does it (the log line names it).
  void Sync_Disconnect(PullEntry& entry, bool stopping);
  // With the request lock held: the records' frames into the request, unused sources let go.
  CAutoObj<Request> PullsCollect_I(const VX_AV_PROPS& output);
  void PullFormatDefaults_I(const VX_AV_PROPS& request);
  VxPullSettings PullSettings_I();
  static void CALLBACK FrameGet_Callback(PTP_CALLBACK_INSTANCE, PVOID context);
  // ---- the puts' parts ----
  static void CALLBACK MixerIn_Callback(PTP_CALLBACK_INSTANCE, PVOID context);
  // The descriptor gets its frame (a picture-less one when skipped); whether it was skipped.
  bool PutSkipDecide_I(Descriptor* d, IUnknown* frame, INT index, LONGLONG duration);
  // The transition's part of a receive: false when the frame goes no further.
  bool ReceiveTransition_I(Descriptor* d, CComPtr<IUnknown>& frame);
  // The outgoing object of an ended transition let go when no input uses it any more.
  void TransitionDone_I(Descriptor* d, IUnknown* from);
  void ReceiveIntoStream_I(Descriptor* d, IUnknown* received, IUnknown* frame, LONGLONG started);
  // A received GPU frame of an input the mixer did not make itself gets the setting "remote=true".
  void RemoteMark_I(Descriptor* d, IUnknown* received);
  void ReceiveBackground_I(Descriptor* d, IUnknown* frame, LONGLONG started);
  void InputPlayPosSet_I(const TItem& item, IUnknown* sender, IUnknown* frame);
  // The thread's priority as "stat::mixer.thread_priority".
  void ThreadPriorityStat_I(INT priority);

  // ---- the mixing thread's cycles ----
  bool CycleFixedMode() override { return Self()->IsSyncMode_I(3); }
  INT CycleFixedMax() override;
  void CyclePriorityApply() override;
  void CyclePriorityStore() override { ThreadPriorityStat_I(GetThreadPriority(GetCurrentThread())); }
  // The normal step: no input frame, a break after new input, the cycle as the frame index.
  HRESULT CycleMix(bool pending, LONGLONG counter) override { return DoMixing(nullptr, pending, counter); }
  bool CycleRunsOn() override { return m_bFreeRun.load() || Self()->IsSyncMode_I(0); }
  // The fixed-buffer cycle's request is the sync mode's (Sync_Request), mixed by Sync_DoMixingFixed.
  CComPtr<IUnknown> CycleRequest() override;
  CComPtr<IUnknown> CycleMixFixed(IUnknown* request, INT buffer, LONGLONG n) override;
  CComPtr<IUnknown> CyclePlugins(IUnknown* frame) override;
  // The PLUGIN thread ran the object's plug-ins: each frame passes them once.
  void CycleSend(IUnknown* frame) override { Mixer_SendFrame(frame, true); }
  void CycleFixedStat(LPCWSTR text) override;
  void CycleIdle(DWORD ms) override { Sleep(ms); }
  // What the step keeps between calls.
  struct MixState {
    CComAutoCriticalSection lock;      // one step at a time
    CComAutoCriticalSection timeLock;  // the output and scene times
    bool discontinuity = true;         // the next mixed frame starts a new segment
    double outputTime = 0;
    double sceneTime = 0;
    double sceneDrawn = 0;
    LONGLONG period = 0;
    std::deque<LONGLONG> history;  // pacing clock readings, at most 100
    LONGLONG dueLast = 0;
    HANDLE timer = nullptr;
    VzUzaro pacing;
    VxRateTimer repeats;  // the slots of live frames that no input renewed (sync mode)
    VzUzaro cycle;
    VxAverageTime fps{30};
  } m_mix;

  CComAutoCriticalSection m_csEngine;  // every change of the list
  CRWSynchroLiteRW m_lockStreams;      // the list and the background slot
  std::vector<Entry> m_streams;
  TItem m_background;
  HANDLE m_hStop = nullptr;  // set by the stop, reset by the start (manual reset)
  std::atomic<bool> m_bFreeRun{true};  // no background clocks the mixing outside sync mode
  std::atomic<bool> m_bPendingInput{false};
  std::atomic<INT> m_nSpeedUp{0};
  CAutoObj<DXV11Processor> m_apFieldCombiner;  // made when the output's fields are first paired
  std::unique_ptr<CSceneDrawXML_CPU> m_pDraw;   // made at the first drawing
  // The sound of the steps: the background's carried over, the frame's mix, its samples.
  struct AudioMix {
    VxAudioBuffer2 background;
    VxAudioBuffer2 mix;
    VxAudioCalc calc;
    std::vector<BYTE> silence;
    std::vector<BYTE> block;
  } m_audio;
  std::u16string m_eventChannel;
  CComAutoCriticalSection m_requestLock;  // one request at a time; the pulled sources
  std::vector<PullEntry> m_pulls;
  std::atomic<bool> m_bRgbInput{false};  // a frame of the last request was RGB
  VxMixerThread m_thread{this, &m_bPendingInput, this};  // ended first: its cycles use the members above
};
