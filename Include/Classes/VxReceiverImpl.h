// The receiving half of the frame transport as the receiving sink source has it: a table of input
// channels, each bound to one sender (and, during a replacement, the sender it replaces), through
// which senders push frames, flushes and ends of stream (IVxReceiver_I); a sender that is only a
// pull source (or is asked to be pulled) gets no channel but the owner's pull thread. Everything
// ends in the owner: T::OnReceiveAV(channel, frame), T::ReceiverFlush_I(channel) and
// T::ReceiverEnd_I(channel) (an empty channel for a put without one, or for the pull path).
//
// T provides OnReceiveAV, T::PullSourceFind_I (VxPullImpl), _GetXMLNode ("pull_mode",
// "multiple-senders") and GetControllingUnknown; it may hide ReceiverFlush_I and ReceiverEnd_I
// (T::PackerFlush(), T::PackerEOS()), ReceiverSelf_I, the identity of the object that never sends
// to it (compared by address only; GetControllingUnknown), and ReceiverClass_I, the class name its
// channels' trace lines carry. A channel added without an identifier names itself ("auto-ch-000"
// on, unique among all processes; CInputChannel).
#pragma once
#include <utility>
#include <vector>

#include "Base/VxAutoObj.h"
#include "Classes/VxChannels.h"
#include "Devices/VxPullImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

class CVxReceiverCore {
 public:
  using Channel = CAutoObj<CInputChannel>;

  CVxReceiverCore() = default;
  virtual ~CVxReceiverCore() = default;
  CVxReceiverCore(const CVxReceiverCore&) = delete;
  CVxReceiverCore& operator=(const CVxReceiverCore&) = delete;

  // ---- IVxReceiver ----
  HRESULT ReceiverChannelAdd_(IUnknown* sender, BSTR* channelID, BSTR params);
  HRESULT ReceiverChannelAddByName_(BSTR name, BSTR* channelID, BSTR params);
  HRESULT ReceiverChannelGetCount_(LONG* count);
  HRESULT ReceiverChannelGetByIndex_(LONG index, BSTR* channelID, BSTR* sender, BSTR* transition, BSTR* params);
  // Always stops pulling first; E_NOTIMPL for an empty identifier, 0x80070002 when not found. With
  // `disconnect` the stream ends and the sender is asked to drop its output channel.
  HRESULT ReceiverChannelRemove_I(BSTR channelID, bool disconnect);

  // ---- IVxReceiver_I ----
  HRESULT Receiver_MediaReceive(BSTR channelID, IUnknown* sender, IUnknown* frame);
  HRESULT Receiver_MediaEnd(BSTR channelID, IUnknown* sender, INT flags);
  HRESULT Receiver_MediaFlush(BSTR channelID, IUnknown* sender, INT flags);

  // Removes every channel, ending the stream and disconnecting the sender of each.
  void ReceiverClearMap();

 protected:
  virtual IUnknown* ReceiverHostUnknown() = 0;
  virtual IUnknown* ReceiverHostSelf() = 0;
  virtual XMLNodePtr ReceiverHostSettings() = 0;
  virtual HRESULT ReceiverHostFrame(BSTR channel, IVxFrame_I* frame) = 0;
  virtual HRESULT ReceiverHostFlush(BSTR channel) = 0;
  virtual HRESULT ReceiverHostEOS(BSTR channel) = 0;
  virtual const char* ReceiverHostClass() = 0;
  virtual void ReceiverHostPullStart(IUnknown* source, BSTR name) = 0;
  virtual void ReceiverHostPullStop() = 0;

 private:
  enum class eSenderRole { None, Main, Transition };
  // The channel of an identifier (a new reference), or empty.
  Channel Find(LPCWSTR channelID, INT* index = nullptr);
  // Which of the channel's senders `sender` is; `current`, when given, gets the main sender's address.
  eSenderRole RoleOf(CInputChannel* channel, IUnknown* sender, DWORD* current = nullptr);
  HRESULT PullAdd(IUnknown* sender, bool alsoPush);

  SRWLOCK m_lockChannels = SRWLOCK_INIT;
  std::vector<std::pair<CComBSTR, Channel>> m_channels;
};

template <class T, class I = IVxReceiver>
class IVxReceiverImpl : public I, public IVxReceiver_I, public CVxReceiverCore {
 public:
  IVxReceiverImpl() = default;
  ~IVxReceiverImpl() override { ReceiverClearMap(); }

  STDMETHOD(ReceiverChannelAdd)(IUnknown* _pSender, BSTR* _pbsChannelID, BSTR _bsParam) override {
    return ReceiverChannelAdd_(_pSender, _pbsChannelID, _bsParam);
  }
  STDMETHOD(ReceiverChannelAddByName)(BSTR _bsSenderName, BSTR* _pbsChannelID, BSTR _bsParam) override {
    return ReceiverChannelAddByName_(_bsSenderName, _pbsChannelID, _bsParam);
  }
  STDMETHOD(ReceiverChannelRemove)(BSTR _bsChannelID) override { return ReceiverChannelRemove_I(_bsChannelID, true); }
  STDMETHOD(ReceiverChannelGetCount)(LONG* _pnCount) override { return ReceiverChannelGetCount_(_pnCount); }
  STDMETHOD(ReceiverChannelGetByIndex)(LONG _nIndex, BSTR* _pbsChannelID, BSTR* _pbsSenderName,
                                       BSTR* _pbsTransitionSenderName, BSTR* _pbsParam) override {
    return ReceiverChannelGetByIndex_(_nIndex, _pbsChannelID, _pbsSenderName, _pbsTransitionSenderName, _pbsParam);
  }
  STDMETHOD(ReceiverPutFrame)(BSTR, IUnknown* _pFrame) override {
    CComQIPtr<IVxFrame_I> frame(_pFrame);
    return Self()->OnReceiveAV(nullptr, frame);
  }
  STDMETHOD(ReceiverPutFlush)(BSTR) override { return Self()->ReceiverFlush_I(nullptr); }
  STDMETHOD(ReceiverPutEOS)(BSTR, LONG _bRemove) override { return _bRemove ? S_OK : Self()->ReceiverEnd_I(nullptr); }

  STDMETHOD(MediaReceive)(BSTR _bsChannel, IUnknown* _pSender, IUnknown* _pFrame) override {
    return Receiver_MediaReceive(_bsChannel, _pSender, _pFrame);
  }
  STDMETHOD(MediaEnd)(BSTR _bsChannel, IUnknown* _pSender, INT _nFlags) override {
    return Receiver_MediaEnd(_bsChannel, _pSender, _nFlags);
  }
  STDMETHOD(MediaFlush)(BSTR _bsChannel, IUnknown* _pSender, INT _nFlags) override {
    return Receiver_MediaFlush(_bsChannel, _pSender, _nFlags);
  }

  VxPullImpl::CPullImpl<T>& Pull() { return m_pull; }
  IUnknown* ReceiverSelf_I() { return Self()->GetControllingUnknown(); }
  HRESULT ReceiverFlush_I(BSTR) { return Self()->PackerFlush(); }
  HRESULT ReceiverEnd_I(BSTR) { return Self()->PackerEOS(); }
  static const char* ReceiverClass_I() { return "CCoVxFileSink_I"; }

 protected:
  T* Self() { return static_cast<T*>(this); }
  IUnknown* ReceiverHostUnknown() final { return Self()->GetControllingUnknown(); }
  IUnknown* ReceiverHostSelf() final { return Self()->ReceiverSelf_I(); }
  XMLNodePtr ReceiverHostSettings() final { return Self()->_GetXMLNode(nullptr); }
  HRESULT ReceiverHostFrame(BSTR channel, IVxFrame_I* frame) final { return Self()->OnReceiveAV(channel, frame); }
  HRESULT ReceiverHostFlush(BSTR channel) final { return Self()->ReceiverFlush_I(channel); }
  HRESULT ReceiverHostEOS(BSTR channel) final { return Self()->ReceiverEnd_I(channel); }
  const char* ReceiverHostClass() final { return T::ReceiverClass_I(); }
  void ReceiverHostPullStart(IUnknown* source, BSTR name) final {
    m_pull.OwnerSet(Self());
    m_pull.Pull_Start(source, nullptr, name);
  }
  void ReceiverHostPullStop() final { m_pull.Pull_Stop(); }

  VxPullImpl::CPullImpl<T> m_pull;
};
