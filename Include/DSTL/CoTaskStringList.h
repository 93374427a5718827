// A growing list of wide strings in task memory, packed into one block for callers that free it
// with CoTaskMemFree (the names of all installed filters, for instance).
#pragma once
#include "dshow.h"

class CoTaskStringList {
 public:
  CoTaskStringList() = default;
  CoTaskStringList(const CoTaskStringList&) = delete;
  CoTaskStringList& operator=(const CoTaskStringList&) = delete;
  ~CoTaskStringList() { Clear(); }

  // Appends cch characters and a terminating zero; false (and the list emptied) when memory runs out.
  bool Add(const WCHAR* text, size_t cch);
  bool AddSz(const WCHAR* text);
  // One block: a 32-bit count, then (pointer-aligned, at byte 8) one pointer per string, then the
  // characters the pointers point into. An empty list gives the 4-byte count alone; null on failure.
  void* Pack() const;
  void Clear();

  DWORD Count() const { return m_pIndex ? *reinterpret_cast<const DWORD*>(m_pIndex) : 0; }
  // The string of an entry; null past the end.
  const WCHAR* At(DWORD index) const;

 private:
  // Characters: capacity and used length in characters.
  WCHAR* m_pChars = nullptr;
  size_t m_cchCapacity = 0;
  size_t m_cchUsed = 0;
  // Index: a 32-bit count, then one 64-bit character offset per string; capacity and used size in bytes.
  BYTE* m_pIndex = nullptr;
  size_t m_cbIndexCapacity = 0;
  size_t m_cbIndexUsed = 0;
};
