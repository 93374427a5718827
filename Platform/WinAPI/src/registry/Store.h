// The registry store behind the Reg* calls: a tree of keys and values kept in one text file per
// store path, cached in memory and shared by every module of the process.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/base.h"

namespace corvane::win::reg {

struct Value {
  std::u16string name;  // empty for the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;  // exactly as the writer gave it
};

struct Node {
  std::u16string name;                      // the first spelling it was created with
  std::vector<std::unique_ptr<Node>> keys;  // in order of creation
  std::vector<Value> values;                // in order of creation
  // Identity of the key in this process: a handle remembers it, and a key deleted and made anew
  // gets a new one, so that handles to the old key see ERROR_KEY_DELETED.
  uint64_t serial = 0;
  bool machine = false;  // described from the machine: read-only and never stored

  Node* Key(std::u16string_view keyName) const;
  Node* AddKey(std::u16string keyName);  // appends; the caller checked that it is new
  bool RemoveKey(const Node* key);
  Value* FindValue(std::u16string_view valueName);
  bool RemoveValue(std::u16string_view valueName);
};

// Key and value names match without regard to ASCII case, as on Windows.
bool NameEqual(std::u16string_view a, std::u16string_view b);

// The names of the stored roots, as the first component of every stored key path.
inline constexpr std::u16string_view kCurrentUser = u"HKEY_CURRENT_USER";
inline constexpr std::u16string_view kLocalMachine = u"HKEY_LOCAL_MACHINE";
inline constexpr std::u16string_view kUsers = u"HKEY_USERS";
inline constexpr std::u16string_view kCurrentConfig = u"HKEY_CURRENT_CONFIG";
bool IsRootName(std::u16string_view name);

// The file's text form (see StoreText.cpp). ParseStore fills an empty top node with the roots
// and returns false for a text that is not a valid store.
std::string FormatStore(const Node& top);
bool ParseStore(std::string_view text, Node& top);

// A fresh copy of the machine's description kept under HKEY_LOCAL_MACHINE\HARDWARE.
std::unique_ptr<Node> MachineHardwareKey();

// The store file: $CORVANE_REGISTRY, else ${XDG_CONFIG_HOME:-$HOME/.config}/corvane/registry.
std::string CurrentStorePath();

// One operation on a store, under the process's registry lock.
struct Session {
  Node& top;  // its keys are the roots
  FILETIME written;  // when the store file was last written
  bool changed = false;  // set by a writing operation that changed the tree
};
using Operation = std::function<LONG(Session&)>;

// Runs a reading operation on the store at `path`, reloaded first when the file changed.
LONG ReadStore(const std::string& path, const Operation& op);
// Runs a writing operation under the store's file lock on the latest file and saves the tree
// when the operation changed it. A corrupt file gives ERROR_REGISTRY_CORRUPT and is left alone.
LONG WriteStore(const std::string& path, const Operation& op);
// Flushes the store file at `path` to the disk (writes replace the file atomically but lazily).
LONG SyncStore(const std::string& path);
// The stamp of the content of the store at `path` (reloaded first when the file changed): it
// changes with every change of the tree, made here or by another process, and stamps are never
// reused, so that two stores never share one.
LONG StoreStamp(const std::string& path, uint64_t* stamp);
// A serial for a key made by an operation (only inside an operation).
uint64_t NewSerial();

}  // namespace corvane::win::reg
