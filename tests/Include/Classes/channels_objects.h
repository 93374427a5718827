// Simulated objects for the channel and frame-operation tests: a sender that records channel
// removals, a receiver that records deliveries (and can stand for a proxy that fails on another
// thread), and a frame that records what is set on it.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "com/refcounted.h"
#include "windows.h"

namespace channels_test {

// A char16_t text that contains `part`.
MATCHER_P(U16Has, part, "contains the text") {
  // An empty `part` matches any text, because `find` then returns 0; a test that builds `part`
  // from a variable must make sure it is not empty.
  return std::u16string_view(arg).find(std::u16string_view(part)) != std::u16string_view::npos;
}

// The removal is the one call that does work here: it appends to a list under `m_lock`, so a test
// may read the list while another thread removes channels.
class FakeSender final : public CRefCounted<FakeSender, IVxSender_I> {
 public:
  std::mutex m_lock;
  std::vector<std::u16string> m_removed;
  // Returned after the name is recorded, so a removal told to fail still leaves its entry in the
  // list.
  HRESULT m_hrRemove = S_OK;

  // The copy is made under the lock, so the caller can walk it while later removals go on changing
  // the original.
  std::vector<std::u16string> Removed() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_removed;
  }


  STDMETHOD(SenderChannelRemove)(BSTR name) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // A null name is stored as an empty text, since a string cannot be built from a null pointer;
    // the list therefore does not tell null from empty.
    m_removed.push_back(name ? name : u"");
    return m_hrRemove;
  }
  STDMETHOD(SenderChannelAdd)(IUnknown*, BSTR, BSTR, INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetCount)(INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetByIndex)(INT, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackAdd)(IUnknown*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackRemove)(IUnknown*) override { return E_NOTIMPL; }
  // S_FALSE is a success code: a caller testing with SUCCEEDED goes on, one comparing with S_OK
  // does not.
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR*, INT) override { return E_NOTIMPL; }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }
};

// A receiver; `m_nFailQueries` queries for IVxReceiver_I fail first, as a proxy called on a thread
// of another apartment would. While `m_hGate` is set, deliveries wait for it.
class FakeReceiver final : public CRefCounted<FakeReceiver, IVxReceiver_I, IVxPreview> {
 public:
  // The sender and frame are bare pointers without a reference, so recording a delivery does not
  // disturb the reference counts that tests check. Use them to compare addresses, not to call the
  // objects, which may be gone by then.
  struct Delivery {
    std::u16string channel;
    IUnknown* sender;
    IUnknown* frame;
    DWORD thread;
    INT priority;  // the delivering thread's
  };
  std::mutex m_lock;
  std::vector<Delivery> m_deliveries;
  // Atomic because a test sets it while other threads may be querying. With 2, the next two
  // queries for IVxReceiver_I fail and the third succeeds.
  std::atomic<LONG> m_nFailQueries{0};
  HRESULT m_hrReceive = S_OK;
  // Not owned: the test creates and closes the event, and must keep it open while a delivery can
  // still wait on it. It is read without the lock, so change it only when no delivery is running.
  HANDLE m_hGate = nullptr;
  bool m_bPreview = false;  // answers IVxPreview

  // S_OK here means "not refused". Queries for other interfaces do not use up the count of
  // failures.
  HRESULT QueryRefuse(REFIID riid) override {
    if (riid == IID_IVxReceiver_I && m_nFailQueries.load() > 0) {
      --m_nFailQueries;
      return RPC_E_WRONG_THREAD;
    }
    // The class does derive from IVxPreview, so the interface has to be hidden here until
    // `m_bPreview` is set.
    return riid == IID_IVxPreview && !m_bPreview ? E_NOINTERFACE : S_OK;
  }
  LONG m_nPreviewVideo = 0;

  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_deliveries;
  }


  STDMETHOD(MediaReceive)(BSTR channel, IUnknown* sender, IUnknown* frame) override {
    // The wait comes before the lock is taken. In the other order a delivery held at the gate
    // would keep `m_lock`, and `Deliveries()` would block until the gate opened.
    if (m_hGate) WaitForSingleObject(m_hGate, INFINITE);
    std::lock_guard<std::mutex> guard(m_lock);
    // The thread id and priority are read inside the call, so they belong to the thread that
    // delivers, not to the one that asked for the delivery.
    m_deliveries.push_back(
        {channel ? channel : u"", sender, frame, GetCurrentThreadId(), GetThreadPriority(GetCurrentThread())});
    return m_hrReceive;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return E_NOTIMPL; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return E_NOTIMPL; }

  // Both outputs are optional. With `m_nPreviewVideo` at 1 the call gives audio 0, video 1 and
  // S_OK; with 0 it gives zeros and S_FALSE.
  STDMETHOD(PreviewIsEnabled)(BSTR, LONG* audio, LONG* video) override {
    if (audio) *audio = 0;
    if (video) *video = m_nPreviewVideo;
    return m_nPreviewVideo ? S_OK : S_FALSE;
  }
  STDMETHOD(PreviewEnable)(BSTR, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PreviewWindowSet)(BSTR, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(PreviewFullScreen)(BSTR, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PreviewIsFullScreen)(BSTR, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PreviewAudioVolumeSet)(BSTR, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(PreviewAudioVolumeGet)(BSTR, LONG, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(PreviewSetCursor)(BSTR, eVxCursorType) override { return E_NOTIMPL; }
  STDMETHOD(PreviewWindowSetVB6)(BSTR, LONG) override { return E_NOTIMPL; }
};

// A frame of IQvFrame only (optionally IQvFrameGPU) whose reads come from its fields and whose
// writes are recorded.
class FakeFrame final : public CRefCounted<FakeFrame, IQvFrame, IQvFrameGPU> {
 public:
  struct Gain {
    std::u16string channels;  // "(all)" for no list
    double start;
    double end;
  };
  // Serves both directions: `QvTimeGet` reads it and `QvTimeSet` overwrites it. `m_nTimeSets`
  // tells a time that was written from one the test put here itself, even if the values are equal.
  VX_TIME m_time{};
  int m_nTimeSets = 0;
  // Also the source of `QvAVPropsGet`. `QvAVPropsSet` leaves it unchanged and records just the
  // remap text.
  QV_FRAME_INFO m_info{};
  CComPtr<IUnknown> m_pSideSet;  // the object under no name
  int m_nObjSets = 0;
  std::vector<std::u16string> m_remaps;
  std::vector<Gain> m_gains;
  bool m_bGPU = false;
  CComPtr<IUnknown> m_pTexture;  // what QvVideoGetTexture gives (E_NOTIMPL while null)
  // Starts as the current process; a test can store another id to make the frame report a
  // different one.
  DWORD m_dwPid = GetCurrentProcessId();

  HRESULT QueryRefuse(REFIID riid) override { return riid == IID_IQvFrameGPU && !m_bGPU ? E_NOINTERFACE : S_OK; }


  STDMETHOD(QvGetProcessID)(DWORD* pid) override {
    *pid = m_dwPid;
    return S_OK;
  }
  STDMETHOD(QvTimeGet)(VX_TIME* time) override {
    *time = m_time;
    return S_OK;
  }
  STDMETHOD(QvTimeSet)(VX_TIME* time) override {
    m_time = *time;
    ++m_nTimeSets;
    return S_OK;
  }
  STDMETHOD(QvAllGet)(QV_FRAME_INFO* info) override {
    *info = m_info;
    return S_OK;
  }
  STDMETHOD(QvObjGet)(BSTR name, IUnknown** object, LONG) override {
    *object = nullptr;
    // A name always fails, even while a side object is held; null and empty names both mean the
    // unnamed object. The output was cleared first, so a failed call leaves null behind.
    if (name && *name) return static_cast<HRESULT>(0x80070490);
    if (!m_pSideSet) return static_cast<HRESULT>(0x80070490);
    *object = m_pSideSet;
    (*object)->AddRef();
    return S_OK;
  }
  STDMETHOD(QvObjSet)(BSTR name, IUnknown* object) override {
    if (name && *name) return E_NOTIMPL;
    // The smart pointer takes its own reference and drops the one to the object before. Setting
    // null empties the slot, still counts as a set, and makes the next `QvObjGet` fail.
    m_pSideSet = object;
    ++m_nObjSets;
    return S_OK;
  }
  STDMETHOD(QvAVPropsSet)(VX_AV_PROPS*, BSTR remap) override {
    m_remaps.push_back(remap ? remap : u"");
    return S_OK;
  }
  STDMETHOD(QvAudioGain)(BSTR channels, DOUBLE start, DOUBLE end) override {
    // Unlike the remap above, a null list stays distinct from an empty one: null is recorded as
    // "(all)", an empty text as it is.
    m_gains.push_back({channels ? std::u16string(channels) : u"(all)", start, end});
    return S_OK;
  }
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* props, LONG* samples) override {
    if (props) *props = m_info.avProps;
    if (samples) *samples = 0;
    return S_OK;
  }
  STDMETHOD(QvDataGet)(BSTR, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvSave)(LONG*, LONGLONG*, eVxFrameClone) override { return E_NOTIMPL; }
  STDMETHOD(QvLoad)(LONG, LONGLONG, eVxFrameClone) override { return E_NOTIMPL; }
  STDMETHOD(QvVideoGetBytesEx)(QV_VID_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioSet)(VX_AUD_PROPS*, LONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioAlloc)(VX_AUD_PROPS*, LONG, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioGetBytes)(LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioChannelGetBytes)(LONG, LONGLONG*, LONG*, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvAudioChannelsUpdate)() override { return E_NOTIMPL; }
  STDMETHOD(QvVideoGetBytes)(LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvDataSet)(BSTR, LONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvCut)(LONG, QV_RECT*, IQvFrame**) override { return E_NOTIMPL; }
  STDMETHOD(QvClone)(eVxFrameClone, eQvCC, IQvFrame**) override { return E_NOTIMPL; }
  STDMETHOD(QvConvert)(VX_AV_PROPS*, IQvFrame**) override { return E_NOTIMPL; }
  STDMETHOD(QvPrint)(BSTR, DOUBLE, QV_RECT*, eQvTextFlags, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvOverlay)(IQvFrame*, IQvFrame*, LONG, LONG, DOUBLE, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvOverlayRect)(IQvFrame*, IQvFrame*, QV_RECT*, eQvOverlayFlags, DOUBLE, BSTR) override {
    return E_NOTIMPL;
  }
  STDMETHOD(QvWaitAsync)() override { return S_OK; }

  STDMETHOD(QvVideoGetTexture)(LONG, IUnknown** texture, BSTR) override {
    if (texture) *texture = nullptr;
    // The output is already null at this point, so a caller that ignores the error does not pick
    // up a stale pointer.
    if (!m_pTexture) return E_NOTIMPL;
    // The caller receives a reference of its own and must release it; the frame keeps its own in
    // `m_pTexture`.
    if (texture) (*texture = m_pTexture)->AddRef();
    return S_OK;
  }
  STDMETHOD(QvVideoLock)(eQvLockType, LONG, VX_VID_PROPS*, QV_VID_PTR*, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvVideoUnlock)() override { return E_NOTIMPL; }
  STDMETHOD(QvSettingsSet)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvSettingsGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
};

// A plain object that answers IUnknown only.
class PlainObject final : public CRefCounted<PlainObject, IUnknown> {};

}  // namespace channels_test
