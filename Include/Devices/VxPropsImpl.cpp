// The non-template work of the property interface of the media objects.
#include "Devices/VxPropsImpl.h"

#include <memory>
#include <string>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Devices/VxPropsOptions.h"
#include "DSTL/CrashTest.h"
#include "DirectX/VxPropsHelper.h"
#include "Video/VxPropsStrings.h"
#include "WinAPI/Diagnostics.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

using XMLParse::kXMLHrBadIndex;
using XMLParse::XMLCaughtResult;
using XMLParse::SPathSegment;
using XMLParse::XMLHeld;

namespace {

constexpr const char* kSource = "Include\\Devices\\VxPropsImpl";
constexpr DWORD kPathChars = 1040;

using NodeHold = XMLHeld<CoXMLNode>;

// The assertion line of a missing tree; the caller goes on and decides its result.
void RootCheck(const NodeHold& root) { _ASSERT_IMPL::__AssertEx(root.get() != nullptr, kSource, __LINE__, "m_pXMLProps"); }

BSTR BstrOf(LPCWSTR text) {
  if (!text) return nullptr;
  BSTR copy = SysAllocString(text);
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

BSTR BstrOf(const std::u16string& text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

bool SameText(LPCWSTR a, LPCWSTR b) { return lstrcmpW(a ? a : u"", b ? b : u"") == 0; }

bool IsCrashTestKey(LPCWSTR name) {
#ifdef CORVANE_CRASH_TEST
  return lstrcmpiW(name, u"_crash_test_k7vm_") == 0 || lstrcmpiW(name, u"_fault_prob_zq7w_") == 0;
#else
  (void)name;
  return false;
#endif
}

void CrashTestStart(LPCWSTR value) {
  std::string narrow;
  if (value && *value) {
    const int length = static_cast<int>(wcslen(value));
    const int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, value, length, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      narrow.resize(static_cast<size_t>(bytes));
      WideCharToMultiByte(CP_THREAD_ACP, 0, value, length, narrow.data(), bytes, nullptr, nullptr);
    }
  }
  CrashTest_Start(narrow.c_str());
}

// ---- built-in keys ----

std::u16string ModuleVersionText(bool product) {
  char16_t path[kPathChars] = {};
  ModulePathGet(path, kPathChars);
  return ::ModuleVersionText(path, product);
}

// The built-in read-only keys, which answer before the tree.
constexpr LPCWSTR kBuiltinKeys[] = {u"_process_name_", u"_process_pid_", u"dll-version",
                                    u"dll-file-version", u"dll-path", u"dll-date"};

bool IsBuiltinKey(LPCWSTR name) {
  if (name[0] != u'_' && name[0] != u'd' && name[0] != u'D') return false;
  for (const LPCWSTR key : kBuiltinKeys)
    if (lstrcmpiW(name, key) == 0) return true;
  return false;
}

// Answers the built-in read-only keys; false for any other key.
bool BuiltinGet(LPCWSTR name, BSTR* value) {
  std::u16string text;
  if (lstrcmpiW(name, u"_process_name_") == 0) {
    char16_t path[kPathChars] = {};
    GetModuleFileNameW(nullptr, path, kPathChars);
    text = path;
  } else if (lstrcmpiW(name, u"_process_pid_") == 0) {
    char16_t pid[16];
    swprintf_s(pid, 16, u"%d", static_cast<INT>(GetCurrentProcessId()));
    text = pid;
  } else if (lstrcmpiW(name, u"dll-version") == 0) {
    text = ModuleVersionText(true);
  } else if (lstrcmpiW(name, u"dll-file-version") == 0) {
    text = ModuleVersionText(false);
  } else if (lstrcmpiW(name, u"dll-path") == 0) {
    char16_t path[kPathChars] = {};
    ModulePathGet(path, kPathChars);
    text = path;
  } else if (lstrcmpiW(name, u"dll-date") == 0) {
    text = ModuleDateText(ModuleHandleGet());
  } else {
    return false;
  }
  *value = BstrOf(text);
  return true;
}

// ---- option lists ----

// The option list of `name`: its scheme's values text split at "|" when it has one, else at
// blanks, commas and semicolons.
void OptionsOf(CoXMLNode* root, BSTR name, CBStrArray& list) {
  CComBSTR text;
  root->AttributesInfoGet(name, eVxIT_Values, &text);
  if (text.Length() == 0) return;
  if (wcschr(text.m_str, u'|'))
    VxPropsHelper::SplitOptions(text.m_str, list);
  else
    VxPropsHelper::SplitList(text.m_str, list);
}

// The option list of `name` (OptionsOf), and whether `index` names one of its entries.
bool OptionAt(CoXMLNode* root, BSTR name, LONG index, CBStrArray& list) {
  OptionsOf(root, name, list);
  return index >= 0 && index < list.Count();
}

// Number of names the scheme lists (marked true; they come before the node's own attributes).
INT ListedNames(const CStrHashMap<bool>& names) {
  INT listed = 0;
  for (int i = 0; i < names.GetSize(); ++i)
    if (names.GetValueAt(i)) ++listed;
  return listed;
}

// Refills `names` from the scheme of `node`; false (and `names` empty) when it has none.
bool InfoNamesFill(CoXMLNode* node, CStrHashMap<bool>& names) {
  names.RemoveAll();
  XMLNodePtr scheme;
  node->AttributesInfo(scheme, nullptr, nullptr, &names);
  if (!scheme.IsEmpty()) return true;
  names.RemoveAll();
  return false;
}

}  // namespace

// ---- targets ----

bool CVxPropsTarget::KeySet(LPCWSTR key) {
  m_bsKey = key;
  if (key && !m_bsKey.m_str) return false;
  m_bKeySet = true;
  return true;
}

bool PropsKeyIsRuntime(LPCWSTR key) {
  return key && (lstrcmpiW(key, u"runtime") == 0 || _wcsnicmp(key, u"runtime::", 9) == 0);
}

bool PropsRuntimeKeyIsLocked(LPCWSTR key) {
  if (!key || _wcsnicmp(key, u"runtime::", 9) != 0) return false;
  return lstrcmpiW(key + 9, u"__vxserver_path_") == 0 || lstrcmpiW(key + 9, u"dll-path") == 0;
}

bool PropsRuntimeTargetFrom(BSTR key, IUnknown* factory, bool preferVx, CVxPropsTarget& target) {
  if (!PropsKeyIsRuntime(key) || !factory) return false;
  CComQIPtr<IQvProps> qv(factory);
  if (!qv) return false;
  CVxPropsTarget found;
  CComPtr<IVxProps> vx;
  if (preferVx) qv->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&vx));
  if (vx)
    found.m_pProps = vx.p;
  else
    found.m_pProps = qv.p;
  if (!found.KeySet(key[7] ? key + 9 : nullptr)) return false;
  target = std::move(found);
  return true;
}

bool PropsRuntimeTarget(BSTR key, bool preferVx, CVxPropsTarget& target) {
  if (!PropsKeyIsRuntime(key)) return false;
  return PropsRuntimeTargetFrom(key, QvFactory_Get(), preferVx, target);
}

// ---- other objects ----

namespace {

CComPtr<IVxProps> PropsOf(IUnknown* object) {
  CComPtr<IVxProps> props;
  if (!object) return props;
  CComQIPtr<IVxProps> vx(object);
  if (vx) {
    props = vx.p;
  } else {
    CComQIPtr<IQvProps> qv(object);
    if (qv) props = qv.p;
  }
  return props;
}

}  // namespace

HRESULT PropsCopyToObject(IUnknown* source, IUnknown* target) {
  CComPtr<IVxProps> from = PropsOf(source);
  CComPtr<IVxProps> to = PropsOf(target);
  if (!from || !to) return S_OK;
  LONG count = 0;
  if (FAILED(from->PropsGetCount(nullptr, &count))) return S_OK;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    CComBSTR value;
    LONG isNode = 0;
    if (from->PropsGetByIndex(nullptr, i, &name, &value, &isNode) == S_OK && !isNode) to->PropsSet(name, value);
  }
  return S_OK;
}

// ---- CVxPropsCore ----

CVxPropsCore::CVxPropsCore() {
  try {
    m_pXMLProps = XMLParse::XMLNodeNew(u"m-props");
  } catch (...) {
    // Without a tree every method that needs it reports the missing tree.
  }
}

CVxPropsCore::~CVxPropsCore() {
  m_pXMLProps.Release();
  m_mapInfoNames.RemoveAll();
}

XMLNodePtr CVxPropsCore::_GetXMLNode(LPCWSTR path) {
  XMLNodePtr node;
  NodeHold root(m_pXMLProps);
  RootCheck(root);
  if (!root) return node;
  if (!path || !*path)
    node.Set(root.get());
  else
    root->NodeGetByPath(node, path, false);
  return node;
}

XMLNodePtr CVxPropsCore::NodeGetSafe(LPCWSTR path) noexcept {
  try {
    return _GetXMLNode(path);
  } catch (...) {
    return XMLNodePtr();
  }
}

XMLNodePtr CVxPropsCore::PropsTreeSet(XMLNodePtr _pProps) {
  const bool given = !_pProps.IsEmpty();
  _ASSERT_IMPL::__AssertEx(given, kSource, __LINE__, "_pProps");
  if (given) {
    XMLNodePtr old(m_pXMLProps);  // the old tree goes after the lock is let go
    // The write side: gets read the root under the read side without a reference of their own.
    CRWSynchroLock lock(m_lockProps, true);
    m_pXMLProps.Assign(_pProps);
  }
  return XMLNodePtr(m_pXMLProps);
}

bool CVxPropsCore::AttributesInfoNodeGet(CoXMLNode* node, bool create) {
  if (!node) return false;
  try {
    XMLNodePtr scheme;
    return node->NodeGetByPath(scheme, XMLParse::kSchemeName, create) && !scheme.IsEmpty();
  } catch (...) {
    return false;
  }
}

bool CVxPropsCore::BoolSetting(LPCWSTR key, bool def) {
  return XMLParse::PropsBoolGet(m_pXMLProps, key, def ? 1 : 0) != 0;
}

std::u16string CVxPropsCore::TextSetting(LPCWSTR key) {
  CComBSTR value;
  XMLParse::PropsGetStr(m_pXMLProps, key, value);
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

bool CVxPropsCore::HasSetting(LPCWSTR key) { return XMLParse::PropsAttrHas(m_pXMLProps.Peek(), key); }

bool CVxPropsCore::TextSettingFound(LPCWSTR key, CComBSTR& value) {
  BYTE found = 0;
  XMLParse::PropsGetStr(m_pXMLProps, key, value, nullptr, &found);
  return found != 0;
}

XMLNodePtr CVxPropsCore::StatNodeGet(LPCWSTR name) {
  XMLNodePtr node;
  try {
    NodeHold root(m_pXMLProps);
    RootCheck(root);
    if (!root) return node;
    CComBSTR extended;
    BYTE found = 0;
    XMLParse::PropsGetStr(root.get(), u"object::statistics.extended", extended, nullptr, &found);
    LPCWSTR path = u"stat";
    if (found) {
      if (extended.Length() > 0)
        path = extended.m_str;
      else if (name)
        path = name;
      else
        return node;
    }
    root->NodeGetByPath(node, path, true);
  } catch (...) {
    node.Release();
  }
  return node;
}

HRESULT CVxPropsCore::SetLocal(BSTR name, BSTR value, bool& notify) {
  notify = false;
  try {
    NodeHold root(m_pXMLProps);
    CRWSynchroLock lock(m_lockProps, true);
    RootCheck(root);
    if (!root) return E_FAIL;

    // The whole tree as one property string.
    if (!name || !*name) {
      if (!value || !*value) return E_INVALIDARG;
      const HRESULT hr = root->PropsSetFromString(value);
      if (FAILED(hr)) return hr;
      notify = true;
      return S_OK;
    }
    if (IsCrashTestKey(name)) {
      CrashTestStart(value);
      return S_OK;
    }

    // The key is resolved once: the node that holds its last segment, and the step before it.
    SPathSegment last;
    XMLNodePtr holder, above;
    SPathSegment step;
    const bool exists = root->NodeByPath(holder, name, &last, false, &above, &step);

    // A key that names a node sets the node's text value.
    if (exists) {
      NodeHold parent(holder);
      XMLNodePtr named;
      if (parent && parent->ChildBySegment(named, last) && !named.IsEmpty()) {
        NodeHold node(named);
        node->NodeValueSetStr(value);
        notify = true;
        return S_OK;
      }
    }

    // Otherwise the key names an attribute; the nodes on the way are created.
    if (!exists) {
      // Nothing is created for a key that names no attribute ("a::").
      if (XMLParse::PropsPathLastEmpty(name) || !root->NodeByPath(holder, name, &last, true, &above, &step)) return E_INVALIDARG;
    }
    if (!last.pszName || last.nNameLen <= 0) return E_INVALIDARG;
    const XMLParse::XMLName attrName(last.pszName, last.nNameLen);
    NodeHold node(holder);
    if (!node) return E_INVALIDARG;
    // The old text is read only when an unchanged value is to be reported.
    CComBSTR before;
    if (m_bReportUnchanged) XMLParse::NodeAttrTextGet(node.get(), attrName, before);
    if (!node->AttrStringSet(attrName, value, true)) return E_INVALIDARG;

    // An attribute standing where the new attribute's node now stands becomes that node's value:
    // after a::b = x and a::b::c = y, node a has a child b with value x and attribute c = y.
    if (!above.IsEmpty() && step.nNameLen > 0) {
      NodeHold grand(above);
      const XMLParse::XMLName stepName(step.pszName, step.nNameLen);
      CComBSTR text;
      if (grand && XMLParse::NodeAttrTextGet(grand.get(), stepName, text)) {
        NodeHold pNewNode(holder);
        VX_ASSERT_AT(kSource, pNewNode);
        if (pNewNode) {
          pNewNode->NodeValueSetStr(text.m_str);
          XMLParse::NodeAttrRemove(grand.get(), stepName);
        }
      }
    }

    if (m_bReportUnchanged && before.Length() > 0 && value && *value && SameText(before.m_str, value)) return S_FALSE;
    notify = true;
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

void CVxPropsCore::PropsModeNote(LPCWSTR name) {
  if (!name) return;
  if (_wcsicmp(name, u"{17F17C04-5856-4537-8621-D3A3A8CDB017}") == 0) __atomic_store_n(&m_nPropsMode, 2, __ATOMIC_RELEASE);
  if (_wcsicmp(name, u"{D49A305E-C9E6-4E6C-8165-EB3C353A9331}") == 0) __atomic_store_n(&m_nPropsMode, 3, __ATOMIC_RELEASE);
}

bool CVxPropsCore::GetExisting(BSTR name, BSTR* value) {
  if (!name || !*name || IsBuiltinKey(name)) return false;
  CRWSynchroLock lock(m_lockProps, false);
  CoXMLNode* root = m_pXMLProps.Peek();  // changed only under the write side
  CComBSTR text;
  if (!root || !root->AttrTextPeekByPath(name, text)) return false;
  *value = text.Detach();
  return true;
}

HRESULT CVxPropsCore::GetLocal(BSTR name, BSTR* value) {
  if (!value) return E_POINTER;
  try {
    if (GetExisting(name, value)) return S_OK;
    NodeHold root(m_pXMLProps);
    CRWSynchroLock lock(m_lockProps, false);
    RootCheck(root);
    if (!name || !*name) {
      if (!root) return E_FAIL;
      const HRESULT hr = PropsNodeXMLGet(XMLNodePtr(root.get()), value);
      return FAILED(hr) ? hr : S_OK;
    }
    // Built-in keys answer before the tree, also without one.
    if (BuiltinGet(name, value)) return S_OK;
    if (!root) return E_FAIL;

    CComBSTR text;
    BYTE found = 0;
    XMLParse::PropsGetStr(root.get(), name, text, nullptr, &found);
    if (found) {
      *value = text.Detach();
      return S_OK;
    }
    XMLNodePtr named;
    if (root->NodeGetByPath(named, name, false) && !named.IsEmpty()) {
      NodeHold node(named);
      node->NodeValueGetStr(text);
      if (text.Length() > 0) {
        *value = text.Detach();
        return S_OK;
      }
      return node->XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>::AttributesSave(value);
    }
    return S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CVxPropsCore::GetCountLocal(const XMLNodePtr& node, LONG* count) {
  try {
    NodeHold held(node);
    if (!held) return E_INVALIDARG;
    if (m_bUseInfoScheme && InfoNamesFill(held.get(), m_mapInfoNames)) {
      *count = held->ChildCountVisible() + ListedNames(m_mapInfoNames);
      return S_OK;
    }
    *count = held->AttrCount() + held->ChildCountVisible();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CVxPropsCore::GetByIndexLocal(IVxProps* self, BSTR nodeName, const XMLNodePtr& node, LONG index,
                                      BSTR* name, BSTR* value, LONG* isNode) {
  try {
    NodeHold held(node);
    if (!held) {
      if (!nodeName || lstrcmpiW(nodeName, u"_info_") != 0) return E_INVALIDARG;
      // The scheme of the root: the index-th described attribute and its value.
      NodeHold root(m_pXMLProps);
      RootCheck(root);
      if (!root) return E_INVALIDARG;
      CComBSTR infoName;
      root->AttributesInfoGetByIndex(index, &infoName);
      if (infoName.Length() == 0) return E_INVALIDARG;
      if (value) root->AttributesStringGet(infoName, value);
      if (name) *name = infoName.Detach();
      return S_OK;
    }
    if (index < 0) return kXMLHrBadIndex;

    if (m_bUseInfoScheme && m_mapInfoNames.GetSize() == 0 && AttributesInfoNodeGet(held.get()))
      InfoNamesFill(held.get(), m_mapInfoNames);

    const INT listed = ListedNames(m_mapInfoNames);
    if (listed > 0) {
      if (index < listed) {
        const CStrMapKey& listedName = m_mapInfoNames.GetKeyAt(index);
        if (value) {
          CComBSTR text;
          XMLParse::PropsGetStr(held.get(), listedName.m_str, text);
          *value = text.Detach();
        }
        if (name) *name = BstrOf(listedName.m_str);
        return S_OK;
      }
      index -= listed;
    } else {
      const INT attributes = held->AttrCount();
      if (index < attributes) {
        CComBSTR attrName;
        CComBSTR text;
        if (!held->AttrNameGetByIndex(index, std::addressof(attrName))) return E_UNEXPECTED;
        if (value) {
          if (m_bValuesByPropsGet) {
            NodeHold root(m_pXMLProps);
            CComBSTR key;
            VxPropsHelper::KeyJoin(held.get(), index, root.get(), key);
            self->PropsGet(key, &text);
          } else {
            held->AttrGetByIndexStr(index, std::addressof(text));
          }
          *value = text.Detach();
        }
        if (name) *name = attrName.Detach();
        return S_OK;
      }
      index -= attributes;
    }

    if (index >= held->ChildCountVisible()) return kXMLHrBadIndex;
    XMLNodePtr child;
    if (!held->ChildGetByIndex(index, child) || child.IsEmpty()) return E_UNEXPECTED;
    NodeHold childNode(child);
    if (name) {
      CComBSTR childName;
      childNode->NameGet(childName);
      *name = childName.Detach();
    }
    if (value) {
      CComBSTR text;
      childNode->NodeValueGetStr(text);
      *value = text.Detach();
    }
    if (isNode) *isNode = 1;
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CVxPropsCore::RemoveLocal(BSTR name) {
  try {
    NodeHold root(m_pXMLProps);
    CRWSynchroLock lock(m_lockProps, true);
    m_mapInfoNames.RemoveAll();
    RootCheck(root);
    if (!root) return E_FAIL;
    if (lstrcmpiW(name, u"_all_props_") == 0) {
      CRWSynchroLock attributes(root->AttrLock(), true);
      root->AttrRemove();
      return S_OK;
    }
    if (lstrcmpiW(name, u"_all_nodes_") == 0) {
      root->NodeRemoveAllChildren();
      return S_OK;
    }
    if (XMLParse::PropsRemove(root.get(), name) || XMLParse::PropsNodeRemove(root.get(), name)) return S_OK;
    return E_INVALIDARG;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CVxPropsCore::InfoGetLocal(BSTR name, eVxInfoType type, BSTR* info) {
  try {
    NodeHold root(m_pXMLProps);
    CRWSynchroLock lock(m_lockProps, false);
    RootCheck(root);
    if (!root) return E_FAIL;
    return root->AttributesInfoGet(name, type, info);
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CVxPropsCore::OptionGetCountLocal(BSTR name, LONG* count) {
  try {
    NodeHold root(m_pXMLProps);
    RootCheck(root);
    if (!root) return E_FAIL;
    CBStrArray options;
    OptionsOf(root.get(), name, options);
    *count = options.Count();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CVxPropsCore::OptionGetByIndexLocal(BSTR name, LONG index, BSTR* value, BSTR* help) {
  try {
    NodeHold root(m_pXMLProps);
    RootCheck(root);
    if (!root) return E_FAIL;
    CBStrArray options;
    if (!OptionAt(root.get(), name, index, options)) return kXMLHrBadIndex;
    if (value) *value = BstrOf(options[index]);
    if (help) {
      *help = nullptr;
      root->AttributesValuesInfoGet(name, options[index], nullptr, help);
    }
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CVxPropsCore::OptionSetByIndexLocal(IVxProps* self, BSTR name, LONG index) {
  try {
    NodeHold root(m_pXMLProps);
    RootCheck(root);
    if (!root) return E_FAIL;
    CBStrArray options;
    if (!OptionAt(root.get(), name, index, options)) return kXMLHrBadIndex;
    CComBSTR option;
    option.Attach(BstrOf(options[index]));
    return self->PropsSet(name, option);
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CVxPropsCore::OptionGetLocal(BSTR name, LONG* index, BSTR* value, BSTR* help) {
  try {
    NodeHold root(m_pXMLProps);
    RootCheck(root);
    if (!root) return E_FAIL;
    CComBSTR text;
    XMLParse::PropsGetStr(root.get(), name, text);
    if (text.Length() == 0) return S_FALSE;
    if (index) {
      CBStrArray options;
      OptionsOf(root.get(), name, options);
      for (INT i = 0; i < options.Count(); ++i) {
        if (SameText(options[i], text.m_str)) {
          *index = i;
          break;
        }
      }
    }
    if (help) {
      *help = nullptr;
      root->AttributesValuesInfoGet(name, text, nullptr, help);
    }
    if (value) *value = text.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}
