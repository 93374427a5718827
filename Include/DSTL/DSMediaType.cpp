/*
 * Keeps the two things a media type record owns, its format block and its pUnk reference, correct
 * across resets, copies and frees. Record copies go through CopyBlock, which can fail, and then
 * TakeFields, which cannot, so the source's fields are taken over after the last possible failure.
 * ResetFields and MediaTypeCopy overwrite a record without looking at its old pointers, while
 * MediaTypeReset, MediaTypeAssign and MediaTypeFormatSet free what it held. A caller therefore has
 * to know whether its record is raw memory or in use before it picks one.
 */
#include "DSTL/DSMediaType.h"

#include <cstring>

namespace {

// Overwrites without freeing, so it suits uninitialised memory; on a record in use, MediaTypeClear
// has to run first or the block and the reference leak.
void ResetFields(AM_MEDIA_TYPE* pmt) {
  std::memset(pmt, 0, sizeof(*pmt));
  pmt->bFixedSizeSamples = TRUE;
  pmt->lSampleSize = 1;
}

// Copies the source's block: S_OK with the copy (null when there is no block), E_UNEXPECTED when
// count and pointer disagree, E_OUTOFMEMORY.
HRESULT CopyBlock(const AM_MEDIA_TYPE* src, BYTE** ppb) {
  *ppb = nullptr;
  // A count of 88 with a null pointer, or a count of 0 with a block, is refused here, before any
  // copy is tried.
  if ((src->cbFormat == 0) != (src->pbFormat == nullptr)) return E_UNEXPECTED;
  if (src->cbFormat == 0) return S_OK;
  *ppb = FormatBlockAlloc(src->cbFormat, src->pbFormat);
  return *ppb ? S_OK : E_OUTOFMEMORY;
}

// Every field of the source, with the given block and a new reference on pUnk.
void TakeFields(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* src, BYTE* block) {
  *target = *src;
  // The struct assignment also copied the source's block pointer; left in place, both records
  // would free the same memory.
  target->pbFormat = block;
  if (target->pUnk) target->pUnk->AddRef();
}

}  // namespace

bool GuidEqual(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
bool GuidIsSet(REFGUID guid) { return !GuidEqual(guid, GUID_NULL); }

// Both pointers still hold their old values afterwards, so the record must be overwritten or freed
// next; a second clear would free twice.
void MediaTypeClear(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  if (pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
  if (pmt->pUnk) pmt->pUnk->Release();
}

void MediaTypeReset(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  MediaTypeClear(pmt);
  ResetFields(pmt);
}

void MediaTypeInit(AM_MEDIA_TYPE* pmt, REFGUID major, REFGUID subtype) {
  if (!pmt) return;
  MediaTypeReset(pmt);
  pmt->majortype = major;
  pmt->subtype = subtype;
}

HRESULT MediaTypeInitFresh(AM_MEDIA_TYPE* pmt, REFGUID major, REFGUID subtype) {
  if (!pmt) return E_POINTER;
  ResetFields(pmt);
  pmt->majortype = major;
  pmt->subtype = subtype;
  return S_OK;
}

void MediaTypeInitFresh(AM_MEDIA_TYPE* pmt) {
  if (pmt) ResetFields(pmt);
}

// The target is reset before the source is looked at, so after a failed assignment it still holds
// a valid empty record that may be cleared or reset later.
HRESULT MediaTypeInitFrom(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtTarget) return E_POINTER;
  ResetFields(pmtTarget);
  return pmtSource ? MediaTypeAssign(pmtTarget, pmtSource) : S_OK;
}

HRESULT MediaTypeAssign(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtTarget) return E_POINTER;
  if (!pmtSource) {
    MediaTypeReset(pmtTarget);
    return S_OK;
  }
  // Assigning a record to itself keeps the block at its address, so pointers into it stay valid.
  if (pmtTarget == pmtSource) return S_OK;
  BYTE* block = nullptr;
  HRESULT hr = CopyBlock(pmtSource, &block);
  if (FAILED(hr)) return hr;
  // The source may be owned through the target's pUnk: take the new reference before dropping the old.
  IUnknown* oldUnk = pmtTarget->pUnk;
  // Both old pointers are saved because TakeFields overwrites the whole record; they are released
  // once the new contents stand.
  BYTE* oldBlock = pmtTarget->pbFormat;
  TakeFields(pmtTarget, pmtSource, block);
  if (oldBlock) CoTaskMemFree(oldBlock);
  if (oldUnk) oldUnk->Release();
  return S_OK;
}

// On failure the target has not been written at all. If it was raw memory it is still raw, and
// must not be passed to MediaTypeClear or MediaTypeFree.
HRESULT MediaTypeCopy(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtTarget || !pmtSource) return E_INVALIDARG;
  BYTE* block = nullptr;
  HRESULT hr = CopyBlock(pmtSource, &block);
  if (FAILED(hr)) return hr;
  TakeFields(pmtTarget, pmtSource, block);
  return S_OK;
}

HRESULT MediaTypeCopyTo(const AM_MEDIA_TYPE* pmtSource, AM_MEDIA_TYPE* pmtTarget) {
  return MediaTypeCopy(pmtTarget, pmtSource);
}

AM_MEDIA_TYPE* MediaTypeCreateCopy(const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtSource) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  // A failed copy leaves pmt uninitialised, so just its memory is freed; MediaTypeFree would read
  // garbage pointers.
  if (FAILED(MediaTypeCopy(pmt, pmtSource))) {
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

HRESULT MediaTypeDuplicate(const AM_MEDIA_TYPE* pmtSource, AM_MEDIA_TYPE** ppmt) {
  if (!ppmt) return E_POINTER;
  *ppmt = MediaTypeCreateCopy(pmtSource);
  // A null source and a lack of memory both end here as E_FAIL, since the copy reports either one
  // as null.
  return *ppmt ? S_OK : E_FAIL;
}

void MediaTypeFree(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  MediaTypeClear(pmt);
  CoTaskMemFree(pmt);
}

BYTE* FormatBlockAlloc(ULONG cb, const void* data) {
  if (cb == 0) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(cb));
  if (!block) return nullptr;
  if (data)
    std::memcpy(block, data, cb);
  else
    std::memset(block, 0, cb);
  return block;
}

// The new block is filled before the old one is freed, so data may point into the record's current
// block, and a failed allocation leaves the record unchanged. The format type and the other fields
// are not touched.
HRESULT MediaTypeFormatSet(AM_MEDIA_TYPE* pmt, ULONG cb, const void* data) {
  if (!pmt) return E_POINTER;
  // Data without a length is an error, while null data with cb 0 is the way to remove the block.
  if (data && cb == 0) return E_INVALIDARG;
  BYTE* block = nullptr;
  if (cb != 0) {
    block = FormatBlockAlloc(cb, data);
    if (!block) return E_OUTOFMEMORY;
  }
  if (pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
  pmt->cbFormat = cb;
  pmt->pbFormat = block;
  return S_OK;
}

HRESULT MediaTypeFormatCopyOut(const AM_MEDIA_TYPE* pmt, BYTE** ppb) {
  if (!pmt) return E_INVALIDARG;
  if (!ppb) return E_POINTER;
  return CopyBlock(pmt, ppb);
}

void MediaTypeInitVideoInfo(AM_MEDIA_TYPE* pmt, REFGUID major, REFGUID subtype, ULONG cb, const void* data) {
  if (!pmt) return;
  MediaTypeInitFresh(pmt, major, subtype);
  // From here on a return without a block leaves a record with its two types set and formattype
  // still all zero, which a caller can test, as nothing is reported.
  if (data && cb == 0) return;
  BYTE* block = FormatBlockAlloc(cb, data);
  if (!block) return;
  pmt->formattype = FORMAT_VideoInfo;
  pmt->cbFormat = cb;
  pmt->pbFormat = block;
}

bool SubtypeEqual(REFGUID a, REFGUID b) {
  if (GuidEqual(a, b)) return true;
  // Serves as a template: FourCC subtypes share their last 12 bytes (Data2, Data3 and Data4) and
  // differ in Data1, which holds the four characters.
  const GUID fourcc = corvane::dshow::FourCCSubtype(0);
  if (std::memcmp(&a.Data2, &fourcc.Data2, 12) != 0 || std::memcmp(&b.Data2, &fourcc.Data2, 12) != 0)
    return false;
  // Characters are taken from the lowest byte up. For 'yuy2' against 'YUY2' the first pair is 121
  // and 89; 121 - 32 = 89, so they match, and the final '2' is compared unchanged.
  for (int i = 0; i < 4; ++i) {
    int ca = static_cast<int>((a.Data1 >> (8 * i)) & 0xFF);
    int cb = static_cast<int>((b.Data1 >> (8 * i)) & 0xFF);
    // A code with a byte outside 32 to 126 is a number rather than text, so folding case could
    // merge two different formats; such codes match through the exact comparison at the top alone.
    if (ca < 32 || ca > 126 || cb < 32 || cb > 126) return false;
    if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
    if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
    if (ca != cb) return false;
  }
  return true;
}

// Compares the types and the format bytes; the sample size, the fixed-size and compression flags
// and pUnk do not count. Two null pointers are not equal.
bool MediaTypeEqual(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  if (!GuidEqual(a->majortype, b->majortype) || !SubtypeEqual(a->subtype, b->subtype) ||
      !GuidEqual(a->formattype, b->formattype) || a->cbFormat != b->cbFormat)
    return false;
  if (a->cbFormat == 0) return true;
  // With a non-zero count and a missing block, the records match when both blocks are missing;
  // memcmp must not see a null pointer.
  if (!a->pbFormat || !b->pbFormat) return a->pbFormat == b->pbFormat;
  return std::memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0;
}

// What is required depends on the major type: the first group needs a subtype and a filled format
// block, the second just a subtype, and the third must have no subtype. Other major types pass as
// long as they are set.
bool MediaTypeIsValid(const AM_MEDIA_TYPE* pmt) {
  if (!pmt || !GuidIsSet(pmt->majortype)) return false;
  const GUID& major = pmt->majortype;
  if (GuidEqual(major, MEDIATYPE_Video) || GuidEqual(major, MEDIATYPE_Audio) ||
      GuidEqual(major, MEDIATYPE_Interleaved) || GuidEqual(major, MEDIATYPE_MPEG2_PES))
    return GuidIsSet(pmt->subtype) && GuidIsSet(pmt->formattype) && !GuidEqual(pmt->formattype, FORMAT_None) &&
           pmt->cbFormat != 0 && pmt->pbFormat;
  if (GuidEqual(major, MEDIATYPE_DVD_ENCRYPTED_PACK) || GuidEqual(major, MEDIATYPE_AUXLine21Data) ||
      GuidEqual(major, MEDIATYPE_VBI))
    return GuidIsSet(pmt->subtype);
  if (GuidEqual(major, MEDIATYPE_Text) || GuidEqual(major, MEDIATYPE_Midi) ||
      GuidEqual(major, MEDIATYPE_ScriptCommand) || GuidEqual(major, MEDIATYPE_Timecode) ||
      GuidEqual(major, MEDIATYPE_AnalogAudio))
    return !GuidIsSet(pmt->subtype);
  return true;
}

bool MediaTypeIsVideo(const AM_MEDIA_TYPE* pmt) { return pmt && GuidEqual(pmt->majortype, MEDIATYPE_Video); }
bool MediaTypeIsAudio(const AM_MEDIA_TYPE* pmt) { return pmt && GuidEqual(pmt->majortype, MEDIATYPE_Audio); }

// A block shorter than its record is not handed out, so that no caller reads past it.
const VIDEOINFOHEADER* MediaTypeVideoInfo(const AM_MEDIA_TYPE* pmt) {
  return pmt && GuidEqual(pmt->formattype, FORMAT_VideoInfo) && pmt->cbFormat >= sizeof(VIDEOINFOHEADER)
             ? reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)
             : nullptr;
}
const VIDEOINFOHEADER2* MediaTypeVideoInfo2(const AM_MEDIA_TYPE* pmt) {
  // The two video headers have different layouts, so the format type has to match as well as the
  // size. A block longer than the header is accepted, and a null block comes back as null.
  return pmt && GuidEqual(pmt->formattype, FORMAT_VideoInfo2) && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2)
             ? reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)
             : nullptr;
}
const WAVEFORMATEX* MediaTypeWaveFormat(const AM_MEDIA_TYPE* pmt) {
  return pmt && GuidEqual(pmt->formattype, FORMAT_WaveFormatEx) && pmt->cbFormat >= sizeof(WAVEFORMATEX)
             ? reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat)
             : nullptr;
}
