// The playlist object VxPlaylist: what the module needs of it so far, to make a playlist for use
// inside the module and to hold one as an item's inner object. Its list of items, play logic,
// scheduler and persistence build on this class.
#pragma once
#include "Classes/VxObjectShell.h"
#include "Classes/VxPlugins.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoVxPlaylist : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CCoVxPlaylist, &CLSID_VxPlaylist>,
                                    public IVxPropsImpl<CCoVxPlaylist, IVxProps>,
                                    public IVxObjectImpl<CCoVxPlaylist>,
                                    public IVxPluginsImpl<CCoVxPlaylist, IVxPlugins_I>,
                                    public IVxContainerItem_I {
 public:
  BEGIN_COM_MAP(CCoVxPlaylist)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins, IVxPlugins_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins_I, IVxPlugins_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxContainerItem_I, IVxContainerItem_I)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  END_COM_MAP()

  // A new playlist object with no reference yet.
  static HRESULT CreateInstance_I(CComObject<CCoVxPlaylist>** out);
  // A playlist for use inside the module (not through the class object), set up as an internal
  // object. The caller owns the returned reference. E_POINTER without `_ppItem`.
  static HRESULT CreateInternal_I(IVxObject** _ppItem);

  // Prepares the playlist for life inside a container (`value` as the container gives it) or as an
  // internal object (0).
  void ContainerSetup_I(INT value) { m_nContainerSetup = value; }
  INT ContainerSetupGet_I() const { return m_nContainerSetup; }
  // The container that holds the playlist; null while it is held by none.
  CComPtr<IVxContainer_I> ContainerGet_I();

  // ---- IVxContainerItem_I ----
  // Another container than the one holding the playlist (by identity) is refused with 0x80070055;
  // null detaches.
  STDMETHOD(ContainerItemAttach)(IUnknown* _pContainer, INT _nFlags) override;
  STDMETHOD(ContainerItemChanged)() override;

  // ---- the shell's hooks: a playlist without items has nothing to open or stop ----
  HRESULT OnObjectStart(IUnknown*, BSTR*, eVxState*) { return S_OK; }
  HRESULT OnObjectClose() { return S_OK; }
  LPCWSTR ObjectClassName_I() { return u"CCoVxPlaylist"; }
  LPCWSTR PluginsClassName_I() { return u"CCoVxPlaylist"; }

  ~CCoVxPlaylist() override;

 private:
  SRWLOCK m_lockContainer = SRWLOCK_INIT;
  CComPtr<IUnknown> m_pContainerIdentity;  // the holding container, also when it lacks IVxContainer_I
  CComPtr<IVxContainer_I> m_pContainer;
  INT m_nContainerSetup = 0;
};
