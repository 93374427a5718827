/*
 * Keeps three separate lists, searched linearly by name, behind one mutex. Setters build an item
 * and then replace it in place or append it, so an existing name keeps its position; getters look
 * items up under the lock, and most copy what they found and allocate the caller's strings after
 * it. Save writes strings and data blocks, not objects, as counted, length-prefixed records, which
 * Load parses completely before merging them. Objects that are replaced or dropped are parked in
 * locals that outlive the lock guard.
 */
#include "QvSideDataStore.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace corvane::runtime {
namespace {

constexpr DWORD kSideDataMagic = 0x31445351;  // "QSD1"
// Bounds of one loaded item; a block beyond them is refused as malformed.
constexpr DWORD kMaxItems = 1u << 20;
// In UTF-16 units; it bounds texts as well as names, since GetText reads both.
constexpr DWORD kMaxNameChars = 1u << 20;
// The least bytes of one saved string (two lengths) and of one data block (a length, a size and
// at least one byte or the 64-bit value).
constexpr size_t kMinStrBytes = 2 * sizeof(DWORD);
// 4 + 4 + 1 = 9 bytes, a lower bound that holds for both kinds of block.
constexpr size_t kMinDataBytes = sizeof(DWORD) + sizeof(LONG) + 1;

// A null name and an empty name are the same key, so an item can be stored under either and found
// by the other.
std::u16string NameOf(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }
// The name to look an item up by, without a copy (a name longer than a few characters would be
// allocated for each lookup).
std::u16string_view NameView(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Returns end() when the name is absent. Callers hold the lock of the store that owns the list,
// and keep it for as long as they use the iterator.
template <class Items>
auto Find(Items& items, std::u16string_view name) {
  auto it = items.begin();
  for (; it != items.end(); ++it)
    if (it->name == name) break;
  return it;
}

// A null `out` means the caller does not want the text and counts as success. An empty string
// still yields an allocated BSTR, so a null result can only mean lack of memory.
HRESULT CopyName(const std::u16string& name, BSTR* out) {
  if (!out) return S_OK;
  *out = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

void Put(std::vector<BYTE>& out, const void* data, size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  out.insert(out.end(), bytes, bytes + size);
}
void PutU32(std::vector<BYTE>& out, DWORD value) { Put(out, &value, sizeof(value)); }
void PutText(std::vector<BYTE>& out, const std::u16string& text) {
  PutU32(out, static_cast<DWORD>(text.size()));
  Put(out, text.data(), text.size() * sizeof(char16_t));
}

// Reads from a block whose bounds are checked at every step.
struct Reader {
  const BYTE* data;
  size_t size;
  size_t pos = 0;
  bool Get(void* out, size_t bytes) {
    // Compared with the bytes left and not as pos + bytes, which could wrap for a huge length; pos
    // never exceeds size, so the subtraction cannot.
    if (bytes > size - pos) return false;
    std::memcpy(out, data + pos, bytes);
    pos += bytes;
    return true;
  }
  size_t Left() const { return size - pos; }
  bool GetU32(DWORD* value) { return Get(value, sizeof(*value)); }
  bool GetText(std::u16string* text) {
    DWORD chars = 0;
    // The length is checked against the block before resize, so a short block cannot ask for a
    // large allocation. With 10 bytes left after the length, 5 characters pass and 6 are refused.
    if (!GetU32(&chars) || chars > kMaxNameChars || chars * sizeof(char16_t) > size - pos) return false;
    text->resize(chars);
    return Get(text->data(), chars * sizeof(char16_t));
  }
};

}  // namespace

HRESULT QvSideDataStore::DataSet(LPCWSTR name, LONG size, LONGLONG address) {
  // -1 is the removal request; other negative sizes are errors.
  if (size == -1) return DataRemove(name);
  if (size < 0) return E_INVALIDARG;
  // The item, with its copy of the bytes, is built before the lock is taken, so a large block does
  // not hold up other threads.
  Data item;
  item.name = NameOf(name);
  item.size = size;
  // The address is then the value itself and is not dereferenced: size 0 with address 42 makes
  // DataGet report size 0 and 42.
  if (size == 0) {
    item.value = address;
  } else {
    // A non-null address must have `size` readable bytes for the duration of this call; afterwards
    // the store uses its own copy.
    const BYTE* source = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
    if (source)
      item.bytes.assign(source, source + size);
    else
      item.bytes.assign(static_cast<size_t>(size), 0);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = Find(m_data, item.name);
  if (it != m_data.end())
    *it = std::move(item);
  else
    m_data.push_back(std::move(item));
  return S_OK;
}

HRESULT QvSideDataStore::DataRemove(LPCWSTR name) {
  const std::u16string_view key = NameView(name);
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = Find(m_data, key);
  if (it == m_data.end()) return kNotFound;
  // Items behind the erased one move down a position, so an index loop that removes as it goes
  // must not advance after a removal.
  m_data.erase(it);
  return S_OK;
}

HRESULT QvSideDataStore::DataGet(LPCWSTR name, LONG* size, LONGLONG* address) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = Find(m_data, NameView(name));
  if (it == m_data.end()) {
    if (size) *size = 0;
    if (address) *address = 0;
    return kNotFound;
  }
  // For a positive size the address points into the store's own bytes, not a copy. It holds until
  // that item is set again, removed or cleared; adding other items moves the record but leaves its
  // byte buffer where it is.
  if (size) *size = it->size;
  if (address)
    *address = it->size == 0 ? it->value : static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(it->bytes.data()));
  return S_OK;
}

HRESULT QvSideDataStore::DataGetByIndex(LONG index, BSTR* name, LONG* size, LONGLONG* address) const {
  if (name) *name = nullptr;
  std::u16string found;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_data.size()) {
      if (size) *size = 0;
      if (address) *address = 0;
      return kBadIndex;
    }
    // The reference is valid only under the lock, so the name is copied out for the allocation
    // that follows.
    const Data& item = m_data[static_cast<size_t>(index)];
    found = item.name;
    if (size) *size = item.size;
    if (address)
      *address = item.size == 0 ? item.value : static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(item.bytes.data()));
  }
  return CopyName(found, name);
}

HRESULT QvSideDataStore::StrSet(LPCWSTR name, LPCWSTR text) {
  std::u16string key = NameOf(name);
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = Find(m_strings, key);
  // Removing an absent string succeeds, unlike removing an absent data block. No stored text is
  // ever empty, a rule Load keeps too.
  if (!text || !*text) {
    if (it != m_strings.end()) m_strings.erase(it);
    return S_OK;
  }
  if (it != m_strings.end())
    it->text = text;
  else
    m_strings.push_back({std::move(key), text});
  return S_OK;
}

HRESULT QvSideDataStore::StrGet(LPCWSTR name, BSTR* text) const {
  if (!text) return E_POINTER;
  *text = nullptr;
  std::u16string found;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = Find(m_strings, NameView(name));
    if (it == m_strings.end()) return kNotFound;
    found = it->text;
  }
  return CopyName(found, text);
}

HRESULT QvSideDataStore::StrGetByIndex(LONG index, BSTR* name, BSTR* text) const {
  if (name) *name = nullptr;
  if (text) *text = nullptr;
  Str found;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_strings.size()) return kBadIndex;
    found = m_strings[static_cast<size_t>(index)];
  }
  HRESULT hr = CopyName(found.name, name);
  if (SUCCEEDED(hr)) hr = CopyName(found.text, text);
  // The caller gets both strings or neither: a name already allocated is freed when the text
  // fails.
  if (FAILED(hr) && name && *name) {
    SysFreeString(*name);
    *name = nullptr;
  }
  return hr;
}

HRESULT QvSideDataStore::ObjSet(LPCWSTR name, IUnknown* object) {
  std::u16string key = NameOf(name);
  // Declared before the guard, so it is destroyed after it. The last Release may run a destructor
  // that calls back into this store, and the mutex is not recursive.
  CComPtr<IUnknown> old;  // released after the lock
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = Find(m_objects, key);
  if (!object) {
    if (it != m_objects.end()) {
      old.Attach(it->object.Detach());
      m_objects.erase(it);
    }
    return S_OK;
  }
  if (it != m_objects.end()) {
    old.Attach(it->object.Detach());
    it->object = object;
  } else {
    m_objects.push_back({std::move(key), CComPtr<IUnknown>(object)});
  }
  return S_OK;
}

HRESULT QvSideDataStore::ObjGet(LPCWSTR name, IUnknown** object) const {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The reference is added while the lock is held; otherwise another thread could replace the
  // entry and release the object first.
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = Find(m_objects, NameView(name));
  if (it == m_objects.end()) return kNotFound;
  *object = it->object;
  (*object)->AddRef();
  return S_OK;
}

HRESULT QvSideDataStore::ObjGetByIndex(LONG index, BSTR* name, IUnknown** object) const {
  if (name) *name = nullptr;
  if (object) *object = nullptr;
  std::u16string found;
  // Holds a reference of its own once the lock is gone. Detach hands it to the caller; on a failed
  // name copy or a null `object` it is released here.
  CComPtr<IUnknown> held;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_objects.size()) return kBadIndex;
    found = m_objects[static_cast<size_t>(index)].name;
    held = m_objects[static_cast<size_t>(index)].object;
  }
  const HRESULT hr = CopyName(found, name);
  if (FAILED(hr)) return hr;
  if (object) *object = held.Detach();
  return S_OK;
}

LONG QvSideDataStore::DataCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<LONG>(m_data.size());
}
LONG QvSideDataStore::StrCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<LONG>(m_strings.size());
}
LONG QvSideDataStore::ObjCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<LONG>(m_objects.size());
}

// Merges: items of the same name are overwritten, others here stay. The source is copied under its
// lock and merged under ours, never with both held, so two stores copying from each other at once
// cannot deadlock.
void QvSideDataStore::CopyFrom(const QvSideDataStore& other, bool dataAndStrings, bool objects) {
  // Copying a store onto itself would change nothing.
  if (&other == this) return;
  std::vector<Data> data;
  std::vector<Str> strings;
  std::vector<Obj> objs;
  {
    std::lock_guard<std::mutex> guard(other.m_lock);
    if (dataAndStrings) {
      data = other.m_data;
      strings = other.m_strings;
    }
    if (objects) objs = other.m_objects;
  }
  std::vector<Obj> replaced;  // released after the lock
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Data& item : data) {
      auto it = Find(m_data, item.name);
      if (it != m_data.end())
        *it = std::move(item);
      else
        m_data.push_back(std::move(item));
    }
    for (Str& item : strings) {
      auto it = Find(m_strings, item.name);
      if (it != m_strings.end())
        it->text = std::move(item.text);
      else
        m_strings.push_back(std::move(item));
    }
    for (Obj& item : objs) {
      auto it = Find(m_objects, item.name);
      if (it != m_objects.end()) {
        // Moved out first, so that the assignment below finds an empty pointer and releases
        // nothing under the lock.
        replaced.push_back(std::move(*it));
        *it = std::move(item);
      } else {
        m_objects.push_back(std::move(item));
      }
    }
  }
}

void QvSideDataStore::Clear() {
  // Takes the objects over by swap; being declared before the guard, it releases them once the
  // lock is open.
  std::vector<Obj> objects;
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.clear();
  m_strings.clear();
  objects.swap(m_objects);
}

// Layout: magic, string count, name and text pairs, data count, then name, size and payload. The
// string "a" = "bc" takes 4 + 2 + 4 + 4 = 14 bytes. One lock covers both lists, so they belong to
// the same moment.
void QvSideDataStore::Save(std::vector<BYTE>& out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  PutU32(out, kSideDataMagic);
  PutU32(out, static_cast<DWORD>(m_strings.size()));
  for (const Str& item : m_strings) {
    PutText(out, item.name);
    PutText(out, item.text);
  }
  PutU32(out, static_cast<DWORD>(m_data.size()));
  for (const Data& item : m_data) {
    PutText(out, item.name);
    Put(out, &item.size, sizeof(item.size));
    if (item.size == 0)
      Put(out, &item.value, sizeof(item.value));
    else
      Put(out, item.bytes.data(), item.bytes.size());
  }
}

bool QvSideDataStore::Load(const BYTE* data, size_t size, size_t* used) {
  Reader in{data, size};
  DWORD magic = 0, count = 0;
  // A count is checked against the bytes left (each item needs at least its length fields) before
  // anything is allocated for it.
  if (!data || !in.GetU32(&magic) || magic != kSideDataMagic || !in.GetU32(&count) || count > kMaxItems ||
      count > in.Left() / kMinStrBytes)
    return false;
  std::vector<Str> strings(count);
  for (Str& item : strings)
    if (!in.GetText(&item.name) || !in.GetText(&item.text)) return false;
  if (!in.GetU32(&count) || count > kMaxItems || count > in.Left() / kMinDataBytes) return false;
  std::vector<Data> items(count);
  for (Data& item : items) {
    // A stored size is never negative, so such a record is malformed.
    if (!in.GetText(&item.name) || !in.Get(&item.size, sizeof(item.size)) || item.size < 0) return false;
    if (item.size == 0) {
      if (!in.Get(&item.value, sizeof(item.value))) return false;
    } else {
      // Checked before resize, so the claimed size cannot allocate more than the block holds.
      if (static_cast<size_t>(item.size) > in.size - in.pos) return false;
      item.bytes.resize(static_cast<size_t>(item.size));
      if (!in.Get(item.bytes.data(), item.bytes.size())) return false;
    }
  }
  // Set only on success, and bytes after the last item are allowed, so a caller can go on reading
  // there.
  if (used) *used = in.pos;
  // Nothing has been changed up to here, which is why each failure above can simply return. When a
  // name occurs twice in the block, the later one wins.
  std::lock_guard<std::mutex> guard(m_lock);
  for (Str& item : strings) {
    auto it = Find(m_strings, item.name);
    // Same meaning as in StrSet: an empty text removes the string.
    if (item.text.empty()) {
      if (it != m_strings.end()) m_strings.erase(it);
    } else if (it != m_strings.end()) {
      it->text = std::move(item.text);
    } else {
      m_strings.push_back(std::move(item));
    }
  }
  for (Data& item : items) {
    auto it = Find(m_data, item.name);
    if (it != m_data.end())
      *it = std::move(item);
    else
      m_data.push_back(std::move(item));
  }
  return true;
}

}  // namespace corvane::runtime
