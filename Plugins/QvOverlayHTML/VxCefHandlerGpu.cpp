// VxCefHandler's GPU paint: the browser's shared texture, taken under its keyed mutex, becomes a
// frame wrapping it, cut to the crop, stamped and, for interlaced output, paired with the next
// paint into one frame of two fields on the GPU. The picture is never read back.
#include <cmath>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSettings.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "DirectX/DXBase.h"
#include "DirectX/DXTexture.h"
#include "VxCefHandler.h"
#include "XML/XMLProps.h"
#include "d3d11.h"

namespace {

constexpr char kSource[] = "Plugins\\QvOverlayHTML\\VxCefHandler";
constexpr char kFunction[] = "VxCefHandler::OnAcceleratedPaint";
constexpr double kGpuFrameDuration = 400000;
constexpr LONG kFormatDisabled = 94;

std::u16string TimeText(LONGLONG t) {
  WCHAR buffer[64];
  return RefTimeToStr(t, buffer);
}

// The shared texture of `handle` opened on `device`.
HRESULT DX_OpenSharedResource(ID3D11Device* device, HANDLE handle, ID3D11Texture2D** texture) {
  if (!device || !texture) return E_POINTER;
  *texture = nullptr;
  return device->OpenSharedResource(handle, IID_ID3D11Texture2D, reinterpret_cast<void**>(texture));
}

// The texture's video properties: its own when it carries them, else from its description; the
// page is always premultiplied BGRA with alpha.
VX_AV_PROPS TextureProps(IUnknown* texture) {
  VX_AV_PROPS props{};
  if (CComQIPtr<IDX11Texture> described{texture})
    described->VidPropsGet(&props.vidProps, 0);
  else
    props.vidProps = DX_TextureVidProps(texture, false);
  props.vidProps.fccType = eQvCC_ARGB32;
  return props;
}

bool PropsUsable(const VX_VID_PROPS& v) {
  return v.eVideoFormat != kFormatDisabled && (v.eVideoFormat > 0 || (v.nWidth > 0 && v.nHeight != 0));
}

}  // namespace

void VxCefHandler::OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                      const RectList& dirtyRects, void* sharedHandle) {
  if (type != PET_VIEW) return;
  XMLNodePtr node = PropsNode();
  if (!node.IsEmpty()) XMLParse::PropsStringSet(node, u"stat::mode", u"GPU", true, false);
  const LONGLONG step = m_clkPaint.MarkStep();
  // Only read for the trace: the GPU paint neither waits for the consumer nor resets the event.
  const bool got = WaitForSingleObject(m_shFrameGot, 0) == WAIT_OBJECT_0;
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  const int paintRate = host ? host->GetWindowlessFrameRate() : 30;
  const CefRect first = dirtyRects.empty() ? CefRect() : dirtyRects[0];
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction,
              u"Dirty Rects:%d [0]=%d,%d,%d,%d (WaitGet:%ws) FromGet:%ws FrameRate:%d Step:%ws [%ws]",
              static_cast<int>(dirtyRects.size()), first.x, first.y, first.width, first.height, got ? u"OK" : u"NO",
              TimeText(m_clkGet.TimeFromMark()).c_str(), paintRate, TimeText(step).c_str(), u"GPU");
  CComPtr<IQvFrame> frame = TextureFrameCreate(sharedHandle);
  if (!frame) return;
  const PaintView view = PaintViewGet();
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  frame = TextureCrop(frame, view, props);
  const bool fieldMode = FieldMode(view.output);
  const INT order = VidPropsFieldOrder(&view.output.vidProps);
  props.vidProps.eInterlace = !fieldMode ? eVxI_Progressive : order < 0 ? eVxI_Field2First : eVxI_Field1First;
  props.vidProps.dblRate = paintRate;
  VX_TIME time = PaintTimeNext(paintRate, kGpuFrameDuration);
  frame->QvTimeSet(&time);
  frame->QvAVPropsSet(&props, nullptr);
  if (fieldMode)
    frame = TextureFieldsCombine(frame, view.output);
  else if (!m_apDXVProcessor.IsEmpty())
    m_apDXVProcessor.Release();
  if (frame) {
    PaintStatsWrite(frame, browser);
    FramePublish(frame);
  }
  PaintCountUp();
}

// The shared texture opened on the frame factory's device and wrapped in a frame while its keyed
// mutex is held (key 1 from the browser, back under key 0).
CComPtr<IQvFrame> VxCefHandler::TextureFrameCreate(void* sharedHandle) {
  CComPtr<ID3D11Device> device;
  DX_DeviceGetDefault(&device);
  VX_ASSERT_TEXT_AT(kSource, device, "cpD3D11Device");
  CComPtr<ID3D11Texture2D> texture;
  if (!device || FAILED(DX_OpenSharedResource(device, static_cast<HANDLE>(sharedHandle), &texture.p)) || !texture) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"DX_OpenSharedResource - failed.\"");
    return nullptr;
  }
  CComQIPtr<IDXGIKeyedMutex> keyed(texture);
  const bool held = keyed && keyed->AcquireSync(1, 0) == S_OK;
  VX_AV_PROPS props = TextureProps(texture);
  IQvFactory* factory = QvFactory_Get();
  CComPtr<IUnknown> made;
  CComBSTR hints(u"flip=vert");
  if (factory)
    factory->QvFrameCreateFromTexture(PropsUsable(props.vidProps) ? &props : nullptr, texture, 0, 0, &made, hints);
  if (held) keyed->ReleaseSync(0);
  CComQIPtr<IQvFrame> frame(made);
  if (!frame) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"QvFrameCreateFromTexture - failed.\"");
    return nullptr;
  }
  return CComPtr<IQvFrame>(frame.p);
}

// The crop margins, when the paint has the view's size (a paint of another size is left whole).
CComPtr<IQvFrame> VxCefHandler::TextureCrop(CComPtr<IQvFrame> frame, const PaintView& view, VX_AV_PROPS& props) {
  const RECT& c = view.crop;
  VX_VID_PROPS& v = props.vidProps;
  const LONG width = v.nWidth, height = std::abs(v.nHeight);
  if ((!c.left && !c.top && !c.right && !c.bottom) || width != view.view.cx || height != view.view.cy) return frame;
  if (c.left + c.right >= width || c.top + c.bottom >= height) return frame;
  QV_RECT rect{};
  rect.dblX = c.left;
  rect.dblY = c.top;
  rect.dblWidth = width - c.right - c.left;
  rect.dblHeight = height - c.bottom - c.top;
  CComPtr<IQvFrame> cut;
  if (FAILED(frame->QvCut(0, &rect, &cut.p)) || !cut) return frame;
  v.nWidth = width - c.left - c.right;
  v.nHeight = -(height - c.top - c.bottom);
  v.nRowBytes = v.nWidth * 4;
  return cut;
}

// Field mode: the processor keeps the first field and gives the frame of both with the second;
// null while it waits, the single frame when it cannot pair them.
CComPtr<IQvFrame> VxCefHandler::TextureFieldsCombine(CComPtr<IQvFrame> frame, const VX_AV_PROPS& output) {
  if (m_apDXVProcessor.IsEmpty()) {
    DXV11Processor* made = nullptr;
    if (SUCCEEDED(DXV11ProcessorCreate(&made))) {
      m_apDXVProcessor.Set(made);
      made->Release();
    }
    VX_ASSERT_TEXT_AT(kSource, !m_apDXVProcessor.IsEmpty(), "m_apDXVProcessor");
    if (m_apDXVProcessor.IsEmpty()) return frame;
  }
  const bool firstFieldFirst = VidPropsFieldOrder(&output.vidProps) >= 0;
  CComPtr<IQvFrame> combined;
  const HRESULT hr = m_apDXVProcessor.Peek()->QvFrame_CombineFields(frame, firstFieldFirst, &combined.p);
  if (FAILED(hr)) return frame;
  return combined;
}
