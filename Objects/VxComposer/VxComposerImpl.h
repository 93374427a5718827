// IVxComposerImpl<T, TItem, TFile, TElement>: the composer engine of the composer object T. It
// carries the composer's inputs: the stream table (IVxStreams: items of TItem in index order,
// each with its stream id and its VxComposerStream as the item's "mix_stream"), the background
// item a description may set, the items made from paths and objects (file inputs made as TFile)
// and their connection to the composer; the engine's start, stop and close; the frames, ends and
// flushes of the inputs routed to their streams; the container calls of the items; the position
// and rate handed to all inputs; and the streams' description read from and written into a
// document of TElement.
//
// Locks, in this order: the start lock, then the stream table's lock (readers for lookups, the
// writer for changes). Inputs are made, connected, started and closed with neither held.
//
// The engine is built for the composer only: its members are defined in VxComposerStreams.cpp,
// VxComposerInputs.cpp and VxComposerXML.cpp and instantiated there.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/VxSynchro.h"
#include "GLDrawThread.h"
#include "Helpers/VxDeqActive.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "VxComposerStream.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The error codes of the stream table.
namespace VxComposerHr {
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);     // ERROR_FILE_NOT_FOUND
inline constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);  // ERROR_INVALID_INDEX
inline constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);         // ERROR_EMPTY
inline constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);    // VFW_E_ENUM_OUT_OF_SYNC
inline constexpr HRESULT kMixedRates = static_cast<HRESULT>(0x00040237);    // VFW_S_STATE_INTERMEDIATE
}  // namespace VxComposerHr

// A playlist description for the composer: text with "<" and ">", or an existing ".mpl",
// ".m-list" or ".xml" file of at most 1 GiB.
bool VxComposerIsPlaylist(LPCWSTR path);

// The upload scheduling's clock (100 ns, any origin) and its wait for any of `count` input handles
// for at most `ms` milliseconds, the deadline `due` (100 ns from now, 0: none) ending it as well:
// the index of the handle that ended it, `count` for the deadline, WAIT_TIMEOUT. The real ones
// unless a test sets its own.
using VxUploadClock = std::function<LONGLONG()>;
using VxUploadWait = std::function<DWORD(DWORD count, const HANDLE* handles, LONGLONG due, DWORD ms)>;

template <class T, class TItem, class TFile, class TElement>
class IVxComposerImpl : public IVxStreams,
                        public IVxContainer_I,
                        public GLDrawActive<T>,
                        public CDeqActive<IVxComposerImpl<T, TItem, TFile, TElement>, DEQ_ITEM_TS> {
 public:
  // One entry of the stream table.
  struct Entry {
    std::u16string id;
    TItem item;
  };
  // A sender found in the table: its index (-1 for the background and an outgoing sender), id and
  // stream; `outgoing` for the item a transition leaves.
  struct Sender {
    LONG index = -1;
    std::u16string id;
    TItem item;
    CAutoObj<VxComposerStream> stream;
    bool outgoing = false;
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

  // ---- IVxContainer_I: the items drive the composer ----
  STDMETHOD(ContainerItemChanged)(IUnknown*) override { return VxComposerHr::kNotHandled; }
  STDMETHOD(ContainerFilePosSet)(IUnknown* _pChild, DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(ContainerFileRateSet)(IUnknown* _pChild, DOUBLE _dblRate) override;
  STDMETHOD(ContainerFilePlayStart)(IUnknown* _pChild) override { return ContainerPlay_I(_pChild, -1.0); }
  STDMETHOD(ContainerFilePlayPause)(IUnknown* _pChild, DOUBLE _dblSeconds) override {
    return ContainerPlay_I(_pChild, _dblSeconds > 0 ? _dblSeconds : 0.0);
  }
  STDMETHOD(ContainerFilePlayStop)(IUnknown* _pChild, DOUBLE _dblSeconds) override;
  STDMETHOD(ContainerFileStateGet)(IUnknown* _pChild, eVxState* _peState, DOUBLE* _pdblRemaining) override;
  STDMETHOD(ContainerFrameGet)(IUnknown* _pChild, IVxFrame** _ppFrame, BSTR _bsParam) override;
  STDMETHOD_(DOUBLE, ContainerRateGet)() override;
  // The container start of an item: seconds < 0 runs, otherwise pauses there.
  HRESULT ContainerPlay_I(IUnknown* item, double seconds);

  // ---- the inputs' frames, ends and flushes ----
  HRESULT Mixer_MediaReceive(IUnknown* sender, IUnknown* frame);
  HRESULT Mixer_MediaEnd(BSTR channel, IUnknown* sender, INT kind);
  HRESULT Mixer_MediaFlush(BSTR channel, IUnknown* sender, INT flushing);
  // The sender's entry; `outgoing` also finds the item a transition leaves. False for none.
  bool SenderFind(IUnknown* sender, bool outgoing, Sender& found);

  // ---- input items ----
  // An item for `object`, or made from `path` and the parameter text: a live source, a playlist
  // or a file; started, and looping with `loop`.
  HRESULT CreateVxItem(IUnknown* object, LPCWSTR path, LPCWSTR param, bool loop, TItem& out);
  // Asks the input object for a pixel format the upload takes when its own convert format has
  // another (a file decodes to planar 4:2:0): the output's, or HDYC for an output in another one.
  void InputPixelFormatAsk_I(IUnknown* input);
  // Connects the item's stream and object to the composer, or disconnects them. E_UNEXPECTED for
  // an empty item.
  HRESULT ConnectStream(const TItem& item, bool connect, double time, LPCWSTR label);
  // ConnectStream on `item`, or on every entry without one (the last result; 0 for none).
  HRESULT Mixer_Connect(const TItem* item, bool connect, double time, LPCWSTR label = u"Mixer_Connect");
  // The item's composer stream ("mix_stream"), made when asked and missing.
  static CAutoObj<VxComposerStream> ItemStreamGet(const TItem& item, bool create);
  // The stream items in index order (references taken under the read lock).
  std::vector<TItem> StreamItems_I();

  // ---- start, stop and close ----
  HRESULT Mixer_Start(const TItem* item, double time);
  HRESULT Mixer_Stop();
  HRESULT Mixer_Close();
  // Set while the engine is stopped (manual reset).
  HANDLE StopEventGet_I() const { return m_hStop; }

  // ---- the composer's position, duration and rate over its inputs ----
  HRESULT PositionSet(double seconds, double preroll);
  // The last position set; the longest input's duration, 3600 s and S_FALSE without inputs.
  HRESULT PositionGet(double* seconds, double* duration);
  HRESULT RateSet(double rate);
  // The inputs' common rate: 1.0 and kMixedRates for two different ones, 0 without inputs.
  HRESULT RateGet(double* rate);

  // ---- the draw thread's upload ----
  // Brings every connected stream's newest picture into its texture before a field is drawn,
  // waiting for late inputs by the deadline rule, and gives the output `time` the timecode of the
  // stream "object::timecode.source_idx" picks. Always 0.
  HRESULT OnUploadInput_GL(const VX_VID_PROPS& props, VX_TIME* time);
  void UploadTimingSet(VxUploadClock clock, VxUploadWait wait);
  // The frame read back: given the mixed sound of the inputs and handed to the receivers, at once
  // with "output.buffers" below 1, else through the output queue.
  HRESULT OnFrameReady_GL(IUnknown* frame);
  // The output queue's thread sends a queued frame.
  HRESULT OnActiveDeq(DEQ_ITEM_TS& item) { return Self()->MediaSend_I(item.bsText, item.pObject, item.pFrame); }
  // The output queue's bound from "output.buffers" (a full queue drops its oldest frame).
  void OutputQueueBoundSet_I() {
    this->DeqSetMinMax(XMLParse::PropsIntGet(Self()->ObjectNode_I(), u"output.buffers", 0), true);
  }
  // One output frame's sound for `time`: every stream's audio added at the gain of the scene's
  // "video" elements that show it. The samples in `*samples`, interleaved in `*buffer` (valid
  // until the next call); `props` completed (2 channels, 16 bits, 48 kHz where unset; the tracks
  // the streams bring). S_FALSE and no samples for audio switched off (negative channels).
  HRESULT DoMixing_Audio(VX_AUD_PROPS* props, const VX_TIME& time, LONG* samples, const BYTE** buffer);
  // The background pass: the drawing buffer cleared.
  // The three passes of a field: the active scene's background, 3D and foreground layers.
  HRESULT OnVMBackground();
  HRESULT OnVMMixing(int eye);
  HRESULT OnVMForeground(int field, int eye);
  // The frame-rate line of "debug.show_fps" ("2D", the output format, the draw rate, "p" or "i").
  void FrameRateDraw_GL(GLSceneDrawContext& context);
  // Every running change of the active scene frozen at scene time `t` ("stop_changes").
  void ChangesFreeze_I(double t);
  // The streams' inputs drop the field just drawn.
  void InputsNextField_GL();
  // The GL objects of every stream, removed ones included (draw thread, before the context goes).
  void InputsClose_GL();
  // The 3D models the scene drawing made freed, and dropped from the active scene's elements.
  void SceneClose_GL();

  // ---- the description ----
  // The streams of `document`'s "mixer_streams" (all replaced unless the parameters say "add")
  // and its background.
  HRESULT Mixer_LoadXML(const TElement& document, const TElement& params);
  // The streams into "mixer_streams"; S_FALSE and nothing written without streams.
  HRESULT Mixer_SaveXML(const TElement& document, const TElement& params);

 protected:
  IVxComposerImpl();
  ~IVxComposerImpl();
  IVxComposerImpl(const IVxComposerImpl&) = delete;
  IVxComposerImpl& operator=(const IVxComposerImpl&) = delete;

 private:
  T* Self() { return static_cast<T*>(this); }
  CSceneDrawXML_GPU<T>& SceneDraw_GL() {
    if (!m_pSceneDraw) m_pSceneDraw = std::make_unique<CSceneDrawXML_GPU<T>>(Self());
    return *m_pSceneDraw;
  }
  // OnUploadInput_GL's steps.
  void RemovedClose_GL();
  LONGLONG CycleDeadline(const VX_VID_PROPS& props);
  // The upload timer's completion routine: its delivery ends the bounded wait of the upload.
  static void CALLBACK TimerAPCProc(LPVOID context, DWORD, DWORD);
  // One scan: the uploads; the frame-ready events of late live inputs in `waits`, and whether a
  // file input is late.
  void UploadScan_GL(const VX_VID_PROPS& props, bool mipmap, bool timeLeft, std::vector<HANDLE>& waits, bool& filePending,
                     bool& livePending);
  // The streams' current pictures registered as the scene's video inputs, and the output's timecode
  // from the stream "timecode.source_idx" picks.
  void VideoInputsSet_GL(VX_TIME* time);
  // DoMixing_Audio's steps: each stream's gain from the elements at scene time `t`, its layout
  // merged into `layout`; the sample count of the output time.
  void StreamGainsSet(double t, double rate, std::vector<INT>& layout);
  LONG SamplesNeeded(const VX_TIME& time, LONG rate);
  LONG IndexOf_I(LPCWSTR id) const;
  LONG IndexOfItem_I(IUnknown* item) const;
  // Disconnects an item that left the table, flushes its stream and closes it.
  void ItemRemove_I(const TItem& item, LPCWSTR label);
  // True when the background or an entry of the table plays the object of `item` (shared by
  // "ref_id" or given to two streams).
  bool SharedInput_I(const TItem& item);
  // Closes an item that is not (or no longer) in the table; one whose object another entry plays
  // only closes its own parts and lets go of the object, which stays open.
  void ItemClose_I(const TItem& item, LPCWSTR label);
  // StreamsAdd's insertion: the entry for `id` (a generated one counted on while taken); the
  // replaced item when it is still held and the stream to pause again.
  void StreamPut_I(std::u16string& id, bool given, const TItem& item, LPCWSTR param, double time, TItem& replaced,
                   CAutoObj<VxComposerStream>& repause);
  // The input object of a loaded description element ("file", "playlist", "live").
  HRESULT ObjectByKind(LPCWSTR kind, CComPtr<IVxObject>& object);
  HRESULT LoadedItemMake(IVxObject* object, const TElement& element, TItem& item);
  void BackgroundLoad(const TElement& document);
  void StreamsLoad(const TElement& streams);

  // The drawing of the active scene, made by the draw thread's first pass (the object is whole
  // by then).
  std::unique_ptr<CSceneDrawXML_GPU<T>> m_pSceneDraw;
  std::recursive_mutex m_csStart;  // the start lock
  CRWSynchroLiteRW m_lockStreams;  // the table and the background slot
  std::vector<Entry> m_deqStreams;
  TItem m_background;
  HANDLE m_hStop = nullptr;  // set by the stop, reset by the start (manual reset)
  std::mutex m_csRemoved;  // the removed streams, waiting for their GL clean-up
  std::vector<CAutoObj<VxComposerStream>> m_removed;
  // The cycle history: the field duration and the times of the latest uploads.
  LONGLONG m_rtFieldDuration = 0;
  std::deque<LONGLONG> m_cycles;
  VxUploadClock m_uploadClock;
  VxUploadWait m_uploadWait;
  HANDLE m_hUploadTimer = nullptr;
  VxAudioBuffer2 m_audioOut;       // the streams' sound mixed for one output frame
  std::vector<BYTE> m_audioScratch;  // the samples handed out until the next frame
  VxPerfStep m_perfUpload, m_perfOutput, m_perfAudio;  // the "[CPERF]" steps
  std::mutex m_csPosition;   // the position lock
  LONGLONG m_rtPosition = 0;  // 100 ns
};
