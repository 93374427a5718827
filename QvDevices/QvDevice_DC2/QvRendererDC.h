// The DELTACAST output worker: one per transmit channel of one board. Render_Start opens the board
// and programs the channel (bypass relay, genlock or the on-board keyer, standard, 4K interface,
// buffering, 10-bit packing, colorimetry and HDR signalling) before it starts the kit's output
// stream, or runs the transmit set-up of an IP board; Render_Stop closes stream and board and hands
// the listed channels back to their bypass relays.
#pragma once
#include <initializer_list>
#include <vector>

#include "Audio/VxAudioBase.h"
#include "DCIPConfig.h"
#include "Devices/VxDeviceWorkers.h"
#include "VxDCHelper.h"

// Keying modes of the "keying" property.
enum class eDCKeying : int { Disabled = -1, Internal = 0, External = 1, Mixing = 2 };
// Which audio the keyer plays: the input's, the key's, or whatever the keyer has.
enum class eDCKeyerAudio : int { Input = -1, Leave = 0, Key = 1 };

// The audio of an output: the kit's audio-information record over the channels of the audio buffer,
// which keeps what one slot did not take for the next.
struct DCRenderAudio {
  DC_AUDIO_INFO info{};
  ULONG reserved = 0;
  ULONG format = 0;
  ULONG blockSize = 0;
  VxAudioBuffer2 buffer;
  void Reset() {
    info = DC_AUDIO_INFO{};
    reserved = 0;
    format = 0;
    blockSize = 0;
    buffer.Reset(true);
  }
};

// A frame's picture locked as 10-bit planes (on an output started with the 10-bit packing); the
// lock ends with the record.
struct DCLockedPlanes {
  CComPtr<IQvFrameGPU> gpu;
  QV_VID_PTR planes{};
  bool locked = false;
  ~DCLockedPlanes();
};

class QvRendererDC : public VxRenderBase<QvRendererDC> {
 public:
  static constexpr ULONG kBoardIP = 11;
  // The kit's genlock sources besides the inputs.
  static constexpr ULONG kGenlockLocal = 0;
  static constexpr ULONG kGenlockBlackBurst0 = 3;
  static constexpr ULONG kGenlockBlackBurst1 = 10;
  static constexpr HRESULT kKeyerStandardMismatch = static_cast<HRESULT>(0x80040200);
  static constexpr HRESULT kFormatNotSupported = static_cast<HRESULT>(0x80040248);

  QvRendererDC() = default;
  ~QvRendererDC() override;

  // A new worker holding one reference; E_POINTER without an out pointer.
  static HRESULT CreateInstance(CAutoObj<QvRendererDC>* worker);
  // Fills the list (emptied first) with a worker for every transmit channel of the kit's boards and
  // publishes `stream-type` and, for keying boards, the `keying` and `genlock` choices on the tree;
  // the number of entries, or a negative HRESULT.
  static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<QvRendererDC>* map);
  // Sets `genlock::genlock-id` to the kit source of the option chosen in `genlock::source`.
  static void GenlockChoiceApply(CoXMLNode* tree);

  // The channel as the enumeration found it.
  void ChannelSet(ULONG boardType, ULONG boardIndex, int channel);
  void IPConfigSet(const DC_IP_CONFIG& config) { m_ipConfig = config; }

  bool IsBusy() override { return false; }
  HRESULT Render_OnPropsSet(LPCWSTR name, LPCWSTR value) override;
  BSTR GetProps(LPCWSTR) override { return SysAllocString(u""); }
  HRESULT Render_Open(IVxNode* node) override;
  HRESULT Render_Frame(IQvFrame* frame, IVxNode* node) override;
  HRESULT Render_Stop() override;
  HRESULT ResetDefaultProperties() override { return S_OK; }
  bool Render_IsFormatSupported(const VX_AV_PROPS* requested, VX_AV_PROPS* suggestion) override;
  // The frame's colour side data is not known here: the start follows the properties.
  HRESULT Render_Start(VX_AV_PROPS* props, IVxNode* node) override { return StartOutput(props, nullptr); }
  // The start for a format and the frame that asked for it (read for its colour side data).
  HRESULT StartOutput(VX_AV_PROPS* props, IQvFrame* frame);

  // Genlock and keyer programming on the open board.
  ULONG SetGenlock(ULONG source, int circuit);
  HRESULT EnableKeying(int channel, eDCKeying mode, eDCKeyerAudio audio, ULONG divisor, ULONG standard);
  // Opens the channel's bypass relay (where the board has one) and sets the relay watchdog.
  void BypassRelaysSet(HANDLE board);

  // The slot's pieces of one frame.
  void UpdateSlotTC(HANDLE slot, const VX_TIME& time, ULONG type);
  HRESULT InsertCaptions(HANDLE slot, ULONG standard, IQvFrame* frame);
  HRESULT InsertAncLines(HANDLE slot, IQvFrame* frame);
  // Ancillary packets: one `packet` element on a line (the bytes inserted), one packet (type-1 data
  // split into numbered blocks of 255), a CEA-608 word, a CDP on "cc_line_sdi".
  LONG ANC_EmbeddPacket_I(CoXMLNode* element, HANDLE slot, int line);
  LONG EmbeddSDI_Packet(HANDLE slot, BYTE did, LONG second, const BYTE* data, LONG count, int line, LONG offset);
  void _UpdateC608(HANDLE slot, const BYTE* word, ULONG standard);
  void _SendCDPPacket(HANDLE slot, const BYTE* cdp);

  // What the tests look at.
  eDCKeying KeyingMode() const { return static_cast<eDCKeying>(__atomic_load_n(&m_nKeyingMode, __ATOMIC_ACQUIRE)); }
  eDCKeyerAudio KeyerAudio() const { return m_eKeyerAudio; }
  ULONG VideoStandard() const { return m_eVStandard; }
  bool DualStream() const { return m_bDualStream; }

 private:
  // The steps of the start after the board is open.
  HRESULT StartSDI(const VX_AV_PROPS& props, IQvFrame* frame);
  HRESULT StartIP(const VX_AV_PROPS& props);
  void GenlockFromProperties(ULONG* source1, ULONG* source2);
  void StreamProgramPlain(const VX_AV_PROPS& props, ULONG streamType, ULONG channelType, bool genlocked);
  void StreamProgramKeyed();
  void StreamProgram10Bit(const VX_AV_PROPS& props, IQvFrame* frame);
  void AudioReset(const VX_AV_PROPS& props);
  void StartFinish(const VX_AV_PROPS& props);
  HRESULT SlotFill(HANDLE slot, IQvFrame* frame, const QV_FRAME_INFO& info, const VX_AV_PROPS& props,
                   DCLockedPlanes& planes);
  HRESULT SlotPicture(HANDLE slot, ULONG index, const QV_FRAME_INFO& info, const VX_VID_PROPS& props, int eye,
                      DCLockedPlanes& planes);
  // The 10-bit path: whether the stream was started with the 10-bit packing; the frame's GPU side
  // (of a clone where needed); the colour matrix (1 BT.709, 2 BT.2020, 3 BT.601; 0: the stream
  // signals other colours, restart); the planes locked, the frame's colour matrix or 0 as before;
  // the planes copied into the slot (S_FALSE when they do not fit it).
  bool TenBitOutput();
  CComPtr<IQvFrameGPU> GpuFrameOf(IQvFrame* frame, const QV_FRAME_INFO& info);
  int ForceColors(IQvFrame* frame, const VX_VID_PROPS& props);
  int PlanesLock(IQvFrame* frame, QV_FRAME_INFO& info, DCLockedPlanes& planes);
  HRESULT SlotPlanes(BYTE* buffer, ULONG size, DCLockedPlanes& planes, const VX_VID_PROPS& props);
  void SlotAudio(HANDLE slot, const QV_FRAME_INFO& info);
  ULONG TimecodeType(LONG format);
  void SlotStatistics(const QV_FRAME_INFO& info);
  CComPtr<IVxNode> Node();
  INT PropInt(LPCWSTR path, INT def);
  bool PropBool(LPCWSTR path, bool def);
  CComBSTR PropText(LPCWSTR path);

  ULONG m_nBoardIndex = 0;
  int m_nChannel = 0;
  int m_nKeyingMode = static_cast<int>(eDCKeying::Disabled);
  eDCKeyerAudio m_eKeyerAudio = eDCKeyerAudio::Leave;
  bool m_bDualStream = false;
  USHORT m_nCDPCounter = 0xFFFF;
  HANDLE m_hBoard = nullptr;
  HANDLE m_hStream = nullptr;
  ULONG m_eBoardType = 17;
  ULONG m_eVStandard = DC_STANDARD_UNKNOWN;
  ULONG m_eIPStandard = 45;
  ULONG m_nClockDivisor = 0;
  ULONG m_cbAudioPerChannel = 0;
  DCRenderAudio m_audio;  // audio bytes per frame and channel; 0: no audio embedded
  DC_IP_CONFIG m_ipConfig{};
};

namespace DCAudioOut {
// Puts the frame's audio (or, without data, `size` bytes of silence) into the buffer, pads it to `n`
// samples and points the kit record's channels at the slot's share; the samples prepared.
LONG PrepareSlotAudio(DCRenderAudio& audio, const VX_AUD_PROPS& format, const BYTE* data, LONG size, LONG n);
}  // namespace DCAudioOut

namespace DCHelper {
// Stream properties of the output's picture: buffer packing (23: 10-bit planes), transfer
// characteristics and colorimetry signalled.
inline constexpr ULONG kBufferPacking = 0x100000A;
inline constexpr ULONG kPacking10Bit = 23;
inline constexpr ULONG kTransfer = 0x2000010;
inline constexpr ULONG kColorimetry = 0x2000011;
// Writes the clock divisor to a genlock circuit's clock system (0 or 1) and logs it with its read-back.
void SetClockSystem(HANDLE board, const ULONG* divisor, int circuit);
// The genlock source of input RXn (0 for a channel outside 0..7).
ULONG RxGenlockSource(int channel);
// A genlock text: "" 0, "bb0" 3, "bb1" 10, "0" input 0, "1".."7" that input, anything else 0.
ULONG GenlockSourceFromString(LPCWSTR text);
// The index of a forced option among "Auto" and the names that follow it; 0 for absent or unknown.
int OptionIndex(LPCWSTR value, std::initializer_list<LPCWSTR> names);
// A string of the frame's side data; empty without a frame or side data.
CComBSTR SideText(IQvFrame* frame, LPCWSTR name);
// The integers of a C-notation list ("0, 2", "0x10 -3 010"), fractions after '.' skipped.
std::vector<long> IntegerList(LPCWSTR text);
}  // namespace DCHelper
