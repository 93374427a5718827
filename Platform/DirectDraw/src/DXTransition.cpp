// The transforms: each a class of its own identifier, with its parameters (set from the factory's
// property bag or through IDispatch by name), its progress, two inputs and an output, and a CPU
// rendering on Execute: of the whole picture or a clipped part of it, at a placement, replacing the
// output or blended over it.
#include <cstring>
#include <mutex>

#include "DXPrivate.h"
#include "atlcom.h"
#include "com/automation.h"
#include "ddraw.h"

namespace corvane::dxt {
namespace {

// A surface locked for the length of one Execute.
class SurfaceLock {
 public:
  explicit SurfaceLock(IUnknown* surface) {
    CComQIPtr<IDXSurface> dx(surface);
    if (!dx || FAILED(dx->GetDirectDrawSurface(IID_IDirectDrawSurface, reinterpret_cast<void**>(&m_dd)))) return;
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    if (FAILED(m_dd->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
      m_dd.Release();
      return;
    }
    m_picture = {static_cast<BYTE*>(desc.lpSurface), desc.lPitch, static_cast<LONG>(desc.dwWidth),
                 static_cast<LONG>(desc.dwHeight)};
  }
  ~SurfaceLock() {
    if (m_dd) m_dd->Unlock(nullptr);
  }
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;
  bool Locked() const { return m_dd != nullptr; }
  const Picture& Get() const { return m_picture; }

 private:
  CComPtr<IDirectDrawSurface> m_dd;
  Picture m_picture{};
};

// A value for a parameter: numbers as numbers, words as words.
HRESULT ParamSet(Param* param, const VARIANT& value) {
  CComVariant converted;
  const HRESULT hr = VariantChangeType(&converted, &value, 0, param->isText ? VT_BSTR : VT_R8);
  if (FAILED(hr)) return hr;
  if (param->isText) param->text = converted.bstrVal ? converted.bstrVal : u"";
  else param->number = converted.dblVal;
  return S_OK;
}

class ATL_NO_VTABLE CDXTransition : public CComObjectRootEx<CComMultiThreadModel>,
                                    public IDXTransform,
                                    public IDXEffect,
                                    public IDispatch,
                                    public IDXTransitionInit {
 public:
  BEGIN_COM_MAP(CDXTransition)
  COM_INTERFACE_ENTRY(IDXTransform)
  COM_INTERFACE_ENTRY(IDXEffect)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IDXTransitionInit)
  END_COM_MAP()

  explicit CDXTransition(Transition kind) : m_kind(kind), m_params(ParamsOf(kind)) {}

  // IDXTransform
  STDMETHOD(Setup)(IUnknown* const* inputs, ULONG inputCount, IUnknown* const* outputs, ULONG outputCount,
                   DWORD) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (inputCount == 0 && outputCount == 0) {  // taken apart
      m_inputs[0].Release(), m_inputs[1].Release(), m_output.Release();
      return S_OK;
    }
    if (!inputs || !outputs || inputCount != 2 || outputCount != 1 || !inputs[0] || !inputs[1] || !outputs[0])
      return E_INVALIDARG;
    m_inputs[0] = inputs[0];
    m_inputs[1] = inputs[1];
    m_output = outputs[0];
    return S_OK;
  }
  STDMETHOD(Execute)(const GUID*, const DXBNDS* clip, const DXVEC* placement) override {
    if (clip && (clip->X.Max < clip->X.Min || clip->Y.Max < clip->Y.Min)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_output) return E_UNEXPECTED;  // not set up
    const SurfaceLock first(m_inputs[0]), second(m_inputs[1]), out(m_output);
    if (!first.Locked() || !second.Locked() || !out.Locked()) return E_FAIL;
    const Picture &a = first.Get(), &b = second.Get(), &o = out.Get();
    if (a.width != b.width || a.height != b.height) return E_INVALIDARG;
    const bool blend = (m_flags & DXTMF_BLEND_WITH_OUTPUT) != 0;
    const Region region = RegionOf(a.width, a.height, o, clip, placement);
    if (!blend && IsWhole(region, a, o)) {
      Render(m_kind, m_params, m_progress, a, b, o);  // straight into the output
      return S_OK;
    }
    if (region.Empty()) return S_OK;
    // Drawn aside, then the part that was asked for goes onto the output.
    m_drawn.resize(static_cast<size_t>(a.width) * a.height * 4);
    const Picture drawn{m_drawn.data(), a.width * 4, a.width, a.height};
    Render(m_kind, m_params, m_progress, a, b, drawn);
    Compose(drawn, region, o, blend);
    return S_OK;
  }
  STDMETHOD(GetMiscFlags)(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = m_flags;
    return S_OK;
  }
  STDMETHOD(SetMiscFlags)(DWORD flags) override {
    m_flags = flags;
    return S_OK;
  }

  // IDXEffect
  STDMETHOD(get_Progress)(float* progress) override {
    if (!progress) return E_POINTER;
    *progress = m_progress;
    return S_OK;
  }
  STDMETHOD(put_Progress)(float progress) override {
    if (!(progress >= 0.0f && progress <= 1.0f)) return E_INVALIDARG;
    m_progress = progress;
    return S_OK;
  }

  // IDispatch: the parameters by name (DISPID = position + 1), put and get.
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      const Param* param = i == 0 ? ParamFind(m_params, names[i]) : nullptr;  // no named arguments
      ids[i] = param ? static_cast<DISPID>(param - m_params.data() + 1) : DISPID_UNKNOWN;
      if (!param) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* args, VARIANT* result, EXCEPINFO*,
                    UINT*) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (id < 1 || id > static_cast<DISPID>(m_params.size())) return DISP_E_MEMBERNOTFOUND;
    Param& param = m_params[id - 1];
    if (flags & DISPATCH_PROPERTYPUT) {
      if (!args || args->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      return ParamSet(&param, args->rgvarg[0]);
    }
    if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    const CComVariant value = param.isText ? CComVariant(param.text.c_str()) : CComVariant(param.number);
    return VariantCopy(result, &value);
  }

  // IDXTransitionInit
  STDMETHOD(LoadParams)(IPropertyBag* bag, IErrorLog* log) override {
    if (!bag) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    for (Param& param : m_params) {
      CComVariant value;
      if (SUCCEEDED(bag->Read(param.name, &value, log))) ParamSet(&param, value);  // an unreadable value is ignored
    }
    return S_OK;
  }

 private:
  // The whole picture onto an output of its size, in its place.
  static bool IsWhole(const Region& r, const Picture& in, const Picture& out) {
    return r.left == 0 && r.top == 0 && r.x == 0 && r.y == 0 && r.width == in.width && r.height == in.height &&
           out.width == in.width && out.height == in.height;
  }

  const Transition m_kind;
  std::mutex m_lock;
  std::vector<BYTE> m_drawn;  // the step drawn aside for a part of it or a blend
  std::vector<Param> m_params;
  float m_progress = 0.0f;
  DWORD m_flags = DXTMF_BLEND_WITH_OUTPUT;
  CComPtr<IUnknown> m_inputs[2];
  CComPtr<IUnknown> m_output;
};

template <Transition Kind, const CLSID* Clsid>
class ATL_NO_VTABLE CDXTransitionOf : public CDXTransition, public CComCoClass<CDXTransitionOf<Kind, Clsid>, Clsid> {
 public:
  DECLARE_NOT_AGGREGATABLE(CDXTransitionOf)
  CDXTransitionOf() : CDXTransition(Kind) {}
};

}  // namespace
}  // namespace corvane::dxt

#define CORVANE_DXT_CLASS(Name)                                                             \
  using CDXT##Name = corvane::dxt::CDXTransitionOf<corvane::dxt::Transition::Name, &CLSID_DXT##Name>; \
  OBJECT_ENTRY_AUTO(CLSID_DXT##Name, CDXT##Name)

CORVANE_DXT_CLASS(Barn)
CORVANE_DXT_CLASS(Blinds)
CORVANE_DXT_CLASS(Inset)
CORVANE_DXT_CLASS(GradientWipe)
CORVANE_DXT_CLASS(RadialWipe)
CORVANE_DXT_CLASS(Slide)
CORVANE_DXT_CLASS(Spiral)
CORVANE_DXT_CLASS(Stretch)
CORVANE_DXT_CLASS(Zigzag)
CORVANE_DXT_CLASS(Pixelate)
CORVANE_DXT_CLASS(RandomBars)
CORVANE_DXT_CLASS(Strips)
