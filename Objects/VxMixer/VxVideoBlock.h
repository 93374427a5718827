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
#include "BlockCoverage.h"
#include "Classes/VxSceneImpl2.h"
#include "OpenGL/OGLTypes.h"
#include "TypeLib/Quorvel.h"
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

  // ---- Alpha, coverage and audio ----
  // Stores the alpha; a change of 1/128 or more drops the prepared source and has both masks
  // scaled again (true).
  bool SetAlpha(double alpha);
  double Alpha() const;
  // Linear gain of the element's stream audio; -1.0 automatic (the visible share weighs it).
  void SetAudioGain(double gain);
  double AudioGain() const;
  bool IsVisible() const;
  double VisibleShare() const;
  // The coverage map; the caller holds the block lock.
  BlockCoverage& Coverage() { return m_coverage; }
  const BlockCoverage& Coverage() const { return m_coverage; }
  void FrameTimeSet(const VX_TIME& time);
  VX_TIME FrameTime() const;

  // ---- Picture (the preparation writes it under the picture lock) ----
  // The block draws nothing until prepared again.
  void ClearPicture();
  VX_VID_PROPS PictureProps() const;
  void PicturePropsSet(const VX_VID_PROPS& props);
  // The picture buffer sized for the picture properties and zero-filled; null without memory.
  LPBYTE PictureAlloc();
  LPBYTE Picture() const { return m_picture.Data(); }
  // The mask plane at the picture's size (empty: none) and whether it is the picture's own alpha.
  CBLOBHolder<CHeapAlloc>& MaskPlane() { return m_maskPlane; }
  CBLOBHolder<CHeapAlloc>& ScreenMaskPlane() { return m_screenMaskPlane; }
  bool PictureAlphaFlag() const { return m_bPictureAlpha; }
  void PictureAlphaFlagSet(bool on) { m_bPictureAlpha = on; }
  // The field's frame itself when the factory draws on the GPU.
  void GpuPictureSet(IUnknown* frame);
  CComPtr<IUnknown> GpuPicture() const;
  std::u16string StreamName() const;
  void StreamNameSet(std::u16string name);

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
  double m_dAlpha = 0;
  CComPtr<IUnknown> m_cpPreparedSource;
  CComPtr<IUnknown> m_cpGpuMask;
  mutable CComAutoCriticalSection m_csBlock;
  BlockCoverage m_coverage;
  double m_dAudioGain = -1.0;
  MaskSlot m_aMasks[2];
  VX_TIME m_frameTime{};
  mutable CComAutoCriticalSection m_csPicture;
  VX_VID_PROPS m_picProps{};
  CBLOBHolder<CHeapAlloc> m_picture;
  CComPtr<IUnknown> m_cpGpuPicture;
  CBLOBHolder<CHeapAlloc> m_maskPlane;
  CBLOBHolder<CHeapAlloc> m_screenMaskPlane;
  bool m_bPictureAlpha = false;
  std::u16string m_streamName;
};

// The coverage of the blocks of a scene, given topmost first: each block is marked over its target
// with its alpha x c (c 0.3 for a block with a mask plane, an ARGB32 picture or no picture, else 1,
// or 0.99 without `cutOverlapped`); the topmost block adds its full cells to the cover, every
// block after it is occluded by those above.
void BlocksCoverageUpdate(VxVideoBlock* const* topmostFirst, size_t count, const VX_VID_PROPS& output,
                          bool cutOverlapped);

// The element's "borders" and "borders_color" expanded to the four sides (left, top, right,
// bottom): widths in output pixels and colours 0xAABBGGRR.
struct VX_BLOCK_BORDERS {
  INT widths[4];
  DWORD colours[4];
};
// Draws the element's block onto the output picture at `alpha` x the block's alpha, then its
// borders when given. Logs and answers S_FALSE without a block or with an empty or hidden one.
HRESULT VideoBlockDraw(VxScenes::CoElement* element, const QV_VID_PTR* output, const VX_VID_PROPS& outputProps,
                       double alpha, const VX_BLOCK_BORDERS* borders, const void* mixer = nullptr);

// The overlay's property text of a block drawn on a GPU output: "audio=false", the shown part of
// the picture in its pixels (when not the whole), the mirror (`flipBits` 1 horizontal, 2
// vertical) and the element's rotation (when its angle is not 0).
std::u16string GpuOverlayProps(const GLRect& sourcePart, const VX_VID_PROPS& picture, int flipBits,
                               VxScenes::CoElement* element);
// Draws the element's block onto a GPU output frame: its picture (the prepared one, else the
// input's GPU frame) at the block's target in output pixels, at `alpha` x the block's alpha, by
// the transform copy when picture and output are single RGB textures of one device and the
// element is not turned, else through the frame's overlay; then the first border width and colour on the frame's textures,
// turned with the element. S_OK when drawn; S_FALSE (logged) without a block or with an empty or
// hidden one; else the overlay's failure.
HRESULT VideoBlockDrawGpu(VxScenes::CoElement* element, IQvFrame* output, const VX_VID_PROPS& outputProps,
                          double alpha, const VX_BLOCK_BORDERS* borders, const void* mixer = nullptr);

// The element's block, made and stored when it has none (one stored first by another thread stays).
CAutoObj<VxVideoBlock> VideoBlockGet(VxScenes::CoElement* element);
// The element's block when it has one.
CAutoObj<VxVideoBlock> VideoBlockFind(VxScenes::CoElement* element);
// The video properties attached under `name`, made when missing.
CAutoObj<VxVidPropsAuto> VidPropsObjectGet(VxScenes::CoElement* element, LPCWSTR name);
