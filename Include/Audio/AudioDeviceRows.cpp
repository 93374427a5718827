/*
 * Builds the device rows of audio modules and translates between a listed name, a flat index over
 * all modules, and a module with its own device name.
 */
#include "Audio/AudioDeviceRows.h"

AudioDeviceRows::Rows AudioDeviceRows::Read(INT count, const std::function<HRESULT(INT, BSTR*)>& nameAt,
                                            LPCWSTR suffix) {
  const std::u16string tail = suffix && *suffix ? u" (" + std::u16string(suffix) + u")" : u"";
  Rows rows;
  for (INT i = 0; i < count; ++i) {
    CComBSTR name;
    nameAt(i, &name);
    const std::u16string own = name.m_str ? name.m_str : u"";
    rows.push_back({own, own + tail});
  }
  return rows;
}

size_t AudioDeviceRows::Count() const {
  size_t count = 0;
  for (const Rows& rows : m_modules) count += rows.size();
  return count;
}

size_t AudioDeviceRows::Find(const std::u16string& name, std::u16string* own) const {
  for (size_t m = 0; m < m_modules.size(); ++m)
    for (const Row& row : m_modules[m])
      if (row.listed == name) {
        if (own) *own = row.own;
        return m;
      }
  return kNone;
}

const AudioDeviceRows::Row* AudioDeviceRows::At(size_t index) const {
  for (const Rows& rows : m_modules) {
    if (index < rows.size()) return &rows[index];
    // Makes the index relative to the next module. With modules of 2 and 3 rows, index 3 becomes
    // 1, the second row of the second module.
    index -= rows.size();
  }
  return nullptr;
}

INT AudioDeviceRows::IndexIn(size_t module, const std::u16string& name) const {
  if (module >= m_modules.size()) return -1;
  size_t before = 0;
  // The inverse of At: in the same set, row 1 of module 1 gives 2 + 1 = 3.
  for (size_t m = 0; m < module; ++m) before += m_modules[m].size();
  const Rows& rows = m_modules[module];
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].listed == name) return static_cast<INT>(before + i);
  return -1;
}
