// The Bluefish444 output worker: one per card output channel. It lists the formats the cards play,
// answers whether a card (alone or as a multi-link group) plays a format, follows the keying and
// genlock settings of the class's shared node, programs the on-board keyer, and fills each frame's
// VANC with captions, AFD and the frame's ancillary packets (VxRenderBFAnc.cpp).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include <vector>

#include "Audio/VxAudioBase.h"
#include "Base/VxThreads.h"
#include "BlueFishHelpers.h"
#include "Devices/VxDeviceWorkers.h"
#include "Helpers/ClosedCaptions.h"
#include "XML/XMLNode.h"

// The worker's keying mode, as the `keying` texts name it.
enum eBFKeyingMode : INT {
  eBFKey_Key = -2,       // frame store: the key picture of ARGB32 frames
  eBFKey_Fill = -1,      // frame store: the fill picture of ARGB32 frames
  eBFKey_Disable = 0,
  eBFKey_Internal = 1,   // on-board keyer over the card's input
  eBFKey_External = 2,
};

namespace BFRenderDetail {
// Whether any bypass relay setting is on (the watchdog is armed then).
bool IsBypassOn(CoXMLNode* node);
// An integer attribute of a statistics node (none without a node).
void StatInt(IVxNode* stat, LPCWSTR name, LONG value);
}  // namespace BFRenderDetail

// The audio the playout loops carry from frame to frame, with the two operations they need beyond
// the shared buffer's.
class VxBFAudioBuffer : public VxAudioBuffer2 {
 public:
  // The first `samples` samples (0 or less: all) of every channel, interleaved, in scratch memory
  // of the buffer; the samples stay buffered. The block's size in bytes, 0 without a format.
  LONG TakeBlock(LONG samples, BYTE** block);
  // Removes `samples` samples from the front; the samples left (0 without a format).
  LONG DropSamples(LONG samples);
  // Puts `samples` samples of silence in front of the buffered audio.
  void SilencePrepend(LONG samples);

 private:
  std::vector<BYTE> m_block;
};

class VxRenderBF : public VxRenderBase<VxRenderBF> {
 public:
  VxRenderBF();
  ~VxRenderBF() override;

  // Outputs of every card, each with the class's shared node.
  static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxRenderBF>* map);

  bool IsBusy() override;
  bool EnumAudioFormats(CSimpleArray<VX_AUD_PROPS>*) override { return false; }
  bool EnumVideoFormats(CSimpleArray<VX_VID_PROPS>* formats) override;
  HRESULT Render_OnPropsSet(LPCWSTR name, LPCWSTR value) override;
  BSTR GetProps(LPCWSTR) override;
  // Refuses a channel that another process (or another output object) holds, with the holder in
  // the log and the settings.
  HRESULT Render_Open(IVxNode* node) override;
  HRESULT Render_Frame(IQvFrame* frame, IVxNode* node) override;
  HRESULT Render_Stop() override;
  HRESULT ResetDefaultProperties() override;
  bool Render_IsFormatSupported(const VX_AV_PROPS* requested, VX_AV_PROPS* suggestion) override;
  HRESULT Render_Start(VX_AV_PROPS* props, IVxNode* node) override;

  // The channel as the scan described it.
  void ChannelSet(int card, int channel, int cardType, const std::u16string& deviceId);

  // A new kit instance attached to the worker's card: S_OK, or E_FAIL ("Device not attached!").
  HRESULT KitAttach();

  // The `keying` options of the worker's card: 0, or 1 when the card cannot be attached.
  int FillKeying();
  // Programs the on-board keyer over the card's input: S_OK or E_FAIL.
  HRESULT InitKeying(int memoryFormat, int videoMode, bool keyingActive);
  INT KeyingMode() const { return m_nKeyingMode; }

  // The frame's captions, AFD and ancillary packets into `vanc` (the VANC buffer of the kit video
  // mode): 0; 1 without a frame.
  int InsertClosedCaptions(BYTE* vanc, IQvFrame* frame);
  // Completes a built packet: parity of DID, SDID/DBN and DC, then the checksum.
  static void AncPacketFinish(uint16_t* packet, unsigned dc);
  // The playout thread.
  DWORD RunThread();
  bool IsSquareDivision() const { return m_bSquareDivision; }
  unsigned FramesDropped() const { return m_nFramesDropped; }

  // The VANC geometry of a kit video mode and the output format InsertClosedCaptions works on
  // (set by the output set-up).
  void VancLayoutSet(int videoMode, const VX_AV_PROPS& props);

 private:
  // The worker's node, held for the reading; null without one.
  struct Props {
    CComPtr<IVxNode> held;
    CoXMLNode* node = nullptr;
  };
  // Logs `format` (device id, channel, holder) under `function`, notes the holder; 0x80070964.
  HRESULT ChannelBusy(const char* function, LPCWSTR format);
  Props PropsRead();
  // Sets a card property of the worker's kit instance; false on a kit error.
  bool CardSet(int property, unsigned value);
  bool CardQuery(int property, unsigned* value);

  // Output set-up for a format: kit instance, set-up record, buffers, keyer and genlock.
  HRESULT RestartRender(const VX_AV_PROPS& props);
  HRESULT SetupOutput(int mode);
  HRESULT KeyingSetup(CoXMLNode* node);
  HRESULT GenlockSetup(CoXMLNode* node);
  void AllocateBuffers(int mode, int memoryFormat);
  void FreeBuffers();
  void DeleteSyncInfos();
  // Whether a frame's picture layout is the started one.
  bool SameLayout(IQvFrame* frame);
  // The pending frame, taken out of the slot (the slot-free event is set); null when none.
  CComPtr<IQvFrame> PendingTake();
  // The pending frame, waited for at most a frame duration at a time; null once the thread is
  // asked to end.
  CComPtr<IQvFrame> PendingWait();
  DWORD FrameDurationMs() const;
  // The frame-store loop: each frame into the next of the four buffers, then shown.
  DWORD RunThreadFrameStore();
  bool FormatMatches(IQvFrame* frame);
  // Top-down ARGB32 frames as the card stores them (bottom line first).
  CComPtr<IQvFrame> FrameUpright(CComPtr<IQvFrame> frame);
  // The fill or key picture of an ARGB32 frame in the keying modes fill and key (a copy).
  CComPtr<IQvFrame> FrameKeyed(CComPtr<IQvFrame> frame);
  // HANC output shared by the playout loops: embedded audio in the mode's cadence and timecode.
  struct HancState {
    BFHelpers::VideoModeInfo mode;
    BYTE record[BF_HANC_RECORD_BYTES] = {};
    CAutoObj<VxBFAudioBuffer> audio;
    CComPtr<IVxNode> stat;
    bool useInputAncillary = false;  // `keying_use_input_ancillary` is "input"
    bool showTimecode = false;
    BFC_CONVERSION_HANDLE conversion = nullptr;  // destroyed by PlayoutEnd
    LONG lastTcFrames = -1;
    unsigned frameCounter = 0;
    unsigned framesPlayed = 0;
    LONG due = 0;  // samples of the current frame
  };
  // The loop's start: mode information, HANC record, audio buffer, settings, the watchdog armed,
  // and statistics with genlock.
  void PlayoutBegin(HancState& h, const char* fn);
  void PlayoutEnd(HancState& h);
  // The picture that goes to the card: the frame's own, or its conversion (square division to
  // two-sample interleave, or standard definition to RGBA) in the conversion buffer.
  void PictureOf(const HancState& h, IQvFrame* frame, BYTE** data, unsigned* size);
  // The frame's timecode printed onto it when `show_timecode` is on and keying is not.
  void TimecodeShow(const HancState& h, IQvFrame* frame);
  // Timecode words and the frame's audio into the HANC buffer.
  void HancEncode(HancState& h, IQvFrame* frame, const char* fn);
  // After the HANC transfer: the frame's samples leave the buffer; statistics.
  void HancDone(HancState& h, IQvFrame* frame, unsigned dropped);
  // The frame's audio added to the carried audio, cut or padded to the due samples; the block.
  LONG AudioBlockTake(HancState& h, const QV_FRAME_INFO& info, BYTE** block, const char* fn);
  void FrameStoreWrite(IQvFrame* frame, unsigned buffer, bool vancOn, HancState& h);
  // The FIFO loop: the held frame and the buffer allocated for it, the depth and the pre-roll.
  struct FifoState {
    CComPtr<IQvFrame> held;
    int bufferId = -1;
    unsigned underruns = 0;
    unsigned depth = 3;
    int preroll = 3;  // buffers still to present before playback starts; -1 once started
    bool vancOn = true;
  };
  DWORD RunThreadFIFO();
  // The smaller of the card's free buffers (3 fewer from 4 on) and `output.buffers`.
  unsigned FifoDepth();
  // A FIFO buffer for the held frame; false (after an output sync) when none was had.
  bool FifoAllocate(FifoState& s);
  void FifoRelease(FifoState& s);
  // VANC, picture and HANC into the allocated buffer; false (buffer released) on a failure.
  bool FifoTransfer(FifoState& s, HancState& h);
  // After the transfers: presents the buffer, or releases it when a transfer did not complete;
  // starts playback once the pre-roll is presented.
  void FifoPresent(FifoState& s);
  // The card steps of a stop: keyer, lock, watchdog, black generator, kit instance.
  void OutputRelease();

  // Ancillary packets into one VANC line; each answers the next offset.
  int DataStream() const;
  unsigned AncInsert608(unsigned line, BYTE* vanc, BYTE b1, BYTE b2, unsigned offset);
  unsigned AncInsertCDP(unsigned line, BYTE* vanc, const BYTE* cdp, unsigned offset);
  unsigned AncInsertWords(unsigned line, BYTE* vanc, const uint16_t* words, unsigned count, unsigned offset);
  unsigned ANC_EmbeddPacket_I(unsigned line, CoXMLNode* packet, BYTE* vanc, unsigned offset);
  unsigned AncPacketInsert(unsigned line, BYTE* vanc, unsigned did, int second, const BYTE* data, unsigned count,
                           unsigned offset);
  unsigned AncLineTextInsert(unsigned line, LPCWSTR text, BYTE* vanc, unsigned offset);
  // The element's packet into `dest`; its length, 0 when none was written.
  unsigned AncPacketFromNode(CoXMLNode* packet, uint16_t* dest);
  // The captions of a frame (or the clear command while the countdown runs) at `offset`.
  unsigned CaptionsInsert(BYTE* vanc, IQvFrame* frame, LONG format, unsigned line, unsigned offset);
  void AfdInsert(BYTE* vanc, unsigned line, unsigned offset);
  void FrameLinesInsert(BYTE* vanc, IQvFrame* frame);
  // The kit VANC line of SDI line `n` for the output format.
  int KitLineOf(int n) const;
  bool IsSd() const;

  BLUEVELVETC_HANDLE m_pBFSdk = nullptr;
  int m_nCard = -1;
  int m_nChannel = -1;
  int m_nCardType = 500;
  std::u16string m_sDeviceId;
  int m_nMemoryFormat = BF_MEM_FMT_2VUY;
  int m_nVideoMode = 1039;
  bool m_bKeyingActive = false;
  int m_nCardMemoryFormat = 0;
  int m_nUpdateMethod = 0;
  int m_nRendererMode = 0;
  bool m_bSquareDivision = false;
  bool m_bWatchdog = false;
  std::atomic<bool> m_bStarted{false};
  CSimpleThreadBase<VxRenderBF> m_theThread;
  CAutoObjLocked<BFLocker> m_apLocker;
  CRITICAL_SECTION m_csSlot;
  HANDLE m_hSlotFree = nullptr;
  HANDLE m_hFramePending = nullptr;  // set by Render_Frame
  unsigned m_nWatchdogTime = 40;
  std::atomic<unsigned> m_nFramesDropped{0};
  CComPtr<IQvFrame> m_cpPending;
  eVxVideoFormat m_eStartFormat = eVxVF_Custom;
  BFC_SYNC_INFO m_Sync[3] = {};  // video, HANC, VANC transfers
  BYTE* m_pHanc = nullptr;
  BYTE* m_pVanc = nullptr;
  BYTE* m_pConversion = nullptr;
  unsigned m_nVancBytes = 0;
  unsigned m_nLines = 0;
  unsigned m_nPixelsPerLine = 0;
  int m_nCaptionClear = 0;
  INT m_nKeyingMode = eBFKey_Disable;
  VX_AV_PROPS m_avProps{};
  unsigned m_nVancLineWidth = 0;
  unsigned m_nVancLines = 0;
  // Scratch of the ancillary builders: decoded user data and one packet's words.
  BYTE m_HexScratch[510] = {};
  uint16_t m_PacketScratch[4096] = {};
};
