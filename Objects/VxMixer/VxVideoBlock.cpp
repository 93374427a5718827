/*
 * Keeps the picture, masks, rectangles, alpha and coverage of one video element and mixes them
 * onto CPU planes or a GPU frame. Changes to geometry, alpha or masks drop the prepared source,
 * which tells the preparing side to build it again. The picture lock guards the picture, masks,
 * rectangles and alpha, the block lock guards audio gain and coverage, and where both are needed
 * the block lock comes first. The draw functions skip a block whose coverage is not visible, so
 * BlocksCoverageUpdate has to run after the geometry is set and before drawing.
 */
#include "VxVideoBlock.h"

#include <cmath>
#include <cstdint>

#include "Base/VxLog.h"
#include "Base/VxClock.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Base/VxSettings.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxSceneGeometry.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXFillRect.h"
#include "DirectX/DXTexture.h"
#include "MixingBase_CPU.h"
#include "VxMasks.h"
#include "Video/VxConverter.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Objects\\VxMixer\\VxVideoBlock";
// VxSceneDrawCPU.cpp removes blocks under its own constant with this text, so the two must stay
// equal or removed elements would keep their blocks.
constexpr const char16_t* kVideoBlock = u"video_block";

using Lock = CComCritSecLock<CComAutoCriticalSection>;

bool IsEmpty(LPCWSTR text) { return !text || !*text; }
}  // namespace

// Returns true when no prepared source is left, meaning the picture has to be prepared again.
// Source and target are clipped together on local copies, so the part cut from the target is also
// cut from the source.
bool VxVideoBlock::SetRects(const GLRect& source, const GLRect& target, const VX_VID_PROPS* output) {
  GLRect crop = source, placed = target;
  Lock picture(m_csPicture);
  // The full target is kept beside the clipped one because VideoBlockDraw measures the borders by
  // it.
  m_rcUnclipped = target;
  if (output) MixingBase_CPU::ClipRectToFrame(&crop, &placed, *output);
  SetTargetRect(&placed);
  SetSourceRect(&crop);
  return !m_cpPreparedSource;
}

void VxVideoBlock::SetTargetRect(const GLRect* target) {
  VX_ASSERT_TEXT_AT(kSource, target, "pGLRectAbs");
  if (!target) return;
  Lock picture(m_csPicture);
  // The scene sets the rectangles on each update, so an equal one must return here; otherwise the
  // prepared source would be thrown away every time.
  if (*target == m_rcTarget) return;
  m_cpPreparedSource.Release();
  m_rcTarget = *target;
}

void VxVideoBlock::SetSourceRect(const GLRect* source) {
  VX_ASSERT_TEXT_AT(kSource, source, "pGLRectSrc");
  if (!source) return;
  Lock picture(m_csPicture);
  if (*source == m_rcSource) return;
  m_cpPreparedSource.Release();
  m_rcSource = *source;
}

GLRect VxVideoBlock::Rect(eRect which) const {
  Lock picture(m_csPicture);
  return which == eRect::Unclipped ? m_rcUnclipped : m_rcTarget;
}

GLRect VxVideoBlock::SourceRect() const {
  Lock picture(m_csPicture);
  return m_rcSource;
}

// Adjusts the target so that the source keeps its shown aspect. The width rules unless the element
// has an "h" attribute, in which case the height rules. Returns false, with the target untouched,
// for a missing element, an invalid format or an aspect that is not positive.
bool VxVideoBlock::KeepSourceAR(const VX_VID_PROPS* field, const VX_VID_PROPS* output, VxScenes::CoElement* element) {
  if (!element || !VidPropsIsValid(field, true) || !VidPropsIsValid(output, true)) return false;
  Lock picture(m_csPicture);
  const double s = VxScenes::SourceShownAspect(m_rcSource.Width(), m_rcSource.Height(), *field);
  const double p = VidPropsPixelAspect(output);
  if (s <= 0 || p <= 0) return false;
  // A later SetTargetRect compares its argument with this adjusted rectangle, not with the one set
  // before.
  GLRect& t = m_rcTarget;  // changed without the change detection: the prepared picture stays
  const double tw = t.Width(), th = t.Height();
  // The first edge moves toward the centre by half the change, so that a mirrored target stays
  // centred too.
  if (!element->ElementHasAttribute(u"h")) {
    // With a width of 960, square pixels (p = 1) and s = 16/9 the height becomes 540. A target
    // from 100 to 700 then moves its top by (600 - 540) / 2 to 130 and ends at 670, still centred
    // on 400.
    const double h = MirrorSign(th) * std::abs(tw * p / s);
    t.MoveTop(t.top + MirrorSign(th) * (std::abs(th) - std::abs(h)) / 2);
    t.SetHeight(h);
  } else {
    // The inverse of the case above: a height of 540 with p = 1 and s = 16/9 gives a width of 960.
    const double w = MirrorSign(tw) * std::abs(th * s) / p;
    t.MoveLeft(t.left + MirrorSign(tw) * (std::abs(tw) - std::abs(w)) / 2);
    t.SetWidth(w);
  }
  return true;
}

bool VxVideoBlock::SlotHolds(const MaskSlot& slot, LPCWSTR name, double brightness, double contrast) {
  // Without a name, brightness and contrast do not matter: an empty slot already holds "no mask".
  if (IsEmpty(name)) return slot.name.empty();
  return _wcsicmp(name, slot.name.c_str()) == 0 && brightness == slot.brightness && contrast == slot.contrast;
}

// Returns S_FALSE when the slot already holds this mask, S_OK when it was replaced or emptied, or
// the load error. Everything that can fail runs on locals before the slot is touched.
HRESULT VxVideoBlock::SetMask(eMaskSlot which, LPCWSTR name, double brightness, double contrast) {
  Lock picture(m_csPicture);
  MaskSlot& slot = Slot(which);
  if (SlotHolds(slot, name, brightness, contrast)) return S_FALSE;
  CBLOBHolder<CCoTaskAlloc> loaded;
  VX_VID_PROPS props{};
  if (!IsEmpty(name)) {
    const HRESULT hr = MaskPictureLoad(name, loaded, props);
    if (FAILED(hr)) return hr;  // the slot stays as it was
  }
  // The adjustment is written into the loaded pixels themselves, so a new brightness or contrast
  // needs a fresh load instead of a second pass over the slot's picture.
  if (loaded.Data()) MaskAdjust(loaded.Data(), props, brightness, contrast);
  // Detach hands the buffer over to the slot; without it the local holder would free the memory on
  // return.
  const BLOB blob = loaded.Detach();
  slot.picture.Attach(blob.pBlobData, blob.cbSize);
  slot.props = blob.pBlobData ? props : VX_VID_PROPS{};
  slot.name = IsEmpty(name) ? std::u16string() : std::u16string(name);
  slot.brightness = brightness;
  slot.contrast = contrast;
  // The new picture has not been scaled for any output yet, so the recorded format must not
  // survive from the old one.
  slot.scaledFor = VX_VID_PROPS{};
  m_cpGpuMask.Release();
  GpuMaskMake(slot);
  m_cpPreparedSource.Release();
  return S_OK;
}

// SetMask has released the former GPU mask by now, so each early return here, and a failed
// creation, leaves the block without one while the slot's CPU picture stays usable.
void VxVideoBlock::GpuMaskMake(const MaskSlot& slot) {
  if (!slot.picture.Data() || !GpuPipelineIsOn()) return;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return;
  VX_AV_PROPS av{};
  av.vidProps = slot.props;
  av.audProps.nChannels = -1;  // no audio
  CComPtr<IUnknown> frame;
  // The address passes through uintptr_t so that a 32-bit pointer is widened without sign
  // extension.
  const HRESULT hr = factory->QvFrameCreateFromMem(
      &av, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(slot.picture.Data())), 0, 0, &frame, nullptr);
  if (SUCCEEDED(hr)) m_cpGpuMask = frame;
}

const BYTE* VxVideoBlock::MaskPicture(eMaskSlot which, VX_VID_PROPS* props) const {
  Lock picture(m_csPicture);
  const MaskSlot& slot = Slot(which);
  if (props) *props = slot.props;
  // The buffer still belongs to the slot and is replaced by the next successful SetMask on it, so
  // a caller reading the pixels has to hold the picture lock for as long as it uses the pointer.
  return slot.picture.Data();
}

std::u16string VxVideoBlock::MaskName(eMaskSlot which) const {
  Lock picture(m_csPicture);
  return Slot(which).name;
}

VX_VID_PROPS VxVideoBlock::MaskScaledFor(eMaskSlot which) const {
  Lock picture(m_csPicture);
  return Slot(which).scaledFor;
}

void VxVideoBlock::MaskScaledForSet(eMaskSlot which, const VX_VID_PROPS& props) {
  Lock picture(m_csPicture);
  Slot(which).scaledFor = props;
}

CComPtr<IUnknown> VxVideoBlock::GpuMaskFrame() const {
  Lock picture(m_csPicture);
  // The returned smart pointer takes its own reference under the lock, so the frame stays alive
  // even if the block releases it right afterwards.
  return m_cpGpuMask;
}

void VxVideoBlock::PreparedSourceSet(IUnknown* frame) {
  Lock picture(m_csPicture);
  m_cpPreparedSource = frame;
}

CComPtr<IUnknown> VxVideoBlock::PreparedSource() const {
  Lock picture(m_csPicture);
  return m_cpPreparedSource;
}

bool VxVideoBlock::IsPrepared() const {
  Lock picture(m_csPicture);
  return m_cpPreparedSource != nullptr;
}

bool VxVideoBlock::SetAlpha(double alpha) {
  Lock picture(m_csPicture);
  // Only a step of at least 1/128 counts as a change: 0.50 to 0.51 gives 1.28 and drops the
  // prepared state, 0.500 to 0.505 gives 0.64 and keeps it. The comparison is with the value of
  // the previous call, which is replaced either way.
  const bool changed = std::abs(m_dAlpha - alpha) * 128 >= 1;
  if (changed) {
    m_cpPreparedSource.Release();
    // The masks' scaled-for formats are reset together with the prepared source, so neither is
    // taken as current for the old alpha.
    for (MaskSlot& slot : m_aMasks) slot.scaledFor = VX_VID_PROPS{};
  }
  m_dAlpha = alpha;
  return changed;
}

double VxVideoBlock::Alpha() const {
  Lock picture(m_csPicture);
  return m_dAlpha;
}

void VxVideoBlock::SetAudioGain(double gain) {
  // Gain is guarded by the block lock, not the picture lock. BlockUpdate already holds it here,
  // which works because a critical section can be entered again by its owner.
  Lock block(m_csBlock);
  m_dAudioGain = gain;
}

double VxVideoBlock::AudioGain() const {
  Lock block(m_csBlock);
  return m_dAudioGain;
}

bool VxVideoBlock::IsVisible() const {
  Lock block(m_csBlock);
  return m_coverage.IsVisible();
}

double VxVideoBlock::VisibleShare() const {
  Lock block(m_csBlock);
  return m_coverage.Share();
}

void VxVideoBlock::FrameTimeSet(const VX_TIME& time) {
  Lock picture(m_csPicture);
  m_frameTime = time;
}

VX_TIME VxVideoBlock::FrameTime() const {
  Lock picture(m_csPicture);
  return m_frameTime;
}

void VxVideoBlock::ClearPicture() {
  Lock picture(m_csPicture);
  // Only the format is reset; the pixel buffer and the GPU frame stay allocated, and the draw
  // functions go by the format's validity.
  m_picProps = VX_VID_PROPS{};
}

VX_VID_PROPS VxVideoBlock::PictureProps() const {
  Lock picture(m_csPicture);
  return m_picProps;
}

void VxVideoBlock::PicturePropsSet(const VX_VID_PROPS& props) {
  Lock picture(m_csPicture);
  m_picProps = props;
}

// Sizes the buffer from the current picture format, so PicturePropsSet has to come first. Returns
// null for a zero size, a size above 0x7FFFFFFF bytes or a failed allocation; the memory stays
// owned by the block.
LPBYTE VxVideoBlock::PictureAlloc() {
  Lock picture(m_csPicture);
  const ULONGLONG size = VidPropsBufferSize(&m_picProps);
  if (!size || size > 0x7FFFFFFF || FAILED(m_picture.SizeSet(static_cast<DWORD>(size), true))) return nullptr;
  return m_picture.Data();
}

void VxVideoBlock::GpuPictureSet(IUnknown* frame) {
  Lock picture(m_csPicture);
  m_cpGpuPicture = frame;
}

CComPtr<IUnknown> VxVideoBlock::GpuPicture() const {
  Lock picture(m_csPicture);
  return m_cpGpuPicture;
}

std::u16string VxVideoBlock::StreamName() const {
  Lock picture(m_csPicture);
  return m_streamName;
}

void VxVideoBlock::StreamNameSet(std::u16string name) {
  Lock picture(m_csPicture);
  m_streamName = std::move(name);
}

// Walks the blocks from the top down and gathers in `above` what already covers the output. The
// array has to be in that order, since a block is only occluded by those visited before it; null
// entries are skipped.
void BlocksCoverageUpdate(VxVideoBlock* const* topmostFirst, size_t count, const VX_VID_PROPS& output,
                          bool cutOverlapped) {
  BlockCoverage above;
  bool first = true;
  for (size_t k = 0; k < count; ++k) {
    VxVideoBlock* block = topmostFirst[k];
    if (!block) continue;
    // The block lock is held while the getters below take the picture lock, the same order as in
    // the scene's block update.
    Lock lock(block->BlockLock());
    const VX_VID_PROPS pic = block->PictureProps();
    const bool seeThrough = block->MaskPlane().Data() || pic.fccType == eQvCC_ARGB32 || !VidPropsIsValid(&pic, true);
    // The weight scales the block's alpha: a masked block at alpha 0.5 marks 0.15, an opaque one
    // at alpha 1 marks 0.99, and the full 1.0 only when overlapped blocks are to be cut.
    const double c = seeThrough ? 0.3 : cutOverlapped ? 1.0 : 0.99;
    BlockCoverage& coverage = block->Coverage();
    coverage.Clear();
    coverage.Mark(&output, block->Rect(VxVideoBlock::eRect::Target), block->Alpha() * c);
    // The topmost block starts the cover at its own weight (a see-through one lets the blocks
    // below keep their share); every block below is occluded by those above.
    if (first)
      coverage.AddOpaque(above);
    else
      coverage.Occlude(above);
    first = false;
  }
}

namespace {

// The rounded target of a block on an output: normalised (the mirror was applied when the picture
// was prepared), even edges on subsampled outputs.
RECT DrawRect(const VxVideoBlock& block, const VX_VID_PROPS& output) {
  // Rect returns a copy, so normalising it leaves the block's mirrored target as it is.
  GLRect target = block.Rect(VxVideoBlock::eRect::Target);
  target.Normalize();
  return target.ToInt(VxConverter::IsRGB(static_cast<DWORD>(output.fccType)) ? 1 : 2);
}

// The border rectangle: the drawn rectangle no larger than the picture.
RECT BorderRect(RECT r, const VX_VID_PROPS& pic, const VX_VID_PROPS& output) {
  r.right = std::min<LONG>(r.right, r.left + pic.nWidth);
  const LONG h = std::abs(pic.nHeight);
  // An RGB output with a positive height is stored bottom-up, so a shorter picture is anchored at
  // the bottom edge. For a rectangle from 100 to 400 and a picture 250 high this gives 150 to 400,
  // elsewhere 100 to 350.
  if (VxConverter::IsRGB(static_cast<DWORD>(output.fccType)) && output.nHeight > 0)
    r.top = std::max<LONG>(r.top, r.bottom - h);
  else
    r.bottom = std::min<LONG>(r.bottom, r.top + h);
  return r;
}

// The picture through the screen mask: the output-sized plane read at the block's target, with the
// plane's own pitch; the mix limits the rectangle to the output, so the reads stay inside the plane.
HRESULT ScreenMaskedDraw(VxVideoBlock& block, const QV_VID_PTR* output, const VX_VID_PROPS& outputProps,
                         const RECT& rect, const VX_VID_PROPS& pic, double alpha) {
  QV_VID_PTR picture{}, mask{};
  FramePlanesSetup(&picture, &pic, block.Picture(), false);
  const VX_VID_PROPS plane = VxConverter::MaskPlaneProps(&outputProps);
  const LONGLONG origin = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(block.ScreenMaskPlane().Data()));
  // With a pitch of 1920, a rectangle at top 10 and left 20 starts 10 * 1920 + 20 = 19220 bytes
  // into the plane.
  mask.lpVideoPlanes[0] = origin + static_cast<LONGLONG>(rect.top) * plane.nRowBytes + rect.left;  // may lie before the
  mask.cbVideoRowBytes[0] = plane.nRowBytes;                                                       // plane: the mix
  mask.szVideoPlanes[0] = {pic.nWidth, std::abs(pic.nHeight)};                                     // enters it inward
  return VxConverter::MixImageRect(output, &outputProps, rect, &picture, &pic, false, &mask, nullptr, alpha,
                                   VxConverter::eVxMA_OverPremul);
}

}  // namespace

namespace {
// Keeps the low 32 bits of the address, which is enough for the log's %08X but not for turning it
// back into a pointer.
DWORD MixerId(const void* mixer) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(mixer)); }

// The element's block, or null with the NO BLOCK warning.
CComPtr<VxVideoBlock> DrawnBlockFind(VxScenes::CoElement* element, const void* mixer) {
  CComPtr<VxVideoBlock> block;
  // Attach adds no reference of its own, so it relies on Get() handing one over.
  block.Attach(VideoBlockFind(element).Get());
  if (!block)
    VX_TRACE_AT(kSource, eVxLL_Warning, "OnDrawVideo", u"WARNING !!! IVxMixerImpl(%08X)::OnDrawVideo() NO BLOCK\n",
                MixerId(mixer));
  return block;
}

// The text lives inside the object, so a temporary keeps it valid until the end of the full
// expression that uses it.
struct BlockTimeText {
  WCHAR text[64] = {};
  explicit BlockTimeText(const VxVideoBlock& block) { RefTimeToStr(block.FrameTime().rtStartTime, text, 64); }
};

// The warning for a block that has nothing to draw; S_FALSE.
HRESULT EmptyBlockLog(const VxVideoBlock& block, const void* mixer) {
  VX_TRACE_AT(kSource, eVxLL_Warning, "OnDrawVideo", u"WARNING !!! IVxMixerImpl(%08X)::OnDrawVideo() EMPTY Block Time:%s (%ws)\n",
              MixerId(mixer), BlockTimeText(block).text, block.StreamName().c_str());
  return S_FALSE;
}
}  // namespace

HRESULT VideoBlockDraw(VxScenes::CoElement* element, const QV_VID_PTR* output, const VX_VID_PROPS& outputProps,
                       double alpha, const VX_BLOCK_BORDERS* borders, const void* mixer) {
  const CComPtr<VxVideoBlock> block = DrawnBlockFind(element, mixer);
  if (!block) return S_FALSE;
  // The coverage is read first: the block lock is never taken while the picture lock is held.
  const bool visible = block->IsVisible();
  // Held through the whole mix, so that the picture buffer, the masks and the rectangles cannot be
  // exchanged while they are read.
  Lock picture(block->PictureLock());
  const VX_VID_PROPS pic = block->PictureProps();
  if (!VidPropsIsValid(&pic, true) || !block->Picture() || !visible) return EmptyBlockLog(*block, mixer);
  const RECT rect = DrawRect(*block, outputProps);
  const HRESULT hr = block->ScreenMaskPlane().Data()
                         ? ScreenMaskedDraw(*block, output, outputProps, rect, pic, alpha * block->Alpha())
                         : VxConverter::MixImageBuf(output, &outputProps, rect, block->Picture(), &pic,
                                                    block->PictureAlphaFlag(), block->MaskPlane().Data(),
                                                    alpha * block->Alpha());
  if (FAILED(hr) || !borders) return hr;
  const GLRect unclipped = block->Rect(VxVideoBlock::eRect::Unclipped);
  // Shares of the output taken by the unclipped block: 960 wide on a 1920 output gives 0.5. A
  // block sliding over the edge keeps the same shares although its drawn rectangle shrinks.
  const double ew = std::abs(unclipped.Width()) / outputProps.nWidth, eh = std::abs(unclipped.Height()) / std::abs(outputProps.nHeight);
  const HRESULT hb = VxConverter::DrawBorders(&outputProps, output, ew, eh, BorderRect(rect, pic, outputProps), alpha,
                                              borders->widths, borders->colours);
  return FAILED(hb) ? hb : hr;
}

std::u16string GpuOverlayProps(const GLRect& sourcePart, const VX_VID_PROPS& picture, int flipBits,
                               VxScenes::CoElement* element) {
  std::u16string props = u"audio=false";
  WCHAR text[256];
  GLRect part = sourcePart;
  part.Normalize();
  // The source part is in shares of the picture, and a whole picture adds no src fields. A part
  // from 0.25 to 0.75 across 1920x1080 gives src.x=480 src.y=0 src.w=960 src.h=1080.
  if (part.left > 0 || part.top > 0 || part.right < 1 || part.bottom < 1) {
    const double w = picture.nWidth, h = std::abs(picture.nHeight);
    swprintf_s(text, 256, u" src.x=%d src.y=%d src.w=%d src.h=%d", static_cast<INT>(std::lround(part.left * w)),
               static_cast<INT>(std::lround(part.top * h)), static_cast<INT>(std::lround(part.Width() * w)),
               static_cast<INT>(std::lround(part.Height() * h)));
    props += text;
  }
  if (flipBits) {
    props += u" flip=";
    // The bits are those returned when the target is normalised: 1 for a horizontal mirror, 2 for
    // a vertical one, 3 for both.
    props += flipBits == 3 ? u"both" : flipBits == 1 ? u"horz" : u"vert";
  }
  const double angle = element ? element->ElementDoubleGet(u"rotate.angle", 0) : 0;
  if (angle != 0) {
    swprintf_s(text, 256, u" rotate.horz=0 rotate.vert=0 rotate.angle=%g rotate.scale=%g rotate.crop=%ws", angle,
               element->ElementDoubleGet(u"rotate.scale", 1), element->ElementBoolGet(u"rotate.crop", false) ? u"true" : u"false");
    props += text;
  }
  return props;
}

namespace {
// The picture a GPU output takes from the block: the prepared picture as a frame of the factory
// when the block has one, else the input's GPU frame. Under the picture lock.
CComPtr<IUnknown> GpuDrawnPicture(VxVideoBlock& block, const VX_VID_PROPS& pic) {
  // The GPU frame wins when the picture's flags name a GPU format; otherwise the CPU picture is
  // wrapped as a frame. Null means there is nothing to draw, which the caller logs as an empty
  // block.
  if (CComPtr<IUnknown> gpu = block.GpuPicture(); gpu && (pic.eGPUFlags & eGTF_GPU_FormatMask) != eGTF_CPU_Frame)
    return gpu;
  IQvFactory* factory = QvFactory_Get();
  if (!block.Picture() || !factory) return nullptr;
  VX_AV_PROPS props{};
  props.vidProps = pic;
  CComPtr<IUnknown> made;
  factory->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(block.Picture())), 0, 0, &made,
                                nullptr);
  return made;
}

// A GPU frame whose picture is one RGB texture (no fields held apart).
bool IsRgbTextureFrame(eGPUTextureFormat flags) {
  return flags == eGTF_GPU_RGBA32 || flags == eGTF_GPU_BGRA32 || flags == eGTF_GPU_BGRX32;
}

// The transform copy of the picture's shown part into the output's texture at the alpha, when both
// frames are single RGB textures of one device and the element is not turned; S_FALSE when that
// does not apply (the overlay draws it then).
HRESULT DeviceDraw(IUnknown* picture, const VX_VID_PROPS& pic, IQvFrame* output, const GLRect& sourcePart, RECT rect,
                   int flip, double alpha, VxScenes::CoElement* element) {
  VX_AV_PROPS out{};
  if (element->ElementDoubleGet(u"rotate.angle", 0) != 0 || FAILED(output->QvAVPropsGet(&out, nullptr)) ||
      !IsRgbTextureFrame(pic.eGPUFlags) || !IsRgbTextureFrame(out.vidProps.eGPUFlags) ||
      !VxConverter::IsRGB(static_cast<DWORD>(pic.fccType)) || !VxConverter::IsRGB(static_cast<DWORD>(out.vidProps.fccType)))
    return S_FALSE;
  CComPtr<ID3D11Texture2D> from, to;
  if (FAILED(DX_FrameTextureGet(0, picture, &from)) || FAILED(DX_FrameTextureGet(0, output, &to)) || !from || !to)
    return S_FALSE;
  CComPtr<ID3D11Device> a, b;
  from->GetDevice(&a);
  to->GetDevice(&b);
  // Direct3D 11 textures can only be copied within the device that created them.
  if (!a || a != b) return S_FALSE;
  GLRect part = sourcePart;
  part.Normalize();
  const double w = pic.nWidth, h = std::abs(pic.nHeight);
  const RECT shown{LONG(std::lround(part.left * w)), LONG(std::lround(part.top * h)), LONG(std::lround(part.right * w)),
                   LONG(std::lround(part.bottom * h))};
  // The mirror is expressed by swapped edges. `rect` is passed by value, so the caller's rectangle
  // stays normalised for the overlay and the border.
  if (flip & 1) std::swap(rect.left, rect.right);
  if (flip & 2) std::swap(rect.top, rect.bottom);
  const HRESULT hr = DX_TextureTransformRGB(from, to, &shown, &rect, nullptr, 0, nullptr, nullptr, alpha);
  // Other success codes are folded into S_OK, because S_FALSE would make the caller draw the
  // picture a second time as an overlay.
  return FAILED(hr) ? hr : S_OK;
}

// Reads the same attributes, with the same defaults, as GpuOverlayProps, so that the border turns
// together with the picture.
DX_ROTATE_PARAMS ElementRotation(VxScenes::CoElement* element) {
  DX_ROTATE_PARAMS turn{};
  turn.fzAngle = static_cast<FLOAT>(element->ElementDoubleGet(u"rotate.angle", 0));
  turn.fScale = static_cast<FLOAT>(element->ElementDoubleGet(u"rotate.scale", 1));
  turn.bCrop = element->ElementBoolGet(u"rotate.crop", false) ? 1 : 0;
  return turn;
}
}  // namespace

HRESULT VideoBlockDrawGpu(VxScenes::CoElement* element, IQvFrame* output, const VX_VID_PROPS& outputProps,
                          double alpha, const VX_BLOCK_BORDERS* borders, const void* mixer) {
  const CComPtr<VxVideoBlock> block = DrawnBlockFind(element, mixer);
  if (!block || !output) return S_FALSE;
  const bool visible = block->IsVisible();
  Lock picture(block->PictureLock());
  const VX_VID_PROPS pic = block->PictureProps();
  // An invalid format or a hidden block leaves this null; the query below then yields null as well
  // and the call ends with S_FALSE.
  const CComPtr<IUnknown> drawn = VidPropsIsValid(&pic, true) && visible ? GpuDrawnPicture(*block, pic) : nullptr;
  const CComQIPtr<IQvFrame> overlay(drawn);
  if (!overlay) return EmptyBlockLog(*block, mixer);
  CComBSTR path;
  element->ElementPathGet(path);
  VX_TRACE_AT(kSource, eVxLL_Trace, "OnDrawVideo", u"IVxMixerImpl(%08X)::OnDrawVideo() Draw Block(%ws) Time:%s (%ws)\n",
              MixerId(mixer), path.m_str ? path.m_str : u"", BlockTimeText(*block).text, block->StreamName().c_str());
  // A prepared picture is cut, scaled and mirrored already; the input's frame is drawn whole.
  const bool prepared = drawn != block->GpuPicture();
  GLRect target = block->Rect(VxVideoBlock::eRect::Target);
  const int flip = target.Normalize();
  const RECT rect = target.ToInt(VxConverter::IsRGB(static_cast<DWORD>(outputProps.fccType)) ? 1 : 2);
  QV_RECT at{double(rect.left), double(rect.top), double(rect.right - rect.left), double(rect.bottom - rect.top),
             eQvRT_Absolute};
  const double drawnAlpha = alpha * block->Alpha();
  HRESULT hr = prepared ? S_FALSE : DeviceDraw(drawn, pic, output, block->SourceRect(), rect, flip, drawnAlpha, element);
  // Only S_FALSE leads to the overlay; a real failure of the device copy is returned without a
  // second attempt.
  if (hr == S_FALSE) {
    // CComBSTR copies the text, so the temporary strings may end with this statement.
    const CComBSTR props(prepared ? std::u16string(u"audio=false").c_str()
                                  : GpuOverlayProps(block->SourceRect(), pic, flip, element).c_str());
    hr = output->QvOverlayRect(overlay, nullptr, &at, eQvOF_NoAR, drawnAlpha, props);
  }
  // The GPU border is uniform: it takes the first side's width and colour, and a first width of 0
  // or less draws none.
  if (FAILED(hr) || !borders || borders->widths[0] <= 0) return FAILED(hr) ? hr : S_OK;
  const DX_ROTATE_PARAMS turn = ElementRotation(element);
  const HRESULT hb = DX_FrameDrawBorder(output, borders->colours[0], borders->widths[0], alpha, &rect, &turn);
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hb), "SUCCEEDED(hr)");
  // A failed border is only asserted. The picture itself is drawn by then, so the caller still
  // counts the block as served.
  return S_OK;
}

CAutoObj<VxVideoBlock> VideoBlockGet(VxScenes::CoElement* element) {
  // The last argument asks for creation when the element has no block yet. BlockUpdate comes this
  // way, while the draw functions use VideoBlockFind, so that drawing does not create empty
  // blocks.
  return VxScenes::ElementHolderGet<VxVideoBlock>(element, kVideoBlock, true);
}

CAutoObj<VxVideoBlock> VideoBlockFind(VxScenes::CoElement* element) {
  return VxScenes::ElementHolderGet<VxVideoBlock>(element, kVideoBlock, false);
}

CAutoObj<VxVidPropsAuto> VidPropsObjectGet(VxScenes::CoElement* element, LPCWSTR name) {
  return VxScenes::ElementHolderGet<VxVidPropsAuto>(element, name, true);
}
