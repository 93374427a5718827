// What the active converter keeps of the last frame it passed, to tell a repeated frame: the frame,
// its video properties and its "rotate", "crop" and "mirror" settings.
#pragma once
#include "TypeLib/VxTypes.h"
#include "atlbase.h"

namespace XMLParse {
class CoXMLNode;
}

struct VxFrameComparer {
  CComPtr<IUnknown> m_pFrame;
  VX_VID_PROPS m_vidProps{};
  CComBSTR m_bsRotate;
  CComBSTR m_bsCrop;
  CComBSTR m_bsMirror;

  VxFrameComparer() = default;
  VxFrameComparer(const VxFrameComparer&) = delete;
  VxFrameComparer& operator=(const VxFrameComparer&) = delete;

  // Forgets the last frame, its properties and its "crop" and "mirror" texts, so that the next
  // frame is never taken for a repeat. The "rotate" text stays until it is next replaced.
  void Clear();

  // Whether `frame` repeats the kept one (same picture, output properties and "crop", "mirror",
  // "rotate" settings of `node`); a frame that is not a repeat becomes the kept one.
  bool IsSameFrame(IUnknown* frame, const VX_AV_PROPS* props, XMLParse::CoXMLNode* node);
};
