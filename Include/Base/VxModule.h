// This module's handle and path, the activation context of the host program's manifest, creation of
// classes from named module files (with a per-process cache of loaded modules), the process-wide
// frame factory and the helpers that create frames, packets and converters through it.
#pragma once
#include "Base/VxBmpFile.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/VxTypes.h"
#include "atlbase.h"
#include "com/actctx.h"
#include "objbase.h"
#include "windows.h"

// The frame factory class of the runtime module.
CORVANE_CLASS_ID(QvFactory, "4F365177-473F-4AD5-A5C2-428FE0C8E03E");

// The activation context made from "<executable>.manifest", active on the calling thread between
// Activate and Deactivate.
struct CActCtxActivator {
  HANDLE m_hActCtx = nullptr;
  ULONG_PTR m_ulCookie = 0;

  CActCtxActivator() = default;
  CActCtxActivator(const CActCtxActivator&) = delete;
  CActCtxActivator& operator=(const CActCtxActivator&) = delete;
  ~CActCtxActivator() { Deactivate(); }

  // S_FALSE when already active; 0x80070002 without a manifest; E_INVALIDARG when the context cannot be
  // made; S_OK otherwise (also when activation fails, and then nothing is active).
  HRESULT Activate();
  void Deactivate() { Release(m_hActCtx, m_ulCookie); }
  // Deactivates (when a cookie is held) and releases the context; both fields end cleared.
  static void Release(HANDLE& hActCtx, ULONG_PTR& ulCookie);
};

// The process-wide frame factory (borrowed, no reference added), or null when it cannot be created.
IQvFactory* QvFactory_Get();
// The frame factory's internal frames interface (borrowed), asked for once and kept; null without
// a factory or the interface.
IVxFrames_I* FactoryFramesGet();
// Module unload, under the factory lock: the kept frames interface is released, then the factory
// is closed (IQvObject::QvClose, when it answers it) and released; both end empty, so that a later
// use asks for them anew. Empty slots are fine: a second call does nothing.
void QvFactory_Shutdown();
// The second form: releases only the kept frames interface.
void FactoryFramesRelease();
// A global setting of the frame factory read through its IQvProps: S_OK with the text, S_FALSE and
// null without a factory, its IQvProps or the value.
HRESULT FactoryPropsGetBSTR(LPCWSTR name, BSTR* value);

// Creates `clsid` from the module file `name` (relative names are resolved against this module's
// folder; a longer name with a version before the extension is found by pattern), asking for `riid`.
// Loaded modules are cached by lower-case name and never freed. `extraPath` is a further folder to
// search; `pathOut` receives the path the module was loaded from. 0x80070002 when no module loads,
// 0x8007007F when it exports no DllGetClassObject.
HRESULT ModuleObjectCreate(LPCWSTR name, REFCLSID clsid, void** out, LPCWSTR extraPath = nullptr,
                           BSTR* pathOut = nullptr, REFIID riid = IID_IQvFactory);

// Creates `clsid` from the module file `name` without its registration, asking for IVxFile. A
// relative name is resolved against this module's folder; when no such file loads, the first
// loadable file of that folder whose name ends with the name is used, else "Corvane.<name>".
// Shares the cache of ModuleObjectCreate. 0x80070002 when no module loads, 0x8007007F when it
// exports no DllGetClassObject, else the result of the class factory.
HRESULT CreateObjectFromModule(LPCWSTR name, REFCLSID clsid, IVxFile** out);

// Creates `clsid` straight from a module by its short load name ("dev_dt.dll": the module file of
// that stem in this module's folder), asking for `riid`: the module is taken from the cache of
// ModuleObjectCreate by its lower-case name or loaded with error dialogs off, then its class factory
// makes the object. The HRESULT of the first failing step: 0x80070002 when no module loads,
// 0x8007007F when it exports no DllGetClassObject, else the class factory's. Callers fall back to
// component creation through the manifest.
HRESULT CreateObjectDirect(LPCWSTR name, REFCLSID clsid, REFIID riid, void** out);
template <class I>
HRESULT CreateObjectDirect(LPCWSTR name, REFCLSID clsid, I** out) {
  return CreateObjectDirect(name, clsid, __uuidof(I), reinterpret_cast<void**>(out));
}

// The frame factory from the runtime module file itself, into the frame factory slot.
HRESULT QvFactoryCreateFromRuntime(REFCLSID clsid);

// The handle of the module this code is linked into.
HMODULE ModuleHandleGet();
// Writes this module's full file name into `buffer` (when given, `size` characters) and its handle
// into `handle` (when asked); returns `buffer`.
LPWSTR ModulePathGet(LPWSTR buffer, DWORD size, HMODULE* handle = nullptr);
// `path` as a location: an absolute path is kept; a relative one is joined to this module's file
// path, each leading "..\\" (or "../") taking off one trailing component of it, the file name
// counting as the first. Empty when the module path has fewer components than asked.
CComBSTR ModulePathResolve(LPCWSTR path);

// A frame without video data made by the frame factory, returned through its IQvFrame; `options`
// as the factory's QvFrameCreateFromMem takes them (such as "no_fill=true"), none by default.
HRESULT FrameCreateFromMem(VX_AV_PROPS* props, LONG audioSamples, LONGLONG audio, IUnknown** out,
                           LPCWSTR options = nullptr);
// A frame the frame factory makes from a file (`name` may be null), asked for `riid`. E_UNEXPECTED
// without a factory or when no frame was made.
HRESULT FrameCreateFromFile(LPCWSTR name, REFIID riid, void** out);
// A packet from the frame factory's buffer allocator.
HRESULT FactoryPacketAlloc(VX_STREAM_INFO* streamInfo, VX_PACKET_INFO* packetInfo, IQvPacket** out);
// An IQvConverter of class `clsid` by component creation (all contexts).
HRESULT ConverterCreate(IQvConverter** out, REFCLSID clsid);
