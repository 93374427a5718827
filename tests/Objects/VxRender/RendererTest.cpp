/*
 * Builds what the renderer tests run on: a renderer over a property tree with scripted device
 * creation, a renderer object limited to one kind of output, and an in-memory 1080i50 frame.
 * Settings go into the tree before CreateForTree receives it. The rig's devices come from its own
 * lists, while the object's renderer gets no creation callbacks.
 */
#include "RendererTest.h"

#include "Base/VxModule.h"
#include "CoVxRender.h"

#include "RendererDefaults.h"
#include "XML/XMLProps.h"

namespace renderer_test {

HRESULT RendererRig::Make(const std::vector<std::pair<std::u16string, std::u16string>>& keys) {
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  if (tree.IsEmpty()) return E_OUTOFMEMORY;
  RendererDefaultsDeclare(tree.Peek());
  XMLParse::PropsStringSet(tree, u"object.hook_quit", u"false", true, false);
  // Written after the defaults and the quit-hook key, so a test's own value for the same key comes
  // last.
  for (const auto& [key, value] : keys) XMLParse::PropsStringSet(tree, key.c_str(), value.c_str(), true, false);
  auto create = [this](CComExternal<IQvDevice>& holder, REFCLSID clsid, bool) -> HRESULT {
    // Recorded before the lookup, so a creation that fails is listed in tried as well.
    tried.push_back({holder.DirectNameGet(), clsid});
    for (auto& [id, device] : devices)
      if (IsEqualGUID(id, clsid)) return holder.Attach(static_cast<IQvDevice*>(device.p));
    return REGDB_E_CLASSNOTREG;
  };
  auto direct = [this](LPCWSTR, REFCLSID, IQvDevice** out) -> HRESULT {
    if (!asio) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *out = asio;
    (*out)->AddRef();
    return S_OK;
  };
  return CCoQvRenderer::CreateForTree(tree, &renderer.p, create, direct);
}

HRESULT DekTecRendererObjectMake(CComPtr<IVxObject>& object) {
  CCoVxRender::RendererMakeSet([](const XMLNodePtr& tree, IQvDevice** out) {
    XMLParse::PropsStringSet(tree, u"devices.enabled", u"DeckTek", true, false);
    XMLParse::PropsStringSet(tree, u"webrtc.enabled", u"false", true, false);
    XMLParse::PropsStringSet(tree, u"object.hook_quit", u"false", true, false);
    return CCoQvRenderer::CreateForTree(tree, out);
  });
  CComObject<CCoVxRender>* made = nullptr;
  const HRESULT hr = CComObject<CCoVxRender>::CreateInstance(&made);
  // CreateInstance returns the object with a reference count of zero; this assignment takes the
  // first reference. On failure the caller's pointer stays as it was.
  if (SUCCEEDED(hr)) object = made;
  return hr;
}

CComPtr<IQvFrame> Frame1080i50(const BYTE* picture, const float* audio, LONG samples) {
  // Two floats per sample for stereo: 1920 samples need 3840 zeros. Left empty when the caller
  // brings sound.
  const std::vector<float> silence(audio ? 0 : 2 * static_cast<size_t>(samples), 0.0f);
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_HD1080_50i;
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 1920;
  props.vidProps.nHeight = 1080;
  // UYVY takes two bytes per pixel: 1920 * 2 = 3840.
  props.vidProps.nRowBytes = 3840;
  props.vidProps.eInterlace = eVxI_Field1First;
  props.vidProps.dblRate = 25.0;
  props.audProps = VX_AUD_PROPS{2, 48000, -32, 0};
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  if (IQvFactory* factory = QvFactory_Get())
    factory->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture), samples,
                                  reinterpret_cast<LONGLONG>(audio ? audio : silence.data()), &made.p, nullptr);
  // The creation result is dropped, so a missing factory or a failed creation shows only as an
  // empty returned pointer.
  if (made) made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p));
  return frame;
}

}  // namespace renderer_test
