// The transform factory with its surface factory: DirectDraw surfaces wrapped as transform
// surfaces, and transforms created by class identifier with their initial parameters.
#include "DXPrivate.h"
#include "atlcom.h"
#include "com/activation.h"
#include "com/module.h"
#include "com/refcounted.h"
#include "ddraw.h"

namespace corvane::dxt {
namespace {

// Callers reach the surface factory through QueryService on the transform factory, and it wraps a
// DirectDraw surface in a CDXSurface that keeps it alive. CreateTransform instead activates a
// class by identifier, loads its parameters, connects its surfaces and only then returns it. Local
// smart pointers hold each new object, so an early return releases it.
class CDXSurface : public CRefCounted<CDXSurface, IDXSurface> {
 public:
  explicit CDXSurface(IDirectDrawSurface* surface) : m_surface(surface) {}
  STDMETHOD(GetDirectDrawSurface)(REFIID riid, void** ppSurface) override {
    if (!ppSurface) return E_POINTER;
    *ppSurface = nullptr;
    return m_surface->QueryInterface(riid, ppSurface);
  }
  STDMETHOD(GetPixelFormat)(GUID* format, DXSAMPLEFORMATENUM* sampleFormat) override {
    // Either pointer may be null; the answer is fixed and the wrapped surface is not asked.
    if (format) *format = DDPF_ARGB32;
    if (sampleFormat) *sampleFormat = DXPF_ARGB32;
    return S_OK;
  }

 private:
  CComPtr<IDirectDrawSurface> m_surface;
};

class CDXSurfaceFactory : public CRefCounted<CDXSurfaceFactory, IDXSurfaceFactory> {
 public:
  STDMETHOD(CreateFromDDSurface)(IUnknown* ddSurface, const GUID* format, DWORD, IUnknown* outer, REFIID riid,
                                 void** ppSurface) override {
    if (!ppSurface) return E_POINTER;
    *ppSurface = nullptr;
    if (!ddSurface || outer) return E_INVALIDARG;
    if (format && !IsEqualGUID(*format, DDPF_ARGB32)) return E_INVALIDARG;  // 32-bit ARGB only
    // Asking for the interface doubles as the type check: an object that is no DirectDraw surface
    // leaves the pointer null.
    CComQIPtr<IDirectDrawSurface> surface(ddSurface);
    if (!surface) return E_INVALIDARG;
    // The temporary reference from Make ends with this statement, so the wrapper lives on only
    // through the reference QueryInterface gives; an unsupported riid destroys it.
    return CDXSurface::Make(surface)->QueryInterface(riid, ppSurface);
  }
};

class ATL_NO_VTABLE CDXTransformFactory : public CComObjectRootEx<CComMultiThreadModel>,
                                          public CComCoClass<CDXTransformFactory, &CLSID_DXTransformFactory>,
                                          public IDXTransformFactory {
 public:
  DECLARE_NOT_AGGREGATABLE(CDXTransformFactory)
  BEGIN_COM_MAP(CDXTransformFactory)
  COM_INTERFACE_ENTRY(IDXTransformFactory)
  END_COM_MAP()

  STDMETHOD(QueryService)(REFGUID service, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(service, SID_SDXSurfaceFactory)) return E_NOINTERFACE;
    return m_surfaces->QueryInterface(riid, ppv);
  }

  STDMETHOD(CreateTransform)(IUnknown** inputs, ULONG inputCount, IUnknown** outputs, ULONG outputCount,
                             IPropertyBag* initProps, IErrorLog* errorLog, REFCLSID clsid, REFIID riid,
                             void** ppTransform) override {
    if (!ppTransform) return E_POINTER;
    *ppTransform = nullptr;
    CComPtr<IDXTransform> transform;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDXTransform,
                                  reinterpret_cast<void**>(&transform));
    if (FAILED(hr)) return hr;
    if (initProps) {
      CComQIPtr<IDXTransitionInit> init(transform);
      // Only reached with a property bag; without one, a transform lacking this interface is
      // accepted.
      if (!init) return E_NOINTERFACE;  // not a transform of this layer
      hr = init->LoadParams(initProps, errorLog);
      if (FAILED(hr)) return hr;
    }
    // With both counts zero the transform is returned unconnected, and the caller must run Setup
    // before Execute. A single nonzero count still goes to Setup, which judges it.
    if (inputCount || outputCount) {
      hr = transform->Setup(inputs, inputCount, outputs, outputCount, 0);
      if (FAILED(hr)) return hr;
    }
    return transform->QueryInterface(riid, ppTransform);
  }

 private:
  // Created with the factory and shared by all QueryService calls; it holds no state of its own.
  CComPtr<CDXSurfaceFactory> m_surfaces = CDXSurfaceFactory::Make();
};

}  // namespace
}  // namespace corvane::dxt

OBJECT_ENTRY_AUTO(CLSID_DXTransformFactory, corvane::dxt::CDXTransformFactory)

CORVANE_COM_MODULE_ENTRY_POINTS()
