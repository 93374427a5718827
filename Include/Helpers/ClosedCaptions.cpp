/*
 * Reads caption data from a frame's named items and converts it between CEA-608 words, GA94 user
 * data and caption distribution packets. QvFrame_CCGet looks up the items, takes the word from the
 * best source, and either corrects and copies the frame's own packet or builds a new one. Building
 * runs in a fixed order: NewPacket lays out header and footer, PutEntry and FillUnused fill the
 * entries, and CalculateCDPChecksumm comes last because it sums all bytes before it. Packets live
 * on the process heap until FreeCDPPacket; the buffers handed out are separate copies.
 */
#include "Helpers/ClosedCaptions.h"

#include <algorithm>
#include <cstring>

#include "Base/VxLog.h"
#include "TypeLib/Quorvel.h"
#include "windows.h"

namespace {

constexpr const char* kSource = "Include\\Helpers\\ClosedCaptions";
constexpr BYTE kCCDataId = 0x72;
constexpr BYTE kTimeCodeId = 0x71;
constexpr BYTE kFooterId = 0x74;
constexpr size_t kHeaderBytes = sizeof(VxCC::cdp_header);
constexpr size_t kTagBytes = 4;  // "ccdp" / "GA94"

struct Rate {
  BYTE code;
  int ccCount;
};

// The CDP frame rate code and the entries per packet of a video format's low byte.
Rate RateOf(eVxVideoFormat format) {
  // The counts keep 600 entries per second at the nominal rates: 24 x 25, 25 x 24, 30 x 20, 50 x
  // 12, 60 x 10. A format not listed gets code 15 and two entries.
  switch (format & 0xFF) {
    case 2: case 9: case 40: return {1, 25};
    case 10: case 41: return {2, 25};
    case 4: case 5: case 11: case 14: case 42: return {3, 24};
    case 1: case 3: case 12: case 15: return {4, 20};
    case 13: case 16: return {5, 20};
    case 6: case 17: return {6, 12};
    case 7: case 18: return {7, 10};
    case 8: case 19: return {8, 10};
    default: return {0xF, 2};
  }
}

bool EntryValid(const BYTE* entry) { return (entry[0] & 0x04) != 0; }

// Picks the first valid field-1 and field-2 pairs of `count` entries into `word`.
DWORD PairsOf(const BYTE* entries, int count, DWORD word) {
  BYTE bytes[4];
  std::memcpy(bytes, &word, 4);
  bool field1 = false, field2 = false;
  // Types 0 and 1 are the CEA-608 pairs of fields 1 and 2; types 2 and 3 carry CEA-708 data and
  // are passed over. A field without a valid entry keeps its bytes from the incoming word.
  for (int i = 0; i < count && !(field1 && field2); ++i) {
    const BYTE* e = entries + 3 * i;
    if (!EntryValid(e)) continue;
    const int type = e[0] & 0x03;
    if (type == 0 && !field1) {
      bytes[0] = e[1];
      bytes[1] = e[2];
      field1 = true;
    } else if (type == 1 && !field2) {
      bytes[2] = e[1];
      bytes[3] = e[2];
      field2 = true;
    }
  }
  std::memcpy(&word, bytes, 4);
  return word;
}

// A zeroed CDP with its header, cc_data id and count and footer written; entries left to fill.
BYTE* NewPacket(WORD counter, eVxVideoFormat format, Rate* rate) {
  *rate = RateOf(format);
  // Nine bytes before the entries and four after them: 20 entries give 73 bytes. The largest
  // count, 25, gives 88, which still fits the one-byte length.
  const size_t size = 3 * static_cast<size_t>(rate->ccCount) + 13;
  auto* cdp = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
  if (!cdp) return nullptr;
  const BYTE hi = static_cast<BYTE>(counter >> 8), lo = static_cast<BYTE>(counter & 0xFF);
  // Code 4 with 20 entries gives length 73, rate byte 0x4F and count byte 0xF4. The flags announce
  // caption data but no time code, so the entries start at byte 9.
  const BYTE header[] = {0x96, 0x69, static_cast<BYTE>(size), static_cast<BYTE>(rate->code << 4 | 0x0F), 0x41, hi, lo,
                         kCCDataId, static_cast<BYTE>(0xE0 | rate->ccCount)};
  std::memcpy(cdp, header, sizeof(header));
  BYTE* footer = cdp + 9 + 3 * rate->ccCount;
  footer[0] = kFooterId;
  footer[1] = hi;
  footer[2] = lo;
  return cdp;
}

void PutEntry(BYTE* cdp, int index, BYTE marker, BYTE first, BYTE second) {
  // The index must be below the packet's entry count, or the write lands in the footer.
  BYTE* e = cdp + 9 + 3 * index;
  e[0] = marker;
  e[1] = first;
  e[2] = second;
}

void FillUnused(BYTE* cdp, int from, int count) {
  // 0xFA has the valid bit (0x04) clear, so EntryValid rejects these entries.
  for (int i = from; i < count; ++i) PutEntry(cdp, i, 0xFA, 0, 0);
}

// A "ccdp" buffer holding `cdp`.
CBLOBHolder<CHeapAlloc>* TaggedBuffer(const BYTE* item, size_t size) {
  CBLOBHolder<CHeapAlloc>* buffer = nullptr;
  if (FAILED(CBLOBHolder<CHeapAlloc>::CreateInstance(&buffer))) return nullptr;
  if (FAILED(buffer->SizeSet(static_cast<DWORD>(size)))) {
    buffer->Release();
    return nullptr;
  }
  buffer->CopyFrom(item, static_cast<DWORD>(size));
  return buffer;
}

CBLOBHolder<CHeapAlloc>* TaggedCopy(const BYTE* cdp) {
  // Sized from the packet's own length byte plus the tag: 73 gives 77.
  const size_t size = cdp[2] + kTagBytes;
  CBLOBHolder<CHeapAlloc>* buffer = nullptr;
  if (FAILED(CBLOBHolder<CHeapAlloc>::CreateInstance(&buffer))) return nullptr;
  if (FAILED(buffer->SizeSet(static_cast<DWORD>(size)))) {
    buffer->Release();
    return nullptr;
  }
  std::memcpy(buffer->Data(), "ccdp", kTagBytes);
  std::memcpy(buffer->Data() + kTagBytes, cdp, cdp[2]);
  return buffer;
}

// A frame's named item: its bytes, or (`inline`) the value held in place of the address.
struct Item {
  bool present = false;
  // Borrowed from the frame, so it may be used only while the frame is held. It stays null for an
  // inline value, which is why callers test `data` and `present` separately.
  const BYTE* data = nullptr;
  size_t size = 0;
  LONGLONG value = 0;
};

Item ItemOf(IQvFrame* frame, const char16_t* name) {
  Item item;
  LONG size = 0;
  LONGLONG address = 0;
  if (frame->QvDataGet(CComBSTR(name), &size, &address) != S_OK) return item;
  item.value = address;
  if (size > 0 && address) {
    item.present = true;
    item.data = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
    item.size = static_cast<size_t>(size);
  } else if (size == 0) {
    item.present = true;  // an inline value (only "C608" is read that way)
  }
  return item;
}

// The CEA-608 word of a "C608" item: its first four bytes, or the inline value.
DWORD WordOf(const Item& item) {
  DWORD word = static_cast<DWORD>(item.value & 0xFFFFFFFF);
  if (item.data) {
    // Cleared first so that an item shorter than four bytes leaves the missing ones 0.
    word = 0;
    std::memcpy(&word, item.data, std::min<size_t>(4, item.size));
  }
  return word;
}

bool Tagged(const Item& item, const char* tag, size_t longer) {
  return item.data && item.size > longer && std::memcmp(item.data, tag, kTagBytes) == 0;
}

}  // namespace

namespace VxCC {

const BYTE* GetCCDataSection(const BYTE* cdp, size_t available) {
  if (!VX_CHECK_AT(kSource, cdp)) return nullptr;
  // The smaller of the two lengths limits every later step. The length and flags bytes are read
  // without a test, so at least five bytes must be readable.
  const size_t length = std::min<size_t>(cdp[2], available);
  const BYTE flags = cdp[4];
  const BYTE* candidate = cdp + kHeaderBytes;
  if (length <= kHeaderBytes) return nullptr;
  // A time-code section takes five bytes and moves the start from byte 7 to byte 12. With 20
  // entries and no time code the section ends at 7 + 2 + 60 = 69, inside a packet of 73.
  if ((flags & kTimeCodePresent) && cdp[2] >= 12 && *candidate == kTimeCodeId) candidate += 5;
  if (!(flags & kCCDataPresent) || candidate + 2 > cdp + length || *candidate != kCCDataId) return nullptr;
  const BYTE* end = candidate + 2 + 3 * (candidate[1] & 0x1F);
  return end <= cdp + length ? candidate : nullptr;
}

DWORD GetC608FromCCData(const BYTE* ccdata) {
  if (!VX_CHECK_AT(kSource, ccdata)) return 0;
  return PairsOf(ccdata + 2, ccdata[1] & 0x1F, 0);
}

DWORD GetC608FromUserData(const BYTE* userData, size_t size) {
  if (!VX_CHECK_AT(kSource, userData)) return 0;
  const int count = userData[5] & 0x1F;
  // Entries start at byte 7, so 20 bytes hold four whole ones, whatever the count byte says. 0x80
  // is a CEA-608 null with its odd parity bit.
  const int fits = size >= 7 ? static_cast<int>((size - 7) / 3) : 0;
  return PairsOf(userData + 7, std::min(count, fits), 0x80808080u);
}

void CalculateCDPChecksumm(BYTE* cdp) {
  if (!VX_CHECK_AT(kSource, cdp)) return;
  const int length = cdp[2];
  if (length < 5) return;
  VX_ASSERT_TEXT_AT(kSource, cdp[length - 4] == kFooterId, "pFooter->cdp_footer_id == 0x74");
  BYTE sum = 0;
  for (int i = 0; i < length - 1; ++i) sum = static_cast<BYTE>(sum + cdp[i]);
  // The cast keeps the low byte: a sum of 0xF0 gives 0x10, and a sum of 0 gives 0.
  const BYTE checksum = static_cast<BYTE>(0x100 - sum);
  if (cdp[length - 1] == checksum) return;
  VX_TRACE_AT(kSource, eVxLL_Warning, "VxCC::CalculateCDPChecksumm", u"WARNING !!! UPDATE CS:%d->%d", cdp[length - 1],
              checksum);
  cdp[length - 1] = checksum;
}

BYTE* AllocCDPPacketC608(DWORD c608, WORD counter, eVxVideoFormat format) {
  Rate rate;
  BYTE* cdp = NewPacket(counter, format, &rate);
  if (!cdp) return nullptr;
  BYTE bytes[4];
  std::memcpy(bytes, &c608, 4);
  PutEntry(cdp, 0, 0xFC, bytes[0], bytes[1]);
  int used = 1;
  // Codes 6 to 8 are the rates from 50 up, where the packet carries the field-1 pair alone.
  if (rate.code <= 5) PutEntry(cdp, used++, 0xFD, bytes[2], bytes[3]);
  FillUnused(cdp, used, rate.ccCount);
  CalculateCDPChecksumm(cdp);
  return cdp;
}

BYTE* AllocCDPPacketGA94(const BYTE* userData, WORD counter, eVxVideoFormat format, size_t available) {
  if (!VX_CHECK_AT(kSource, userData)) return nullptr;
  Rate rate;
  BYTE* cdp = NewPacket(counter, format, &rate);
  if (!cdp) return nullptr;
  const int items = userData[0] & 0x1F;
  const int fits = available >= 2 ? static_cast<int>((available - 2) / 3) : 0;
  int used = 0;
  for (int i = 0; i < std::min(items, fits) && used < rate.ccCount; ++i) {
    const BYTE* e = userData + 2 + 3 * i;
    // The five marker bits must be set as well as the valid bit, which leaves 0xFC to 0xFF.
    // Accepted entries are packed together, and those beyond the packet's count are dropped.
    if (EntryValid(e) && e[0] >= 0xF8) PutEntry(cdp, used++, e[0], e[1], e[2]);
  }
  FillUnused(cdp, used, rate.ccCount);
  CalculateCDPChecksumm(cdp);
  return cdp;
}

BYTE* SEH_AllocCDPPacketGA94(const BYTE* userData, WORD counter, eVxVideoFormat format, size_t available) {
  constexpr DWORD kAccessViolation = 0xC0000005;
  if (!userData || available < 2) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCC::SEH_AllocCDPPacketGA94",
                u"###Err### AllocCDPPacketGA94( pUserData=0x%08X): Exception 0x%X\n",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(userData)), kAccessViolation);
    return nullptr;
  }
  return AllocCDPPacketGA94(userData, counter, format, available);
}

void FreeCDPPacket(BYTE* cdp) {
  // Must match the HeapAlloc in NewPacket; delete or free would not.
  if (cdp) HeapFree(GetProcessHeap(), 0, cdp);
}

}  // namespace VxCC

HRESULT QvFrame_CCGet(IUnknown* object, DWORD* c608, CBLOBHolder<CHeapAlloc>** cdp, WORD* counter) {
  CComPtr<IQvFrame> frame;
  if (!object || FAILED(object->QueryInterface(__uuidof(IQvFrame), reinterpret_cast<void**>(&frame))) || !frame)
    return E_FAIL;
  // Zeroed, so that if the call fills in nothing the format is 0 and RateOf takes its default.
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  const eVxVideoFormat format = props.vidProps.eVideoFormat;

  const Item c608Item = ItemOf(frame, u"C608");
  const Item c708 = ItemOf(frame, u"C708");
  const Item ga94 = ItemOf(frame, u"GA94");
  if (c708.data) VX_ASSERT_TEXT_AT(kSource, Tagged(c708, "ccdp", 11), "C708: 'ccdp' && cbC708 > 11");
  if (ga94.data) VX_ASSERT_TEXT_AT(kSource, Tagged(ga94, "GA94", 11), "GA94: 'GA94' && cbGA94 > 11");
  if (!c608Item.present && !c708.data && !ga94.data) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "QvFrame_CCGet", u"NO CC DATA");
    return S_FALSE;
  }

  if (c608) {
    if (c608Item.present) {
      *c608 = WordOf(c608Item);
    } else if (Tagged(c708, "ccdp", 11)) {
      const BYTE* section = VxCC::GetCCDataSection(c708.data + kTagBytes, c708.size - kTagBytes);
      const DWORD word = section ? VxCC::GetC608FromCCData(section) : 0;
      // A word of 0 means no pair was found, and the caller's value stays.
      if (word) *c608 = word;
    } else if (Tagged(ga94, "GA94", 10)) {
      *c608 = VxCC::GetC608FromUserData(ga94.data, ga94.size);
    }
  }

  if (cdp) {
    // The tag and the seven header bytes make 11. The const is cast away because the checksum is
    // corrected in the frame itself.
    BYTE* frameCdp = c708.data && c708.size >= 11 ? const_cast<BYTE*>(c708.data) + kTagBytes : nullptr;
    // A packet longer than its item is not touched: its checksum would be written past the item.
    const bool whole = frameCdp && VX_CHECK_TEXT_AT(kSource, frameCdp[2] + kTagBytes <= c708.size,
                                                    "pCDP->cdp_length + 4 <= cbC708");
    if (whole) {
      // Corrected before the copy so that the frame and the buffer carry the same checksum.
      VxCC::CalculateCDPChecksumm(frameCdp);
      if (CBLOBHolder<CHeapAlloc>* buffer = TaggedBuffer(c708.data, c708.size)) *cdp = buffer;
    } else if (ga94.data || c608Item.present) {
      const WORD current = counter ? *counter : 0;
      BYTE* built = nullptr;
      // The GA94 bytes before its count byte are skipped. "C608" is used only when there is no
      // GA94 data, even if that is too short to build from.
      if (ga94.data && ga94.size > 5)
        built = VxCC::AllocCDPPacketGA94(ga94.data + 5, current, format, ga94.size - 5);
      else if (c608Item.present && !ga94.data)
        built = VxCC::AllocCDPPacketC608(WordOf(c608Item), current, format);
      if (built) {
        // Counts only packets built here, not those taken from the frame, and wraps from 65535 to
        // 0.
        if (counter) ++*counter;
        if (CBLOBHolder<CHeapAlloc>* buffer = TaggedCopy(built)) *cdp = buffer;
        VxCC::FreeCDPPacket(built);
      }
    }
  }
  return S_OK;
}
