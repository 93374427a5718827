// What the activation sources share: manifests' class tables, activation contexts and the
// registry's class keys.
#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "objbase.h"

namespace corvane::com::act {

// One <comClass> of a manifest, with the full native path of its <file>.
struct ClassEntry {
  CLSID clsid;
  std::u16string progId;  // empty when the manifest gives none
  std::string modulePath;
};

// Reads the <assembly><file name=".."><comClass clsid=".." progid=".."/></file></assembly> form;
// file names are taken relative to `folder` (".dll" names stay as written: the loader maps them).
// False for text that is not well-formed XML of that form.
bool ParseManifest(std::string_view text, const std::string& folder, std::vector<ClassEntry>* classes);

// An activation context: the classes of one manifest, counted by AddRefActCtx/ReleaseActCtx.
struct ActCtx {
  static constexpr uint32_t kMagic = 0x41435458;  // "ACTX"
  uint32_t magic = kMagic;
  std::atomic<LONG> refs{1};
  std::vector<ClassEntry> classes;

  const ClassEntry* FindClass(REFCLSID clsid) const;
  const ClassEntry* FindProgId(std::u16string_view progId) const;  // ASCII case ignored
};

// The context of a handle, or null for one that is not a live context.
ActCtx* ContextOf(HANDLE h);

// Looks a class up in the calling thread's active context, then in the default context.
bool FindClassInContexts(REFCLSID clsid, ClassEntry* out);
bool FindProgIdInContexts(std::u16string_view progId, ClassEntry* out);

// The default value (REG_SZ, or REG_EXPAND_SZ expanded) of a key under HKEY_CLASSES_ROOT; false
// when there is none or it is empty.
bool ClassesRootText(const std::u16string& key, std::u16string* out);

}  // namespace corvane::com::act
