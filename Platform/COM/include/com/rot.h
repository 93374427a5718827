// Monikers, bind contexts and the Running Object Table.
//
// The table is one per process: registered names are seen by every module of the process and by no
// other process. The monikers made here are item monikers (delimiter + item, e.g. "!" + name), which
// compare their display names with ASCII case ignored; the table compares names the same way.
#pragma once
#include "com/oleauto.h"
#include "com/stream.h"

#ifndef MK_E_NOTBOUND
#define MK_E_NOTBOUND CORVANE_HR(0x800401E9)
#endif

struct IEnumString;
struct IMoniker;
struct IRunningObjectTable;

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};
CORVANE_INTERFACE_ID(IPersist, "0000010C-0000-0000-C000-000000000046");

struct IPersistStream : IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(IStream* pStm) PURE;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;
};
using LPPERSISTSTREAM = IPersistStream*;
CORVANE_INTERFACE_ID(IPersistStream, "00000109-0000-0000-C000-000000000046");

struct IEnumMoniker : IUnknown {
  STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;
};
using LPENUMMONIKER = IEnumMoniker*;
CORVANE_INTERFACE_ID(IEnumMoniker, "00000102-0000-0000-C000-000000000046");

enum BIND_FLAGS : DWORD {
  BIND_MAYBOTHERUSER = 1,
  BIND_JUSTTESTEXISTENCE = 2,
};

struct BIND_OPTS {
  DWORD cbStruct;  // sizeof(BIND_OPTS)
  DWORD grfFlags;  // BIND_FLAGS
  DWORD grfMode;   // STGM_*
  DWORD dwTickCountDeadline;
};
using LPBIND_OPTS = BIND_OPTS*;
static_assert(sizeof(BIND_OPTS) == 16);

struct IBindCtx : IUnknown {
  STDMETHOD(RegisterObjectBound)(IUnknown* punk) PURE;
  STDMETHOD(RevokeObjectBound)(IUnknown* punk) PURE;
  STDMETHOD(ReleaseBoundObjects)() PURE;
  STDMETHOD(SetBindOptions)(BIND_OPTS* pbindopts) PURE;
  STDMETHOD(GetBindOptions)(BIND_OPTS* pbindopts) PURE;
  STDMETHOD(GetRunningObjectTable)(IRunningObjectTable** pprot) PURE;
  STDMETHOD(RegisterObjectParam)(LPOLESTR pszKey, IUnknown* punk) PURE;
  STDMETHOD(GetObjectParam)(LPOLESTR pszKey, IUnknown** ppunk) PURE;
  STDMETHOD(EnumObjectParam)(IEnumString** ppenum) PURE;
  STDMETHOD(RevokeObjectParam)(LPOLESTR pszKey) PURE;
};
using LPBC = IBindCtx*;
using LPBINDCTX = IBindCtx*;
CORVANE_INTERFACE_ID(IBindCtx, "0000000E-0000-0000-C000-000000000046");

struct IMoniker : IPersistStream {
  STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
  STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
  STDMETHOD(Reduce)(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) PURE;
  STDMETHOD(ComposeWith)(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) PURE;
  STDMETHOD(Enum)(BOOL fForward, IEnumMoniker** ppenumMoniker) PURE;
  STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;
  STDMETHOD(Hash)(DWORD* pdwHash) PURE;
  STDMETHOD(IsRunning)(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) PURE;
  STDMETHOD(GetTimeOfLastChange)(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) PURE;
  STDMETHOD(Inverse)(IMoniker** ppmk) PURE;
  STDMETHOD(CommonPrefixWith)(IMoniker* pmkOther, IMoniker** ppmkPrefix) PURE;
  STDMETHOD(RelativePathTo)(IMoniker* pmkOther, IMoniker** ppmkRelPath) PURE;
  STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
  STDMETHOD(ParseDisplayName)
  (IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) PURE;
  STDMETHOD(IsSystemMoniker)(DWORD* pdwMksys) PURE;
};
using LPMONIKER = IMoniker*;
CORVANE_INTERFACE_ID(IMoniker, "0000000F-0000-0000-C000-000000000046");

enum ROTFLAGS : DWORD {
  ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1,  // the table holds a reference to the object
  ROTFLAGS_ALLOWANYCLIENT = 0x2,          // accepted; names never leave the process anyway
};

struct IRunningObjectTable : IUnknown {
  // Without ROTFLAGS_REGISTRATIONKEEPSALIVE the table holds no reference: the object must revoke its
  // registration before it goes. A name already registered gives MK_S_MONIKERALREADYREGISTERED and
  // a cookie of its own.
  STDMETHOD(Register)(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) PURE;
  STDMETHOD(Revoke)(DWORD dwRegister) PURE;
  STDMETHOD(IsRunning)(IMoniker* pmkObjectName) PURE;
  STDMETHOD(GetObject)(IMoniker* pmkObjectName, IUnknown** ppunkObject) PURE;
  STDMETHOD(NoteChangeTime)(DWORD dwRegister, FILETIME* pfiletime) PURE;
  STDMETHOD(GetTimeOfLastChange)(IMoniker* pmkObjectName, FILETIME* pfiletime) PURE;
  STDMETHOD(EnumRunning)(IEnumMoniker** ppenumMoniker) PURE;
};
using LPRUNNINGOBJECTTABLE = IRunningObjectTable*;
CORVANE_INTERFACE_ID(IRunningObjectTable, "00000010-0000-0000-C000-000000000046");

extern "C" {

HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* pprot);
// An item moniker: GetDisplayName, IsEqual, Hash and BindToObject (the object of the Running Object
// Table registered under it); its other methods give E_NOTIMPL.
HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk);
// A bind context with grfMode STGM_READWRITE; it holds its bound objects until ReleaseBoundObjects
// or its own end. Object parameters are not supported (E_NOTIMPL).
HRESULT CreateBindCtx(DWORD reserved, LPBC* ppbc);

}  // extern "C"
