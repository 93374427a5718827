// Creating, copying, comparing, checking and freeing DirectShow media type records.
//
// A record owns its format block (task memory) and one reference on its pUnk. A reset record is all
// zero except bFixedSizeSamples = TRUE and lSampleSize = 1. Block copies are made before anything of
// a target is freed, so a failed call leaves the target as it was.
#pragma once
#include "dshow.h"

bool GuidEqual(REFGUID a, REFGUID b);
bool GuidIsSet(REFGUID guid);  // not all zero

// Frees the block, releases pUnk and resets the record; null does nothing.
void MediaTypeReset(AM_MEDIA_TYPE* pmt);
// MediaTypeReset, then sets the major type and the subtype.
void MediaTypeInit(AM_MEDIA_TYPE* pmt, REFGUID major, REFGUID subtype);
// For a fresh record (nothing is freed): resets it and sets the two types.
HRESULT MediaTypeInitFresh(AM_MEDIA_TYPE* pmt, REFGUID major, REFGUID subtype);
// For a fresh record: resets it.
void MediaTypeInitFresh(AM_MEDIA_TYPE* pmt);
// Resets a fresh target and assigns the source when given.
HRESULT MediaTypeInitFrom(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// Target = source. A null source resets the target. E_UNEXPECTED for a block whose count and pointer
// disagree, E_OUTOFMEMORY; the target is unchanged on failure.
HRESULT MediaTypeAssign(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// Copies into a fresh target (its old contents are not freed). E_INVALIDARG for a null record.
HRESULT MediaTypeCopy(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
HRESULT MediaTypeCopyTo(const AM_MEDIA_TYPE* pmtSource, AM_MEDIA_TYPE* pmtTarget);
// A copy in task memory (free it with MediaTypeFree); null for a null source or on failure.
AM_MEDIA_TYPE* MediaTypeCreateCopy(const AM_MEDIA_TYPE* pmtSource);
// MediaTypeCreateCopy with a result: E_POINTER for a null out, E_FAIL when nothing was made.
HRESULT MediaTypeDuplicate(const AM_MEDIA_TYPE* pmtSource, AM_MEDIA_TYPE** ppmt);
// Frees the block and releases pUnk; the fields stay as they are.
void MediaTypeClear(AM_MEDIA_TYPE* pmt);
// MediaTypeClear, then frees a record in task memory; null does nothing.
void MediaTypeFree(AM_MEDIA_TYPE* pmt);

// A task-memory block of cb bytes copied from data (zero-filled for null data); null for 0 or on failure.
BYTE* FormatBlockAlloc(ULONG cb, const void* data);
// Replaces the record's block by a copy of data (zero-filled for null data, none for cb 0).
HRESULT MediaTypeFormatSet(AM_MEDIA_TYPE* pmt, ULONG cb, const void* data);
// A task-memory copy of the record's block, or null (S_OK) when it has none.
HRESULT MediaTypeFormatCopyOut(const AM_MEDIA_TYPE* pmt, BYTE** ppb);
// Resets a fresh record, sets the types and, when the block can be made, FORMAT_VideoInfo with it.
void MediaTypeInitVideoInfo(AM_MEDIA_TYPE* pmt, REFGUID major, REFGUID subtype, ULONG cb, const void* data);

// Equal GUIDs, or FourCC subtypes whose printable codes differ only in letter case ('yuy2' = 'YUY2').
bool SubtypeEqual(REFGUID a, REFGUID b);
bool MediaTypeEqual(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b);
inline bool MediaTypeDiffer(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) { return !MediaTypeEqual(a, b); }

bool MediaTypeIsValid(const AM_MEDIA_TYPE* pmt);
bool MediaTypeIsVideo(const AM_MEDIA_TYPE* pmt);
bool MediaTypeIsAudio(const AM_MEDIA_TYPE* pmt);
// The block as that record when the format type says so and the block covers it, else null.
const VIDEOINFOHEADER* MediaTypeVideoInfo(const AM_MEDIA_TYPE* pmt);
const VIDEOINFOHEADER2* MediaTypeVideoInfo2(const AM_MEDIA_TYPE* pmt);
const WAVEFORMATEX* MediaTypeWaveFormat(const AM_MEDIA_TYPE* pmt);

// An AM_MEDIA_TYPE that frees what it owns and copies its block and pUnk reference when assigned; a
// failed assignment leaves it reset.
struct CDSMediaType : AM_MEDIA_TYPE {
  CDSMediaType() { MediaTypeInitFresh(this); }
  CDSMediaType(const CDSMediaType& other) { MediaTypeInitFrom(this, &other); }
  explicit CDSMediaType(const AM_MEDIA_TYPE* source) { MediaTypeInitFrom(this, source); }
  ~CDSMediaType() { MediaTypeReset(this); }
  CDSMediaType& operator=(const CDSMediaType& other) { return Assign(&other); }
  CDSMediaType& operator=(const AM_MEDIA_TYPE& other) { return Assign(&other); }

 private:
  CDSMediaType& Assign(const AM_MEDIA_TYPE* source) {
    if (!source || FAILED(MediaTypeAssign(this, source))) MediaTypeReset(this);
    return *this;
  }
};
static_assert(sizeof(CDSMediaType) == sizeof(AM_MEDIA_TYPE));
