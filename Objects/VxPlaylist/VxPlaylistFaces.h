// A face of the playlist object that other parts of the object fill in step by step.
//
// IVxPlaylistFace answers every IVxPlaylist call with E_NOTIMPL; the playlist class overrides the
// calls that are built (a virtual call reaches the class's own form).
//
// The playlist's IVxFile is IVxFileImpl_TC (Classes/VxFileImplTC.h).
#pragma once
#include "Classes/VxFileImplTC.h"
#include "TypeLib/TESSALYLib.h"

class IVxPlaylistFace : public IVxPlaylist {
 public:
  STDMETHOD(PlaylistGetCount)(LONG*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistGetByIndex)(LONG, DOUBLE*, BSTR*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistAdd)(IUnknown*, BSTR, BSTR, LONG*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistCommandAdd)(BSTR, BSTR, IUnknown*, LONG*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistRemove)(IVxItem*) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistRemoveByIndex)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistReorder)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistPosSet)(LONG, DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistPosGet)(LONG*, LONG*, DOUBLE*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistBackgroundSet)(IUnknown*, BSTR, BSTR, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistBackgroundGet)(BSTR*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistGetByOffset)(DOUBLE, LONG*, DOUBLE*, BSTR*, IVxItem**) override { return E_NOTIMPL; }
};
