// Frames on an output started with the 10-bit packing: the frame's picture on the GPU (a clone when
// the frame is not one of this process's GPU frames), the colour matrix that the stream signals (a
// change of signalling restarts the output), the picture locked as three 10-bit planes and copied
// plane by plane into the slot.
#include <cstdlib>
#include <cstring>

#include "Base/VxVideoFormat.h"
#include "QvRendererDC.h"
#include "QvRendererDCLog.h"
#include "Video/VxConverter.h"

namespace {

// Carries a frame's picture to a 10-bit slot in two stages. PlanesLock gets a GPU side for the
// frame, lets ForceColors pick the matrix and locks the picture in that matrix; SlotPlanes then
// copies the locked planes. A colour result of 0 means that the running stream signals something
// else and the output has to be restarted before this frame can go out. DCLockedPlanes carries the
// lock between the stages and must outlive the copy.
constexpr const char* kRun = "DCRender::RunThread";
using DCHelper::kBufferPacking;
using DCHelper::kColorimetry;
using DCHelper::kPacking10Bit;
using DCHelper::kTransfer;
constexpr HRESULT kNoFactory = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED

// The matrix of a picture without colour signalling: BT.2020 for 4K, BT.601 for SD, BT.709 else.
int PictureColors(const VX_VID_PROPS& props) {
  const LONG format = props.eVideoFormat, height = std::abs(props.nHeight);
  // 4K is tested first, so it wins over the SD tests. Height is taken as an absolute value because
  // it may be negative.
  if (DCHelper::Is4K(props)) return 2;
  if (props.nWidth == 720 && (height == 480 || height == 486 || height == 576)) return 3;
  const bool sd = format == eVxVF_NTSC || format == eVxVF_NTSC_2398 || format == eVxVF_NTSC_16x9 ||
                  format == eVxVF_PAL || format == eVxVF_PAL_16x9;
  return sd ? 3 : 1;
}

constexpr ULONG kAny = 0xFFFFFFFF;

// Whether the stream signals other than `wanted` (kAny: whatever it signals) in a property; a
// property that cannot be read counts as unchanged.
bool SignallingChanged(HANDLE stream, ULONG property, ULONG wanted, LPCWSTR name, BSTR text) {
  ULONG current = 0;
  const ULONG status = VHD_GetStreamProperty(stream, property, &current);
  DCR_TRACE(kRun, u"VHD_GetStreamProperty(%d), hr=%d", property, status);
  // A restart needs a successful read, a definite wanted value and a difference between the two.
  if (status || wanted == kAny || current == wanted) return false;
  DCR_TRACE(kRun, u"%ws:%d, New:%ws. RESTART!", name, current, text);
  return true;
}

// Copies `rows` rows of `bytes` each; rows that do not fit either step are left out.
void PlaneCopy(BYTE* dst, LONG dstStep, const BYTE* src, LONG srcStep, LONG rows, LONG bytes) {
  // The source step may be negative for rows stored bottom-up, so its size is compared; the
  // destination step must be positive.
  if (!src || bytes <= 0 || dstStep < bytes || std::abs(srcStep) < bytes) return;
  for (LONG r = 0; r < rows; ++r) std::memcpy(dst + ptrdiff_t(r) * dstStep, src + ptrdiff_t(r) * srcStep, bytes);
}

}  // namespace

DCLockedPlanes::~DCLockedPlanes() {
  // The destructor body runs before the members are released, so gpu is still valid here. The flag
  // is set only after a successful lock.
  if (locked) gpu->QvVideoUnlock();
}

bool QvRendererDC::TenBitOutput() {
  ULONG packing = 0;
  // A failed read counts as not 10-bit.
  return !VHD_GetStreamProperty(m_hStream, kBufferPacking, &packing) && packing == kPacking10Bit;
}

CComPtr<IQvFrameGPU> QvRendererDC::GpuFrameOf(IQvFrame* frame, const QV_FRAME_INFO& info) {
  CComPtr<IQvFrameGPU> gpu;
  HRESULT hr = S_FALSE;
  // The frame is used directly only if it is not a CPU frame, belongs to this process and offers
  // the GPU interface; otherwise a clone forced onto the GPU takes its place. The result is null
  // if that fails too.
  if (info.avProps.vidProps.eGPUFlags == eGTF_CPU_Frame || info.dwProcessID != GetCurrentProcessId() ||
      FAILED(frame->QueryInterface(IID_IQvFrameGPU, reinterpret_cast<void**>(&gpu.p)))) {
    gpu.Release();
    IQvFactory* factory = GetQvFactory();
    CComPtr<IUnknown> clone;
    hr = factory ? factory->QvFrameClone(frame, &clone.p, eQvC_VideoRef_ForceGPU, eQvCC_Default)
                 : kNoFactory;
    if (SUCCEEDED(hr) && clone) clone->QueryInterface(IID_IQvFrameGPU, reinterpret_cast<void**>(&gpu.p));
  }
  DCR_TRACE(kRun, u"VxCreator::QvFrameCloneI, hr=%08X", static_cast<unsigned>(hr));
  return gpu;
}

int QvRendererDC::ForceColors(IQvFrame* frame, const VX_VID_PROPS& props) {
  int colors = DCHelper::OptionIndex(PropText(u"v_colors").m_str, {u"BT709", u"BT2020", u"BT601"});
  // A forced matrix is returned without comparing it to the stream, so it never causes a restart.
  if (colors) return colors;
  const CComBSTR side = DCHelper::SideText(frame, u"v_colors");
  if (side.Length()) {
    DCR_TRACE(kRun, u"QvSideData_StrGet(v_colors):%ws", side.m_str);
    const bool bt2020 = !_wcsicmp(side.m_str, u"BT2020"), bt709 = !_wcsicmp(side.m_str, u"BT709");
    // BT2020 expects signalled value 1 and BT709 expects 0. Any other text accepts whatever is
    // signalled and yields the BT.601 matrix.
    if (SignallingChanged(m_hStream, kColorimetry, bt2020 ? 1 : bt709 ? 0 : kAny, u"VHD_SDI_SP_COLORIMETRY", side))
      return 0;
    return bt2020 ? 2 : bt709 ? 1 : 3;
  }
  const CComBSTR hdr = DCHelper::SideText(frame, u"v_hdr");
  if (hdr.Length()) {
    DCR_TRACE(kRun, u"QvSideData_StrGet(v_hdr):%ws", hdr.m_str);
    const bool pq = !_wcsicmp(hdr.m_str, u"PQ"), hlg = !_wcsicmp(hdr.m_str, u"HLG");
    if (SignallingChanged(m_hStream, kTransfer, pq ? 2 : hlg ? 1 : kAny, u"VHD_SDI_SP_TRANSFER_CHARACTERISTICS", hdr))
      return 0;
    // Both HDR curves imply the BT.2020 matrix, and any other text means BT.709. This is reached
    // only when the frame has no `v_colors` text.
    return pq || hlg ? 2 : 1;
  }
  return PictureColors(props);
}

int QvRendererDC::PlanesLock(IQvFrame* frame, QV_FRAME_INFO& info, DCLockedPlanes& planes) {
  DCR_TRACE(kRun, u"Frame is GPU");
  planes.gpu = GpuFrameOf(frame, info);
  const int colors = ForceColors(frame, info.avProps.vidProps);
  // Leaves before locking, so nothing has to be unlocked when a restart is due.
  if (!colors) return 0;
  DCR_TRACE(kRun, u"nForceColors:%d", colors);
  static constexpr INT kMatrix[] = {ePX_BT709, ePX_BT2020, ePX_BT601};
  // Colours count from 1, the table from 0: 2 selects ePX_BT2020.
  const INT format = ePX_YUV10_422_PLANE | kMatrix[colors - 1];
  VX_VID_PROPS props{};
  const HRESULT hr =
      planes.gpu ? planes.gpu->QvVideoLock(eQvLT_Read, format, &props, &planes.planes, nullptr) : E_NOINTERFACE;
  DCR_TRACE(kRun, u"QvVideoLock(%08X), hr=%08X", static_cast<unsigned>(format), static_cast<unsigned>(hr));
  if (SUCCEEDED(hr)) {
    planes.locked = true;
    // From here on, info describes the locked picture instead of the original frame. After a
    // failed lock it is unchanged and the colour is still returned, so planes.locked is what tells
    // success.
    info.avProps.vidProps = props;
  }
  return colors;
}

HRESULT QvRendererDC::SlotPlanes(BYTE* buffer, ULONG size, DCLockedPlanes& planes, const VX_VID_PROPS& props) {
  const LONG width = props.nWidth, height = std::abs(props.nHeight);
  const LONG lumaStep = width * 2, chromaStep = (width / 2) * 2;
  // Two bytes per sample, with two chroma planes of half width: 1920x1080 gives 1080 * (1920 +
  // 1920) * 2 = 8294400 bytes. On any other slot size nothing is written.
  const ULONG expected = static_cast<ULONG>(height) * (width + (width / 2) * 2) * 2;
  DCR_TRACE(kRun, u"Calculated size:%d, Slot size:%d", expected, size);
  if (expected != size) {
    DCR_WARN(kRun, u"cbVideoOut != cbVideoOutCacl");
    return S_FALSE;
  }
  const QV_VID_PTR& p = planes.planes;
  DCR_TRACE(kRun, u"dst_step[0]=%d, dst_step[1,2]=%d", lumaStep, chromaStep);
  DCR_TRACE(kRun,
            u"vidPtrGPU.szVideoPlanes[0](x=%d, y=%d, row=%d), vidPtrGPU.szVideoPlanes[1](x=%d, y=%d, row=%d), "
            u"vidPtrGPU.szVideoPlanes[2](x=%d, y=%d, row=%d) (%08X)",
            p.szVideoPlanes[0].cx, p.szVideoPlanes[0].cy, p.cbVideoRowBytes[0], p.szVideoPlanes[1].cx,
            p.szVideoPlanes[1].cy, p.cbVideoRowBytes[1], p.szVideoPlanes[2].cx, p.szVideoPlanes[2].cy,
            p.cbVideoRowBytes[2], static_cast<unsigned>(props.fccType));
  // The planes follow each other without gaps. For 1920x1080 the chroma planes start at 4147200
  // and 6220800.
  BYTE* const targets[3] = {buffer, buffer + lumaStep * height, buffer + (lumaStep + chromaStep) * height};
  const LONG steps[3] = {lumaStep, chromaStep, chromaStep};
  for (int i = 0; i < 3; ++i) {
    const auto* src = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(p.lpVideoPlanes[i]));
    // The row count is capped at the slot's height so that a taller plane cannot run into the next
    // one; PlaneCopy leaves out a plane whose rows are too wide.
    PlaneCopy(targets[i], steps[i], src, p.cbVideoRowBytes[i], std::min(p.szVideoPlanes[i].cy, height),
              p.szVideoPlanes[i].cx * 2);
  }
  return S_OK;
}
