// QvDeviceBase_Render<T, Worker>: the output side of a device module's render class over a vendor
// render worker (Devices/VxDeviceWorkers.h): the list of outputs (IQvDevice), the property tree that
// every worker shares, and the frame path (IQvReceiver) through the render frame queue whose thread
// hands frames to the selected worker at the card's pace.
//
// T is the component class; it derives from this template, aggregates the free-threaded marshaler
// and provides
//   static constexpr const char* kClassName;       the name in log lines ("CCoQvRenderDT")
//   static constexpr LPCWSTR kRegistryKey;          its module defaults under the current user
// It calls RenderConstruct from FinalConstruct and RenderRelease from FinalRelease. It may hide
// OnActiveDeq (rendering one frame) and OnQueueOverflow (a frame the full queue refused).
#pragma once
#include <algorithm>
#include <atomic>

#include "Audio/VxAudioFrames.h"
#include "Base/VxLog.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "Devices/VxDeviceWorkers.h"
#include "Devices/VxPropsImpl.h"
#include "DirectX/DXHelpers.h"
#include "Helpers/VxDeqActive.h"
#include "TypeLib/Internal.h"
#include "XML/XMLProps.h"

namespace QvDeviceRenderDetail {
inline constexpr const char* kSource = "Include\\Classes\\QvDeviceRender";
inline constexpr LONGLONG kNonLiveWait = 10000000;  // one second, in 100-ns units
inline constexpr DWORD kRestartWaitMs = 1000;         // for a closed queue's thread to end
// Planar and other YUV layouts the cards do not take: made packed 4:2:2 before they are queued.
bool PlanarYuv(eQvCC fcc);
// The frame's information, through its extended interface when it has one.
HRESULT FrameInfoGet(IQvFrame* frame, QV_FRAME_INFO* info);
// GPU frames (but 10-bit ones) to CPU memory, planar YUV to UYVY (625 lines or less) or HDYC.
HRESULT FrameForCard(CComPtr<IQvFrame>& frame);
// The frames that last at least `ms` milliseconds at `rate` frames a second (0 without a rate).
INT FramesCovering(INT ms, double rate);
// A frame without sound gets silence of its duration in `output` when that format carries sound,
// so that an output whose sound runs (a card's embedded audio) never stops.
void SilenceWhereNoSound(CComPtr<IQvFrame>& frame, const VX_AUD_PROPS& output);
}  // namespace QvDeviceRenderDetail

template <class T, class Worker>
class ATL_NO_VTABLE QvDeviceBase_Render : public CDeqActive<T, CComPtr<IQvFrame>>,
                                           public IVxPropsImpl<T, IQvProps>,
                                           public IQvDevice,
                                           public IQvReceiver {
 public:
  QvDeviceBase_Render() {
    INT buffers = 3;
    PropsIntSet(this->m_pXMLProps, u"input.buffers", &buffers, true, false);
  }

  // ---- IQvDevice ----
  STDMETHOD(DeviceGetCount)(eQvDeviceType, LONG* _pnCount) override {
    if (!_pnCount) return E_POINTER;
    *_pnCount = m_mapDevices.GetSize();
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType, LONG _nIndex, BSTR* _pbsName, LONG*) override {
    if (_nIndex < 0 || _nIndex >= m_mapDevices.GetSize()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    if (_pbsName) *_pbsName = m_mapDevices.GetKeyAt(_nIndex).Copy();
    return S_OK;
  }
  // Selects an output. One that was playing stops, freeing its card and channel; queued frames go to
  // the new output. An output whose channel another holds is selected all the same (so that nothing
  // plays elsewhere by mistake) and answered with its refusal to open (0x80070964), which also tells
  // the worker's log and settings who holds it; opening it later fails the same way.
  STDMETHOD(DeviceSet)(eQvDeviceType, LONG _nIndex, BSTR) override {
    if (_nIndex < 0 || _nIndex >= m_mapDevices.GetSize()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    CAutoObj<Worker> next = m_mapDevices.GetValueAt(_nIndex);
    CAutoObj<Worker> previous = m_apCurrentDevice;
    m_apCurrentDevice.Assign(next);
    if (!previous.IsEmpty() && !previous.IsEqualObject(next) && previous.Peek()->GetState() >= eVxWS_Running)
      previous.Peek()->Render_Stop();
    const LPCWSTR name = m_mapDevices.GetKeyAt(_nIndex).m_str;
    if (next.Peek()->IsBusy()) {
      const HRESULT hr = next.Peek()->Render_Open(Node());
      if (FAILED(hr)) {
        VX_TRACE_AT(QvDeviceRenderDetail::kSource, eVxLL_Error, "QvDeviceBase_Render::DeviceSet",
                    u"###Err### %hs: DeviceSet(%ws) - DEVICE BUSY hr = %08X", T::kClassName, name, hr);
        return hr;
      }
    }
    VX_TRACE_AT(QvDeviceRenderDetail::kSource, eVxLL_Trace, "QvDeviceBase_Render::DeviceSet",
                u"%hs: DeviceOpen(%ws) - m_qpDeckLinkOutput->EnableVideoOutput() OK hr = %08X", T::kClassName, name,
                S_OK);
    return S_OK;
  }
  STDMETHOD(DeviceGet)(eQvDeviceType, LONG* _pnIndex, BSTR* _pbsName) override {
    const int index = CurrentIndex();
    if (index < 0) return HRESULT_FROM_WIN32(ERROR_EMPTY);
    if (_pnIndex) *_pnIndex = index;
    if (_pbsName) *_pbsName = m_mapDevices.GetKeyAt(index).Copy();
    return S_OK;
  }
  STDMETHOD(DeviceShowProps)(eQvDeviceType, BSTR, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(DeviceOpen)(BSTR, BSTR) override {
    CAutoObj<Worker> worker = m_apCurrentDevice;
    VX_ASSERT_TEXT_AT(QvDeviceRenderDetail::kSource, !worker.IsEmpty(), "m_apCurrentDevice");
    if (worker.IsEmpty()) return E_FAIL;
    CComBSTR name;
    name.Attach(worker.Peek()->GetName());
    VX_TRACE_AT(QvDeviceRenderDetail::kSource, eVxLL_Trace, "QvDeviceBase_Render::DeviceOpen", u"(%ws)", name.m_str);
    const HRESULT hr = worker.Peek()->Render_Open(Node());
    if (hr != kHrChannelInUse) return S_OK;
    VX_TRACE_AT(QvDeviceRenderDetail::kSource, eVxLL_Error, "QvDeviceBase_Render::DeviceOpen",
                u"###Err### %hs: DeviceOpen(%ws) - DEVICE BUSY hr = %08X", T::kClassName, name.m_str, hr);
    return hr;
  }
  // The queue stops first and its thread is waited for (up to 3000 ms): a frame that thread had
  // already taken would otherwise start the stopped output again. Counted before the queue stops,
  // so that a frame put before the close knows it came to the stopped play.
  STDMETHOD(DeviceClose)() override {
    ++m_nCloses;
    this->DeqFree(VxDeqActiveDetail::kStopWaitMs, true);
    CAutoObj<Worker> worker = m_apCurrentDevice;
    if (!worker.IsEmpty()) worker.Peek()->Render_Stop();
    return S_OK;
  }
  STDMETHOD(DeviceGetInternal)(eQvDeviceType, IUnknown**) override { return E_NOTIMPL; }

  // ---- IQvReceiver ----
  STDMETHOD(ReceiverFramePut)(IQvFrame* _pFrame, LONGLONG, BSTR) override {
    if (!_pFrame) return E_POINTER;
    const LONG closes = m_nCloses.load();
    const INT buffers = PropsIntGet(this->m_pXMLProps, u"input.buffers", 0);
    this->DeqSetMinMax(0, QueueMaximum(buffers, _pFrame), false);
    _pFrame->QvWaitAsync();
    CComPtr<IQvFrame> frame;
    HRESULT hr = DXHelpers::FrameMakeLocal(_pFrame, &frame.p);
    VX_ASSERT_TEXT_AT(QvDeviceRenderDetail::kSource, SUCCEEDED(hr), "Frame_BufferGetLocal(_pFrame, &cpFrame)");
    if (FAILED(hr)) return hr;
    if (FAILED(hr = QvDeviceRenderDetail::FrameForCard(frame))) return hr;
    VX_TIME time{};
    frame->QvTimeGet(&time);
    if (buffers < 1) return static_cast<T*>(this)->OnActiveDeq(frame);
    const LONGLONG wait = (time.eFFlags & eQvF_Live) ? 0 : QvDeviceRenderDetail::kNonLiveWait;
    const INT put = PutRestarting(frame, wait, closes);
    if (put == -2 && ClosedSince(closes)) return S_FALSE;  // refused by the close, no overflow
    if (put < 0) {
      static_cast<T*>(this)->OnQueueOverflow();
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // The most frames the queue holds: `input.buffers`, or, when more, the frames that last
  // `input.buffers_ms` at the frame's rate. The frames queued ahead are what carries the card
  // through a stall of the threads that feed it (a decoder, a playlist), and a stall lasts a time,
  // not a number of frames: three frames are 120 ms at 25 frames a second but 50 ms at 60.
  // `input.buffers` 0 or less still renders on the caller's thread.
  INT QueueMaximum(INT buffers, IQvFrame* frame) {
    if (buffers < 1) return buffers;
    const INT ms = PropsIntGet(this->m_pXMLProps, u"input.buffers_ms", 0);
    if (ms <= 0) return buffers;
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    return std::max(buffers, QvDeviceRenderDetail::FramesCovering(ms, props.vidProps.dblRate));
  }

  // A frame the full queue refused: a trace line and one more `buffer_overlow`. T may hide it.
  void OnQueueOverflow() {
    VX_TRACE_AT(QvDeviceRenderDetail::kSource, eVxLL_Trace, "QvDeviceBase_Render::ReceiverFramePut",
                u"CCoQvRenderDemo::MediaReceive() - BUFFER OVERLOW");
    const INT overflows = PropsIntGet(this->m_pXMLProps, u"buffer_overlow", 0) + 1;
    PropsIntSet(this->m_pXMLProps, u"buffer_overlow", &overflows, true, false);
  }

  // Puts the frame; a frame that comes while a stopped queue's thread still ends (-2: DeviceClose
  // gave up waiting for it) waits for its end, up to a second, and starts a new one instead of
  // being counted as an overflow. A frame put before a close (`closes` is the count it found), one
  // that was waiting for room say, belongs to the play that stopped: it stays refused (-2) rather
  // than starting the closed output again.
  INT PutRestarting(CComPtr<IQvFrame>& frame, LONGLONG wait, LONG closes) {
    if (ClosedSince(closes)) return -2;
    const INT put = this->DeqPutRT(frame, wait);
    if (put != -2 || ClosedSince(closes) || !this->DeqWaitStopped(QvDeviceRenderDetail::kRestartWaitMs))
      return put;
    return this->DeqPutRT(frame, wait);
  }

  // The queue's handler (and the direct path's): starts the selected output with the frame's format
  // while it is not playing, then hands it the frame, with silence in the output's sound format when
  // the frame has no sound of its own. A failed start is the frame's answer (the frame is dropped at
  // once rather than left for a card that never takes it) and is tried again with the next frame.
  HRESULT OnActiveDeq(CComPtr<IQvFrame>& frame) {
    CAutoObj<Worker> worker = m_apCurrentDevice;
    VX_ASSERT_TEXT_AT(QvDeviceRenderDetail::kSource, !worker.IsEmpty(), "m_apCurrentDevice");
    if (worker.IsEmpty()) return E_UNEXPECTED;
    if (worker.Peek()->GetState() < eVxWS_Running) {
      VX_AV_PROPS props{};
      frame->QvAVPropsGet(&props, nullptr);
      const HRESULT hr = worker.Peek()->Render_Start(&props, Node());
      if (FAILED(hr)) return hr;
    }
    QvDeviceRenderDetail::SilenceWhereNoSound(frame, worker.Peek()->GetAVProps().audProps);
    return worker.Peek()->Render_Frame(frame, Node());
  }

  // The selected worker (a new holder), empty when none.
  CAutoObj<Worker> CurrentDevice() { return m_apCurrentDevice; }
  // The worker of a list entry (a new holder), empty outside the list.
  CAutoObj<Worker> DeviceAt(LONG index) {
    if (index < 0 || index >= m_mapDevices.GetSize()) return CAutoObj<Worker>();
    return m_mapDevices.GetValueAt(index);
  }

 protected:
  // Defaults from the registry, the outputs, the first one selected; 0x80040275 without any.
  HRESULT RenderConstruct() {
    VzAdivod::LoadFromRegistry(this->m_pXMLProps, T::kRegistryKey, VzAdivod::eLM_Attributes);
    CAutoObj<IVxNode> node(Node());
    if (Worker::EnumDevicesXML(node, &m_mapDevices) < 1) return static_cast<HRESULT>(0x80040275);
    m_apCurrentDevice.Assign(m_mapDevices.GetValueAt(0));
    return S_OK;
  }
  // The queue stopped (its thread waited for), the selection and the workers released.
  void RenderRelease() {
    this->DeqClose();
    m_apCurrentDevice.Release();
    m_mapDevices.RemoveAll();
  }

 private:
  IVxNode* Node() { return static_cast<IVxNode*>(this->m_pXMLProps.Peek()); }
  // Whether a close came after a put found `closes`.
  bool ClosedSince(LONG closes) const { return m_nCloses.load() != closes; }
  int CurrentIndex() {
    CAutoObj<Worker> worker = m_apCurrentDevice;
    if (worker.IsEmpty()) return -1;
    for (int i = 0; i < m_mapDevices.GetSize(); ++i)
      if (m_mapDevices.GetValueAt(i).Peek() == worker.Peek()) return i;
    return -1;
  }

  CVxDeviceMap<Worker> m_mapDevices;
  CAutoObjLocked<Worker> m_apCurrentDevice;
  std::atomic<LONG> m_nCloses{0};  // DeviceClose calls so far
};
