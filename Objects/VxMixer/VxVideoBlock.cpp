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
#include "MixingBase_CPU.h"
#include "VxMasks.h"
#include "Video/VxConverter.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Objects\\VxMixer\\VxVideoBlock";
constexpr const char16_t* kVideoBlock = u"video_block";

using Lock = CComCritSecLock<CComAutoCriticalSection>;

bool IsEmpty(LPCWSTR text) { return !text || !*text; }
}  // namespace

bool VxVideoBlock::SetRects(const GLRect& source, const GLRect& target, const VX_VID_PROPS* output) {
  GLRect crop = source, placed = target;
  Lock picture(m_csPicture);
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

bool VxVideoBlock::KeepSourceAR(const VX_VID_PROPS* field, const VX_VID_PROPS* output, VxScenes::CoElement* element) {
  if (!element || !VidPropsIsValid(field, true) || !VidPropsIsValid(output, true)) return false;
  Lock picture(m_csPicture);
  const double s = VxScenes::SourceShownAspect(m_rcSource.Width(), m_rcSource.Height(), *field);
  const double p = VidPropsPixelAspect(output);
  if (s <= 0 || p <= 0) return false;
  GLRect& t = m_rcTarget;  // changed without the change detection: the prepared picture stays
  const double tw = t.Width(), th = t.Height();
  // The first edge moves toward the centre by half the change, so that a mirrored target stays
  // centred too.
  if (!element->ElementHasAttribute(u"h")) {
    const double h = MirrorSign(th) * std::abs(tw * p / s);
    t.MoveTop(t.top + MirrorSign(th) * (std::abs(th) - std::abs(h)) / 2);
    t.SetHeight(h);
  } else {
    const double w = MirrorSign(tw) * std::abs(th * s) / p;
    t.MoveLeft(t.left + MirrorSign(tw) * (std::abs(tw) - std::abs(w)) / 2);
    t.SetWidth(w);
  }
  return true;
}

bool VxVideoBlock::SlotHolds(const MaskSlot& slot, LPCWSTR name, double brightness, double contrast) {
  if (IsEmpty(name)) return slot.name.empty();
  return _wcsicmp(name, slot.name.c_str()) == 0 && brightness == slot.brightness && contrast == slot.contrast;
}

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
  if (loaded.Data()) MaskAdjust(loaded.Data(), props, brightness, contrast);
  const BLOB blob = loaded.Detach();
  slot.picture.Attach(blob.pBlobData, blob.cbSize);
  slot.props = blob.pBlobData ? props : VX_VID_PROPS{};
  slot.name = IsEmpty(name) ? std::u16string() : std::u16string(name);
  slot.brightness = brightness;
  slot.contrast = contrast;
  slot.scaledFor = VX_VID_PROPS{};
  m_cpGpuMask.Release();
  GpuMaskMake(slot);
  m_cpPreparedSource.Release();
  return S_OK;
}

void VxVideoBlock::GpuMaskMake(const MaskSlot& slot) {
  if (!slot.picture.Data() || !GpuPipelineIsOn()) return;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return;
  VX_AV_PROPS av{};
  av.vidProps = slot.props;
  av.audProps.nChannels = -1;  // no audio
  CComPtr<IUnknown> frame;
  const HRESULT hr = factory->QvFrameCreateFromMem(
      &av, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(slot.picture.Data())), 0, 0, &frame, nullptr);
  if (SUCCEEDED(hr)) m_cpGpuMask = frame;
}

const BYTE* VxVideoBlock::MaskPicture(eMaskSlot which, VX_VID_PROPS* props) const {
  Lock picture(m_csPicture);
  const MaskSlot& slot = Slot(which);
  if (props) *props = slot.props;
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
  const bool changed = std::abs(m_dAlpha - alpha) * 128 >= 1;
  if (changed) {
    m_cpPreparedSource.Release();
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

namespace {
// An RGB picture, in memory or in a GPU texture of an RGB format.
bool PictureIsRGB(const VX_VID_PROPS& pic) {
  if (pic.fccType == eQvCC_ARGB32 || pic.fccType == eQvCC_RGB32) return true;
  switch (pic.eGPUFlags) {
    case eGTF_GPU_R10G10B10A2:
    case eGTF_GPU_RGBA32:
    case eGTF_GPU_BGRA32:
    case eGTF_GPU_BGRX32:
    case eGTF_GPU_FormatMask:
    case eGTF_GPU_Fields_RGBA32:
    case eGTF_GPU_Fields_BGRA32:
    case eGTF_GPU_Fields_BGRX32:
      return true;
    default:
      return false;
  }
}
}  // namespace

void BlocksCoverageUpdate(VxVideoBlock* const* topmostFirst, size_t count, const VX_VID_PROPS& output,
                          bool cutOverlapped) {
  BlockCoverage above;
  for (size_t k = 0; k < count; ++k) {
    VxVideoBlock* block = topmostFirst[k];
    if (!block) continue;
    Lock lock(block->BlockLock());
    const VX_VID_PROPS pic = block->PictureProps();
    const bool seeThrough = block->MaskPlane().Data() || pic.fccType == eQvCC_ARGB32 || !VidPropsIsValid(&pic, true);
    const double c = seeThrough ? 0.3 : cutOverlapped ? 1.0 : 0.99;
    BlockCoverage& coverage = block->Coverage();
    coverage.Clear();
    coverage.Mark(&output, block->Rect(VxVideoBlock::eRect::Target), block->Alpha() * c);
    // The first block that is no RGB picture starts the cover; an RGB one above it cuts nothing.
    if (above.CellCount() > 0)
      coverage.Occlude(above);
    else if (!PictureIsRGB(pic))
      coverage.AddOpaque(above);
  }
}

namespace {

// The rounded target of a block on an output: normalised (the mirror was applied when the picture
// was prepared), even edges on subsampled outputs.
RECT DrawRect(const VxVideoBlock& block, const VX_VID_PROPS& output) {
  GLRect target = block.Rect(VxVideoBlock::eRect::Target);
  target.Normalize();
  return target.ToInt(VxConverter::IsRGB(static_cast<DWORD>(output.fccType)) ? 1 : 2);
}

// The border rectangle: the drawn rectangle no larger than the picture.
RECT BorderRect(RECT r, const VX_VID_PROPS& pic, const VX_VID_PROPS& output) {
  r.right = std::min<LONG>(r.right, r.left + pic.nWidth);
  const LONG h = std::abs(pic.nHeight);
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
  mask.lpVideoPlanes[0] = origin + static_cast<LONGLONG>(rect.top) * plane.nRowBytes + rect.left;  // may lie before the
  mask.cbVideoRowBytes[0] = plane.nRowBytes;                                                       // plane: the mix
  mask.szVideoPlanes[0] = {pic.nWidth, std::abs(pic.nHeight)};                                     // enters it inward
  return VxConverter::MixImageRect(output, &outputProps, rect, &picture, &pic, false, &mask, nullptr, alpha,
                                   VxConverter::eVxMA_OverPremul);
}

}  // namespace

HRESULT VideoBlockDraw(VxScenes::CoElement* element, const QV_VID_PTR* output, const VX_VID_PROPS& outputProps,
                       double alpha, const VX_BLOCK_BORDERS* borders, const void* mixer) {
  const DWORD id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(mixer));
  CComPtr<VxVideoBlock> block;
  block.Attach(VideoBlockFind(element).Get());
  if (!block) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "OnDrawVideo", u"WARNING !!! IVxMixerImpl(%08X)::OnDrawVideo() NO BLOCK\n", id);
    return S_FALSE;
  }
  // The coverage is read first: the block lock is never taken while the picture lock is held.
  const bool visible = block->IsVisible();
  Lock picture(block->PictureLock());
  const VX_VID_PROPS pic = block->PictureProps();
  if (!VidPropsIsValid(&pic, true) || !block->Picture() || !visible) {
    WCHAR time[64] = {};
    RefTimeToStr(block->FrameTime().rtStartTime, time, 64);
    VX_TRACE_AT(kSource, eVxLL_Warning, "OnDrawVideo",
                u"WARNING !!! IVxMixerImpl(%08X)::OnDrawVideo() EMPTY Block Time:%s (%ws)\n", id, time,
                block->StreamName().c_str());
    return S_FALSE;
  }
  const RECT rect = DrawRect(*block, outputProps);
  const HRESULT hr = block->ScreenMaskPlane().Data()
                         ? ScreenMaskedDraw(*block, output, outputProps, rect, pic, alpha * block->Alpha())
                         : VxConverter::MixImageBuf(output, &outputProps, rect, block->Picture(), &pic,
                                                    block->PictureAlphaFlag(), block->MaskPlane().Data(),
                                                    alpha * block->Alpha());
  if (FAILED(hr) || !borders) return hr;
  const GLRect unclipped = block->Rect(VxVideoBlock::eRect::Unclipped);
  const double ew = std::abs(unclipped.Width()) / outputProps.nWidth, eh = std::abs(unclipped.Height()) / std::abs(outputProps.nHeight);
  const HRESULT hb = VxConverter::DrawBorders(&outputProps, output, ew, eh, BorderRect(rect, pic, outputProps), alpha,
                                              borders->widths, borders->colours);
  return FAILED(hb) ? hb : hr;
}

CAutoObj<VxVideoBlock> VideoBlockGet(VxScenes::CoElement* element) {
  return VxScenes::ElementHolderGet<VxVideoBlock>(element, kVideoBlock, true);
}

CAutoObj<VxVideoBlock> VideoBlockFind(VxScenes::CoElement* element) {
  return VxScenes::ElementHolderGet<VxVideoBlock>(element, kVideoBlock, false);
}

CAutoObj<VxVidPropsAuto> VidPropsObjectGet(VxScenes::CoElement* element, LPCWSTR name) {
  return VxScenes::ElementHolderGet<VxVidPropsAuto>(element, name, true);
}
