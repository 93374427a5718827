// The DirectX transform factory and the transforms it creates: surfaces wrapping DirectDraw
// surfaces, transforms set up with input and output surfaces and executed at a progress, named by
// class identifier or by the ProgIDs "DXImageTransform.Microsoft.<Name>".
#pragma once
#include "com/guid.h"
#include "com/propbag.h"
#include "com/unknown.h"
#include "win/base.h"

CORVANE_GUID(CLSID_DXTransformFactory, "D1FE6762-FC48-11D0-883A-3C8B00C10000");
// The service of the transform factory that gives its surface factory.
CORVANE_GUID(SID_SDXSurfaceFactory, "144946F5-C4D4-11D1-81D1-0000F87557DB");

// The transitions served (this layer's own class identifiers); ProgID names in the comments.
CORVANE_GUID(CLSID_DXTBarn, "C3BDF740-0B58-11D2-A484-00C04F8EFB69");         // Barn
CORVANE_GUID(CLSID_DXTBlinds, "C3BDF741-0B58-11D2-A484-00C04F8EFB69");       // Blinds
CORVANE_GUID(CLSID_DXTInset, "C3BDF742-0B58-11D2-A484-00C04F8EFB69");        // Inset
CORVANE_GUID(CLSID_DXTGradientWipe, "C3BDF743-0B58-11D2-A484-00C04F8EFB69");  // GradientWipe
CORVANE_GUID(CLSID_DXTRadialWipe, "C3BDF744-0B58-11D2-A484-00C04F8EFB69");   // RadialWipe
CORVANE_GUID(CLSID_DXTSlide, "C3BDF745-0B58-11D2-A484-00C04F8EFB69");        // Slide
CORVANE_GUID(CLSID_DXTSpiral, "C3BDF746-0B58-11D2-A484-00C04F8EFB69");       // Spiral
CORVANE_GUID(CLSID_DXTStretch, "C3BDF747-0B58-11D2-A484-00C04F8EFB69");      // Stretch
CORVANE_GUID(CLSID_DXTZigzag, "C3BDF748-0B58-11D2-A484-00C04F8EFB69");       // Zigzag
CORVANE_GUID(CLSID_DXTPixelate, "C3BDF749-0B58-11D2-A484-00C04F8EFB69");     // Pixelate
CORVANE_GUID(CLSID_DXTRandomBars, "C3BDF74A-0B58-11D2-A484-00C04F8EFB69");   // RandomBars
CORVANE_GUID(CLSID_DXTStrips, "C3BDF74B-0B58-11D2-A484-00C04F8EFB69");       // Strips

// Pixel formats of surfaces: the media subtype of 32-bit ARGB.
CORVANE_GUID(DDPF_ARGB32, "773C9AC0-3274-11D0-B724-00AA006C1A01");

enum DXSAMPLEFORMATENUM : LONG {
  DXPF_FLAGSMASK = static_cast<LONG>(0xFFFF0000),
  DXPF_NONPREMULT = 0x00010000,
  DXPF_PMARGB32 = 1,
  DXPF_ARGB32 = 2 | DXPF_NONPREMULT,
};

// Misc flags of a transform: bit 0 blends the result over what the output holds.
inline constexpr DWORD DXTMF_BLEND_WITH_OUTPUT = 0x1;

// One axis of a bounds: the pixels from Min up to, not including, Max.
struct DXDBND {
  LONG Min;
  LONG Max;
};
// A rectangle of the transform's picture space (the inputs' pixels): x and y bounds.
struct DXBNDS {
  DXDBND X;
  DXDBND Y;
};
// A pixel position on the output surface.
struct DXVEC {
  LONG X;
  LONG Y;
};

struct IDXSurface : IUnknown {
  STDMETHOD(GetDirectDrawSurface)(REFIID riid, void** ppSurface) PURE;
  STDMETHOD(GetPixelFormat)(GUID* format, DXSAMPLEFORMATENUM* sampleFormat) PURE;
};
CORVANE_INTERFACE_ID(IDXSurface, "B39FD73F-E139-11D1-9065-00C04FD9189D");

struct IDXSurfaceFactory : IUnknown {
  // Wraps a DirectDraw surface of 32-bit pixels; only DDPF_ARGB32 is a known format.
  STDMETHOD(CreateFromDDSurface)(IUnknown* ddSurface, const GUID* format, DWORD flags, IUnknown* outer, REFIID riid,
                                 void** ppSurface) PURE;
};
CORVANE_INTERFACE_ID(IDXSurfaceFactory, "144946F5-C4D4-11D1-81D1-0000F87557DB");

struct IDXTransform : IUnknown {
  // Two input surfaces (the first and the second picture) and one output surface, all of one size.
  STDMETHOD(Setup)(IUnknown* const* inputs, ULONG inputCount, IUnknown* const* outputs, ULONG outputCount,
                   DWORD flags) PURE;
  // Draws the step at the current progress. `clip` (null: the whole picture) is the part of the
  // inputs' picture that is drawn; `placement` is where that part's top-left corner lands on the
  // output (null: where it lies in the picture). What falls outside the output is dropped. With
  // DXTMF_BLEND_WITH_OUTPUT the result is laid over the output by its alpha instead of replacing
  // it. The request id names no asynchronous work here and is not read. E_INVALIDARG for a clip
  // whose Max lies below its Min or inputs of two sizes.
  STDMETHOD(Execute)(const GUID* requestId, const DXBNDS* clip, const DXVEC* placement) PURE;
  STDMETHOD(GetMiscFlags)(DWORD* flags) PURE;
  STDMETHOD(SetMiscFlags)(DWORD flags) PURE;
};
CORVANE_INTERFACE_ID(IDXTransform, "30A5FB78-E11F-11D1-9064-00C04FD9189D");

// The progress of a transition: 0 shows the first input, 1 the second.
struct IDXEffect : IUnknown {
  STDMETHOD(get_Progress)(float* progress) PURE;
  STDMETHOD(put_Progress)(float progress) PURE;
};
CORVANE_INTERFACE_ID(IDXEffect, "E31FB81B-1335-11D1-8189-0000F87557DB");

struct IDXTransformFactory : IUnknown {
  // IServiceProvider's one method: SID_SDXSurfaceFactory gives the surface factory.
  STDMETHOD(QueryService)(REFGUID service, REFIID riid, void** ppv) PURE;
  // Creates the class (a transform of this layer); the bag's values set its parameters by name
  // (names it does not know are ignored); inputs and outputs, when given, are set up at once.
  STDMETHOD(CreateTransform)(IUnknown** inputs, ULONG inputCount, IUnknown** outputs, ULONG outputCount,
                             IPropertyBag* initProps, IErrorLog* errorLog, REFCLSID clsid, REFIID riid,
                             void** ppTransform) PURE;
};
CORVANE_INTERFACE_ID(IDXTransformFactory, "6A950B2B-A971-11D1-81C8-0000F87557DB");
