// A list of DirectShow media type records that owns their format blocks and pUnk references, and
// the media types a pin offers read into it.
#pragma once
#include "dshow.h"

class MediaTypeList {
 public:
  MediaTypeList() = default;
  ~MediaTypeList() { Clear(); }
  MediaTypeList(const MediaTypeList&) = delete;
  MediaTypeList& operator=(const MediaTypeList&) = delete;

  // Frees every record's format block and pUnk and the array; count 0.
  void Clear();
  // Takes over a record made by the task allocator: its fields go to the end of the list and the
  // record itself is freed. E_INVALIDARG for null; E_OUTOFMEMORY (the caller keeps the record).
  HRESULT AddTaken(AM_MEDIA_TYPE* pmt);
  // Moves the other list's records to the end of this one (its count becomes 0). False when memory
  // runs out, both lists unchanged.
  bool Append(MediaTypeList& other);
  // Replaces the contents with what the enumerator gives from its start. S_OK (also for none);
  // E_INVALIDARG for null, E_FAIL for a null record, E_OUTOFMEMORY, or the enumerator's error; the
  // list is empty after a failure.
  HRESULT FromEnum(IEnumMediaTypes* pEnum);

  INT GetCount() const { return m_nCount; }
  AM_MEDIA_TYPE* GetAt(INT index) const { return index >= 0 && index < m_nCount ? &m_pTypes[index] : nullptr; }

 private:
  bool Reserve(INT capacity);

  AM_MEDIA_TYPE* m_pTypes = nullptr;
  INT m_nCount = 0;
  INT m_nCapacity = 0;
};

// Appends the pin's media types to `list` (not cleared first), retrying up to 16 times while its
// enumerator reports VFW_E_ENUM_OUT_OF_SYNC. S_OK when types were appended, S_FALSE when the pin
// offers none; E_INVALIDARG for a null pin; errors (positive codes other than S_FALSE as E_FAIL)
// leave the list unchanged.
HRESULT PinMediaTypesGet(MediaTypeList& list, IPin* pin);
// Clear, then PinMediaTypesGet.
HRESULT PinMediaTypesReload(MediaTypeList& list, IPin* pin);
