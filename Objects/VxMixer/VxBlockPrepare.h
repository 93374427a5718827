// The preparation of a video block's picture from one field of its input: the source crop cut out,
// converted and scaled in one step into the output's format at the block's size, the mask plane
// made (from the element's mask, a mask frame attached to the source, or the source's own alpha),
// picture and mask mirrored for a flipped target, and the screen mask scaled to the output.
#pragma once
#include "Video/VxConverter.h"
#include "VxVideoBlock.h"
#include "atlbase.h"

// One field of an input as the blocks take it.
struct VX_MIX_FIELD {
  CComPtr<IUnknown> cpFrameSrc;    // the frame
  CComPtr<IUnknown> cpFrameSrcF2;  // a second frame (fields reaching the blocks carry one)
  INT nField = 2;                  // 0 the first field, 1 the second, 2 or more the whole frame
};

// A stream's converter and the lock that keeps its rate converter and the preparation apart.
struct VX_MIX_CONVERTER {
  VxConverter::CVxConvEngine* engine = nullptr;
  CComAutoCriticalSection* lock = nullptr;
};

// Converts under the converter's lock (VxConverter::ConvertFrame).
HRESULT ConvertLocked(const VX_MIX_CONVERTER& converter, const QV_VID_PTR* input, const QV_VID_PTR* output,
                      const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT quality, INT colourHint);

// Prepares the block from the field: E_FAIL without a block, a frame or output properties; 1 when
// nothing was prepared (the same whole frame again, unusable properties); else the conversion's
// result (a failed conversion leaves a zeroed picture that the block draws).
HRESULT PrepareBlock(const VX_MIX_FIELD& field, const VX_VID_PROPS* output, VxVideoBlock* block,
                     const VX_MIX_CONVERTER& converter, INT quality);
