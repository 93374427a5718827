// Test objects of the sender: a small object on the property and sender templates, a receiver that
// records every call (with its thread) and can be slowed down or told what to answer, and frames of
// the frame factory.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../Base/FramesTest.h"
#include "Classes/VxTransportBase.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "com/refcounted.h"
#include "atlcom.h"
#include "support/Support.h"

namespace sender_test {

namespace frames = corvane::test::frames;

// A frame with video (and audio when `samples` > 0) at the given start, 40 ms long.
inline CComPtr<IUnknown> MakeFrame(LONGLONG start, LONG flags = 0, LONG samples = 1920) {
  // Zero samples also means zero audio channels, which makes the frame video only.
  CComPtr<IQvFrame> frame = frames::MakeFrame(frames::AVProps(eQvCC_UYVY, 16, 8, samples ? 2 : 0), samples);
  if (!frame) return nullptr;
  VX_TIME t{};
  t.rtStartTime = start;
  // Times are in 100 ns units: 400000 x 100 ns = 40 ms, and 1920 samples in 40 ms make 48 kHz.
  // Frames whose starts are 400000 apart therefore follow each other without a gap.
  t.rtEndTime = start + 400000;
  t.eFFlags = static_cast<eVxFrameFlags>(flags);
  frame->QvTimeSet(&t);
  return CComPtr<IUnknown>(frame);
}

// The templates do the work; this class adds the COM map, the few methods they leave open and
// short helpers that take plain UTF-16 text instead of BSTRs.
class ATL_NO_VTABLE CTestSender : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IVxPropsImpl<CTestSender, IVxProps>,
                                  public IVxSenderImpl<CTestSender, IVxSender_I> {
 public:
  BEGIN_COM_MAP(CTestSender)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  END_COM_MAP()

  STDMETHOD(SenderFormatGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR* name, INT flag) override { return SenderNameSet(name, flag != 0); }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }

  // Sender_SendMedia ends up here for the pull source. The frame is only counted, so m_nPuts tells
  // a test whether that path was taken.
  HRESULT Source_PutFrame_I(IQvFrame* frame, INT) {
    if (frame) ++m_nPuts;
    return S_FALSE;
  }
  // ATL calls this after the last Release and before the destructor, so the channels are dropped
  // while the object is still whole.
  void FinalRelease() { SenderClearMap(); }

  HRESULT Set(const char16_t* key, const char16_t* value) { return PropsSet(CComBSTR(key), CComBSTR(value)); }
  // A null BSTR becomes an empty string, because building a u16string from a null pointer is
  // undefined.
  std::u16string Get(const char16_t* key) {
    CComBSTR value;
    PropsGet(CComBSTR(key), &value);
    return value.m_str ? std::u16string(value.m_str) : std::u16string();
  }
  INT Count() {
    // -1 stays if the call fails, so a failure can't pass for an empty table.
    INT n = -1;
    SenderChannelGetCount(&n);
    return n;
  }
  HRESULT Add(IUnknown* receiver, const char16_t* name, const char16_t* props = nullptr, INT* sending = nullptr) {
    // Without props the CComBSTR holds a null BSTR, which is how the tests ask for the defaults.
    return SenderChannelAdd(receiver, CComBSTR(name), props ? CComBSTR(props) : CComBSTR(), sending);
  }

  std::atomic<int> m_nPuts{0};
};

// CreateInstance returns an object with a reference count of 0; the CComPtr adds the first
// reference. On failure the result is null.
inline CComPtr<CComObject<CTestSender>> MakeSender() {
  CComObject<CTestSender>* sender = nullptr;
  CComObject<CTestSender>::CreateInstance(&sender);
  return CComPtr<CComObject<CTestSender>>(sender);
}

// Deliveries arrive on the sender's threads while the test reads on its own, so the lists are
// behind m_mutex. m_nDelayMs, m_nFailAt and m_hrFail are plain fields: set them before frames
// flow.
class TestReceiver final : public CRefCounted<TestReceiver, IVxReceiver_I> {
 public:
  struct Got {
    LONGLONG start;
    LONG flags;
    std::thread::id thread;
    bool audio;
  };
  struct End {
    std::u16string channel;
    INT type;
  };

  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    // Counted before the hold, so a test can wait until a delivery is really inside.
    ++m_nEntered;
    while (m_bHold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_nDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_nDelayMs));
    CComQIPtr<IVxFrame_I> f(frame);
    // An object that is not a frame leaves the zeros in place and is recorded all the same.
    VX_TIME t{};
    LONG cbAudio = 0;
    if (f) f->FrameAllGet_I(&t, nullptr, nullptr, &cbAudio, nullptr, nullptr);
    // Locked only after the hold and the delay, so Received() does not block while a delivery
    // sleeps.
    std::lock_guard guard(m_mutex);
    m_got.push_back({t.rtStartTime, static_cast<LONG>(t.eFFlags), std::this_thread::get_id(), cbAudio > 0});
    // The frame is already in m_got here, so a failing delivery is recorded too. With m_nFailAt =
    // 10 the tenth answers m_hrFail and an eleventh would answer S_OK again; -1 matches no size.
    return static_cast<int>(m_got.size()) == m_nFailAt ? m_hrFail : S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR channel, IUnknown*, INT type) override {
    std::lock_guard guard(m_mutex);
    m_ends.push_back({channel ? channel : u"", type});
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

  std::vector<Got> Received() {
    // The copy is made under the lock, so the caller can walk it while deliveries go on.
    std::lock_guard guard(m_mutex);
    return m_got;
  }
  std::vector<End> Ends() {
    std::lock_guard guard(m_mutex);
    return m_ends;
  }

  int m_nDelayMs = 0;
  int m_nFailAt = -1;  // the delivery (1-based) that answers m_hrFail
  HRESULT m_hrFail = S_OK;
  std::atomic<bool> m_bHold{false};  // deliveries wait inside the receiver while set
  std::atomic<int> m_nEntered{0};    // deliveries that reached the receiver

 private:
  friend CRefCounted;  // Make
  TestReceiver() = default;
  ~TestReceiver() = default;
  std::mutex m_mutex;
  std::vector<Got> m_got;
  std::vector<End> m_ends;
};

}  // namespace sender_test
