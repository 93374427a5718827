// The packer input of every media object: IVxPackerImpl<Co, IVxPacker_I, IVxReceiver_I> is the
// receiving side of the object's output stage. Each finished frame of a named input stream enters
// MediaReceive, which
//   - keeps the audio of every named stream in its own timed input (CAMMultiInputFile) and gives
//     each frame of the master stream exactly the audio of its own time span, mixed from all
//     inputs;
//   - optionally joins a second video stream side by side into the master frame;
//   - repairs frame times (offset correction, network time breaks, minimum durations, a 1.5 s cap);
//   - and hands the result to the receiver (Packer_OnSendMedia) through the receiver gate.
// Without mixing (one input and the mix flag off, or no video stream) frames pass straight through.
// A direct packer (PackerDirectSet, made once by sources that feed one finished stream) never mixes:
// every frame passes straight through, every end of stream and flush is forwarded at once, and
// UpdateAVProps keeps the whole properties of the last frame without stream names or audio inputs.
//
// The template is thin: the state and the work lie in the non-template CVxPackerCore
// (VxPackerImpl.cpp). Co may hide these hooks:
//   LPCWSTR PackerClassName_I()      class word of the log lines ("IVxPackerImpl")
//   XMLNodePtr PackerSettingsNode_I() where the settings are read (the property root)
//   XMLNodePtr PackerStatNode_I()     where "packer.output_perf" is written ("stat")
// Co derives from IVxPropsImpl (for the default hooks) and CComObjectRootEx (GetUnknown).
#pragma once
#include <atomic>
#include <memory>

#include "Audio/AudioInput.h"
#include "Base/VxAverage.h"
#include "Classes/VxPacker.h"
#include "TypeLib/Internal.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// What MediaReceive reads of a frame in one call.
struct VxPackerFrame {
  CComPtr<IVxFrame_I> frame;
  VX_TIME time{};
  VX_AV_PROPS props{};
  BYTE* audio = nullptr;
  LONG cbAudio = 0;
  BYTE* video = nullptr;
  LONG cbVideo = 0;

  bool HasVideo() const { return cbVideo > 0 || props.vidProps.eGPUFlags != eGTF_CPU_Frame; }
  bool HasAudio() const { return audio && cbAudio > 0; }
  bool IsBreak() const { return (time.eFFlags & 0x31) == 1; }
  bool IsLive() const { return (time.eFFlags & eQvF_Live) != 0; }
  bool IsNet() const { return (time.eFFlags & eQvF_Net) != 0; }
};

class CVxPackerCore : public CAMMultiInputFile {
 public:
  static constexpr LONGLONG kMaxOffsetError = 20000000;  // 2 s
  static constexpr LONGLONG kMinVideoLength = 20000;     // 2 ms
  static constexpr LONGLONG kMaxLength = 15000000;       // 1.5 s
  static constexpr LONG kDefaultMaxVideoGapMs = 80;

  CVxPackerCore();
  ~CVxPackerCore() override;
  CVxPackerCore(const CVxPackerCore&) = delete;
  CVxPackerCore& operator=(const CVxPackerCore&) = delete;

  // ---- IVxReceiver_I ----
  HRESULT Packer_MediaReceive(BSTR name, IUnknown* sender, IUnknown* frame);
  HRESULT Packer_MediaEnd(BSTR name, IUnknown* sender, INT flag);
  HRESULT Packer_MediaFlush(BSTR name, IUnknown* sender, INT flag);

  // ---- IVxObject_I / IVxPacker_I ----
  HRESULT Packer_Init(IUnknown* receiver);
  HRESULT Packer_Close();
  HRESULT Packer_SetInterface(IUnknown* receiver, INT keepOldOpen);
  HRESULT Packer_AVPropsGet(VX_VID_PROPS* video, VX_AUD_PROPS* audio);
  HRESULT Packer_StateGet(eVxState* state, IUnknown** receiver);
  HRESULT PackerSet_(INT mix, IUnknown* callback, IUnknown* validSender, BSTR name);
  HRESULT PackerPropsUpdate_(BSTR name, VX_AV_PROPS* props);

  // ---- delivery ----
  // Registers a stream: the first video stream becomes video and master stream, a second one the
  // second view (a third: E_UNEXPECTED); an audio stream gets its input in that format
  // (0x80040248 when refused) and becomes master while none is known. `isBreak`: the frame that
  // brings the properties starts a new segment, so a refused format change re-creates its input.
  HRESULT UpdateAVProps(LPCWSTR name, const VX_AV_PROPS* props, bool isBreak = false);
  // One delivery to the receiver, waiting for one unless the frame is live or from the network.
  HRESULT Packer_OnSendMedia(IUnknown* sender, IUnknown* frame);
  HRESULT Packer_OnEndOfMedia(IUnknown* sender, INT flag);
  HRESULT Packer_OnFlush(INT flag);
  // The packer input used for network frames while "network.audio_master" is on: the audio of all
  // inputs drives the timing, a video frame without audio is kept and repeated for audio frames.
  HRESULT MediaReceive_AudioMaster(LPCWSTR name, IUnknown* sender, IUnknown* frame);
  // The mixing test: false while closing or direct; true with more than one input, or with the mix
  // flag, one input and a known video stream.
  bool IsMixing_I();
  bool IsDirect() const { return m_bDirect; }
  bool HasReceivers_I() { return IsMixing_I(); }
  // The valid sender becomes the object itself when it is `sender`; true when it changed.
  bool Packer_SetNotValidSender(IUnknown* sender);
  bool Packer_IsValidSender(IUnknown* sender);
  // A valid sender is set and it is `sender` (Packer_IsValidSender takes any sender while none is).
  bool Packer_IsSetSender(IUnknown* sender);
  // Blocks the caller until the packer takes frames of `sender` (S_OK) or a flush, stop or another
  // sender ends the wait; with `noWait` it only looks (S_FALSE without a receiver). The gate's results.
  HRESULT Receiver_Wait(bool noWait, IUnknown* sender);
  void PackerStateReset();

  // ---- state, for the object and tests ----
  LONGLONG LastEndGet();
  LONGLONG OffsetGet();
  CComBSTR MasterNameGet();
  CComBSTR VideoNameGet();
  CComBSTR Video2NameGet();
  // The object's name in log lines (set by PackerSet).
  CComBSTR PackerNameGet() { return NameCopy(); }
  bool VideoEOSGet();
  LONG CallsInProgress() const { return m_nCalls.load(); }
  // The packer is stopped (closed, or not yet started): its owner's media path refuses frames.
  bool PackerStopped() const { return Stopped(); }
  // Sends wait for a receiver only while this is false (live and network frames never wait).
  void NoWaitSet(bool noWait) { m_bNoWait = noWait; }

 protected:
  // Makes the packer direct for its lifetime; called as the last step of the owner's constructor.
  void PackerDirectSet() { m_bDirect = true; }

  virtual IUnknown* PackerHostUnknown() = 0;
  virtual LPCWSTR PackerHostClass() = 0;
  virtual XMLNodePtr PackerHostSettings() = 0;
  virtual XMLNodePtr PackerHostStatNode() = 0;

 private:
  enum class eRole { Other, Master, View2 };
  struct Classified {
    eRole role = eRole::Other;
    bool firstView = false;  // a master frame that waits for its second view
  };
  // Closes a timing scope at every return of MediaReceive.
  class PerfScope;

  bool Stopped() const { return WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0; }
  bool Flushing() const { return WaitForSingleObject(m_hFlush, 0) == WAIT_OBJECT_0; }
  bool SettingBool(LPCWSTR key, bool def);
  INT SettingInt(LPCWSTR key, INT def);
  CComBSTR NameCopy();

  // The first line of a receipt (`format` names the entry): the packer, the frame's stream, the
  // video and master streams, the frame and the offset.
  void ReceiveTrace(const char* function, LPCWSTR format, LPCWSTR name, IUnknown* frame);
  static bool FrameRead(IUnknown* frame, VxPackerFrame* out);
  static bool HasContent(const VxPackerFrame& f);
  Classified Classify(LPCWSTR name, const VxPackerFrame& f);
  HRESULT PutFrameAudio(LPCWSTR name, const VxPackerFrame& f, bool master);
  HRESULT View2HandOver(LPCWSTR name, const VxPackerFrame& f, HRESULT audioResult);
  // Offset correction and network time breaks: the frame joins the last end unless it is a break,
  // live, or a network frame past the allowed gap.
  void RepairTime(LPCWSTR name, const VxPackerFrame& f, VX_TIME* time);
  // Minimum and audio-only durations, the last end time, the skip of empty frames and the cut of
  // long ones; false when the frame is dropped.
  bool FixLength(const VxPackerFrame& f, VX_TIME* time, bool hasVideo);
  HRESULT FetchAudio(LPCWSTR name, VxPackerFrame& f, const VX_TIME& time, VX_AV_PROPS* props);
  HRESULT JoinView2(LPCWSTR name, VxPackerFrame& f, VX_AV_PROPS* props);
  // Audio alone in audio-master mode leaves on a video reference of the kept picture.
  void TakeKeptPicture(VxPackerFrame& f, VX_AV_PROPS* props);
  HRESULT SendPacked(IUnknown* sender, VxPackerFrame& f, const VX_AV_PROPS& props, const VX_TIME& time);
  CComPtr<IVxReceiver_I> ReceiverGet(CVxPackerOwner* owner = nullptr);
  void View2EventsClose();

  CVxPackerGate* Gate();

  // Members (under m_cs unless noted).
  CRITICAL_SECTION m_cs;
  CComBSTR m_bsVideo;
  CComBSTR m_bsMaster;
  CComBSTR m_cbsVideoChannel2;
  HANDLE m_hFlush = nullptr;  // manual reset, created signalled: frames wait for Init
  HANDLE m_hStop = nullptr;   // manual reset, created signalled: closed until Init
  bool m_bVideoEOS = false;
  // The formats of the streams, made with the first one given: a packer that is never fed holds
  // no record. Read as all zero while there is none.
  VX_AV_PROPS& AvProps();
  VX_AV_PROPS AvPropsCopy() const { return m_pAvProps ? *m_pAvProps : VX_AV_PROPS{}; }
  std::unique_ptr<VX_AV_PROPS> m_pAvProps;
  // Written by the delivering thread; Close resets them from another.
  std::atomic<LONGLONG> m_rtLastEnd{0};
  std::atomic<LONGLONG> m_rtOffset{0};
  bool m_bMix = true;
  bool m_bDirect = false;  // set before any thread uses the packer, never changed afterwards
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bNoWait{false};
  CComPtr<IUnknown> m_pLastFrame;
  CComPtr<IUnknown> m_pKeptVideo;  // audio-master mode
  bool m_bDropView2 = false;
  HANDLE m_hView2Ready = nullptr;  // manual reset, created non-signalled
  HANDLE m_hView2Free = nullptr;   // manual reset, created signalled
  CComPtr<IUnknown> m_pView2;
  CComBSTR m_bsName;
  std::atomic<LONG> m_nCalls{0};
  std::atomic<DWORD> m_arrThreadIds[3] = {};  // send, flush, end of media
  VxAverageTime m_perf{30};
  CVxPackerGate* m_pGate = nullptr;  // made on first use (needs the host)
  CRITICAL_SECTION m_csGate;
};

template <class Co, class IPacker = IVxPacker_I, class IReceiver = IVxReceiver_I>
class IVxPackerImpl : public IReceiver, public IPacker, public CVxPackerCore {
 public:
  // ---- hooks Co may hide ----
  LPCWSTR PackerClassName_I() { return u"IVxPackerImpl"; }
  XMLNodePtr PackerSettingsNode_I() { return Self()->_GetXMLNode(nullptr); }
  XMLNodePtr PackerStatNode_I() { return Self()->StatNodeGet(u"stat"); }

  // ---- IVxReceiver_I ----
  STDMETHOD(MediaReceive)(BSTR _bsName, IUnknown* _pSender, IUnknown* _pFrame) override {
    return Packer_MediaReceive(_bsName, _pSender, _pFrame);
  }
  STDMETHOD(MediaEnd)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override {
    return Packer_MediaEnd(_bsName, _pSender, _nFlag);
  }
  STDMETHOD(MediaFlush)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override {
    return Packer_MediaFlush(_bsName, _pSender, _nFlag);
  }

  // ---- IVxObject_I / IVxPacker_I ----
  STDMETHOD(Init)(IUnknown* _pReceiver) override { return Packer_Init(_pReceiver); }
  STDMETHOD(Close)() override { return Packer_Close(); }
  STDMETHOD(SetInterface)(IUnknown* _pReceiver, INT _bKeepOldOpen) override {
    return Packer_SetInterface(_pReceiver, _bKeepOldOpen);
  }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override {
    return Packer_AVPropsGet(_pVidProps, _pAudProps);
  }
  STDMETHOD(StateGet)(eVxState* _peState, IUnknown** _ppReceiver) override {
    return Packer_StateGet(_peState, _ppReceiver);
  }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  STDMETHOD(PackerSet)(INT _bMix, IUnknown* _pCallback, IUnknown* _pValidSender, BSTR _bsName) override {
    return PackerSet_(_bMix, _pCallback, _pValidSender, _bsName);
  }
  STDMETHOD(PackerPropsUpdate)(BSTR _bsName, VX_AV_PROPS* _pAVProps) override {
    return PackerPropsUpdate_(_bsName, _pAVProps);
  }

 protected:
  Co* Self() { return static_cast<Co*>(this); }

  IUnknown* PackerHostUnknown() final { return Self()->GetUnknown(); }
  LPCWSTR PackerHostClass() final { return Self()->PackerClassName_I(); }
  XMLNodePtr PackerHostSettings() final { return Self()->PackerSettingsNode_I(); }
  XMLNodePtr PackerHostStatNode() final { return Self()->PackerStatNode_I(); }
};
