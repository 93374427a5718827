// The DekTec input worker: one per usable input channel. The kit calls OnNewFrame on its own thread
// once per incoming frame; the worker detects the input's standard, copies picture and sound into a
// new frame of the frame factory and hands it to the capture class through the frame callback. A
// change of the input's standard reconfigures the card on a short-lived thread of its own.
#pragma once
#include <atomic>
#include <vector>

#include "Base/VxClock.h"
#include "DTFormatRecord.h"
#include "DTSwitchThread.h"
#include "Devices/VxDeviceWorkers.h"
#include "DtKit.h"

class VxCaptureDT : public VxCaptureBase<VxCaptureDT> {
 public:
  VxCaptureDT();
  ~VxCaptureDT() override;

  // Inputs of every card, each with the class's shared node (E_POINTER, 0 on a failed scan).
  static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxCaptureDT>* map);

  bool IsBusy() override { return false; }
  bool IsAudioFormatSupported(const VX_AUD_PROPS* props, void* reserved) override;
  bool IsVideoFormatSupported(const VX_VID_PROPS* props, void* reserved) override;
  HRESULT Capture_OnPropsSet(LPCWSTR name, LPCWSTR value) override { return S_OK; }
  BSTR GetProps(LPCWSTR name) override;
  HRESULT Capture_Open(IVxNode* node) override;
  HRESULT Capture_Start(VX_AV_PROPS* props, void* pvInstance, pfOnFrame onFrame) override;
  HRESULT Capture_Stop() override;
  HRESULT Capture_Close() override;
  VX_AV_PROPS GetAVProps() override;
  bool EnumInputVideoFormats(CSimpleArray<VX_VID_PROPS>*) override { return false; }

  // The channel as the scan described it.
  void ChannelSet(long long serial, int port, int channelIndex);

 private:
  static void OnNewFrameStatic(void* context, DtKit::DtMxData* data);
  void OnNewFrame(DtKit::DtMxFrame& kitFrame);
  // Follows the input's standard; a change starts the switch thread.
  HRESULT DetectVideoStandard();
  HRESULT ConfigureMatrix();
  void SwitchRun(int value, int subValue);
  void LineInPublish(IVxNode* node);
  // Stops the matrix with no switch left behind.
  void MatrixStop();
  // The picture of the kit frame into the frame's buffer, at most `bytes` of it.
  void VideoCopy(const DtKit::DtMxVideo& video, const VX_VID_PROPS& props, BYTE* dst, size_t bytes);
  void TimesAndFlags(IQvFrame* frame, const DtKit::DtMxFrame& kitFrame, const VX_AV_PROPS& props);

  DtKit::DtDevice m_Device;
  DtKit::DtMxProcess m_Matrix;
  DtKit::DtMxPort* m_pPort = nullptr;
  long long m_nSerial = -1;
  int m_nPort = -1;
  int m_nChannel = -1;
  std::vector<BYTE> m_Audio;
  CComPtr<VzUzaro> m_pClock;
  std::atomic<UINT> m_nFrames{0};
  std::atomic<bool> m_bFirstFrame{false};
  std::atomic<bool> m_bSwitchAllowed{false};
  DTFormatRecord m_Format;  // the current format
  DTSwitchThread m_Switch;
};
