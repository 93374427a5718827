// The keying interface of a DeckLink video renderer filter, as the property page calls it: keying on
// with an external flag, keying off, the alpha level, and whether the device keys at all (its
// seventh method). The three methods between are not called and take no arguments here.
#pragma once
#include "com/unknown.h"

struct IDeckLinkKeyer : IUnknown {
  STDMETHOD(KeyingOn)(LONG bExternal) PURE;
  STDMETHOD(KeyingOff)() PURE;
  STDMETHOD(AlphaLevelSet)(ULONG nLevel) PURE;
  STDMETHOD(Reserved4)() PURE;
  STDMETHOD(Reserved5)() PURE;
  STDMETHOD(Reserved6)() PURE;
  STDMETHOD(KeyingSupported)() PURE;
};
CORVANE_INTERFACE_ID(IDeckLinkKeyer, "9D63ADFC-8D1A-451D-958E-12FA4B1EFD2F");
