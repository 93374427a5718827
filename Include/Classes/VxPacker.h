// The gate in front of a packer input's receiver. Before a packed frame or an end of stream is
// handed on, the sending thread checks that it still speaks for the valid sender and, unless it
// asked not to wait, blocks until a receiver is installed, the packer is flushed or stopped; it
// then gets the receiver, the packer's owner object and the pending break mark (each break goes to
// one caller only).
//
// CVxPackerGate holds the packer members that this wait reads; the packer input (PackerSet,
// SetInterface, media flush, Init, Close) changes them through the setters below.
#pragma once
#include <atomic>
#include <string>

#include "TypeLib/Internal.h"
#include "atlbase.h"

// The owner that a delivery hands to its receiver with a frame, an end or a flush. An owner object
// of its own is held for the call. The media object itself is passed without a reference: it
// outlives every call into its own packer, and a reference held while the receiver blocks would
// keep a media object alive whose last holder has let go (its own thread would hold it).
class CVxPackerOwner {
 public:
  IUnknown* Get() const { return m_cpHeld ? m_cpHeld.p : m_pSelf; }

 private:
  friend class CVxPackerGate;
  CComPtr<IUnknown> m_cpHeld;
  IUnknown* m_pSelf = nullptr;  // the media object's identity, not referenced
};

class CVxPackerGate {
 public:
  // `className`: the class word of the log lines ("CCoVxPlaylist", "CCoVxFile", ...). `self`: the
  // media object (not referenced), owner by default and the "not valid" sender.
  explicit CVxPackerGate(LPCWSTR className, IUnknown* self = nullptr);
  ~CVxPackerGate();
  CVxPackerGate(const CVxPackerGate&) = delete;
  CVxPackerGate& operator=(const CVxPackerGate&) = delete;

  // Results: S_OK a receiver is installed (outputs filled); S_FALSE no-wait and no receiver;
  // 0x80040203 the wait ended without a receiver; 0x80040208 `sender` is not the valid sender;
  // E_ABORT flushed during the wait; 0x80040226 stopped during the wait, or the wait failed.
  // Every output is optional.
  HRESULT Receiver_Wait(bool noWait, IUnknown* sender, IVxReceiver_I** receiver, CVxPackerOwner* owner,
                        bool* breakFlag);

  // ---- the packer input's changes ----
  // PackerSet: the valid sender (null: none recorded) and the owner object (null: the media object).
  void ValidSenderSet(IUnknown* sender, IUnknown* owner);
  // The former sender no longer matches: the media object becomes the valid sender.
  void Packer_SetNotValidSender();
  // SetInterface: installs the receiver (break mark 1, receiver-set event set, stop event reset);
  // null removes it (receiver-set event reset).
  void ReceiverSet(IVxReceiver_I* receiver);
  // The media flush: from its begin to its end every wait ends at once with E_ABORT, also one that
  // begins after the flush did (a caller about to wait must not sleep through the flush).
  void FlushBegin();
  void FlushEnd();
  // Close signals the stop event, Init resets it and any flush left open.
  void Close();
  void Init();
  void NameSet(LPCWSTR name);

  LONG BreakMarkGet() const { return m_nBreak.load(); }
  // The valid sender recorded by PackerSet (null when none).
  CComPtr<IUnknown> ValidSenderGet();

 private:
  std::u16string m_className;
  IUnknown* m_pSelf;      // the media object, not referenced
  CRITICAL_SECTION m_cs;  // the members below
  CComPtr<IUnknown> m_cpValidSender;
  CComPtr<IUnknown> m_cpOwner;
  CComPtr<IVxReceiver_I> m_cpReceiver;
  std::u16string m_name;
  std::atomic<LONG> m_nBreak{0};
  HANDLE m_hValidChange = nullptr;  // manual reset
  HANDLE m_hFlush = nullptr;        // manual reset, set while flushing
  HANDLE m_hStop = nullptr;         // manual reset
  HANDLE m_hReceiverSet = nullptr;  // manual reset
};
