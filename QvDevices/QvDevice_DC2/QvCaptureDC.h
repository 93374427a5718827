// The DELTACAST input worker: one per receive channel of one board. It opens the board, starts the
// channel's receive stream (SDI, HDMI/DVI/DisplayPort or ST 2110 IP, by the board's family) and
// runs a capture thread that locks one kit slot per frame, reads its timecode, audio, picture and
// ancillary data into a frame of its own frame factory and hands it to the frame callback. The
// thread starts the stream when it does not run and restarts it when the input's standard changes.
#pragma once
#include <atomic>

#include "Base/VxThreads.h"
#include "DCIPConfig.h"
#include "Devices/VxDeviceWorkers.h"
#include "VxDCHelper.h"

// The board families, by the kit's board type.
enum class eDCBoardFamily { SDI, DV, IP };

class VxCaptureDC : public VxCaptureBase<VxCaptureDC> {
 public:
  // The kit's board types the worker tells apart.
  static constexpr ULONG kBoardDvi = 4;
  static constexpr ULONG kBoardIP = 11;
  static constexpr ULONG kBoardFlexDp = 13;
  // The kit's "no standard".
  static constexpr ULONG kNoStandard = DC_STANDARD_UNKNOWN;

  VxCaptureDC();
  ~VxCaptureDC() override;

  // Adds a worker for every receive channel of the kit's boards to the list (kept entries stay, a
  // name already listed is not added again); the number of entries, or a negative HRESULT.
  static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxCaptureDC>* map);

  // The channel as the enumeration found it.
  void ChannelSet(ULONG boardType, ULONG boardIndex, int channel);
  // The IP settings of the board's receive side.
  void IPConfigSet(const DC_IP_CONFIG& config) { m_ipConfig = config; }

  bool IsBusy() override { return false; }
  bool IsAudioFormatSupported(const VX_AUD_PROPS* props, void* reserved) override;
  bool IsVideoFormatSupported(const VX_VID_PROPS* props, void* reserved) override;
  HRESULT Capture_OnPropsSet(LPCWSTR name, LPCWSTR value) override;
  BSTR GetProps(LPCWSTR) override { return nullptr; }
  HRESULT Capture_Open(IVxNode* node) override;
  HRESULT Capture_Start(VX_AV_PROPS* props, void* pvInstance, pfOnFrame onFrame) override;
  HRESULT Capture_Stop() override;
  HRESULT Capture_Close() override;
  bool EnumInputVideoFormats(CSimpleArray<VX_VID_PROPS>*) override { return false; }

  // The capture thread's body (the thread holder's plain form).
  DWORD RunThread();

  // The stream starts: SDI, HDMI/DVI/DisplayPort with its format detection, and the board reset
  // of the HDMI/DP loop.
  HRESULT Capture_Start_I(const VX_AV_PROPS* wanted, int dualLink);
  HRESULT Capture_Start_HDMI_DP(VX_AV_PROPS* props, ULONG boardType);
  HRESULT GetVideoFormat_HDMI_DP(HANDLE stream, ULONG boardType, VX_VID_PROPS* props, ULONG* standard);
  HRESULT ResetDevice();
  // The receive set-up of an IP board on the open board; a failed stream start stops the worker.
  HRESULT SetupIPBoard();

  // Per frame, with the slot locked: the slot's ancillary packets and captions onto the frame, and
  // its timecode into the frame's time record (true when one was found).
  HRESULT GetCC_Anc(HANDLE slot, IQvFrame* frame);
  bool ExtractTimecode(HANDLE slot, VX_TIME* time);

  // What the tests look at.
  INT TimecodeSource() const { return m_nTimecodeSource; }
  ULONG VideoStandard() const { return m_eVideoStandard; }

 private:
  eDCBoardFamily Family() const;
  bool IsFlexDp() const { return m_nBoardType == kBoardFlexDp; }
  ULONG ExpectedDvMode() const { return IsFlexDp() ? 4 : 2; }
  bool AudioOff() { return AVProps().audProps.nChannels < 0; }

  HRESULT FactoryEnsure();
  HRESULT BoardOpen();
  void LineInDeclare(CoXMLNode* node);
  // The "dual-link" value of the chosen "line-in" option; 0x80070002 when there is no such option.
  HRESULT DualLinkMode(int* mode);
  // The worker's video format of a kit standard (NTSC field 2 first).
  void WorkerFormatSet(ULONG standard, ULONG clock, int dualLink);
  HRESULT StartSDI(const VX_AV_PROPS* wanted, int dualLink);
  // Stops the worker: from outside under the worker lock, on the capture thread without it (a stop
  // made outside may hold the lock while it waits for the thread).
  void StopWorker();
  void ReleaseStreamAndBoard();
  // Drops the stream and the audio buffers and opens the board again (ResetDevice and restarts).
  HRESULT StreamAndBoardReopen(const char* function, bool warn);
  // A loop that cannot go on (callback failure, failed reopen): releases the stream and the board
  // itself, state -1.
  void FailFromThread();
  bool OnCaptureThread() const;

  // Loops and their steps.
  HRESULT RunThread_SDI();
  HRESULT RunThread_DV();
  HRESULT RunThread_IP();
  // One slot of an SDI or IP stream: locked, turned into a frame and delivered; End when the loop
  // ends (a buffer that cannot be read, a failed callback).
  enum class eSlotTurn { Next, End };
  eSlotTurn SlotDeliver(const char* function, bool dual, ULONG clock, int* audioFailures, bool* first);
  HRESULT RestartSDI(int dualLink, ULONG standard, ULONG* clock);
  HRESULT RestartIP(ULONG standard);
  void PrepareAudioSamples(ULONG standard, ULONG clock);
  // The audio of an SDI or IP slot into m_dcAudio; bytes and pointer of the interleaved audio.
  void SlotAudio(HANDLE slot, ULONG standard, ULONG clock, int* failures, LONG* bytes, BYTE** audio);
  void SlotAudioDV(HANDLE slot);
  void SignalWaitDV();
  void TimecodeTrace(const VX_TIME& time, const char* function);
  // The frame of a slot: copied (interlaced, dual link, PsF) or made from the slot buffer.
  CComPtr<IQvFrame> FrameMake(HANDLE slot, bool copy, DCHelper::SlotBuffer first, DCHelper::SlotBuffer second);
  HRESULT SlotBuffers(HANDLE slot, bool dual, DCHelper::SlotBuffer* first, DCHelper::SlotBuffer* second);
  ULONG SlotStatistics(const DCHelper::SlotBuffer& buffer);
  void FrameTimes(IQvFrame* frame, VX_TIME* time, ULONG slots, bool* first);
  void FrameAudio(IQvFrame* frame, LONG bytes, BYTE* audio);
  void FrameAudioDV(IQvFrame* frame, const VX_TIME& time);
  void ErrorCallback(ULONG status, LPCWSTR text);
  // The frame to the callback; false (the loop ends) when it failed.
  bool Deliver(IQvFrame* frame, ULONG slots, LPCSTR line);

  ULONG m_nBoardType = 0;
  ULONG m_nBoardIndex = 0;
  int m_nChannel = 0;
  std::atomic<INT> m_nTimecodeSource{0};
  std::atomic<bool> m_bStarted{false};
  bool m_bPsF = false;
  std::atomic<bool> m_bAudio{true};
  HANDLE m_hBoard = nullptr;
  HANDLE m_hStream = nullptr;
  DCAudio m_dcAudio;
  CComPtr<IQvFactory> m_pFactory;
  std::atomic<ULONG> m_eVideoStandard{kNoStandard};
  LONG m_eRequested = eVxVF_Disabled;
  CSimpleThreadBase<VxCaptureDC> m_thread;
  DC_IP_CONFIG m_ipConfig{};
  // The name for the capture thread's lines: the thread never takes the worker lock, which a stop
  // holds while it waits for the thread.
  CComBSTR m_bsLogName;
};
