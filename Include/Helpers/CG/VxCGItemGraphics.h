// The character-generator graphics of a playlist item: the titles an item's description asks for,
// built on the object's character generator when the item enters or leaves the air. What the
// graphics hold comes with the character generator commands; until then nothing is built.
#pragma once
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"

// Builds the graphics of `item` on `charGen`: `path` the playlist's document path, `following` the
// item that plays next (or none), `played` the item's played time in seconds, `next` whether the
// item enters (true) or leaves, `object` the playlist's "object" node. S_FALSE: nothing built.
inline HRESULT CGItemGraphicsBuild(LPCWSTR path, IUnknown* charGen, IVxProps* item, IVxFile* following, double played,
                                   bool next, const XMLNodePtr& object) {
  (void)path, (void)charGen, (void)item, (void)following, (void)played, (void)next, (void)object;
  return S_FALSE;
}
