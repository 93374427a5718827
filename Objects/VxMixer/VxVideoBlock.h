// The CPU mixer's drawing state of one video element, stored on the element as "video_block":
// where its picture goes (the source crop and the target on the output), its two mask slots, and
// the frame its picture was last prepared from (empty: the next field prepares it again).
//
// Locks: the block lock orders the drawing's update pass against whoever reads the rectangles;
// the picture lock is held while rectangles, masks and the picture change and while the picture is
// drawn. Code that holds both takes the block lock first.
#pragma once
#include <string>

#include "Base/VxAutoObj.h"
#include "Base/VxBlob.h"
#include "Classes/VxSceneImpl2.h"
#include "OpenGL/OGLTypes.h"
#include "TypeLib/VxTypes.h"
#include "atlbase.h"

// The two mask slots: the element's "mask" (over the block's picture) and its "screen_mask" (over
// the output).
enum class eMaskSlot { Mask = 0, ScreenMask = 1 };

class VxVideoBlock : public AutoObjBase<VxVideoBlock, IUnknown> {
 public:
  // Which target rectangle Rect reads.
  enum class eRect { Target = 0, Unclipped = 1 };

  // Stores `target` as the unclipped target; with `output` (the drawing passes none when the
  // frame factory draws on the GPU or the element is not cut to the frame) clips target and crop to
  // the frame; then sets both. True when the block has no prepared source afterwards.
  bool SetRects(const GLRect& source, const GLRect& target, const VX_VID_PROPS* output);
  // Each drops the prepared source when the rectangle changes.
  void SetTargetRect(const GLRect* target);
  void SetSourceRect(const GLRect* source);
  GLRect Rect(eRect which) const;
  GLRect SourceRect() const;

  // On a new field of an element with "maintain_ar": fits the target to the aspect of the field's
  // shown part (the height to the width without an "h" attribute, else the width to the height),
  // centred. True when it changed the target; the prepared source stays.
  bool KeepSourceAR(const VX_VID_PROPS* field, const VX_VID_PROPS* output, VxScenes::CoElement* element);

  // Loads the mask `name` into a slot with brightness and contrast applied: S_FALSE when it holds
  // that already; S_OK after a change (the next field prepares the block again); E_INVALIDARG for
  // an unknown name, the loader's error otherwise (the slot stays as it was). An empty name or
  // "none" empties the slot.
  HRESULT SetMask(eMaskSlot slot, LPCWSTR name, double brightness, double contrast);
  // A slot's picture and its properties (zero without a picture), under the picture lock.
  const BYTE* MaskPicture(eMaskSlot slot, VX_VID_PROPS* props) const;
  std::u16string MaskName(eMaskSlot slot) const;
  // The properties a slot's mask plane was last scaled for (zero: to be scaled again).
  VX_VID_PROPS MaskScaledFor(eMaskSlot slot) const;
  void MaskScaledForSet(eMaskSlot slot, const VX_VID_PROPS& props);
  // The mask picture as a frame of the factory (GPU pipeline only).
  CComPtr<IUnknown> GpuMaskFrame() const;

  // The frame the picture was last prepared from.
  void PreparedSourceSet(IUnknown* frame);
  CComPtr<IUnknown> PreparedSource() const;
  bool IsPrepared() const;

  CComAutoCriticalSection& BlockLock() const { return m_csBlock; }
  CComAutoCriticalSection& PictureLock() const { return m_csPicture; }

 private:
  struct MaskSlot {
    CBLOBHolder<CCoTaskAlloc> picture;
    VX_VID_PROPS props{};
    std::u16string name;
    double brightness = 1.0;
    double contrast = 1.0;
    VX_VID_PROPS scaledFor{};
  };
  MaskSlot& Slot(eMaskSlot slot) { return m_aMasks[static_cast<int>(slot)]; }
  const MaskSlot& Slot(eMaskSlot slot) const { return m_aMasks[static_cast<int>(slot)]; }
  // Whether the request asks for what the slot holds.
  static bool SlotHolds(const MaskSlot& slot, LPCWSTR name, double brightness, double contrast);
  // Makes the GPU mask frame from the slot's picture when the frame factory draws on the GPU.
  void GpuMaskMake(const MaskSlot& slot);

  GLRect m_rcSource;
  GLRect m_rcTarget;
  GLRect m_rcUnclipped;
  CComPtr<IUnknown> m_cpPreparedSource;
  CComPtr<IUnknown> m_cpGpuMask;
  mutable CComAutoCriticalSection m_csBlock;
  MaskSlot m_aMasks[2];
  mutable CComAutoCriticalSection m_csPicture;
  // The block's alpha, coverage and audio weight, and its prepared picture with its mask planes,
  // come with the drawing of the blocks.
};

// The element's block, made and stored when it has none (one stored first by another thread stays).
CAutoObj<VxVideoBlock> VideoBlockGet(VxScenes::CoElement* element);
// The element's block when it has one.
CAutoObj<VxVideoBlock> VideoBlockFind(VxScenes::CoElement* element);
// The video properties attached under `name`, made when missing.
CAutoObj<VxVidPropsAuto> VidPropsObjectGet(VxScenes::CoElement* element, LPCWSTR name);
