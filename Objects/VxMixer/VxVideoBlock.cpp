#include "VxVideoBlock.h"

#include <cmath>
#include <cstdint>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSettings.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxSceneGeometry.h"
#include "MixingBase_CPU.h"
#include "VxMasks.h"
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

CAutoObj<VxVideoBlock> VideoBlockGet(VxScenes::CoElement* element) {
  return VxScenes::ElementHolderGet<VxVideoBlock>(element, kVideoBlock, true);
}

CAutoObj<VxVideoBlock> VideoBlockFind(VxScenes::CoElement* element) {
  return VxScenes::ElementHolderGet<VxVideoBlock>(element, kVideoBlock, false);
}

CAutoObj<VxVidPropsAuto> VidPropsObjectGet(VxScenes::CoElement* element, LPCWSTR name) {
  return VxScenes::ElementHolderGet<VxVidPropsAuto>(element, name, true);
}
