// A growable array of component interface pointers, each held with one reference (for example the
// filter lists of a graph).
#pragma once
#include <cstdlib>

#include "objbase.h"

template <class I>
class CObjList {
 public:
  CObjList() = default;
  CObjList(const CObjList&) = delete;
  CObjList& operator=(const CObjList&) = delete;
  ~CObjList() { Clear(); }

  // Stores the pointer at the end (null is stored as it is) and takes a reference to it. False,
  // with nothing changed, when the storage cannot grow.
  bool Push(I* item) {
    if (m_count == m_capacity && !Grow()) return false;
    m_items[m_count++] = item;
    if (item) item->AddRef();
    return true;
  }

  // Pushes every pointer of the other list in order; false when the storage cannot grow (the
  // pointers pushed so far stay). Appending a list to itself doubles it.
  bool AppendAll(const CObjList& other) {
    const INT count = other.m_count;  // fixed first: other may be this list
    for (INT i = 0; i < count; ++i)
      if (!Push(other.m_items[i])) return false;
    return true;
  }

  // Whether an object with the identity of `object` is held (any of its interfaces matches).
  bool Find(IUnknown* object) const {
    if (!object) return false;
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity)
      return false;
    bool found = false;
    for (INT i = 0; i < m_count && !found; ++i) {
      if (!m_items[i]) continue;
      IUnknown* held = nullptr;
      if (SUCCEEDED(m_items[i]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&held))) && held) {
        found = held == identity;
        held->Release();
      }
    }
    identity->Release();
    return found;
  }

  // No reference added and no range check: the caller keeps 0 <= index < GetCount().
  I* GetAt(INT index) const { return m_items[index]; }
  INT GetCount() const { return m_count; }

  // Releases every held pointer and frees the array.
  void Clear() {
    I** items = m_items;
    const INT count = m_count;
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
    for (INT i = 0; i < count; ++i)
      if (items[i]) items[i]->Release();
    std::free(items);
  }

 private:
  // Capacity 1 for the first element, then doubled.
  bool Grow() {
    if (m_capacity > INT32_MAX / 2 ||
        static_cast<size_t>(m_capacity) * 2 > SIZE_MAX / sizeof(I*))
      return false;
    const INT capacity = m_capacity ? m_capacity * 2 : 1;
    void* items = std::realloc(m_items, static_cast<size_t>(capacity) * sizeof(I*));
    if (!items) return false;
    m_items = static_cast<I**>(items);
    m_capacity = capacity;
    return true;
  }

  I** m_items = nullptr;
  INT m_count = 0;
  INT m_capacity = 0;
};
