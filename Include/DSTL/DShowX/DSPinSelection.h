// Pin selectors of the graph helpers: a selector is both the list of pins it has taken and the test
// that decides whether a further pin is taken.
#pragma once
#include <vector>

#include "atlbase.h"
#include "dshow.h"

class CPinSelection {
 public:
  CPinSelection() = default;
  virtual ~CPinSelection() = default;
  CPinSelection(const CPinSelection&) = delete;
  CPinSelection& operator=(const CPinSelection&) = delete;

  // S_FALSE when the pin (compared by object identity) is already in the list, S_OK otherwise (also
  // for no pin). Subclasses call it first and take a pin only when it answers S_OK; they answer
  // S_OK for a pin they take and anything else for one they reject.
  virtual int Select(IUnknown* pin);

  // Adds every pin of the filter for which Select answers S_OK; the enumeration's failure.
  HRESULT SelectPins(IBaseFilter* filter);

  size_t GetCount() const { return m_pins.size(); }
  IPin* GetAt(size_t index) const { return m_pins[index]; }
  void RemoveAll() { m_pins.clear(); }

 protected:
  std::vector<CComPtr<IPin>> m_pins;
};
