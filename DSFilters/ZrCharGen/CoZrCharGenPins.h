// The generator's two filter pins: the input takes video of any subtype and keeps the items across
// a change of format; the output agrees on its allocator as "ExtraBuffer.Mode" asks.
#pragma once
#include "DSTL/DSTransInPlace.h"
#include "XML/XMLNode.h"

class CCoCharGen;

class ATL_NO_VTABLE CCoCharGenIn : public CTransInPlaceInputPin<CCoCharGen> {
 public:
  CCoCharGenIn() : CTransInPlaceInputPin<CCoCharGen>(u"In") {}
  HRESULT FinalConstruct();
  // Sets or clears the format; with "ChangeResolution.UpdateCG" the items are written out before
  // and created again for the new format.
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  // The working frame after a format change: half the width or height for side-by-side or
  // top-bottom video, with the second view's offset.
  void UpdateViewRect();
  LONG ViewWidth() const { return m_nViewWidth; }
  LONG ViewHeight() const { return m_nViewHeight; }
  LONG ViewOffset() const { return m_nViewOffset; }

 private:
  // The items written out before a format change, while "ChangeResolution.UpdateCG" is on.
  void SnapshotTake();
  // The written items removed and created again for the new format; the snapshot is emptied.
  void SnapshotApply();

  LONG m_nViewWidth = 0, m_nViewHeight = 0, m_nViewOffset = 0;
  XMLNodePtr m_snapshot;  // the items section of a configuration, or null
};

class ATL_NO_VTABLE CCoCharGenOut : public CTransInPlaceOutputPin<CCoCharGen> {
 public:
  CCoCharGenOut() : CTransInPlaceOutputPin<CCoCharGen>(u"Out") {}
  HRESULT FinalConstruct();
  // With an extra buffer the generator's own allocator first, then the downstream one; else
  // upstream's passed through, the downstream one or an own one.
  HRESULT AllocatorAgree(IMemInputPin* input) override;
  // Upstream notified another allocator while the output passes upstream's through.
  HRESULT PassThroughReplace(IMemAllocator* allocator, BOOL readOnly);

 private:
  HRESULT InPlaceAgree(IMemInputPin* input);
};
