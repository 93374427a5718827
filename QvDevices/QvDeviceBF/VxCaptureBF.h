// The Bluefish444 input worker: one per card input channel. Capture_Start sets the channel up from
// the kit's recommended input set-up and the vendor tool's registry preferences, takes the channel's
// cross-process lock and starts the capture thread (VxCaptureBFThread.cpp), which hands each frame,
// with its sound, timecode and ancillary packets (VxCaptureBFAnc.cpp), to the frame callback.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "Base/VxThreads.h"
#include "BlueFishHelpers.h"
#include "Devices/VxDeviceWorkers.h"

// What the capture thread reads once at its start.
struct BFThreadSettings {
  int audioSource = 2;
  int timecodeSelection = 0;  // 0 auto, 1-4 a kit timecode word
  bool showTimecode = false;
  bool oldCard = false;       // card type below 37: timecodes lag a frame
};

class VxCaptureBF : public VxCaptureBase<VxCaptureBF> {
 public:
  VxCaptureBF();
  ~VxCaptureBF() override;

  // One worker per input channel of every card, each with the class's shared node.
  static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxCaptureBF>* map);

  bool IsBusy() override;
  bool IsAudioFormatSupported(const VX_AUD_PROPS* props, void* reserved) override;
  bool IsVideoFormatSupported(const VX_VID_PROPS* props, void* reserved) override;
  bool EnumAudioFormats(CSimpleArray<VX_AUD_PROPS>* formats) override;
  HRESULT Capture_OnPropsSet(LPCWSTR name, LPCWSTR value) override;
  BSTR GetProps(LPCWSTR name) override;
  HRESULT Capture_Open(IVxNode* node) override;
  HRESULT Capture_Start(VX_AV_PROPS* props, void* pvInstance, pfOnFrame onFrame) override;
  HRESULT Capture_Stop() override;
  HRESULT Capture_Close() override;
  bool EnumInputVideoFormats(CSimpleArray<VX_VID_PROPS>*) override { return false; }

  // The channel as the scan described it.
  void ChannelSet(int card, int channel, int cardType, const std::u16string& deviceId);

  // The capture thread.
  DWORD RunThread();

  // Ancillary data of one captured frame: every VANC packet as an "ANC.Line.%d" text of the frame,
  // then the captions (line 21, and CEA-608 packets with anc_input_extract_cc).
  HRESULT GetCC_Anc(LONG width, const BYTE* vanc, uint16_t* unpacked, char16_t* text, IQvFrame* frame);
  // CEA-608 from line 21 of a 720-pixel NTSC picture into the frame's "C608".
  HRESULT ExtractLine21(IQvFrame* frame);
  // A CEA-608 packet (SMPTE 334-1) in the 8-bit values of `count` unpacked VANC samples into "C608".
  HRESULT ExtractClosedCaptionData(const uint16_t* samples, size_t count, IQvFrame* frame);
  // Every sample of `groups` 16-byte v210 groups, in word order; the samples written.
  static size_t UnpackVanc(const BYTE* vanc, size_t groups, uint16_t* out);

 private:
  struct Registry;
  struct Buffers;
  struct FrameState;
  // The DMA engine's two transfer objects and the frame-info record.
  struct DmaSync {
    BFC_SYNC_INFO video;
    BFC_SYNC_INFO other;
    OVERLAPPED* overlapped;
  };

  void LineInPublish(IVxNode* node);
  // One "ANC.Line.%d" element as the frame's text: its single packet, or the line with its packets.
  static void LinePublish(IVxNode* line, IQvFrame* frame);
  // Sets the input up from the kit's recommendation and the vendor tool's preferences: S_OK, S_FALSE
  // without a usable video mode, E_FAIL when the kit refuses the set-up.
  HRESULT Setup(int memoryFormat);
  static Registry ToolboxPreferences();
  void OverridesApply(BfSetupInfo* setup);
  int SdMemoryFormat(int memoryFormat) const;
  int EngineFromSettings(int mode);
  // The worker's props for a kit mode (format, FourCC, normalised).
  VX_AV_PROPS PropsForMode(int mode);
  void KitRelease();
  bool IsSd() const;

  // Thread parts.
  void AutoCaptureRun(Buffers& b, FrameState& s);
  // The next filled buffer; false (and the buffer back) for none, an invalid one or a skip.
  bool AutoBufferTake(BfAutoBuffer* buffer, Buffers& b);
  // Picture, sound, timecodes and ancillary data of a buffer as a frame; null when none is made.
  CComPtr<IQvFrame> AutoFrameBuild(const BfAutoBuffer& buffer, Buffers& b, FrameState& s);
  // Time, timecode, flags and statistics of a frame before delivery.
  void FrameFinish(IQvFrame* frame, unsigned fieldCount, unsigned dropped, unsigned fifo, Buffers& b, FrameState& s);
  void DmaCaptureRun(Buffers& b, FrameState& s);
  // The card's latest frame (a new mode taken); false, after the next input sync, for none.
  bool DmaFrameInfo(BfFrameInfo* info, unsigned* fifo, const DmaSync& sync, Buffers& b);
  // HANC, VANC and picture of the frame read from the card, sound and timecodes decoded.
  bool DmaTransfer(const BfFrameInfo& info, const DmaSync& sync, Buffers& b, FrameState& s);
  CComPtr<IQvFrame> DmaFrameBuild(Buffers& b, FrameState& s);
  // The FIFO and drop lines and the SD format of a DMA frame.
  void DmaFrameReport(IQvFrame* frame, unsigned fifo, unsigned dropped, Buffers& b, FrameState& s);
  void ModeTake(int mode, Buffers& b);
  // The worker lock, taken only while the thread is still wanted; false when a stop came first.
  bool LockWhileRunning();
  void FormatCheck(const Buffers& b);
  const BYTE* SquareDivision(const BYTE* picture, int width, Buffers& b);
  bool HancDecode(const BYTE* hanc, Buffers& b);
  void TimecodeAdvance(Buffers& b, int rate, FrameState& s);
  CComPtr<IQvFrame> FrameMake(const BYTE* picture, Buffers& b);
  void FrameStamp(IQvFrame* frame, unsigned fieldCount, unsigned dropped, Buffers& b, FrameState& s);
  void StatsWrite(unsigned fifo, unsigned dropped, FrameState& s);
  void RateTrack(unsigned long long timestampUs, FrameState& s);
  // False when the callback refused the frame (the loop ends).
  bool Deliver(IQvFrame* frame, FrameState& s);

  BLUEVELVETC_HANDLE m_pBFSdk = nullptr;
  int m_nCard = 0;
  int m_nChannel = 0;
  int m_nCardType = 500;
  int m_nMemoryFormat = BF_MEM_FMT_2VUY;
  int m_nVideoMode = BF_VID_FMT_INVALID;
  int m_nEngine = 6;
  std::u16string m_sDeviceId;
  CAutoObjLocked<BFLocker> m_apLock;
  CSimpleThreadBase<VxCaptureBF> m_Thread;
  IQvFactory* m_pFactory = nullptr;
  std::atomic<bool> m_bAudioEnabled{true};
  std::atomic<bool> m_bExtractCC{false};
  bool m_bSquareDivision = false;
  LONGLONG m_llTimecodeBase = -1;
  unsigned m_nVancWidth = 0;
  unsigned m_nVancLines = 0;
  BFThreadSettings m_Settings;
  // The delivered format as the capture thread sees it: set before the thread starts and by the
  // thread itself, read without the worker lock (stop holds that lock while it waits for the thread).
  VX_AV_PROPS m_ThreadProps{};
};
