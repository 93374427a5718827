// The generator tests' hand-made neighbour pins: what both sides share, and the downstream input
// pin that takes any connection in any state.
#pragma once
#include "DSTL/DSMediaType.h"
#include "DShowTestSupport.h"
#include "com/refcounted.h"
#include "support/Support.h"

// What both neighbours share: a direction, the one type they offer, and the pin they were
// connected to.
template <class Self, class... More>
class CPeerPin : public CRefCounted<Self, IPin, More...> {
 public:
  // The body fills offered_ after its own initializer has zeroed it; the destructor clears it, so
  // the type lasts as long as the pin.
  CPeerPin(PIN_DIRECTION dir, const AM_MEDIA_TYPE& offered) : dir_(dir) { MediaTypeInitFrom(&offered_, &offered); }
  ~CPeerPin() { MediaTypeClear(&offered_); }
  STDMETHOD(Connect)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // Takes the peer without looking at the media type. A refusal returns before the assignment, so
  // an earlier peer stays in connected; a second accepted call replaces the first instead of
  // failing.
  STDMETHOD(ReceiveConnection)(IPin* pin, const AM_MEDIA_TYPE*) override {
    if (refuses) return VFW_E_TYPE_NOT_ACCEPTED;
    connected = pin;
    return S_OK;
  }
  // Counts calls even when nothing is connected, where Release on the empty pointer does nothing.
  // Dropping the reference matters when the peer also holds this pin: the two would otherwise keep
  // each other alive.
  STDMETHOD(Disconnect)() override {
    ++disconnects;
    connected.Release();
    return S_OK;
  }
  STDMETHOD(ConnectedTo)(IPin** pin) override { return E_NOTIMPL; }
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(QueryPinInfo)(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) override {
    *dir = dir_;
    return S_OK;
  }
  STDMETHOD(QueryId)(LPWSTR*) override { return E_NOTIMPL; }
  // Says yes even while refuses is set, so a refusal shows up only in ReceiveConnection.
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** out) override {
    if (!offers) return E_NOTIMPL;
    return corvane::dshow::CreateMediaTypeEnum({corvane::dshow::CMediaType(offered_)}, out);
  }
  STDMETHOD(QueryInternalConnections)(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHOD(EndOfStream)() override { return S_OK; }
  STDMETHOD(BeginFlush)() override { return S_OK; }
  STDMETHOD(EndFlush)() override { return S_OK; }
  STDMETHOD(NewSegment)(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  bool offers = true, refuses = false;
  int disconnects = 0;
  CComPtr<IPin> connected;

 private:
  PIN_DIRECTION dir_;
  AM_MEDIA_TYPE offered_{};
};

// The downstream input pin: its own allocator (or none), the requirements it states, whether it
// answers IMemInputPin and IKsPropertySet, and what it was notified.
class CDownPin : public CPeerPin<CDownPin, IMemInputPin, IKsPropertySet> {
 public:
  explicit CDownPin(const AM_MEDIA_TYPE& type) : CPeerPin(PINDIR_INPUT, type) {}
  // S_OK means no objection. The flags are read on every call, so a test can change them after
  // construction; by default IKsPropertySet is refused and IMemInputPin is not.
  HRESULT QueryRefuse(REFIID riid) override {
    if (!memInput && IsEqualIID(riid, IID_IMemInputPin)) return E_NOINTERFACE;
    if (!propertySet && IsEqualIID(riid, IID_IKsPropertySet)) return E_NOINTERFACE;
    return S_OK;
  }
  STDMETHOD(GetAllocator)(IMemAllocator** out) override {
    if (!own) return VFW_E_NO_ALLOCATOR;
    *out = own;
    // The plain pointer copy takes no reference, so the caller's is added here; own keeps its
    // separate one.
    own->AddRef();
    return S_OK;
  }
  STDMETHOD(NotifyAllocator)(IMemAllocator* allocator, BOOL readOnly) override {
    // Counted before the refusal, so refused calls show too: with refuseReadOnly set, a call with
    // TRUE and then one with FALSE leave notifications at 2, but notified comes from the second
    // call alone.
    ++notifications;
    if (refuseReadOnly && readOnly) return E_FAIL;
    notified = allocator;
    notifiedReadOnly = readOnly;
    return S_OK;
  }
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* props) override {
    *props = requirements;
    return S_OK;
  }
  STDMETHOD(Receive)(IMediaSample*) override {
    ++received;
    return S_OK;
  }
  STDMETHOD(ReceiveMultiple)(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(ReceiveCanBlock)() override { return S_FALSE; }
  // Accepts id 7 under any property set and does not read the data passed.
  STDMETHOD(Set)(REFGUID, DWORD id, LPVOID, DWORD, LPVOID, DWORD) override { return id == 7 ? S_OK : E_PROP_ID_UNSUPPORTED; }
  STDMETHOD(Get)(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(QuerySupported)(REFGUID, DWORD, DWORD* support) override {
    *support = 1;
    return S_OK;
  }

  bool memInput = true, propertySet = false, refuseReadOnly = false;
  CComPtr<IMemAllocator> own;
  ALLOCATOR_PROPERTIES requirements{};
  CComPtr<IMemAllocator> notified;
  BOOL notifiedReadOnly = FALSE;
  int notifications = 0, received = 0;
};
