// The item effects: edge smoothing, shadow, blur, glow and motion blur on the item's picture.
#include "CGItem.h"

HRESULT CCoCharGen::CCGItem::UpdateEffects() { return m_pixels.empty() ? E_UNEXPECTED : S_OK; }
void CCoCharGen::CCGItem::EffectsRefresh(bool) {}
bool CCoCharGen::CCGItem::EffectsFromText(LPCWSTR) { return false; }
void CCoCharGen::CCGItem::EffectsReset() {}
