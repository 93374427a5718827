#include "Base/VxObjCache.h"

#include <algorithm>
#include <cmath>

namespace VxObjCacheDetail {

namespace {
bool KeyBelow(const Candidate& candidate, LONGLONG key) { return candidate.key < key; }
}  // namespace

CandidateList::~CandidateList() {
  for (auto& candidate : m_Items)
    if (candidate.object) candidate.object->Release();
}

bool CandidateList::Contains(LONGLONG key) const {
  const auto it = std::lower_bound(m_Items.begin(), m_Items.end(), key, KeyBelow);
  return it != m_Items.end() && it->key == key;
}

void CandidateList::Insert(LONGLONG key, const char16_t* name, IUnknown* object) {
  const auto it = std::lower_bound(m_Items.begin(), m_Items.end(), key, KeyBelow);
  m_Items.insert(it, Candidate{key, CComBSTR(name), object});
}

LONGLONG IdleThreshold(LONGLONG idle) {
  const double ticks =
      static_cast<double>(idle) * static_cast<double>(VxAutoObjDetail::CounterFrequency()) / 10000000.0;
  return VxAutoObjDetail::CounterNow() - std::llround(ticks);
}

}  // namespace VxObjCacheDetail
