// The channel objects of the frame transport. A sender keeps one COutputChannel per connected
// receiver (with its own thread for asynchronous deliveries), a receiver one CInputChannel per
// connected sender; the pull source's reader queue (VxReader) is the source's own
// (Devices/VxSourceImpl.h). What is built here: how an input channel lets go of its sender, how an
// output channel holds its receiver for use from any thread and runs one asynchronous delivery, and
// the teardown of both. Connecting, queueing
// and the senders' delivery loops belong to the transport templates, which use these classes as
// their nested channel types.
//
// The objects are reference counted (AutoObjBase): QueryInterface answers IUnknown only and the last
// Release deletes them. Their fields are public for the transport that fills them.
#pragma once
#include <deque>
#include <string>

#include "Base/VxAutoObj.h"
#include "Base/VxHandles.h"
#include "Base/VxThreads.h"
#include "DirectX/DXHelpers.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"

// One connected sender of a receiver.
class CInputChannel : public AutoObjBase<CInputChannel, IUnknown> {
 public:
  // `channel`: the name under which the sender knows this channel; without one the channel takes
  // a name unique among all processes, "auto-ch-000" on, held by its name event (an empty name
  // when all are taken). `receiverClass`: the receiving class as trace lines name the owner
  // template ("IVxReceiverImpl<class %s,struct IVxReceiver>").
  explicit CInputChannel(LPCWSTR channel, const char* receiverClass = "CCoVxFileSink_I");
  ~CInputChannel() override;

  // Drops the previous sender of a transition and, unless `transitionOnly`, the sender itself; with
  // `callSender` each dropped sender is asked to remove the channel (after the channel's lock has
  // been left, so that a sender calling back does not deadlock). S_OK, or S_FALSE when no sender
  // was connected. A failing removal only writes a warning.
  HRESULT Disconnect(bool callSender, bool transitionOnly, LPCWSTR reason);

  CRITICAL_SECTION m_cs;  // guards the fields below
  CComBSTR m_cbsChannelName;
  CAutoHandle m_hEvent;  // the name event of a channel that took its own name; closed at destruction
  CComBSTR m_cbsSenderNameDbg;
  CComPtr<IVxSender_I> m_qpSender;
  CComPtr<IVxSender_I> m_qpSenderTransFrom;  // the sender being left during a transition
  CComBSTR m_cbsText;                        // the transport's text; cleared on every disconnect
  CAutoObj<IUnknown> m_pLocked;              // the transport's object; released at destruction

 private:
  std::string m_fnDisconnect;
};

// One connected receiver of a sender.
class COutputChannel : public AutoObjBase<COutputChannel, IUnknown> {
 public:
  // `senderClass`: the sending class as trace lines name the owner template
  // ("IVxSenderImpl<class %s,struct IVxSender_I>").
  explicit COutputChannel(LPCWSTR channel, const char* senderClass = "CCoVxFile");
  ~COutputChannel() override;

  // Holds the receiver's IVxReceiver_I and its marshal data for other threads; null only drops the
  // old receiver. S_OK.
  HRESULT ReceiverSet(IUnknown* receiver);
  // Holds the receiver itself for use from any thread, without marshalling. S_OK.
  HRESULT ReceiverSetDirect(IVxReceiver_I* receiver);
  // The receiver usable on the calling thread: the held one, or one unmarshalled anew when the held
  // one fails (a proxy of another apartment). E_POINTER, E_NOINTERFACE without a receiver, or the
  // unmarshalling error.
  HRESULT GetReceiver(IVxReceiver_I** out);

  // Hands the frame to the channel thread (started on first use) for one delivery to the receiver,
  // which the thread makes at the calling thread's priority: the sender waits for it, and a raised
  // sender's frame would otherwise wait behind whatever else the machine runs. E_UNEXPECTED while
  // a delivery is pending (the pending one stays), else the error of GetReceiver or of the
  // thread's start. `completion` (optional) receives the manual-reset event that the thread sets
  // when the delivery is done.
  HRESULT SendAsync(IUnknown* sender, IUnknown* frame, HANDLE* completion);
  // Waits for the pending delivery, or for `abort` (optional): the delivery's result, E_ABORT for
  // the abort handle, E_FAIL without a delivery event or a running thread.
  HRESULT SendAsyncWait(HANDLE abort = nullptr);
  // Whether the receiver has its preview enabled.
  bool IsPreviewEnabled();

  // The channel thread: delivers each pending frame when woken.
  DWORD RunThread();

  CSimpleThreadBase<COutputChannel> m_thread;
  CAutoObj<IUnknown> m_pLocked;  // the transport's object; released at destruction

 private:
  // Takes the held receiver and its marshal data out (under the lock), then frees them.
  void ReceiverDrop();
  void Deliver();

  CRITICAL_SECTION m_csReceiver;  // m_qpReceiver, m_pStream, m_bDirect
  CComPtr<IVxReceiver_I> m_qpReceiver;
  CComPtr<IStream> m_pStream;  // table marshal data of IVxReceiver_I, unmarshalled as often as needed
  bool m_bDirect = false;

  CRITICAL_SECTION m_csAsync;  // the delivery fields below
  HANDLE m_hCompletion = nullptr;
  CComPtr<IUnknown> m_cpAsyncFrame;
  CComPtr<IUnknown> m_cpSender;
  HRESULT m_hrDelivery = S_OK;  // S_FALSE while pending
  INT m_nSenderPriority = THREAD_PRIORITY_NORMAL;  // of the thread that handed the pending frame

  CComBSTR m_cbsChannelName;
  std::string m_fnGetReceiver;
};

// A new output channel with one reference for the caller; E_POINTER for a null output,
// E_OUTOFMEMORY.
HRESULT OutputChannelCreate(COutputChannel** out, LPCWSTR channel, const char* senderClass = "CCoVxFile");
