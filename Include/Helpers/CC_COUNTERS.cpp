/*
 * Tallies packets by kind and by video line, and renders both tallies as short text.
 */
#include "Helpers/CC_COUNTERS.h"

#include <new>

#include "win/text.h"

void CC_COUNTERS::Clear() {
  m_nC608 = m_nC708 = m_nGA94 = m_nSCTE104 = m_nSCTE35 = 0;
  m_mapAncLines.RemoveAll();
}

bool CC_COUNTERS::AncLineAdd(INT line, INT packets) {
  const int position = m_mapAncLines.FindKey(line);
  if (position != -1) {
    m_mapAncLines.GetValueAt(position) += packets;
    return true;
  }
  return m_mapAncLines.Add(line, packets) != FALSE;
}

std::u16string CC_COUNTERS::CountersText() const {
  char16_t text[256];
  swprintf_s(text, 256, u"C608:%d C708:%d ATSC(C708):%d SCTE-104:%d SCTE-35:%d", m_nC608, m_nC708, m_nGA94,
             m_nSCTE104, m_nSCTE35);
  return text;
}

std::u16string CC_COUNTERS::AncText() const {
  constexpr size_t kMaxLength = 511;
  std::u16string text;
  for (int i = 0; i < m_mapAncLines.GetSize(); ++i) {
    char16_t entry[64];
    swprintf_s(entry, 64, u"ANC.Line.%d:%d ", m_mapAncLines.GetKeyAt(i), m_mapAncLines.GetValueAt(i));
    const std::u16string_view item(entry);
    // Checked before appending, so no entry is cut in half. At 505 characters, "ANC.Line.9:12 "
    // (14) would reach 519, and the text ends there.
    if (text.size() + item.size() > kMaxLength) break;
    text += item;
  }
  return text;
}

HRESULT CCCountersCreate(CC_COUNTERS** ppCounters) {
  if (!ppCounters) return E_POINTER;
  *ppCounters = new (std::nothrow) CC_COUNTERS;
  // The nothrow new yields null instead of throwing, so the caller's pointer is already null here.
  if (!*ppCounters) return E_OUTOFMEMORY;
  (*ppCounters)->AddRef();
  return S_OK;
}
