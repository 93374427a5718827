// The helpers both DELTACAST workers share around the kit: status and standard names, the mappings
// between the system's video formats and the kit's standards, the per-channel identifier tables,
// the bounded copy of a received picture out of the kit's slot buffers and the audio extraction
// buffer.
#pragma once
#include <cstddef>

#include "Audio/VxAudioBase.h"
#include "Base/VxBlob.h"
#include "DcKit.h"
#include "TypeLib/VxTypes.h"

namespace DCHelper {

// The kit's video standard for an unsupported format.
inline constexpr ULONG kStandardUnknown = DC_STANDARD_UNKNOWN;

// The HRESULT of a kit status: 0x80070000 | (status & 0xFFFF) when positive, else the status itself.
HRESULT KitResult(ULONG status);
// The kit's text of a status code; "Unknown code error" for a code it does not name.
LPCWSTR ErrorText(ULONG status);
// The name of a kit video standard; "UNKNOWN video standard" for one without a name.
LPCWSTR StandardName(ULONG standard);
// The standards whose pictures arrive as two fields (the segmented-frame ones included).
bool IsInterlacedStandard(ULONG standard);

// The kit standard of a format (by its low byte), 55 for an unsupported one. `clock` receives 1 for
// the 1000/1001 formats, `is3D` bit 12 of the format; `preferPsF` picks the segmented-frame
// standards for the progressive 1080 and 2K formats at 24, 25 and 30 frames.
ULONG FormatToStandard(eVxVideoFormat format, ULONG* clock = nullptr, bool* is3D = nullptr, bool preferPsF = false);

// How StandardToFormat reads a standard.
enum class eStandardMode : int {
  Plain = 0,
  Progressive = 1,  // the 1080i standards carry progressive frames
  FullSbS3D = 2,    // full side-by-side 3D (0x1200 added)
};
// The format of a kit standard; `clock` -1 derives it from the standard. eVxVF_Custom for an
// unknown standard. `psf` is cleared, then set for the segmented-frame standards.
eVxVideoFormat StandardToFormat(ULONG standard, int clock = -1, eStandardMode mode = eStandardMode::Plain,
                                bool* psf = nullptr);

// Per-channel kit identifiers; -1 for a channel outside the table.
LONG RxChannelTypeProperty(int channel);
LONG RxStatusProperty(int channel);
LONG RxDivisorProperty(int channel);
LONG RxStreamType(int channel);
LONG BypassRelayProperty(int channel);
LONG TxChannelTypeProperty(int channel);
// The transmit stream of a channel; a dual-stream output of TX0/TX1 or TX2/TX3 takes the pair's.
LONG TxStreamType(int channel, bool dual = false);
// The kit's channel types: their names ("UNKNOWN ch type" past the list) and the SDI ones.
LPCWSTR ChannelTypeName(ULONG type);
bool IsSdiChannelType(ULONG type);

// A buffer of the kit's slot: its address and size.
struct SlotBuffer {
  const BYTE* data = nullptr;
  size_t size = 0;
};

// Copies a received picture (8-bit 4:2:2, W x 2 bytes a row) from the slot buffer(s) into the frame
// picture `dst` of `dstSize` bytes, weaving the fields of an interlaced standard (field 1 first in
// the slot; eVxI_Field2First swaps the rows they land on). Two buffers are the two eyes of a full
// 3D format (bit 12), each half a row wide; without bit 12 nothing is copied. A copy that would
// read or write past a buffer copies nothing, writes one error line and gives null; otherwise `dst`.
BYTE* SEH_CopyFromDC(const VX_VID_PROPS* props, SlotBuffer first, SlotBuffer second, BYTE* dst, size_t dstSize,
                     ULONG standard);


// A 4K picture: 3840 or more by 2160, or a format of the 4K block.
bool Is4K(const VX_VID_PROPS& props);
}  // namespace DCHelper

// The audio buffer of one worker: the kit's audio-info record over 16 mono channel buffers in one
// page-aligned block, an interleave block of the same size and a ring buffer for the HDMI and
// DisplayPort path.
class DCAudio {
 public:
  static constexpr int kChannels = 16;

  DCAudio();
  DCAudio(const DCAudio&) = delete;
  DCAudio& operator=(const DCAudio&) = delete;

  // Sizes the buffers for `samples` per frame and points the record's channels at them.
  HRESULT Prepare(ULONG samples);
  // Before each extraction: every channel with a buffer may take m_cbAudioMax bytes.
  void ResetBufferSizes();
  // Hands out the extracted audio: channel 0's own buffer for one channel, else the first N
  // channels interleaved (at most 16: a larger request delivers 16 and writes 16 into `props`).
  // Sets the rate to 48000 and, when interleaving, 16 bits.
  HRESULT ExtractAudio(LONG* bytes, BYTE** audio, VX_AUD_PROPS* props);
  void Reset();

  DC_AUDIO_INFO* AudioInfo() { return &m_audioInfo; }
  ULONG AudioMax() const { return m_cbAudioMax; }
  ULONG AudioBlock() const { return m_cbAudioBlock; }
  VxAudioBuffer2& Ring() { return m_ring; }

 private:
  DC_AUDIO_CHANNEL& Channel(int c) { return m_audioInfo.pAudioGroups[c / 4].pAudioChannels[c % 4]; }
  void Interleave(int channels, ULONG samples);

  DC_AUDIO_INFO m_audioInfo{};
  ULONG m_audMode = 0;
  ULONG m_sampleFormat = DC_AF_16BITS;
  ULONG m_cbAudioMax = 0;
  ULONG m_cbAudioBlock = 0;
  CBLOBHolder<CVirtualAlloc> m_channelBuffer;
  CBLOBHolder<CVirtualAlloc> m_interleaveBuffer;
  VxAudioBuffer2 m_ring;
};

namespace DCHelper {

// Fills the row bytes and sizes of an output's record from its format; the format itself stays
// (a full-frame 3D picture is twice its format's width or height).
void OutputPropsNormalise(VX_VID_PROPS* props);

// Writes a picture into an output slot buffer: 8-bit UYVY (2 bytes a pixel) or, keyed, BGRA (4);
// interlaced pictures field by field into the two halves of the buffer (field 2 first for
// eVxI_Field2First); bottom-up RGB read from their last row. `eye` -1 the whole picture, 0 or 1
// one eye of a full-frame 3D format (bit 12: top-and-bottom with bit 10, else side by side).
// E_INVALIDARG (nothing written) for a FourCC it does not take, or a picture larger than `dstSize`.
HRESULT CopyToDC(const VX_VID_PROPS* props, const BYTE* src, BYTE* dst, size_t dstSize, bool keying, int eye);
// CopyToDC with a fault inside it logged and answered with E_ABORT.
HRESULT SEH_CopyToDC(const VX_VID_PROPS* props, const BYTE* src, BYTE* dst, size_t dstSize, bool keying, int eye);

}  // namespace DCHelper
