// The device rows of a set of audio modules published as one flat list: per module, in module
// order, each device as the pair of the module's own name and the name the set lists ("<device>",
// or "<device> (<suffix>)" for a module with a suffix). The capture set of the live source and the
// playback set of the renderer choose their module and device through it; what a selection does
// (which module stops, and when) stays with each set. Not locked: the owner's lock guards it.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "atlbase.h"

class AudioDeviceRows {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  struct Row {
    std::u16string own;     // the module's name of the device
    std::u16string listed;  // the name the set lists
  };
  using Rows = std::vector<Row>;

  // A module's rows: `count` devices named by `nameAt` (a failed read gives an empty own name).
  static Rows Read(INT count, const std::function<HRESULT(INT, BSTR*)>& nameAt, LPCWSTR suffix);

  void Add(Rows rows) { m_modules.push_back(std::move(rows)); }
  size_t Count() const;
  // The module of the first row that lists `name` (exact, case-sensitive), kNone when none does;
  // `own` receives that row's own name on a hit only.
  size_t Find(const std::u16string& name, std::u16string* own) const;
  // The row at a flat index, null past the end.
  const Row* At(size_t index) const;
  // The flat index of the row of module `module` that lists `name`, -1 when it has none.
  INT IndexIn(size_t module, const std::u16string& name) const;

 private:
  std::vector<Rows> m_modules;
};
