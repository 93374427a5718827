// Pin selectors of the graph helpers: a selector is both the list of pins it has taken and the test
// that decides whether a further pin is taken. Each subclass runs the base test first and then its
// own conditions in order, stopping at the first that does not hold.
#pragma once
#include <vector>

#include "atlbase.h"
#include "dshow.h"

using PinArray = std::vector<CComPtr<IPin>>;

class CPinSelection {
 public:
  CPinSelection() = default;
  virtual ~CPinSelection() = default;
  CPinSelection(const CPinSelection&) = delete;
  CPinSelection& operator=(const CPinSelection&) = delete;

  // S_FALSE when the pin (compared by object identity) is already in the list, S_OK otherwise (also
  // for no pin). Subclasses call it first and take a pin only when it answers S_OK; they answer
  // S_OK for a pin they take, S_FALSE for one they pass over and a failure to stop the walk.
  virtual int Select(IUnknown* pin);

  // Appends the filter's pins that Select takes: S_OK when one was taken, S_FALSE when none. A pin
  // set that changes while it is walked is walked again, up to 16 times (then
  // VFW_E_ENUM_OUT_OF_SYNC). E_INVALIDARG for no filter.
  HRESULT SelectPins(IBaseFilter* filter);
  // Clears `out` and fills it, in one walk from the enumerator's start, with the pins the selector
  // takes (the selector's own list is left alone). S_OK, or the failure with `out` emptied.
  static HRESULT SelectPinsFromEnum(CPinSelection& selector, IEnumPins* pins, PinArray& out);

  // Pin tests: S_OK when the condition holds, S_FALSE when it does not, or a failure.
  static HRESULT TestDirection(IPin* pin, PIN_DIRECTION direction);
  // A connected pin's peer must name the pin as its own peer (E_FAIL and an assertion otherwise).
  static HRESULT TestConnection(IPin* pin, bool connected);
  // Any offered type with the major type and the subtype (each only when not null; not both null).
  static HRESULT TestMediaType(IPin* pin, REFGUID major, REFGUID subtype);
  // The same test on the pin's connection type.
  static HRESULT TestConnectionMediaType(IPin* pin, REFGUID major, REFGUID subtype);
  // The pin category read through the pin's property set; a pin without one does not match.
  static HRESULT TestPinCategory(IPin* pin, REFGUID category);

  size_t GetCount() const { return m_pins.size(); }
  size_t GetSize() const { return m_pins.size(); }
  IPin* GetAt(size_t index) const { return m_pins[index]; }
  const PinArray& Pins() const { return m_pins; }
  void RemoveAll() { m_pins.clear(); }

 protected:
  // The base test, then the pin as IPin (null when the object is no pin: the pin is passed over).
  HRESULT SelectBase(IUnknown* unknown, CComPtr<IPin>& pin);

  PinArray m_pins;
};

// Pins whose connected state is the wanted one.
class CPinSelConnect : public CPinSelection {
 public:
  explicit CPinSelConnect(bool connected = true) : m_bConnected(connected) {}
  int Select(IUnknown* pin) override;

 private:
  bool m_bConnected;
};

// Pins of one direction.
class CPinSelDir : public CPinSelection {
 public:
  explicit CPinSelDir(PIN_DIRECTION direction) : m_eDir(direction) {}
  int Select(IUnknown* pin) override;

 private:
  PIN_DIRECTION m_eDir;
};

// Pins of one direction and connected state.
class CPinSelStd : public CPinSelection {
 public:
  CPinSelStd(PIN_DIRECTION direction, bool connected) : m_eDir(direction), m_bConnected(connected) {}
  int Select(IUnknown* pin) override;

 private:
  PIN_DIRECTION m_eDir;
  bool m_bConnected;
};

// Free output pins that offer a type of the major type.
class CPinSelOutFreeWithType : public CPinSelection {
 public:
  explicit CPinSelOutFreeWithType(REFGUID major) : m_major(major) {}
  int Select(IUnknown* pin) override;
  // Drops the held pins and selects the filter's pins again.
  HRESULT Reselect(IBaseFilter* filter);

 private:
  GUID m_major;
  GUID m_subtype = GUID_NULL;
};

// Connected input pins whose connection type has the major type.
class CPinSelConnectedWithType : public CPinSelection {
 public:
  explicit CPinSelConnectedWithType(REFGUID major) : m_major(major) {}
  int Select(IUnknown* pin) override;

 private:
  PIN_DIRECTION m_eDir = PINDIR_INPUT;
  GUID m_major;
  GUID m_subtype = GUID_NULL;
};

// Free pins of a direction that offer a type (when a major type is set: that major type, and the
// subtype when one is set) and have a pin category (when one is set).
class CPinSelForConnect : public CPinSelection {
 public:
  explicit CPinSelForConnect(PIN_DIRECTION direction = PINDIR_OUTPUT, REFGUID major = GUID_NULL,
                             REFGUID subtype = GUID_NULL, REFGUID category = GUID_NULL)
      : m_eDir(direction), m_major(major), m_subtype(subtype), m_category(category) {}
  int Select(IUnknown* pin) override;

 private:
  PIN_DIRECTION m_eDir;
  GUID m_major;
  GUID m_subtype;
  GUID m_category;
};
