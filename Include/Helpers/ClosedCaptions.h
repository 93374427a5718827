// Closed captions between the forms a frame carries them in ("C608": the first CEA-608 byte pairs
// of both fields; "C708": "ccdp" and a caption distribution packet; "GA94": ATSC A/53 caption user
// data) and the forms the render workers put into a card's ancillary data (a CEA-608 word, a CDP).
// Stateless; the CDP sequence counter belongs to the caller.
//
// CDP layout (big-endian fields): 96 69, cdp_length (the whole packet), rate code << 4 | 0x0F,
// flags, the 16-bit counter, [time-code section 0x71 + 4 bytes], 0x72, 0xE0 | cc_count, cc_count
// entries of 3 bytes, 0x74, the counter, a checksum that makes the bytes sum to 0 modulo 256.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Base/VxBlob.h"
#include "TypeLib/VxTypes.h"

namespace VxCC {

#pragma pack(push, 1)
// The first seven bytes of a CDP.
struct cdp_header {
  BYTE cdp_identifier[2];  // 0x96 0x69
  BYTE cdp_length;
  BYTE cdp_frame_rate;  // rate code in the high nibble
  BYTE flags;
  BYTE cdp_hdr_sequence_cntr[2];
};
// ATSC A/53 caption user data as the "GA94" item holds it.
struct user_data_type_structure {
  char user_identifier[4];  // "GA94"
  BYTE user_data_type_code;
  BYTE cc_count;  // process flags in the top three bits, cc_count in the low five
  BYTE em_data;
  BYTE cc_data[1];  // cc_count entries of three bytes
};
#pragma pack(pop)

inline constexpr BYTE kTimeCodePresent = 0x80;
inline constexpr BYTE kCCDataPresent = 0x40;

// The cc_data section (its 0x72 byte) of a CDP, after a time-code section when the flags announce
// one; null when there is none or its entries would run past the packet (or past `available`
// bytes, when the caller knows fewer than cdp_length).
const BYTE* GetCCDataSection(const BYTE* cdp, size_t available = SIZE_MAX);
// The CEA-608 word of a cc_data section: bytes 0-1 from the first valid field-1 entry, 2-3 from the
// first valid field-2 entry, 0 where none was found.
DWORD GetC608FromCCData(const BYTE* ccdata);
// The CEA-608 word of a whole "GA94" item of `size` bytes: as above, absent pairs read 0x80 0x80.
DWORD GetC608FromUserData(const BYTE* userData, size_t size = SIZE_MAX);
// Recomputes the checksum of a CDP in place; a wrong one is logged ("UPDATE CS:old->new").
void CalculateCDPChecksumm(BYTE* cdp);

// A new CDP (free it with FreeCDPPacket) carrying a CEA-608 word at the rate of the video format
// (its low byte); the field-2 pair only up to 30 frames per second. Null when out of memory.
BYTE* AllocCDPPacketC608(DWORD c608, WORD counter, eVxVideoFormat format);
// A new CDP carrying the valid entries of GA94 user data given from its byte 5 (flags and
// cc_count) on, `available` bytes of it.
BYTE* AllocCDPPacketGA94(const BYTE* userData, WORD counter, eVxVideoFormat format, size_t available = SIZE_MAX);
// The GA94 builder as the render workers call it: user data that cannot be read (null, or shorter
// than its flags and em_data) gives null and the error line of an access fault instead of a fault.
BYTE* SEH_AllocCDPPacketGA94(const BYTE* userData, WORD counter, eVxVideoFormat format, size_t available = SIZE_MAX);
void FreeCDPPacket(BYTE* cdp);

}  // namespace VxCC

// The captions of a frame: the CEA-608 word into `c608` (from "C608", else from the CDP of "C708",
// else from "GA94") and a "ccdp" buffer into `cdp` (the "C708" item with its checksum corrected, in
// the frame too; else a CDP built from "GA94" or "C608" with the caller's counter, which then
// grows by one). S_OK when an item was found, S_FALSE when the frame has none, E_FAIL for an object
// that is no frame. Each output is written only where it can be.
HRESULT QvFrame_CCGet(IUnknown* frame, DWORD* c608, CBLOBHolder<CHeapAlloc>** cdp, WORD* counter);
