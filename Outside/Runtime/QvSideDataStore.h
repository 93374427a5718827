// Named strings, data blocks and objects of a frame or of the frame factory, kept in the order in
// which their names were first set. Safe to call from any thread; object references are released
// after the store's lock has been let go.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "TypeLib/Quorvel.h"
#include "atlbase.h"

namespace corvane::runtime {

// 0x80070490: no item of that name.
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
// 0x80070585: no item at that position.
inline constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);

class QvSideDataStore {
 public:
  // Data block: size 0 keeps the 64-bit value itself; a positive size keeps a copy of the bytes at
  // the address (null address: zeroed bytes); size -1 removes the item (kNotFound when absent).
  HRESULT DataSet(LPCWSTR name, LONG size, LONGLONG address);
  HRESULT DataGet(LPCWSTR name, LONG* size, LONGLONG* address) const;
  HRESULT DataGetByIndex(LONG index, BSTR* name, LONG* size, LONGLONG* address) const;
  // A null or empty text removes the string.
  HRESULT StrSet(LPCWSTR name, LPCWSTR text);
  HRESULT StrGet(LPCWSTR name, BSTR* text) const;
  HRESULT StrGetByIndex(LONG index, BSTR* name, BSTR* text) const;
  // A null object removes the entry.
  HRESULT ObjSet(LPCWSTR name, IUnknown* object);
  HRESULT ObjGet(LPCWSTR name, IUnknown** object) const;
  HRESULT ObjGetByIndex(LONG index, BSTR* name, IUnknown** object) const;

  LONG DataCount() const;
  LONG StrCount() const;
  LONG ObjCount() const;

  // Copies the kinds asked for (strings and data blocks; objects) from another store.
  void CopyFrom(const QvSideDataStore& other, bool dataAndStrings, bool objects);
  void Clear();

  // Strings and data blocks as one byte block (appended to `out`), and back. Load returns false for a
  // malformed block and then changes nothing.
  void Save(std::vector<BYTE>& out) const;
  bool Load(const BYTE* data, size_t size, size_t* used);

 private:
  HRESULT DataRemove(LPCWSTR name);

  struct Data {
    std::u16string name;
    LONG size = 0;
    LONGLONG value = 0;       // size 0
    std::vector<BYTE> bytes;  // size > 0
  };
  struct Str {
    std::u16string name;
    std::u16string text;
  };
  struct Obj {
    std::u16string name;
    CComPtr<IUnknown> object;
  };

  mutable std::mutex m_lock;
  std::vector<Data> m_data;
  std::vector<Str> m_strings;
  std::vector<Obj> m_objects;
};

}  // namespace corvane::runtime
