// The sending side of every media object: IVxSenderImpl<T, IVxSender_I> keeps one output channel
// per attached receiver (each with its own delivery thread), the plug-in callbacks that see every
// frame before the receivers, the object's system-wide name, and the pacing of the output to the
// frame rate.
//
// Sender_SendMedia is the last step of an object's output path: the frame goes to the pull source
// (through the owner's hook), through the callbacks, is paced, and a reference copy of it is handed
// to every channel; the call returns when every channel has delivered or a flush cut the wait.
//
// The template is thin: the state and the work lie in the non-template CVxSenderCore
// (VxTransportBase.cpp). T (which also derives from IVxPropsImpl) may hide these hooks:
//   LPCWSTR SenderClassName_I()                   class word of the log lines ("IVxSenderImpl")
//   XMLNodePtr SenderSettingsNode_I()              where the settings are read (the root)
//   XMLNodePtr SenderStatNode_I()                  where statistics are written ("stat")
//   HRESULT Source_PutFrame_I(IQvFrame*, INT)      the pull source's put (S_FALSE: no readers)
//   HRESULT Source_Flush_I()                      the pull source's flush
//   bool SenderPackerHasReceiver_I()               an internal object's packer has a receiver
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "Base/VxAverage.h"
#include "Base/VxHandles.h"
#include "Base/VxMaps.h"
#include "Base/VxRateTimer.h"
#include "Base/VxSynchro.h"
#include "Classes/VxChannels.h"
#include "TypeLib/Internal.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The preview mode of Sender_SendMedia: which channels a frame goes to.
enum eVxSendPreview : INT {
  eVxSP_PreviewOnlyOff = -2,  // eVxSP_PreviewOnly whose preview receiver is not enabled: no channel
  eVxSP_PreviewOnly = -1,     // only "_preview_", without the pull source's put and without pacing
  eVxSP_NoPreview = 0,        // every channel but "_preview_"
  eVxSP_Normal = 1,           // every channel
};

// The internal state of the sending object: 0 ordinary; positive when the object is used inside
// another object; negative when its frames only go to the pull source.
enum eVxInternalMode : INT {
  eVxIM_SourceOnly = -1,
  eVxIM_Ordinary = 0,
  eVxIM_Inside = 1,
};

// The pacing mode, the object's property "rate_control" (default 3). Values other than 0, 1 and 2
// pace by the clock when they have bit 1 and no direct receiver is attached; bit 4 makes the pull
// source's put wait for its readers.
enum eVxRateControl : INT {
  eVxRC_Off = 0,      // no wait
  eVxRC_Clock = 1,    // the clock, even with a direct receiver attached
  eVxRC_Direct = 2,   // wait for a direct receiver before delivery
  eVxRC_Default = 3,  // the clock while no direct receiver is attached
  eVxRC_PutWait = 4,  // bit: the pull source's put waits
};

// Whether a frame carries a stream.
enum eVxStreamState : INT {
  eVxSS_None = 0,
  eVxSS_Carried = 2,
};

// Stream bits of one delivery.
enum eVxStreams : INT {
  eVxST_None = 0,
  eVxST_Video = 1,
  eVxST_Audio = 2,
  eVxST_Both = 3,
};

struct CVxSendCall;  // the state one Sender_SendMedia call shares between its steps

// One named output of a sender: the delivery channel with the settings given at attach time.
class CSenderChannel : public AutoObjBase<CSenderChannel, IUnknown> {
 public:
  CSenderChannel(LPCWSTR name, const char* senderClass);
  ~CSenderChannel() override;

  // The streams of a frame with these states that the channel's "video" and "audio" let through.
  eVxStreams StreamsFor(eVxStreamState videoState, eVxStreamState audioState);
  bool RateControl(bool defaultValue);

  CComBSTR m_bsName;
  CAutoObj<COutputChannel> m_pOut;
  XMLNodePtr m_pProps;                // "ch-props"
  std::atomic<INT> m_nFirstMedia{eVxST_Both};  // eVxStreams not delivered since the (re)attach
  std::atomic<bool> m_bGPU{false};    // the receiver takes GPU frames
};

// The non-template state and work of IVxSenderImpl.
class CVxSenderCore {
 public:
  using CChannelMap = CSimpleMap2<CComBSTR, CAutoObj<CSenderChannel>, true>;
  using CCallbackMap = CSimpleMap2<CComPtr<IVxPlugin>, LONGLONG, true>;

  CVxSenderCore();
  virtual ~CVxSenderCore();
  CVxSenderCore(const CVxSenderCore&) = delete;
  CVxSenderCore& operator=(const CVxSenderCore&) = delete;

  // ---- IVxSender_I ----
  HRESULT SenderChannelAdd_(IUnknown* receiver, BSTR name, BSTR props, INT* sending);
  HRESULT SenderChannelRemove_(BSTR name);
  HRESULT SenderChannelGetCount_(INT* count);
  HRESULT SenderChannelGetByIndex_(INT index, BSTR* name, BSTR* props);
  HRESULT SenderNameGet_(BSTR* name);
  HRESULT SenderCallbackAdd_(IUnknown* plugin, LONGLONG userData);
  HRESULT SenderCallbackRemove_(IUnknown* plugin);

  // ---- for the object itself ----
  // Attaches a receiver that the channel thread calls directly ("rate_control" defaults to 0).
  HRESULT Sender_ChannelAdd_I(IVxReceiver_I* receiver, BSTR name, BSTR props);
  // Reserves the name system-wide (see NamedEventCreate; `exact`: the name itself or nothing);
  // `*name` may come back made unique. 0x80070050 when it cannot be reserved.
  HRESULT SenderNameSet(BSTR* name, bool exact);
  // Ends the name's registration, so another sender may take it while this one is still held.
  void SenderNameRelease();
  // One frame out (see the file comment).
  HRESULT Sender_SendMedia(IUnknown* sender, IUnknown* frame, eVxSendPreview preview, eVxInternalMode internal);
  // The frame into the pull source alone.
  HRESULT Sender_SourcePut(IUnknown* frame, INT putWait);
  // Flushes the pull side, signals the flush event (pending waits end, the next frame flagged as a
  // break resets it) and tells every receiver, from the last channel to the first.
  HRESULT Sender_Flush();
  // The end of `object`'s media: the registered callbacks first (the first failure is returned
  // before any receiver is told), then every receiver, last channel first; kind 1 or more removes
  // the channels. Frames are refused until one flagged as a break arrives.
  HRESULT Sender_EndOfMedia(IUnknown* object, INT kind);
  HRESULT Sender_EndOfMedia();  // kind 0, no object
  // The have-receivers event from the channels' "rate_control".
  void UpdateRecievers();
  // Removes every channel, telling each receiver of the final end (kind 1).
  void SenderClearMap();

  // Pacing (mode: the object's "rate_control").
  HRESULT WaitSampleRC(IUnknown* frame, eVxRateControl mode, HANDLE* flushEvent);
  HRESULT WaitSampleTime(IUnknown* frame, eVxRateControl mode, HANDLE* flushEvent);

  // State, for owners and tests.
  bool HaveReceivers() const { return WaitForSingleObject(m_hHaveReceivers, 0) == WAIT_OBJECT_0; }
  bool EndOfMediaGet() const { return m_bEndOfMedia.load() != 0; }
  CAutoObj<CSenderChannel> ChannelGet(LPCWSTR name);

  // Members in this order.
  CRWSynchroLiteRW m_lockChannels;
  CChannelMap m_mapChannels;
  VxRateTimer m_RateTimer;
  VxAverageTime m_avgWait{30};  // "rate_wait"
  VxAverageTime m_avgSend{30};  // "sender.output_perf"
  std::atomic<bool> m_bFrameSeen{false};
  CRITICAL_SECTION m_csName;
  CComBSTR m_bsName;
  CAutoHandle m_hName;
  HANDLE m_hHaveReceivers = nullptr;  // manual reset
  CRITICAL_SECTION m_csFlush;
  HANDLE m_hFlush = nullptr;  // manual reset
  std::atomic<uint8_t> m_bEndOfMedia{0};
  CRWSynchroLiteRW m_lockCallbacks;
  CCallbackMap m_mapCallback;

 protected:
  // The object side, answered by IVxSenderImpl from T.
  virtual IUnknown* SenderHostUnknown() = 0;
  virtual LPCWSTR SenderHostClass() = 0;
  virtual XMLNodePtr SenderHostSettings() = 0;
  virtual XMLNodePtr SenderHostStatNode() = 0;
  virtual HRESULT SenderHostSourcePut(IQvFrame* frame, INT putWait) = 0;
  virtual HRESULT SenderHostSourceFlush() = 0;
  virtual bool SenderHostPackerHasReceiver() = 0;

 private:
  HRESULT ChannelAdd(IUnknown* receiver, IVxReceiver_I* direct, BSTR name, BSTR props, INT* sending);
  std::vector<CAutoObj<CSenderChannel>> ChannelsCopy(bool empty);
  static CComPtr<IVxReceiver_I> ChannelReceiver(CSenderChannel* channel);
  void ChannelsDrop();
  void StatStr(LPCWSTR key, LPCWSTR value);
  std::u16string NameCopy();

  // The steps of Sender_SendMedia, in their order.
  bool SendToSource(CVxSendCall& call);  // true: the frame goes no further
  HRESULT SendAdmit(CVxSendCall& call);  // end of media and flush
  HRESULT SendCallbacks(CVxSendCall& call);
  HRESULT SendPaceBefore(CVxSendCall& call);
  void SendFanOut(CVxSendCall& call);
  HRESULT SendToChannel(CVxSendCall& call, int index, IQvFactory* factory);
  void SendCollect(CVxSendCall& call);
  void CollectChannel(CVxSendCall& call, int index, std::vector<CComBSTR>& finished);
  HRESULT SendPaceAfter(CVxSendCall& call);
  // Statistics of a call: the frame's age on arrival and the call's duration.
  void StatSendDelay(IUnknown* frame);
  void StatSendDuration(LONGLONG start);
};

template <class T, class I = IVxSender_I>
class IVxSenderImpl : public I, public CVxSenderCore {
 public:
  // ---- hooks T may hide ----
  LPCWSTR SenderClassName_I() { return u"IVxSenderImpl"; }
  XMLNodePtr SenderSettingsNode_I() { return Self()->_GetXMLNode(nullptr); }
  XMLNodePtr SenderStatNode_I() { return Self()->StatNodeGet(u"stat"); }
  HRESULT Source_PutFrame_I(IQvFrame*, INT) { return S_FALSE; }
  HRESULT Source_Flush_I() { return S_FALSE; }
  bool SenderPackerHasReceiver_I() { return false; }

  // ---- IVxSender_I (the format, sync-source and registration slots belong to the object) ----
  STDMETHOD(SenderChannelAdd)(IUnknown* _pReceiver, BSTR _bsName, BSTR _bsProps, INT* _pbSending) override {
    return SenderChannelAdd_(_pReceiver, _bsName, _bsProps, _pbSending);
  }
  STDMETHOD(SenderChannelRemove)(BSTR _bsName) override { return SenderChannelRemove_(_bsName); }
  STDMETHOD(SenderChannelGetCount)(INT* _pnCount) override { return SenderChannelGetCount_(_pnCount); }
  STDMETHOD(SenderChannelGetByIndex)(INT _nIndex, BSTR* _pbsName, BSTR* _pbsProps) override {
    return SenderChannelGetByIndex_(_nIndex, _pbsName, _pbsProps);
  }
  STDMETHOD(SenderNameGet)(BSTR* _pbsName) override { return SenderNameGet_(_pbsName); }
  STDMETHOD(SenderCallbackAdd)(IUnknown* _pPlugin, LONGLONG _llUserData) override {
    return SenderCallbackAdd_(_pPlugin, _llUserData);
  }
  STDMETHOD(SenderCallbackRemove)(IUnknown* _pPlugin) override { return SenderCallbackRemove_(_pPlugin); }

 protected:
  T* Self() { return static_cast<T*>(this); }

  IUnknown* SenderHostUnknown() final { return Self()->GetUnknown(); }
  LPCWSTR SenderHostClass() final { return Self()->SenderClassName_I(); }
  XMLNodePtr SenderHostSettings() final { return Self()->SenderSettingsNode_I(); }
  XMLNodePtr SenderHostStatNode() final { return Self()->SenderStatNode_I(); }
  HRESULT SenderHostSourcePut(IQvFrame* frame, INT putWait) final { return Self()->Source_PutFrame_I(frame, putWait); }
  HRESULT SenderHostSourceFlush() final { return Self()->Source_Flush_I(); }
  bool SenderHostPackerHasReceiver() final { return Self()->SenderPackerHasReceiver_I(); }
};
