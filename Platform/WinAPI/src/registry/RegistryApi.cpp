// The Reg* calls over the registry store. A key handle names its key by path in the store it was
// opened in, together with the key's serial: it stays usable while the key exists (also after
// another process rewrote the file) and reports ERROR_KEY_DELETED once the key is gone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "registry/Store.h"
#include "win/handletable.h"
#include "win/registry.h"
#include "win/utf.h"

using corvane::win::HandleGet;
using corvane::win::KernelObject;
using corvane::win::ObjectKind;
using namespace corvane::win::reg;

namespace {

// Serves the Reg* calls by turning a handle into a target (store, path, serial, rights) and
// running a lambda on the node tree that the store hands out for one read or write session. Inside
// a session the target is located first, then rights are checked, then subkeys are walked and the
// node is read or changed. Node pointers stay within the session; what outlives it is copied out.
// An operation that alters the tree reports it through the session's changed flag. Keys marked as
// machine refuse changes.
constexpr REGSAM kDelete = 0x00010000;  // the standard DELETE right

// The object behind an opened key's handle. It holds a path and a serial instead of a node
// pointer, since the key is looked up again in each session.
struct KeyObject final : KernelObject {
  ObjectKind Kind() const override { return ObjectKind::Other; }
  std::string store;
  std::vector<std::u16string> path;  // from the root's name down
  uint64_t serial = 0;
  REGSAM access = 0;
};

// What a handle refers to.
struct Target {
  std::string store;
  std::vector<std::u16string> path;
  uint64_t serial = 0;  // 0 for a predefined key, which always exists
  REGSAM access = 0;
};

// Accepts a predefined handle value both zero-extended and sign-extended to 64 bits: 0x80000002
// and 0xFFFFFFFF80000002 both give 0x80000002. The range includes 0x80000004, which Resolve then
// refuses.
bool IsPredefined(HKEY key, uint32_t* which) {
  const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
  const auto high = static_cast<uint32_t>(v >> 32), low = static_cast<uint32_t>(v);
  if ((high != 0 && high != 0xFFFFFFFFu) || low < 0x80000000u || low > 0x80000005u) return false;
  *which = low;
  return true;
}

// Fills the target without looking into the store, so success does not mean that the key still
// exists; Locate finds that out inside a session.
LONG Resolve(HKEY key, Target& t) {
  uint32_t which = 0;
  if (IsPredefined(key, &which)) {
    t.store = CurrentStorePath();
    t.serial = 0;
    // Predefined keys carry every right, so rights checks only ever hold back handles that were
    // opened with fewer.
    t.access = KEY_ALL_ACCESS;
    switch (which) {
      case 0x80000000u: t.path = {std::u16string(kCurrentUser), u"Software", u"Classes"}; break;
      case 0x80000001u: t.path = {std::u16string(kCurrentUser)}; break;
      case 0x80000002u: t.path = {std::u16string(kLocalMachine)}; break;
      case 0x80000003u: t.path = {std::u16string(kUsers)}; break;
      case 0x80000005u: t.path = {std::u16string(kCurrentConfig)}; break;
      default: return ERROR_INVALID_HANDLE;  // HKEY_PERFORMANCE_DATA is not kept
    }
    return ERROR_SUCCESS;
  }
  const auto obj = HandleGet<KeyObject>(reinterpret_cast<HANDLE>(key));
  if (!obj) return ERROR_INVALID_HANDLE;
  t.store = obj->store;
  t.path = obj->path;
  t.serial = obj->serial;
  t.access = obj->access;
  return ERROR_SUCCESS;
}

// The key a handle refers to, and its parent.
LONG Locate(Node& top, const Target& t, Node** key, Node** parent = nullptr) {
  // The walk starts above the root keys, so for a path of one name the parent is the top node
  // itself.
  Node* node = &top;
  Node* up = nullptr;
  for (const auto& name : t.path) {
    up = node;
    if (!(node = node->Key(name))) return ERROR_KEY_DELETED;
  }
  // A key that was deleted and made again under the same name has a new serial. A handle opened
  // with serial 5 must not silently move on to the new key with serial 9, so it reports the
  // deletion.
  if (t.serial != 0 && node->serial != t.serial) return ERROR_KEY_DELETED;
  *key = node;
  if (parent) *parent = up;
  return ERROR_SUCCESS;
}

// A subkey argument as its names; null and "" name the key itself, a trailing '\' is ignored.
LONG SplitSubKey(LPCWSTR subKey, std::vector<std::u16string>& names) {
  names.clear();
  if (!subKey) return ERROR_SUCCESS;
  std::u16string_view s(subKey);
  while (!s.empty()) {
    const size_t sep = s.find(u'\\');
    // An empty name at the start or between two separators is an error: "\A" and "A\\B" (two
    // separators in a row) fail, while "A\" leaves nothing after the separator and gives just {A}.
    if (sep == 0) return ERROR_BAD_PATHNAME;
    names.emplace_back(s.substr(0, sep));
    if (sep == std::u16string_view::npos) break;
    s.remove_prefix(sep + 1);
  }
  return ERROR_SUCCESS;
}

// Turns the generic rights into the key rights that Has tests. The generic bits stay set beside
// them, and the WOW64 view bits are dropped because there is only one view here.
REGSAM MapAccess(REGSAM sam) {
  REGSAM a = sam & ~static_cast<REGSAM>(KEY_WOW64_RES);
  if (a & 0x80000000u) a |= KEY_READ;        // GENERIC_READ
  if (a & 0x40000000u) a |= KEY_WRITE;       // GENERIC_WRITE
  if (a & 0x20000000u) a |= KEY_EXECUTE;     // GENERIC_EXECUTE
  if (a & 0x12000000u) a |= KEY_ALL_ACCESS;  // GENERIC_ALL, MAXIMUM_ALLOWED
  return a;
}

// All of `rights` must be held; 0 asks for nothing and passes for any handle.
bool Has(const Target& t, REGSAM rights) { return (t.access & rights) == rights; }

// Walks `names` down from `node`, making missing keys when `create` is set (the first one needs
// KEY_CREATE_SUB_KEY on the handle). `spelled` receives the keys' names as stored.
LONG Descend(Session& s, const Target& t, Node* node, const std::vector<std::u16string>& names, bool create,
             Node** out, std::vector<std::u16string>* spelled, bool* created) {
  bool made = false;
  for (const auto& name : names) {
    Node* child = node->Key(name);
    if (!child) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // The right is asked for only at the first missing key; what follows lies under a key this
      // call has just made. With A present and B and C missing, A\B\C checks the handle at B and
      // not at C. A machine key never gets children this way, whatever the handle's rights.
      if (node->machine || (!made && !Has(t, KEY_CREATE_SUB_KEY))) return ERROR_ACCESS_DENIED;
      child = node->AddKey(name);
      // The serial is what lets Locate tell this key from an earlier one with the same path.
      child->serial = NewSerial();
      made = s.changed = true;
    }
    // The stored spelling goes into the new handle's path, not the caller's.
    if (spelled) spelled->push_back(child->name);
    node = child;
  }
  *out = node;
  if (created) *created = made;
  return ERROR_SUCCESS;
}

using KeyOperation = std::function<LONG(Node& key, Session& s)>;

// Runs an operation on the key of a handle that holds `rights`.
LONG OnKey(HKEY key, REGSAM rights, bool write, const KeyOperation& op) {
  Target t;
  if (const LONG r = Resolve(key, t)) return r;
  const Operation run = [&](Session& s) -> LONG {
    Node* node;
    // Existence comes before rights, so a handle to a deleted key reports ERROR_KEY_DELETED even
    // when it also lacks the right.
    if (const LONG r = Locate(s.top, t, &node)) return r;
    if (!Has(t, rights)) return ERROR_ACCESS_DENIED;
    return op(*node, s);
  };
  return write ? WriteStore(t.store, run) : ReadStore(t.store, run);
}

// Shared by the open and create calls. The wanted rights are not compared with those of the parent
// handle; they are recorded in the new handle and checked by the operations made through it.
LONG OpenOrCreate(HKEY key, LPCWSTR subKey, REGSAM sam, bool create, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Target t;
  std::vector<std::u16string> names;
  if (LONG r = Resolve(key, t); r != ERROR_SUCCESS || (r = SplitSubKey(subKey, names)) != ERROR_SUCCESS) return r;
  std::vector<std::u16string> path;
  uint64_t serial = 0;
  bool created = false;
  bool making = false;
  // May run twice, first reading and then writing, with `making` switched on in between.
  const Operation open = [&](Session& s) -> LONG {
    Node* node;
    if (const LONG r = Locate(s.top, t, &node)) return r;
    // Starts the path afresh on each run, since a first run that failed halfway has already
    // appended the names it found.
    path = t.path;
    if (const LONG r = Descend(s, t, node, names, making, &node, &path, &created)) return r;
    serial = node->serial;
    return ERROR_SUCCESS;
  };
  // Opening an existing key needs no file lock; only a missing key is made under it.
  LONG r = ReadStore(t.store, open);
  if (r == ERROR_FILE_NOT_FOUND && create) {
    making = true;
    // The walk is repeated from the top under the lock, as another process may have made the key
    // since the read. Then nothing is created here and the disposition says
    // REG_OPENED_EXISTING_KEY.
    r = WriteStore(t.store, open);
  }
  if (r != ERROR_SUCCESS) return r;
  auto obj = std::make_shared<KeyObject>();
  obj->store = t.store;
  obj->path = std::move(path);
  obj->serial = serial;
  obj->access = MapAccess(sam);
  *result = reinterpret_cast<HKEY>(corvane::win::HandleInsert(std::move(obj)));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// Checks that a handle refers to an existing key.
LONG CheckKey(HKEY key) {
  // Asks for no rights, so only a bad handle, a deleted key or a failure of the store makes it
  // fail.
  return OnKey(key, 0, false, [](Node&, Session&) { return static_cast<LONG>(ERROR_SUCCESS); });
}

// A null value name means the key's default value, the one with the empty name.
std::u16string_view NameOf(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Copies a value out with the size rules of RegQueryValueExW.
LONG CopyOut(DWORD type, const std::vector<BYTE>& data, LPDWORD typeOut, LPBYTE buffer, LPDWORD size) {
  if (typeOut) *typeOut = type;
  // Without a size there is nothing to copy by, so callers must refuse a buffer that comes without
  // one before they get here.
  if (!size) return ERROR_SUCCESS;
  const auto need = static_cast<DWORD>(data.size());
  // For 10 bytes of data and a buffer of 4, nothing is copied, the size becomes 10 and the type
  // has already been reported. A null buffer with a size is a plain query and succeeds.
  if (buffer && *size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (buffer && need) std::memcpy(buffer, data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

LONG SetValue(Node& key, Session& s, std::u16string_view name, DWORD type, std::vector<BYTE> data) {
  if (key.machine) return ERROR_ACCESS_DENIED;
  if (Value* v = key.FindValue(name)) {
    // Writing what is already there leaves the session's changed flag alone.
    if (v->type == type && v->data == data) return ERROR_SUCCESS;
    v->type = type;
    v->data = std::move(data);
  } else {
    key.values.push_back(Value{std::u16string(name), type, std::move(data)});
  }
  s.changed = true;
  return ERROR_SUCCESS;
}

LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD chars) {
  // The count must leave room for the terminator but comes back without it: a name of 3 units
  // needs at least 4 and returns 3. On failure the count stays as it was, so the caller does not
  // learn the needed size.
  if (*chars <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = u'\0';
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// ---- RegGetValueW's shaping of the data ----

std::u16string UnitsOf(const std::vector<BYTE>& data) {
  // An odd last byte is dropped.
  std::u16string units(data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return units;
}

std::vector<BYTE> BytesOf(std::u16string_view units) {
  std::vector<BYTE> data;
  data.reserve(units.size() * 2);
  for (char16_t u : units) {
    data.push_back(static_cast<BYTE>(u & 0xFF));
    data.push_back(static_cast<BYTE>(u >> 8));
  }
  return data;
}

// %NAME% replaced by the environment variable's value; unknown names stay as written.
std::u16string ExpandEnvironment(std::u16string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const size_t end = s[i] == u'%' ? s.find(u'%', i + 1) : std::u16string_view::npos;
    // Needs at least one character between the signs, so "%%" stays as it is.
    if (end != std::u16string_view::npos && end > i + 1) {
      if (const char* v = std::getenv(corvane::win::ToUtf8(s.substr(i + 1, end - i - 1)).c_str())) {
        out += corvane::win::ToUtf16(v);
        i = end + 1;
        continue;
      }
    }
    // Only the opening '%' is passed over when a name is unknown, so its closing '%' may open the
    // next one: with A unset and B set to x, "%A%B%" becomes "%Ax".
    out += s[i++];
  }
  return out;
}

// Text values come back terminated (REG_MULTI_SZ with its final empty string).
void Terminate(std::vector<BYTE>& data, bool multi) {
  if (data.size() % 2) data.pop_back();
  // Tells whether the unit `fromEnd` places from the end exists and is zero; 1 is the last unit.
  auto nullAt = [&](size_t fromEnd) {
    const size_t n = data.size() / 2;
    return n >= fromEnd && data[2 * (n - fromEnd)] == 0 && data[2 * (n - fromEnd) + 1] == 0;
  };
  if (!nullAt(1)) data.insert(data.end(), {0, 0});
  // A list holding "a" without any terminator grows to a,0 and then to a,0,0. An empty list stays
  // at a single zero unit, which the size test lets through.
  if (multi && data.size() > 2 && !nullAt(2)) data.insert(data.end(), {0, 0});
}

DWORD TypeBit(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    // No bit matches, so such a type is returned only to callers that accept RRF_RT_ANY.
    default: return 0;
  }
}

}  // namespace

extern "C" {

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  // No second handle is made here, so closing the result of an opened key also closes the handle
  // that was passed in.
  if (!lpSubKey || !*lpSubKey) {  // the same handle comes back
    const LONG r = CheckKey(hKey);
    *phkResult = r == ERROR_SUCCESS ? hKey : nullptr;
    return r;
  }
  return OpenOrCreate(hKey, lpSubKey, KEY_ALL_ACCESS, true, phkResult, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) {
    const LONG r = CheckKey(hKey);
    *phkResult = r == ERROR_SUCCESS ? hKey : nullptr;
    return r;
  }
  return OpenOrCreate(hKey, lpSubKey, KEY_ALL_ACCESS, false, phkResult, nullptr);
}

LSTATUS RegCloseKey(HKEY hKey) {
  uint32_t which;
  // Predefined keys have no entry in the handle table; closing them does nothing and succeeds.
  if (IsPredefined(hKey, &which)) return ERROR_SUCCESS;
  const auto handle = reinterpret_cast<HANDLE>(hKey);
  if (!HandleGet<KeyObject>(handle)) return ERROR_INVALID_HANDLE;
  corvane::win::HandleRemove(handle);
  return ERROR_SUCCESS;
}

// Every change is in the store file when its call returns; flushing puts that file on the disk.
LSTATUS RegFlushKey(HKEY hKey) {
  Target t;
  LONG r = Resolve(hKey, t);
  // Looks the key up before syncing, so that a handle to a deleted key fails instead of flushing
  // the store.
  if (r == ERROR_SUCCESS) r = CheckKey(hKey);
  return r == ERROR_SUCCESS ? SyncStore(t.store) : r;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Node& key, Session&) -> LONG {
    const Value* v = key.FindValue(NameOf(lpValueName));
    return v ? CopyOut(v->type, v->data, lpType, lpData, lpcbData) : ERROR_FILE_NOT_FOUND;
  });
}

// Reads the raw value in one session, then shapes it outside: expansion first, then the type and
// size checks, then termination, then the copy. The order matters, because the type filter must
// see the type after expansion and the reported size must include added terminators.
LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) {
  const DWORD accepted = dwFlags & RRF_RT_ANY;
  if (!accepted || (pvData && !pcbData)) return ERROR_INVALID_PARAMETER;
  if ((accepted & RRF_RT_REG_EXPAND_SZ) && accepted != RRF_RT_ANY && !(dwFlags & RRF_NOEXPAND))
    return ERROR_INVALID_PARAMETER;  // an expanded value is a REG_SZ
  // Remembered now because CopyOut overwrites the caller's size. With a buffer of 4 and data of
  // 10, *pcbData is 10 by the time `fail` clears the buffer, and only 4 bytes may be cleared.
  const DWORD bufferSize = pvData ? *pcbData : 0;
  auto fail = [&](LONG r) {
    if ((dwFlags & RRF_ZEROONFAILURE) && bufferSize) std::memset(pvData, 0, bufferSize);
    return r;
  };
  Target t;
  std::vector<std::u16string> names;
  if (LONG r = Resolve(hkey, t); r != ERROR_SUCCESS || (r = SplitSubKey(lpSubKey, names)) != ERROR_SUCCESS)
    return fail(r);
  DWORD type = 0;
  std::vector<BYTE> data;
  const LONG r = ReadStore(t.store, [&](Session& s) -> LONG {
    Node* key;
    if (const LONG e = Locate(s.top, t, &key)) return e;
    // The handle's own right counts only when the value is in its own key; a value in a subkey is
    // read without it.
    if (names.empty() && !Has(t, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (const LONG e = Descend(s, t, key, names, false, &key, nullptr, nullptr)) return e;
    const Value* v = key->FindValue(NameOf(lpValue));
    if (!v) return ERROR_FILE_NOT_FOUND;
    type = v->type;
    data = v->data;
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return fail(r);

  if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
    std::u16string text = UnitsOf(data);
    // Text behind the first null is dropped before expansion; otherwise it would end up inside the
    // returned string.
    text.resize(std::u16string_view(text.c_str()).size());  // up to the terminator
    data = BytesOf(ExpandEnvironment(text));
    // From here the value counts as REG_SZ, so a caller that accepts only RRF_RT_REG_SZ also gets
    // expandable strings.
    type = REG_SZ;
  }
  if (accepted != RRF_RT_ANY) {
    if (!(accepted & TypeBit(type))) return fail(ERROR_UNSUPPORTED_TYPE);
    // RRF_RT_DWORD accepts REG_DWORD and REG_BINARY, and binary data must then have exactly 4
    // bytes. A caller that accepts REG_BINARY alone gets it at any length. The 8-byte case works
    // the same way.
    const bool dword = type == REG_DWORD || (type == REG_BINARY && accepted == RRF_RT_DWORD);
    const bool qword = type == REG_QWORD || (type == REG_BINARY && accepted == RRF_RT_QWORD);
    if ((dword && data.size() != 4) || (qword && data.size() != 8)) return fail(ERROR_DATATYPE_MISMATCH);
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) Terminate(data, type == REG_MULTI_SZ);
  const LONG copied = CopyOut(type, data, pdwType, static_cast<LPBYTE>(pvData), pcbData);
  return copied == ERROR_SUCCESS ? copied : fail(copied);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  // The bytes are stored as given, without adding a terminator to text; RegGetValueW adds one on
  // reading, RegQueryValueExW does not.
  std::vector<BYTE> data(lpData, lpData + cbData);
  return OnKey(hKey, KEY_SET_VALUE, true, [&](Node& key, Session& s) {
    return SetValue(key, s, NameOf(lpValueName), dwType, std::move(data));
  });
}

LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                        DWORD cbData) {
  const auto* bytes = static_cast<const BYTE*>(lpData);
  if (!lpSubKey || !*lpSubKey) return RegSetValueExW(hKey, lpValueName, 0, dwType, bytes, cbData);
  if (!bytes && cbData) return ERROR_NOACCESS;
  Target t;
  std::vector<std::u16string> names;
  if (LONG r = Resolve(hKey, t); r != ERROR_SUCCESS || (r = SplitSubKey(lpSubKey, names)) != ERROR_SUCCESS) return r;
  std::vector<BYTE> data(bytes, bytes + cbData);
  // Missing keys on the way are made in the same session that sets the value.
  return WriteStore(t.store, [&](Session& s) -> LONG {
    Node* key;
    if (const LONG r = Locate(s.top, t, &key)) return r;
    if (const LONG r = Descend(s, t, key, names, true, &key, nullptr, nullptr)) return r;
    return SetValue(*key, s, NameOf(lpValueName), dwType, std::move(data));
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return OnKey(hKey, KEY_SET_VALUE, true, [&](Node& key, Session& s) -> LONG {
    if (key.machine) return ERROR_ACCESS_DENIED;
    if (!key.RemoveValue(NameOf(lpValueName))) return ERROR_FILE_NOT_FOUND;
    s.changed = true;
    return ERROR_SUCCESS;
  });
}

// Deletes a key without subkeys. The handle's rights do not matter unless it deletes its own key.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  Target t;
  std::vector<std::u16string> names;
  if (LONG r = Resolve(hKey, t); r != ERROR_SUCCESS || (r = SplitSubKey(lpSubKey, names)) != ERROR_SUCCESS) return r;
  return WriteStore(t.store, [&](Session& s) -> LONG {
    Node *key, *parent;
    if (const LONG r = Locate(s.top, t, &key, &parent)) return r;
    if (names.empty()) {
      // A handle can delete its own key only if it was opened with the DELETE right; predefined
      // and root keys stay.
      if (t.serial == 0 || t.path.size() == 1 || !Has(t, kDelete)) return ERROR_ACCESS_DENIED;
    } else {
      // The walk stops one key short, since removal goes through the parent: A\B\C walks to A\B
      // and removes C there.
      const std::vector<std::u16string> above(names.begin(), names.end() - 1);
      if (const LONG r = Descend(s, t, key, above, false, &parent, nullptr, nullptr)) return r;
      if (!(key = parent->Key(names.back()))) return ERROR_FILE_NOT_FOUND;
    }
    if (key->machine || !key->keys.empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveKey(key);
    s.changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
  // Only the WOW64 view bits may be given, and they make no difference to which key is deleted.
  if (Reserved != 0 || (samDesired & ~static_cast<REGSAM>(KEY_WOW64_RES))) return ERROR_INVALID_PARAMETER;
  return RegDeleteKeyW(hKey, lpSubKey);
}

// Deletes a key with everything under it; without a subkey, empties the handle's own key.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  Target t;
  std::vector<std::u16string> names;
  if (LONG r = Resolve(hKey, t); r != ERROR_SUCCESS || (r = SplitSubKey(lpSubKey, names)) != ERROR_SUCCESS) return r;
  return WriteStore(t.store, [&](Session& s) -> LONG {
    Node* key;
    if (const LONG r = Locate(s.top, t, &key)) return r;
    if (names.empty()) {
      if (!Has(t, kDelete | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE) || key->machine) return ERROR_ACCESS_DENIED;
      const size_t before = key->keys.size() + key->values.size();
      // Machine subkeys survive the emptying.
      std::erase_if(key->keys, [](const std::unique_ptr<Node>& k) { return !k->machine; });
      key->values.clear();
      // Things are only removed here, so comparing the counts is enough: 3 subkeys and 2 values
      // make 5, and if one machine subkey is left, 1 differs from 5. An already empty key counts
      // as unchanged.
      s.changed = key->keys.size() + key->values.size() != before;
      return ERROR_SUCCESS;
    }
    Node* parent;
    const std::vector<std::u16string> above(names.begin(), names.end() - 1);
    if (const LONG r = Descend(s, t, key, above, false, &parent, nullptr, nullptr)) return r;
    if (!(key = parent->Key(names.back()))) return ERROR_FILE_NOT_FOUND;
    if (key->machine) return ERROR_ACCESS_DENIED;
    parent->RemoveKey(key);
    s.changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](Node& key, Session& s) -> LONG {
    // The index is a position in the list as this call finds it; keys added or deleted between
    // calls can move the others.
    if (dwIndex >= key.keys.size()) return ERROR_NO_MORE_ITEMS;
    if (const LONG r = CopyName(key.keys[dwIndex]->name, lpName, lpcchName)) return r;
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = u'\0';  // keys have no class here
    if (lpcchClass) *lpcchClass = 0;
    // This is the time of the whole session's store, so every key reports the same one.
    if (lpftLastWriteTime) *lpftLastWriteTime = s.written;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Node& key, Session&) -> LONG {
    if (dwIndex >= key.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = key.values[dwIndex];
    // The name is copied before the data. If the data then does not fit, the name count has
    // already shrunk to the name's length: 16 becomes 4 for "Path", and a retry that passes 4
    // fails. The caller must set the count again before each call.
    if (const LONG r = CopyName(v.name, lpValueName, lpcchValueName)) return r;
    return CopyOut(v.type, v.data, lpType, lpData, lpcbData);
  });
}

LSTATUS CorvaneRegStoreStamp(ULONGLONG* stamp) {
  if (!stamp) return ERROR_INVALID_PARAMETER;
  uint64_t value = 0;
  const LONG r = StoreStamp(CurrentStorePath(), &value);
  *stamp = r == ERROR_SUCCESS ? value : 0;
  return r;
}

// Name lengths are in UTF-16 units without the terminator, data lengths in bytes. A buffer for
// enumerating names therefore needs one unit more than the maximum reported here.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  if (lpClass && !lpcchClass) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Node& key, Session& s) -> LONG {
    size_t maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& k : key.keys) maxKey = std::max(maxKey, k->name.size());
    for (const Value& v : key.values) {
      maxName = std::max(maxName, v.name.size());
      maxData = std::max(maxData, v.data.size());
    }
    if (lpClass && *lpcchClass) lpClass[0] = u'\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.keys.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxKey);
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
    if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(maxData);
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = s.written;
    return ERROR_SUCCESS;
  });
}

}  // extern "C"
