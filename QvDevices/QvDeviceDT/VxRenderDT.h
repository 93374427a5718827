// The DekTec output worker: one per usable output channel. The render class's queue thread parks one
// frame at a time in a one-frame slot (Render_Frame); the kit's matrix process calls OnNewFrame on
// its own thread whenever the card needs the next frame, which takes the parked frame, brings it to
// a format the card plays, switches the card's standard when the frame's differs, and fills the
// card's buffers. The slot's frame-taken event makes Render_Frame wait for the card, so the card's
// clock paces the queue. A live source keeps its own pace, which is the card's, so nothing would
// queue ahead of it: after a (re)start the card lets the first live frame wait a few ticks, so that
// a late frame of such a source still meets its tick. A named event keeps two programs from driving
// one channel: opening or starting a channel that another holds fails with 0x80070964, and the log
// names the holder.
#pragma once
#include <atomic>

#include "Audio/VxAudioBase.h"
#include "DTLocker.h"
#include "DTFormatRecord.h"
#include "DTSwitchThread.h"
#include "Devices/VxDeviceWorkers.h"
#include "DtKit.h"

class VxRenderDT : public VxRenderBase<VxRenderDT> {
 public:
  VxRenderDT();
  ~VxRenderDT() override;

  // Outputs of every card, each with the class's shared node (E_POINTER, 0 on a failed scan).
  static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxRenderDT>* map);

  // Whether another process, or another output object, holds this channel.
  bool IsBusy() override;
  bool EnumVideoFormats(CSimpleArray<VX_VID_PROPS>* formats) override;
  HRESULT Render_OnPropsSet(LPCWSTR name, LPCWSTR value) override { return S_OK; }
  BSTR GetProps(LPCWSTR name) override;
  HRESULT Render_Open(IVxNode* node) override;
  HRESULT Render_Frame(IQvFrame* frame, IVxNode* node) override;
  HRESULT Render_Stop() override;
  VX_AV_PROPS GetAVProps() override;
  HRESULT ResetDefaultProperties() override;
  bool Render_IsFormatSupported(const VX_AV_PROPS* requested, VX_AV_PROPS* suggestion) override;
  HRESULT Render_Start(VX_AV_PROPS* props, IVxNode* node) override;

  // The channel as the scan described it.
  void ChannelSet(long long serial, int port, int channelIndex);

 private:
  static void OnNewFrameStatic(void* context, DtKit::DtMxData* data);
  void OnNewFrame(DtKit::DtMxFrame& kitFrame);
  // After a (re)start: the ticks a live source's first frame waits, the render queue's depth less
  // one ("input.buffers"), so that the frames of a source that keeps the card's own pace come that
  // many ticks ahead and one place is left for a frame that comes early.
  void LeadArm();
  // Whether this tick takes the pending frame: not while the lead is still to be made.
  bool PendingDue();
  // The pending frame, taken out of the slot (the frame-taken event is signalled).
  CComPtr<IQvFrame> PendingTake();
  // The frame brought to a format the card plays, with that format in `played`.
  CComPtr<IQvFrame> FramePlayable(IQvFrame* frame, VX_AV_PROPS* played);
  // 1: the card plays `played` already; 0: a switch to it was started; a failure otherwise.
  HRESULT SetDeviceAVFormat(const VX_AV_PROPS& played);
  void FillCard(DtKit::DtMxFrame& kitFrame, IQvFrame* frame, const VX_AV_PROPS& played);
  // A tick with no frame to play: one more "stat::skipped" once the output played its first frame.
  void TickUnfilled();
  // The count of a new start: 0, counting from its first frame.
  void SkippedRestart();
  // The output's settings node (the device object's, given at the start); null before.
  CComPtr<IVxNode> SettingsNode();
  void SwitchRun(int value, int subValue);
  HRESULT ConfigureMatrix();
  // The busy line and the holder of the channel, logged under `function` and noted; 0x80070964.
  HRESULT ChannelBusy(const char* function);
  // Notes the channel's holder in the worker's settings, or removes the note (null).
  void HolderNote(LPCWSTR holder);
  // Undoes a start that failed after it took the channel lock.
  HRESULT StartFailed(bool detach);

  int m_nChannel = -1;
  char m_szKitName[256] = {};
  CAutoObjLocked<DTLocker> m_apLocker;
  CRITICAL_SECTION m_csSlot;
  HANDLE m_hFrameTaken = nullptr;
  CComPtr<IQvFrame> m_cpPending;
  std::atomic<int> m_nLeadTicks{0};  // ticks the first live frame still waits in the slot
  // The frame whose picture the card plays where it lies, held until the kit's next callback (kit
  // thread; released at stop once the matrix has stopped).
  CComPtr<IQvFrame> m_cpLent;
  DTFormatRecord m_Format;  // the current format
  DtKit::DtDevice m_Device;
  DtKit::DtMxPort m_Port;
  DtKit::DtMxProcess m_Matrix;
  long long m_nSerial = -1;
  int m_nPort = -1;
  CComPtr<VxAudioBuffer2> m_pAudio;
  std::atomic<bool> m_bSwitchAllowed{false};  // while output runs
  std::atomic<bool> m_bPlayed{false};         // a frame reached the card since the start
  DTSwitchThread m_Switch;
};
