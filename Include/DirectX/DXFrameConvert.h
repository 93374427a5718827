// The picture geometry of an object applied to one video frame on the media path: the "crop"
// margins (with "border_color" for the area a larger rectangle takes from outside the picture),
// "mirror"/"flip" ("horz", "vert", "both") and "rotate" ("right", "left"). The crop is the frame's
// own cut; mirror and turn run on the calling thread's video processor when the frame's picture
// lies in Direct3D 11 textures, else on the CPU.
#pragma once
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"

// `props` is the object's tree (required: E_INVALIDARG without it), `propsDef` the tree consulted
// where `props` has no value (may be empty); both references end with the call. `vidPropsOut`
// lays out the result of a CPU turn when valid. The result is the frame itself when nothing applies
// or only its textures changed, else a new frame; the HRESULT is that of handing it out.
// E_NOINTERFACE for a frame without IVxFrame.
HRESULT FrameConvertDX11(IUnknown* frame, const VX_VID_PROPS* vidPropsOut, IVxFrame** frameOut, XMLNodePtr props,
                         XMLNodePtr propsDef);
// The same handing out the internal interface; target properties are never used.
HRESULT FrameConvertDX11(IUnknown* frame, const VX_VID_PROPS* vidPropsOut, IVxFrame_I** frameOut, XMLNodePtr props,
                         XMLNodePtr propsDef);
