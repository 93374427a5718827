// The vision switcher vendor's interfaces, the subset the engine calls, named by role. The
// vendor's component installs them with its switcher software; this system only calls them.
// The discovery class identifier is the vendor's; the interface identifiers are placeholders
// (the vendor's are not known here) and the methods are in the order the engine's use gives.
#pragma once
#include "TypeLib/VxTypes.h"
#include "com/guid.h"
#include "win/base.h"

// The event types of Notify: four characters, the first in the most significant byte.
enum eBMDSwitcherEvent : LONG {
  bmdSwitcherEventTypeDisconnected = 0x73656469,             // "sedi"
  bmdSwitcherMixEffectBlockEventTypeProgramInputChanged = 0x70676943,  // "pgiC"
  bmdSwitcherMixEffectBlockEventTypePreviewInputChanged = 0x70766943,  // "pviC"
  bmdSwitcherMixEffectBlockEventTypeInTransitionChanged = 0x69697443,  // "iitC"
  bmdSwitcherKeyEventTypeOnAirChanged = 0x6F6E6143,          // "onaC"
};

// The failure reasons of a connect.
enum eBMDSwitcherConnectToFailure : LONG {
  bmdSwitcherConnectToFailureNone = 0,
  bmdSwitcherConnectToFailureNoResponse = 0x63666E72,           // "cfnr"
  bmdSwitcherConnectToFailureIncompatibleFirmware = 0x63666966,  // "cfif"
  bmdSwitcherConnectToFailureCorruptData = 0x63666364,          // "cfcd"
  bmdSwitcherConnectToFailureStateSync = 0x63667373,            // "cfss"
  bmdSwitcherConnectToFailureStateSyncTimedOut = 0x63667374,    // "cfst"
};

struct IBMDSwitcherCallback : IUnknown {
  STDMETHOD(Notify)(LONG eventType) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherCallback, "B7C1E3A0-0001-4F00-9A00-000000000001");  // placeholder

struct IBMDSwitcherMixEffectBlockCallback : IUnknown {
  STDMETHOD(Notify)(LONG eventType) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherMixEffectBlockCallback, "B7C1E3A0-0001-4F00-9A00-000000000002");  // placeholder

struct IBMDSwitcherDownstreamKeyCallback : IUnknown {
  STDMETHOD(Notify)(LONG eventType) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherDownstreamKeyCallback, "B7C1E3A0-0001-4F00-9A00-000000000003");  // placeholder

struct IBMDSwitcherKeyCallback : IUnknown {
  STDMETHOD(Notify)(LONG eventType) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherKeyCallback, "B7C1E3A0-0001-4F00-9A00-000000000004");  // placeholder

struct IBMDSwitcherInput : IUnknown {
  STDMETHOD(GetInputId)(LONGLONG* id) PURE;
  STDMETHOD(GetLongName)(BSTR* name) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherInput, "B7C1E3A0-0001-4F00-9A00-000000000010");  // placeholder

struct IBMDSwitcherInputIterator : IUnknown {
  STDMETHOD(Next)(IBMDSwitcherInput** input) PURE;  // S_FALSE and null at the end
};
CORVANE_INTERFACE_ID(IBMDSwitcherInputIterator, "B7C1E3A0-0001-4F00-9A00-000000000011");  // placeholder

struct IBMDSwitcherDownstreamKey : IUnknown {
  STDMETHOD(AddCallback)(IBMDSwitcherDownstreamKeyCallback* callback) PURE;
  STDMETHOD(RemoveCallback)(IBMDSwitcherDownstreamKeyCallback* callback) PURE;
  STDMETHOD(GetOnAir)(LONG* onAir) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherDownstreamKey, "B7C1E3A0-0001-4F00-9A00-000000000020");  // placeholder

struct IBMDSwitcherDownstreamKeyIterator : IUnknown {
  STDMETHOD(Next)(IBMDSwitcherDownstreamKey** key) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherDownstreamKeyIterator, "B7C1E3A0-0001-4F00-9A00-000000000021");  // placeholder

struct IBMDSwitcherKey : IUnknown {
  STDMETHOD(AddCallback)(IBMDSwitcherKeyCallback* callback) PURE;
  STDMETHOD(RemoveCallback)(IBMDSwitcherKeyCallback* callback) PURE;
  STDMETHOD(GetOnAir)(LONG* onAir) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherKey, "B7C1E3A0-0001-4F00-9A00-000000000030");  // placeholder

struct IBMDSwitcherKeyIterator : IUnknown {
  STDMETHOD(Next)(IBMDSwitcherKey** key) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherKeyIterator, "B7C1E3A0-0001-4F00-9A00-000000000031");  // placeholder

struct IBMDSwitcherMixEffectBlock : IUnknown {
  STDMETHOD(AddCallback)(IBMDSwitcherMixEffectBlockCallback* callback) PURE;
  STDMETHOD(RemoveCallback)(IBMDSwitcherMixEffectBlockCallback* callback) PURE;
  STDMETHOD(GetProgramInput)(LONGLONG* input) PURE;
  STDMETHOD(GetPreviewInput)(LONGLONG* input) PURE;
  STDMETHOD(GetTransitionPosition)(DOUBLE* position) PURE;
  // The second transition flag: 1 while the block only previews a transition.
  STDMETHOD(GetPreviewTransition)(LONG* flag) PURE;
  STDMETHOD(CreateIterator)(REFIID iid, void** iterator) PURE;  // its upstream keys
};
CORVANE_INTERFACE_ID(IBMDSwitcherMixEffectBlock, "B7C1E3A0-0001-4F00-9A00-000000000040");  // placeholder

struct IBMDSwitcherMixEffectBlockIterator : IUnknown {
  STDMETHOD(Next)(IBMDSwitcherMixEffectBlock** block) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherMixEffectBlockIterator, "B7C1E3A0-0001-4F00-9A00-000000000041");  // placeholder

struct IBMDSwitcher : IUnknown {
  STDMETHOD(AddCallback)(IBMDSwitcherCallback* callback) PURE;
  STDMETHOD(RemoveCallback)(IBMDSwitcherCallback* callback) PURE;
  // Iterators of blocks, downstream keys and inputs, by the iterator's interface identifier.
  STDMETHOD(CreateIterator)(REFIID iid, void** iterator) PURE;
  STDMETHOD(GetProductName)(BSTR* name) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcher, "B7C1E3A0-0001-4F00-9A00-000000000050");  // placeholder

struct IBMDSwitcherDiscovery : IUnknown {
  STDMETHOD(ConnectTo)(BSTR address, IBMDSwitcher** switcher, LONG* failReason) PURE;
};
CORVANE_INTERFACE_ID(IBMDSwitcherDiscovery, "B7C1E3A0-0001-4F00-9A00-000000000060");  // placeholder

CORVANE_CLASS_ID(CBMDSwitcherDiscovery, "80FE9CCE-1DC9-4BA7-A45A-8297A04F0350");
