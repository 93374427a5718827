// CSimpleArray: the small growable array of the ATL collection classes, as the core's text
// splitting fills it. It grows to 1 element when empty and doubles when full; an Add that would need
// more than 0x0FFFFFFF elements, or memory that is not available, fails and leaves the array as it was.
#pragma once
#include <new>
#include <utility>

#include "objbase.h"

template <class T>
class CSimpleArray {
 public:
  CSimpleArray() = default;
  CSimpleArray(const CSimpleArray&) = delete;
  CSimpleArray& operator=(const CSimpleArray&) = delete;
  ~CSimpleArray() { RemoveAll(); }

  int GetSize() const { return m_nSize; }
  T* GetData() const { return m_aT; }
  T& operator[](int index) const { return m_aT[index]; }

  BOOL Add(const T& item) {
    T copy(item);
    return Add(std::move(copy));
  }
  BOOL Add(T&& item) {
    if (m_nSize == m_nAllocSize && !Grow()) return FALSE;
    new (m_aT + m_nSize) T(std::move(item));
    ++m_nSize;
    return TRUE;
  }
  // Position of the first element equal to `item` (texts compare case-sensitively, code unit by
  // code unit), or -1.
  template <class K>
  int Find(const K& item) const {
    for (int i = 0; i < m_nSize; ++i)
      if (m_aT[i] == item) return i;
    return -1;
  }
  void RemoveAll() {
    for (int i = 0; i < m_nSize; ++i) m_aT[i].~T();
    ::operator delete(m_aT);
    m_aT = nullptr;
    m_nSize = m_nAllocSize = 0;
  }

 private:
  bool Grow() {
    const int capacity = m_nAllocSize == 0 ? 1 : m_nAllocSize * 2;
    if (capacity > 0x0FFFFFFF) return false;
    T* grown = static_cast<T*>(::operator new(sizeof(T) * static_cast<size_t>(capacity), std::nothrow));
    if (!grown) return false;
    for (int i = 0; i < m_nSize; ++i) {
      new (grown + i) T(std::move(m_aT[i]));
      m_aT[i].~T();
    }
    ::operator delete(m_aT);
    m_aT = grown;
    m_nAllocSize = capacity;
    return true;
  }

  T* m_aT = nullptr;
  int m_nSize = 0;
  int m_nAllocSize = 0;
};
