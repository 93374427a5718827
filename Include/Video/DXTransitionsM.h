// One step of a video transition between two frames through a DirectX transform: both frames are
// copied into 32-bit DirectDraw surfaces, the transform draws the blend for a progress into an
// output surface, and the result is copied into the output frame; interlaced material field by
// field. Surfaces, factories and the transform persist between steps while the pictures and the
// description stay the same. One thread at a time uses an object.
#pragma once
#include <ddraw.h>
#include <dxtrans.h>

#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"
#include "atlbase.h"
#include "windows.h"

class CDXTransitions2 {
 public:
  CDXTransitions2();
  ~CDXTransitions2();
  CDXTransitions2(const CDXTransitions2&) = delete;
  CDXTransitions2& operator=(const CDXTransitions2&) = delete;

  // The output may be the second frame's buffer. `reserved` is not read. `position` is limited to
  // 0..1; a non-zero field delta renders field 0 at the position and field 1 at position + delta.
  // `transition`: a name ("slide", "DXImageTransform.Microsoft.Barn", a class id in braces),
  // optionally with parameters in parentheses ("barn(motion=in force_update=0)"), or an attribute
  // line naming "dxname" or "clsid". Only the transforms of the platform's transition set are
  // created; any other class gives E_INVALIDARG.
  HRESULT MakeTransition(const QV_VID_PTR* first, const VX_VID_PROPS* firstProps, const QV_VID_PTR* second,
                         const VX_VID_PROPS* secondProps, const QV_VID_PTR* output, void* reserved,
                         const VX_VID_PROPS* outputProps, INT colourSpace, double position, double fieldDelta,
                         LPCWSTR transition);
  // Releases the surfaces and the transform; DirectDraw and the factories stay.
  void CloseSurfaces();
  // Releases the factories, DirectDraw and everything CloseSurfaces releases; the library stays loaded.
  void CloseDX();

  // State that tests read.
  INT ForceUpdate() const { return m_nForceUpdate; }
  bool HasTransform() const { return m_cpDXTransform != nullptr; }
  IDXSurface* OutputSurface() const { return m_cpDXSurfaceOut; }

 private:
  friend struct DXCOPY_TASK;
  HRESULT InitDX(const VX_VID_PROPS* first, const VX_VID_PROPS* second, const VX_VID_PROPS* output, bool interlaced);
  HRESULT InitDirectDraw();
  HRESULT CreateDXSurface(const VX_VID_PROPS* props, IDXSurface** surface);
  HRESULT InitTransition(LPCWSTR transition);
  void CloseTransform();
  HRESULT CopyToDXSurface(const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props, INT surface, INT colourSpace,
                          INT field);
  HRESULT CopyFromDXSurface(IDXSurface* surface, const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props,
                            INT colourSpace, INT field);
  static DWORD WINAPI CopyToDXSurfaceProc(LPVOID context);
  // Runs the copy of the first frame on a pool thread while the caller copies the second; waits
  // for it in every case before returning.
  HRESULT CopyInputs(const QV_VID_PTR* first, const VX_VID_PROPS* firstProps, const QV_VID_PTR* second,
                     const VX_VID_PROPS* secondProps, INT colourSpace, INT field);
  HRESULT Render(float progress);

  CComPtr<IDXTransform> m_cpDXTransform;
  CComPtr<IDXTransform> m_cpDXTransformRev;  // a reversed transition; released with the first
  CComPtr<IDXTransformFactory> m_cpDXTransformFactory;
  CComPtr<IDXSurfaceFactory> m_cpDXSurfaceFactory;
  HMODULE m_libDDrawDLL = nullptr;
  CComPtr<IDirectDraw> m_cpDDraw;
  CComPtr<IDXSurface> m_arrDXSurfaceIn[2];
  VX_VID_PROPS m_vidPropsIn[2]{};
  CComPtr<IDXSurface> m_cpDXSurfaceOut;
  CComPtr<IDXSurface> m_cpDXSurfaceOut2;  // made alongside the output, never drawn to
  VX_VID_PROPS m_vidPropsOut{};
  CComBSTR m_bsTransition;
  bool m_bRebuild = false;
  double m_dblLastProgress = -1.0;
  INT m_nForceUpdate = 0;
  HANDLE m_hCopyDone = nullptr;
};

namespace DXTransitions {
// Splits a description into the transition name and a node "trans" with its parameters: the text
// before the first "(" outside quotes is the name and what follows, up to the ")", an attribute
// line, or one value kept as the attribute "value"; a description without parentheses but with
// "=" is an attribute line naming "dxname" or "clsid"; anything else is the name itself.
void ParseTransition(LPCWSTR description, CComBSTR& name, XMLNodePtr& node);
// The flush mode of a transition name: 2 renders 1.0 and 0.0 before every step, 1 does so when a
// step repeats the previous position, 0 never.
INT FlushModeOf(LPCWSTR name);
}  // namespace DXTransitions
