// Object and frame helpers of the audio code, over the process-wide frame factory: keeping a
// frame or cloning it so that it suits a consumer, clones into other interfaces, plain frames,
// the frame's "mask" object, and the cached channel-names picture of the level-meter overlay.
#pragma once
#include "TypeLib/Internal.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLNode.h"

// With `check`, keeps a frame of this process that already suits: of the wanted pixel format's
// family (or, on the GPU, of its texture format) and on the side (CPU or GPU) that eQvC_ForceCPU
// or eQvC_ForceGPU asks for; a kept CPU frame is relabelled with the wanted format. S_FALSE kept,
// S_OK replaced by a clone of `kind` (the caller's reference released), an error otherwise (the
// frame kept); CO_E_CLASS_CREATE_FAILED without the factory.
HRESULT FrameMakeCompatible2(bool check, IQvFrame** frame, eVxFrameClone kind, DWORD fourcc);
HRESULT FrameCloneAsVxFrame(IUnknown* frame, IVxFrame** out, eVxFrameClone kind, DWORD fourcc);
HRESULT FrameCloneAsInternal(IUnknown* frame, IVxFrame_I** out, eVxFrameClone kind, DWORD fourcc);
// A plain frame with a video buffer of `size` bytes.
HRESULT FramePlainCreate(LONG size, IQvFrame** out);
// The "mask" object of the frame's side data (of the factory for a null frame) as a frame;
// E_NOINTERFACE without side data, 0x80070490 without a mask.
HRESULT FrameMaskObjectGet(IUnknown* frame, IQvFrame** out);

namespace VxAudioMeterOverlay {
// The picture of the channel names cached on the node (a new reference), or null.
CComPtr<IQvFrame> ChannelNamesCacheGet(XMLParse::CoXMLNode* node);
// Caches the picture; false when the cache already holds that very frame.
bool ChannelNamesCacheSet(XMLParse::CoXMLNode* node, IQvFrame* frame);
}  // namespace VxAudioMeterOverlay
