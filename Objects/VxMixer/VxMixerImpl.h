// IVxMixerImpl<T, TItem, TFile, TElement>: the mixing engine of the mixer object T. It carries the
// mixer's input streams (IVxStreams: items of TItem, file inputs made as TFile, drawn through scene
// elements TElement) and the container interface the inputs call back on (IVxContainer_I).
//
// The stream list, the container calls and the mixing are filled in step by step; the operations
// not built yet answer E_NOTIMPL.
#pragma once
#include "atlbase.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"

template <class T, class TItem, class TFile, class TElement>
class IVxMixerImpl : public IVxStreams, public IVxContainer_I {
 public:
  // ---- IVxStreams ----
  STDMETHOD(StreamsGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(StreamsGetByIndex)(LONG, BSTR*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(StreamsGet)(BSTR, LONG*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(StreamsAdd)(BSTR, IUnknown*, BSTR, BSTR, IVxItem**, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(StreamsRemove)(IVxItem*, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(StreamsRemoveByIndex)(LONG, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(StreamsReorder)(IVxItem*, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(StreamsBackgroundSet)(IUnknown*, BSTR, BSTR, IVxItem**, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(StreamsBackgroundGet)(BSTR*, IVxItem**) override { return E_NOTIMPL; }

  // ---- IVxContainer_I ----
  STDMETHOD(ContainerItemChanged)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFilePosSet)(IUnknown*, DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFileRateSet)(IUnknown*, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFilePlayStart)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFilePlayPause)(IUnknown*, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFilePlayStop)(IUnknown*, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFileStateGet)(IUnknown*, eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(ContainerFrameGet)(IUnknown*, IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD_(DOUBLE, ContainerRateGet)() override { return 0.0; }

  // The background input's object; none while no background is set.
  CComPtr<IUnknown> BackgroundObjectGet_I() { return nullptr; }
  // The object of the first stream, in the order of the stream table, whose id `match` takes.
  template <class Match>
  CComPtr<IUnknown> StreamObjectFind_I(Match&&) {
    return nullptr;
  }

 protected:
  IVxMixerImpl() = default;
  ~IVxMixerImpl() = default;
};
