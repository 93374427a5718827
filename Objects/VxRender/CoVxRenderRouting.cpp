// The renderer object's properties and formats in frame-level mode: property keys go to the
// frame-level renderer (with or without a leading "device::"), which keeps its own keys and hands
// the rest to its active device; the overlay keys are also kept in the object's own tree, where
// the plug-in pass reads them. Output format queries are the frame-level renderer's.
#include <string_view>

#include "Base/VxFrameHelpers.h"
#include "CoVxRender.h"

namespace {
constexpr LPCWSTR kOverlayKeys[] = {u"overlay_rms",
                                    u"overlay_rms.color",
                                    u"overlay_rms.pos",
                                    u"overlay_rms.level_check",
                                    u"overlay_rms.color_nominal",
                                    u"overlay_rms.color_warning",
                                    u"overlay_rms.color_error",
                                    u"overlay_waveform",
                                    nullptr};

bool IsOverlayKey(LPCWSTR key) { return StrInListI(key, kOverlayKeys); }

LPCWSTR WithoutDevicePrefix(LPCWSTR key) {
  LPCWSTR rest = key;
  StrStartsWithI(key, u"device::", &rest);
  return rest;
}

// The frame-level renderer's properties for `key`: its IVxProps, else its IQvProps (held through
// the IVxProps part, the two share their slots); info and option calls use IQvProps only.
HRESULT InnerTarget(IQvDevice* renderer, BSTR key, INT access, CVxPropsTarget& target) {
  if (!renderer) return S_FALSE;
  CComPtr<IVxProps> props;
  if (access != eVxPA_Info) renderer->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props.p));
  if (!props) renderer->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&props.p));
  if (!props) return S_FALSE;
  target.m_pProps = props;
  const LPCWSTR shortened = WithoutDevicePrefix(key);
  if (shortened != key && !target.KeySet(shortened)) return E_OUTOFMEMORY;
  return S_OK;
}
}  // namespace

HRESULT CCoVxRender::PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target) {
  return InnerTarget(m_cpRenderer, key, access, target);
}

HRESULT CCoVxRender::PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) {
  return InnerTarget(m_cpRenderer, key, access, target);
}

STDMETHODIMP CCoVxRender::PropsSet(BSTR _bsPropName, BSTR _bsPropValue) {
  const HRESULT hr = Props::PropsSet(_bsPropName, _bsPropValue);
  if (!m_cpRenderer || FAILED(hr) || !IsOverlayKey(_bsPropName)) return hr;
  bool notify = false;
  return SetLocal(_bsPropName, _bsPropValue, notify);
}

bool CCoVxRender::FormatForward_I(eVxFormatType type, bool set, CComPtr<IVxFormat>& target) {
  if (type != eVxFT_Output || set || !m_cpRenderer) return false;
  m_cpRenderer->QueryInterface(IID_IVxFormat, reinterpret_cast<void**>(&target.p));
  return target != nullptr;
}
