// The property interface template on a small test component: keys and paths, the property string,
// built-in keys, counting and enumeration with and without a scheme, removal, option lists, the
// redirect and change hooks, runtime forwarding, a missing tree and access to other objects.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../Base/LogCapture.h"
#include "Base/VxModule.h"
#include "Base/VxSettings.h"
#include "Devices/VxPropsImpl.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "support/FutexCalls.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::test::U16Eq;
using XMLParse::XMLHeld;
using XMLParse::XMLName;

namespace {

constexpr HRESULT kBadIndex = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);

class CTestProps : public CComObjectRootEx<CComMultiThreadModel>, public IVxPropsImpl<CTestProps, IVxProps> {
 public:
  BEGIN_COM_MAP(CTestProps)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  // "inner::" keys go whole to the inner object (object-level hook); "short::" keys go to it
  // without the prefix (frame-level hook).
  HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target) {
    ++m_nVxHookCalls;
    m_nLastAccess = access;
    if (!m_pInner || _wcsnicmp(key, u"inner::", 7) != 0) return S_FALSE;
    target.m_pProps = m_pInner;
    return S_OK;
  }
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) {
    ++m_nQvHookCalls;
    if (!m_pInner || _wcsnicmp(key, u"short::", 7) != 0) return S_FALSE;
    target.m_pProps = m_pInner;
    return target.KeySet(key + 7) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT OnSetMProps(BSTR name, BSTR value) {
    std::lock_guard guard(m_mutex);
    m_changes.push_back(name ? std::u16string(name) : u"(null)");
    m_bLockFreeInHook = m_bLockFreeInHook && m_lockProps.Counter() == 0;
    return m_hrChange;
  }

  // Own methods in two slots: keys ending in "live" read a live value; sets are counted.
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    const size_t n = name ? wcslen(name) : 0;
    if (value && n >= 4 && lstrcmpW(name + n - 4, u"live") == 0) {
      std::lock_guard guard(m_mutex);
      m_keysGot.push_back(name);
      *value = SysAllocString(u"42");
      return S_OK;
    }
    return IVxPropsImpl::PropsGet(name, value);
  }
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    ++m_nOwnSets;
    return IVxPropsImpl::PropsSet(name, value);
  }

  CComPtr<IVxProps> m_pInner;
  std::atomic<int> m_nVxHookCalls{0};
  std::atomic<int> m_nQvHookCalls{0};
  std::atomic<INT> m_nLastAccess{99};
  std::atomic<int> m_nOwnSets{0};
  HRESULT m_hrChange = S_OK;
  bool m_bLockFreeInHook = true;
  std::mutex m_mutex;  // the records below are written from the callers' threads
  std::vector<std::u16string> m_changes;
  std::vector<std::u16string> m_keysGot;
};

// A frame-level property object (as the frame factory answers): IQvProps and IVxProps.
class CTestQvProps : public CComObjectRootEx<CComMultiThreadModel>, public IVxPropsImpl<CTestQvProps, IQvProps> {
 public:
  BEGIN_COM_MAP(CTestQvProps)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()
};

// An object without property interfaces: a property node.
CComPtr<IUnknown> PlainObject() {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"plain");
  XMLHeld<CoXMLNode> held(node);
  CComPtr<IUnknown> unknown;
  held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

template <class T>
T* Create(CComPtr<IUnknown>& holder) {
  CComObject<T>* made = nullptr;
  EXPECT_HR(S_OK, CComObject<T>::CreateInstance(&made));
  made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&holder));
  return made;
}

std::u16string Str(BSTR text) { return text ? std::u16string(text) : u"(null)"; }

class PropsIface : public ::testing::Test {
 protected:
  void SetUp() override {
    obj_ = Create<CTestProps>(unknown_);
    props_ = obj_;
  }

  HRESULT Set(const char16_t* key, const char16_t* value) {
    CComBSTR k(key), v(value);
    return props_->PropsSet(k, v);
  }
  // The result and the text ("(null)" when nothing was written).
  std::pair<HRESULT, std::u16string> Get(const char16_t* key) {
    CComBSTR k(key);
    CComBSTR v;
    const HRESULT hr = props_->PropsGet(k, &v);
    return {hr, Str(v.m_str)};
  }
  struct Entry {
    HRESULT hr;
    std::u16string name, value;
    LONG isNode;
  };
  Entry At(const char16_t* node, LONG index) {
    CComBSTR n(node);
    CComBSTR name, value;
    LONG isNode = -5;
    const HRESULT hr = props_->PropsGetByIndex(n, index, &name, &value, &isNode);
    return {hr, Str(name.m_str), Str(value.m_str), isNode};
  }
  LONG Count(const char16_t* node, HRESULT expected = S_OK) {
    CComBSTR n(node);
    LONG count = -1;
    EXPECT_HR(expected, props_->PropsGetCount(n, &count));
    return count;
  }
  XMLHeld<CoXMLNode> Root() { return XMLHeld<CoXMLNode>(obj_->m_pXMLProps); }

  CComPtr<IUnknown> unknown_;
  CTestProps* obj_ = nullptr;
  CComQIPtr<IVxProps> props_;
};

}  // namespace

TEST_F(PropsIface, TreeIsNamedMProps) {
  CComBSTR name;
  Root()->NameGet(name);
  EXPECT_THAT(name.m_str, U16Eq(u"m-props"));
}

TEST_F(PropsIface, SetAndGetByPath) {
  EXPECT_HR(S_OK, Set(u"packer.sync", u"1"));
  EXPECT_HR(S_OK, Set(u"object::stat.debug", u"on"));
  EXPECT_EQ(std::make_pair(S_OK, std::u16string(u"1")), Get(u"PACKER.SYNC"));
  EXPECT_EQ(std::make_pair(S_OK, std::u16string(u"on")), Get(u"object::stat.debug"));
  EXPECT_HR(S_OK, Set(u"packer.sync", u"2"));
  EXPECT_EQ(u"2", Get(u"packer.sync").second);
  // A path ending in "::" names no attribute.
  EXPECT_HR(E_INVALIDARG, Set(u"object::", u"x"));
}

TEST_F(PropsIface, AnAttributeWhereANodeComesIsPromotedToItsValue) {
  ASSERT_HR(S_OK, Set(u"a::b", u"x"));
  ASSERT_HR(S_OK, Set(u"a::b::c", u"y"));
  EXPECT_FALSE(XMLParse::PropsAttrHas(Root().get(), u"a::b"));
  XMLNodePtr b;
  ASSERT_TRUE(Root()->NodeGetByPath(b, u"a::b", false));
  CComBSTR value;
  XMLHeld<CoXMLNode>(b)->NodeValueGetStr(value);
  EXPECT_THAT(value.m_str, U16Eq(u"x"));
  EXPECT_EQ(u"x", Get(u"a::b").second);  // the node's value
  EXPECT_EQ(u"y", Get(u"a::b::c").second);

  // Deeper and through selectors: the attribute is looked for on the node the key's last node
  // hangs from, by that node's segment name; an attribute elsewhere is left alone.
  ASSERT_HR(S_OK, Set(u"p::q[1]::r", u"deep"));  // "q[1]" creates the first q
  ASSERT_HR(S_OK, Set(u"p::r", u"elsewhere"));
  ASSERT_HR(S_OK, Set(u"p::q::r::s", u"1"));
  EXPECT_FALSE(XMLParse::PropsAttrHas(Root().get(), u"p::q::r"));
  EXPECT_EQ(u"deep", Get(u"p::q::r").second);
  EXPECT_EQ(u"elsewhere", Get(u"p::r").second);
  ASSERT_HR(S_OK, Set(u"scene[intro]::x", u"5"));
  ASSERT_HR(S_OK, Set(u"scene[intro]::x::y", u"6"));
  EXPECT_EQ(u"5", Get(u"scene[intro]::x").second);
  EXPECT_FALSE(XMLParse::PropsAttrHas(Root().get(), u"scene[intro]::x"));
}

TEST_F(PropsIface, EmptyKeyIsTheWholeTree) {
  ASSERT_HR(S_OK, Set(nullptr, u"a=1 b='x y'"));
  EXPECT_EQ(u"1", Get(u"a").second);
  EXPECT_EQ(u"x y", Get(u"b").second);
  ASSERT_HR(S_OK, Set(u"", u"c=3"));
  EXPECT_EQ(u"3", Get(u"c").second);
  EXPECT_HR(E_INVALIDARG, Set(u"", u""));
  EXPECT_HR(E_INVALIDARG, Set(nullptr, nullptr));

  CComBSTR xml;
  Root()->NodeSaveXML(&xml);
  EXPECT_EQ(std::make_pair(S_OK, Str(xml.m_str)), Get(nullptr));
  EXPECT_EQ(std::make_pair(S_OK, Str(xml.m_str)), Get(u""));
  EXPECT_EQ((std::vector<std::u16string>{u"(null)", u""}), obj_->m_changes);
}

TEST_F(PropsIface, NodeKeysSetAndGetTheNodeValue) {
  obj_->m_bReportUnchanged = true;
  ASSERT_HR(S_OK, Set(u"node::x", u"1"));
  ASSERT_HR(S_OK, Set(u"node::y", u"two words"));
  // No value yet: the node shows its attribute line.
  EXPECT_EQ(std::make_pair(S_OK, std::u16string(u" x='1' y='two words'")), Get(u"node"));
  EXPECT_HR(S_OK, Set(u"node", u"v"));
  EXPECT_HR(S_OK, Set(u"node", u"v"));  // never S_FALSE for a node
  EXPECT_EQ(u"v", Get(u"node").second);
  EXPECT_EQ(u"1", Get(u"node::x").second);
}

TEST_F(PropsIface, ReportUnchangedAndTheChangeHook) {
  EXPECT_HR(S_OK, Set(u"k", u"5"));
  EXPECT_HR(S_OK, Set(u"k", u"5"));  // flag clear: always S_OK
  obj_->m_bReportUnchanged = true;
  obj_->m_changes.clear();
  EXPECT_HR(S_FALSE, Set(u"k", u"5"));
  EXPECT_HR(S_OK, Set(u"k", u"6"));
  EXPECT_HR(S_OK, Set(u"e", u""));
  EXPECT_HR(S_OK, Set(u"e", u""));  // empty over empty is a change
  EXPECT_EQ((std::vector<std::u16string>{u"k", u"e", u"e"}), obj_->m_changes);
  EXPECT_TRUE(obj_->m_bLockFreeInHook);

  // The hook's result is the set's result; the value is stored either way.
  obj_->m_hrChange = E_ABORT;
  EXPECT_HR(E_ABORT, Set(u"k", u"7"));
  EXPECT_EQ(u"7", Get(u"k").second);
}

TEST_F(PropsIface, BuiltInKeys) {
  ASSERT_HR(S_OK, Set(u"dll-version", u"9.9.9.9"));  // stored, but hidden by the built-in key
  EXPECT_EQ(std::make_pair(S_OK, std::u16string(u"1.0.0.0")), Get(u"DLL-VERSION"));
  EXPECT_EQ(u"1.0.0.0", Get(u"dll-file-version").second);
  EXPECT_EQ(corvane::win::ToUtf16(std::to_string(GetCurrentProcessId())), Get(u"_process_pid_").second);
  char16_t exe[1040] = {};
  GetModuleFileNameW(nullptr, exe, 1040);
  EXPECT_EQ(std::u16string(exe), Get(u"_process_name_").second);
  EXPECT_EQ(std::u16string(exe), Get(u"dll-path").second);  // the core is linked into this program
  const std::string date = corvane::win::ToUtf8(Get(u"dll-date").second);
  EXPECT_TRUE(std::regex_match(date, std::regex("[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << date;
}

TEST_F(PropsIface, AbsentKeysLeaveTheOutputAlone) {
  BSTR untouched = reinterpret_cast<BSTR>(0x1234);
  EXPECT_HR(S_FALSE, props_->PropsGet(CComBSTR(u"nothing::here"), &untouched));
  EXPECT_EQ(reinterpret_cast<BSTR>(0x1234), untouched);
  EXPECT_HR(E_POINTER, props_->PropsGet(CComBSTR(u"x"), nullptr));
}

TEST_F(PropsIface, DiagnosticKeysReachTheCrashTestOnlyWithTheOption) {
#ifndef CORVANE_CRASH_TEST
  EXPECT_HR(S_OK, Set(u"_crash_test_k7vm_", u"read"));
  EXPECT_HR(S_OK, Set(u"_FAULT_PROB_ZQ7W_", u"write"));
  EXPECT_EQ(u"read", Get(u"_crash_test_k7vm_").second);
  EXPECT_EQ(u"write", Get(u"_fault_prob_zq7w_").second);
#else
  // Handed to the crash test (an unknown test name starts nothing), never stored.
  EXPECT_HR(S_OK, Set(u"_crash_test_k7vm_", u"no-such-test"));
  EXPECT_HR(S_OK, Set(u"_FAULT_PROB_ZQ7W_", u"no-such-test"));
  EXPECT_EQ(S_FALSE, Get(u"_crash_test_k7vm_").first);
  EXPECT_EQ(S_FALSE, Get(u"_fault_prob_zq7w_").first);
  EXPECT_EQ(0u, obj_->m_changes.size());
#endif
}

TEST_F(PropsIface, CountAndEnumerateAttributesThenChildren) {
  Set(u"n::a", u"1");
  Set(u"n::b", u"2");
  Set(u"n::child::x", u"3");
  Set(u"n::child", u"cv");
  EXPECT_EQ(3, Count(u"n"));
  struct Want {
    LONG index;
    HRESULT hr;
    const char16_t* name;
    const char16_t* value;
    LONG isNode;
  } wants[] = {
      {0, S_OK, u"a", u"1", 0},
      {1, S_OK, u"b", u"2", 0},
      {2, S_OK, u"child", u"cv", 1},
      {3, kBadIndex, u"(null)", u"(null)", 0},
      {-1, kBadIndex, u"(null)", u"(null)", 0},
  };
  for (const Want& w : wants) {
    const Entry e = At(u"n", w.index);
    EXPECT_HR(w.hr, e.hr) << w.index;
    EXPECT_EQ(std::u16string(w.name), e.name) << w.index;
    EXPECT_EQ(std::u16string(w.value), e.value) << w.index;
    EXPECT_EQ(w.isNode, e.isNode) << w.index;
  }
  // The root: its attributes and its node n.
  Set(u"top", u"t");
  EXPECT_EQ(2, Count(nullptr));
  EXPECT_EQ(u"n", At(u"", 1).name);

  EXPECT_EQ(-1, Count(u"missing", E_INVALIDARG));
  EXPECT_HR(E_INVALIDARG, At(u"missing", 0).hr);
  EXPECT_HR(E_POINTER, props_->PropsGetCount(nullptr, nullptr));
  // Outputs are optional.
  EXPECT_HR(S_OK, props_->PropsGetByIndex(CComBSTR(u"n"), 2, nullptr, nullptr, nullptr));
}

TEST_F(PropsIface, ValuesThroughTheObjectsOwnGet) {
  Set(u"grp::live", u"stored");
  Set(u"grp::plain", u"p");
  obj_->m_bValuesByPropsGet = true;
  EXPECT_EQ(u"42", At(u"grp", 0).value);
  EXPECT_EQ(u"p", At(u"grp", 1).value);
  EXPECT_EQ((std::vector<std::u16string>{u"grp::live"}), obj_->m_keysGot);
  obj_->m_bValuesByPropsGet = false;
  EXPECT_EQ(u"stored", At(u"grp", 0).value);
}

namespace {

// A node "dev" with five attributes, two children and a scheme of three entries.
void BuildSchemeNode(CoXMLNode* root) {
  for (const char16_t* a : {u"dev::a", u"dev::b", u"dev::c", u"dev::d", u"dev::e"})
    XMLParse::PropsStringSet(root, a, u"v", true, false);
  XMLParse::PropsStringSet(root, u"dev::e", u"set", true, false);
  XMLParse::PropsStringSet(root, u"dev::one::x", u"1", true, false);
  XMLParse::PropsStringSet(root, u"dev::two::x", u"2", true, false);
  for (const char16_t* entry : {u"dev::attributes_info::e::type", u"dev::attributes_info::p::type",
                                u"dev::attributes_info::q::type"})
    XMLParse::PropsStringSet(root, entry, u"string", true, false);
}

}  // namespace

TEST_F(PropsIface, CountAndEnumerateFollowTheScheme) {
  BuildSchemeNode(Root().get());
  EXPECT_EQ(5, Count(u"dev"));  // 2 children + 3 described names
  EXPECT_EQ(u"e", At(u"dev", 0).name);
  EXPECT_EQ(u"set", At(u"dev", 0).value);
  EXPECT_EQ(u"p", At(u"dev", 1).name);
  EXPECT_EQ(u"(null)", At(u"dev", 1).value);  // described, not set
  const Entry three = At(u"dev", 3);
  EXPECT_EQ(u"one", three.name);
  EXPECT_EQ(1, three.isNode);
  EXPECT_EQ(u"two", At(u"dev", 4).name);
  EXPECT_HR(kBadIndex, At(u"dev", 5).hr);

  // A removal forgets the names; enumeration then finds the scheme itself.
  EXPECT_HR(E_INVALIDARG, props_->PropsRemove(CComBSTR(u"nothing")));
  EXPECT_EQ(u"e", At(u"dev", 0).name);

  obj_->m_bUseInfoScheme = false;
  EXPECT_EQ(7, Count(u"dev"));
}

TEST_F(PropsIface, InfoEnumerationOfTheRootScheme) {
  XMLParse::PropsStringSet(Root().get(), u"attributes_info::speed::type", u"int", true, false);
  XMLParse::PropsStringSet(Root().get(), u"attributes_info::mode::type", u"string", true, false);
  Set(u"mode", u"fast");
  const Entry e = At(u"_info_", 1);
  EXPECT_HR(S_OK, e.hr);
  EXPECT_EQ(u"mode", e.name);
  EXPECT_EQ(u"fast", e.value);
  EXPECT_HR(E_INVALIDARG, At(u"_INFO_", 5).hr);
}

TEST_F(PropsIface, Remove) {
  Set(u"a", u"1");
  Set(u"b", u"2");
  Set(u"n::x", u"1");
  Set(u"m::y", u"1");
  EXPECT_HR(S_OK, props_->PropsRemove(CComBSTR(u"_ALL_PROPS_")));
  EXPECT_EQ(0, Root()->AttrCount());
  EXPECT_EQ(2, Root()->ChildCount());

  Set(u"a", u"1");
  EXPECT_HR(S_OK, props_->PropsRemove(CComBSTR(u"n::x")));  // an attribute by path
  EXPECT_EQ(S_FALSE, Get(u"n::x").first);
  EXPECT_HR(S_OK, props_->PropsRemove(CComBSTR(u"m")));  // a node
  EXPECT_EQ(1, Root()->ChildCount());
  EXPECT_HR(E_INVALIDARG, props_->PropsRemove(CComBSTR(u"m")));
  EXPECT_HR(S_OK, props_->PropsRemove(CComBSTR(u"_all_nodes_")));
  EXPECT_EQ(0, Root()->ChildCount());
  EXPECT_EQ(1, Root()->AttrCount());
  EXPECT_HR(E_INVALIDARG, props_->PropsRemove(nullptr));
  EXPECT_HR(E_INVALIDARG, props_->PropsRemove(CComBSTR(u"")));
}

namespace {

void BuildOptions(CoXMLNode* root) {
  XMLParse::PropsStringSet(root, u"attributes_info::mode::values", u"a||b", true, false);
  XMLParse::PropsStringSet(root, u"attributes_info::list::values", u",a, b", true, false);
  // An entry whose values are its children, with help texts.
  XMLNodePtr entry;
  root->NodeGetByPath(entry, u"attributes_info::codec", true);
  XMLHeld<CoXMLNode> codec(entry);
  for (const char16_t* name : {u"h264", u"hevc"}) {
    XMLNodePtr value;
    codec->NodeGetByPath(value, name, true);
    XMLHeld<CoXMLNode>(value)->NodeValueSetStr(name == std::u16string(u"h264") ? u"AVC" : u"HEVC");
  }
}

}  // namespace

TEST_F(PropsIface, OptionLists) {
  BuildOptions(Root().get());
  LONG count = -1;
  EXPECT_HR(S_OK, props_->PropsOptionGetCount(CComBSTR(u"mode"), &count));
  EXPECT_EQ(2, count);
  EXPECT_HR(S_OK, props_->PropsOptionGetCount(CComBSTR(u"list"), &count));
  EXPECT_EQ(3, count);
  EXPECT_HR(S_OK, props_->PropsOptionGetCount(CComBSTR(u"codec"), &count));
  EXPECT_EQ(2, count);
  EXPECT_HR(S_OK, props_->PropsOptionGetCount(CComBSTR(u"undescribed"), &count));
  EXPECT_EQ(0, count);
  EXPECT_HR(E_POINTER, props_->PropsOptionGetCount(CComBSTR(u"mode"), nullptr));

  CComBSTR value, help;
  EXPECT_HR(S_OK, props_->PropsOptionGetByIndex(CComBSTR(u"list"), 0, &value, &help));
  EXPECT_EQ(0u, value.Length());
  value.Empty();
  help.Empty();
  EXPECT_HR(S_OK, props_->PropsOptionGetByIndex(CComBSTR(u"codec"), 1, &value, &help));
  EXPECT_THAT(value.m_str, U16Eq(u"hevc"));
  EXPECT_THAT(help.m_str, U16Eq(u"HEVC"));
  EXPECT_HR(kBadIndex, props_->PropsOptionGetByIndex(CComBSTR(u"mode"), 2, nullptr, nullptr));
  EXPECT_HR(kBadIndex, props_->PropsOptionGetByIndex(CComBSTR(u"mode"), -1, nullptr, nullptr));

  // Setting by index goes through the object's own PropsSet.
  const int sets = obj_->m_nOwnSets;
  EXPECT_HR(S_OK, props_->PropsOptionSetByIndex(CComBSTR(u"mode"), 1));
  EXPECT_EQ(sets + 1, obj_->m_nOwnSets);
  EXPECT_EQ(u"b", Get(u"mode").second);
  EXPECT_HR(kBadIndex, props_->PropsOptionSetByIndex(CComBSTR(u"mode"), 2));

  LONG index = 7;
  value.Empty();
  help.Empty();
  EXPECT_HR(S_OK, props_->PropsOptionGet(CComBSTR(u"mode"), &index, &value, &help));
  EXPECT_EQ(1, index);
  EXPECT_THAT(value.m_str, U16Eq(u"b"));
  Set(u"mode", u"B");  // compared with case
  EXPECT_HR(S_OK, props_->PropsOptionGet(CComBSTR(u"mode"), &index, nullptr, nullptr));
  EXPECT_EQ(-1, index);
  Set(u"codec", u"h264");
  help.Empty();
  EXPECT_HR(S_OK, props_->PropsOptionGet(CComBSTR(u"codec"), &index, nullptr, &help));
  EXPECT_EQ(0, index);
  EXPECT_THAT(help.m_str, U16Eq(u"AVC"));
  index = 7;
  EXPECT_HR(S_FALSE, props_->PropsOptionGet(CComBSTR(u"list"), &index, nullptr, nullptr));
  EXPECT_EQ(-1, index);

  CComBSTR info;
  EXPECT_HR(S_OK, props_->PropsInfoGet(CComBSTR(u"mode"), eVxIT_Values, &info));
  EXPECT_THAT(info.m_str, U16Eq(u"a||b"));
  EXPECT_HR(E_INVALIDARG, props_->PropsInfoGet(nullptr, eVxIT_Values, &info));
  EXPECT_HR(E_INVALIDARG, props_->PropsInfoGet(CComBSTR(u""), eVxIT_Values, &info));
}

TEST_F(PropsIface, RedirectHooksRouteKeysToAnInnerObject) {
  CComPtr<IUnknown> innerHolder;
  CTestProps* inner = Create<CTestProps>(innerHolder);
  obj_->m_pInner = inner;

  EXPECT_HR(S_OK, Set(u"INNER::a", u"1"));  // the inner object gets the key as written
  EXPECT_THAT(XMLParse::PropsStrGetBuf(XMLHeld<CoXMLNode>(inner->m_pXMLProps).get(), u"inner::a"), U16Eq(u"1"));
  EXPECT_FALSE(XMLParse::PropsAttrHas(Root().get(), u"inner::a"));
  EXPECT_EQ(eVxPA_Set, obj_->m_nLastAccess);
  EXPECT_EQ(u"1", Get(u"inner::a").second);
  EXPECT_EQ(eVxPA_Get, obj_->m_nLastAccess);

  EXPECT_HR(S_OK, Set(u"short::k", u"v"));  // frame-level hook, key shortened
  EXPECT_THAT(XMLParse::PropsStrGetBuf(XMLHeld<CoXMLNode>(inner->m_pXMLProps).get(), u"k"), U16Eq(u"v"));

  // A forwarded failure is S_FALSE, except for PropsSet, which passes it on.
  EXPECT_HR(S_FALSE, props_->PropsRemove(CComBSTR(u"inner::none")));
  EXPECT_HR(E_INVALIDARG, Set(u"inner::", u"x"));
  EXPECT_EQ(-1, Count(u"inner::missing", S_FALSE));

  // Info and option calls ask only the frame-level hook.
  const int vxCalls = obj_->m_nVxHookCalls;
  LONG count = -1;
  EXPECT_HR(S_OK, props_->PropsOptionGetCount(CComBSTR(u"inner::a"), &count));
  EXPECT_EQ(vxCalls, obj_->m_nVxHookCalls);
  EXPECT_EQ(0, count);  // served by the outer tree, which describes nothing

  // No hook runs for an empty key.
  const int qvCalls = obj_->m_nQvHookCalls;
  Get(nullptr);
  EXPECT_EQ(qvCalls, obj_->m_nQvHookCalls);
}

TEST_F(PropsIface, RuntimeKeysGoToTheFrameFactoryOrStayLocal) {
  const HRESULT hr = Set(u"runtime::props_test_key", u"1");
  if (!QvFactory_Get()) {
    // No frame factory in reach: the key is an ordinary key of the object.
    EXPECT_HR(S_OK, hr);
    EXPECT_EQ(u"1", Get(u"Runtime::props_test_key").second);
    EXPECT_TRUE(XMLParse::PropsAttrHas(Root().get(), u"runtime::props_test_key"));
    return;
  }
  // The factory's own properties serve it; the object's tree is not touched.
  EXPECT_FALSE(XMLParse::PropsAttrHas(Root().get(), u"runtime::props_test_key"));
  EXPECT_EQ(0, Root()->ChildCount());
  CComBSTR direct;
  ObjectPropsGet(nullptr, CComBSTR(u"props_test_key"), &direct);
  EXPECT_EQ(Str(direct.m_str), Get(u"runtime::props_test_key").second);
}

TEST(PropsRuntime, TargetOfTheFrameFactoryProperties) {
  CComPtr<IUnknown> factory;
  CTestQvProps* fake = Create<CTestQvProps>(factory);
  CComQIPtr<IVxProps> fakeVx(factory);

  struct Case {
    const char16_t* key;
    bool routed;
    const char16_t* rest;  // "(null)" for a null key
  } cases[] = {
      {u"runtime::gpu", true, u"gpu"},     {u"RUNTIME::a::b", true, u"a::b"}, {u"runtime", true, u"(null)"},
      {u"Runtime::", true, u""},           {u"runtimex", false, nullptr},    {u"run::x", false, nullptr},
      {u"object::runtime::x", false, nullptr},
  };
  for (const Case& c : cases) {
    CVxPropsTarget target;
    CComBSTR key(c.key);
    EXPECT_EQ(c.routed, PropsRuntimeTargetFrom(key, factory, true, target)) << corvane::test::Narrow(c.key);
    if (!c.routed) {
      EXPECT_FALSE(target.m_pProps);
      continue;
    }
    EXPECT_TRUE(target.m_pProps.IsEqualObject(fakeVx));
    EXPECT_EQ(std::u16string(c.rest), Str(target.Key(key))) << corvane::test::Narrow(c.key);
  }

  // A routed call reaches the factory's tree under the shortened key.
  CVxPropsTarget target;
  CComBSTR key(u"runtime::gpu");
  ASSERT_TRUE(PropsRuntimeTargetFrom(key, factory, false, target));
  EXPECT_HR(S_OK, target.m_pProps->PropsSet(target.Key(key), CComBSTR(u"on")));
  EXPECT_THAT(XMLParse::PropsStrGetBuf(XMLHeld<CoXMLNode>(fake->m_pXMLProps).get(), u"gpu"), U16Eq(u"on"));

  // No factory, or one without IQvProps: nothing routed.
  CVxPropsTarget none;
  EXPECT_FALSE(PropsRuntimeTargetFrom(key, nullptr, true, none));
  CComPtr<IUnknown> plain = PlainObject();
  EXPECT_FALSE(PropsRuntimeTargetFrom(key, plain, true, none));
  EXPECT_FALSE(none.m_pProps);
}

TEST_F(PropsIface, TreeReplacementAndStatisticsNode) {
  XMLNodePtr other = XMLParse::XMLNodeNew(u"m-props");
  XMLParse::PropsStringSet(XMLHeld<CoXMLNode>(other).get(), u"from", u"other", true, false);
  XMLNodePtr current = obj_->PropsTreeSet(other);
  EXPECT_TRUE(current.IsEqualObject(other));
  EXPECT_EQ(u"other", Get(u"from").second);
  {
    corvane::test::LogCapture log;
    XMLNodePtr kept = obj_->PropsTreeSet(XMLNodePtr());
    EXPECT_TRUE(kept.IsEqualObject(other));
    EXPECT_EQ(1u, log.Matching(u"_pProps").size());
  }

  XMLNodePtr stat = obj_->StatNodeGet(u"ignored");
  ASSERT_FALSE(stat.IsEmpty());
  CComBSTR path;
  XMLHeld<CoXMLNode>(stat)->PathGet(path, Root().get());
  EXPECT_THAT(path.m_str, U16Eq(u"stat"));

  Set(u"object::statistics.extended", u"object::stats");
  stat = obj_->StatNodeGet(nullptr);
  XMLHeld<CoXMLNode>(stat)->PathGet(path, Root().get());
  EXPECT_THAT(path.m_str, U16Eq(u"object::stats"));

  Set(u"object::statistics.extended", u"");
  stat = obj_->StatNodeGet(u"named");
  XMLHeld<CoXMLNode>(stat)->PathGet(path, Root().get());
  EXPECT_THAT(path.m_str, U16Eq(u"named"));
  EXPECT_TRUE(obj_->StatNodeGet(nullptr).IsEmpty());
  EXPECT_TRUE(obj_->StatNodeGet(u"").IsEqualObject(obj_->m_pXMLProps));

  EXPECT_TRUE(obj_->_GetXMLNode(nullptr).IsEqualObject(obj_->m_pXMLProps));
  EXPECT_FALSE(obj_->_GetXMLNode(u"named").IsEmpty());
  EXPECT_TRUE(obj_->_GetXMLNode(u"nothing").IsEmpty());
}

TEST_F(PropsIface, WithoutATreeMethodsFailAndReport) {
  obj_->m_pXMLProps.Release();
  corvane::test::LogCapture log;
  EXPECT_HR(E_FAIL, Set(u"a", u"1"));
  EXPECT_HR(E_FAIL, Get(u"a").first);
  EXPECT_HR(E_FAIL, Get(nullptr).first);
  EXPECT_EQ(std::make_pair(S_OK, std::u16string(u"1.0.0.0")), Get(u"dll-version"));
  EXPECT_EQ(-1, Count(nullptr, E_INVALIDARG));
  EXPECT_HR(E_FAIL, props_->PropsRemove(CComBSTR(u"a")));
  EXPECT_HR(E_FAIL, props_->PropsInfoGet(CComBSTR(u"a"), eVxIT_Help, nullptr));
  LONG count = 0;
  EXPECT_HR(E_FAIL, props_->PropsOptionGetCount(CComBSTR(u"a"), &count));
  EXPECT_HR(E_FAIL, props_->PropsOptionSetByIndex(CComBSTR(u"a"), 0));
  EXPECT_FALSE(log.Matching(u"m_pXMLProps").empty());
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ("Include\\Devices\\VxPropsImpl", log.Lines()[0].source);
}

TEST_F(PropsIface, PropertyAccessToOtherObjects) {
  EXPECT_HR(S_OK, ObjectPropsSet(unknown_, CComBSTR(u"a"), CComBSTR(u"1")));
  CComBSTR value;
  EXPECT_HR(S_OK, ObjectPropsGet(unknown_, CComBSTR(u"a"), &value));
  EXPECT_THAT(value.m_str, U16Eq(u"1"));

  CComPtr<IUnknown> plain = PlainObject();
  EXPECT_HR(E_NOINTERFACE, ObjectPropsGet(plain, CComBSTR(u"a"), &value));
  EXPECT_HR(E_NOINTERFACE, ObjectPropsSet(plain, CComBSTR(u"a"), nullptr));
  // No object: the frame factory's properties, when there is a frame factory.
  if (!QvFactory_Get()) {
    EXPECT_HR(E_POINTER, ObjectPropsGet(nullptr, CComBSTR(u"a"), &value));
  }

  // Root attributes are copied, nodes are not; the frame-level object takes them through IQvProps.
  Set(u"b", u"two");
  Set(u"n::x", u"1");
  CComPtr<IUnknown> targetHolder;
  CTestQvProps* target = Create<CTestQvProps>(targetHolder);
  EXPECT_HR(S_OK, PropsCopyToObject(unknown_, targetHolder));
  XMLHeld<CoXMLNode> copied(target->m_pXMLProps);
  EXPECT_EQ(2, copied->AttrCount());
  EXPECT_THAT(XMLParse::PropsStrGetBuf(copied.get(), u"b"), U16Eq(u"two"));
  EXPECT_EQ(0, copied->ChildCount());
  EXPECT_HR(S_OK, PropsCopyToObject(plain, targetHolder));
  EXPECT_HR(S_OK, PropsCopyToObject(nullptr, nullptr));
}

TEST_F(PropsIface, ConcurrentCallsStayConsistent) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::u16string mine = u"t" + corvane::win::ToUtf16(std::to_string(t));
      for (int i = 0; i < kRounds; ++i) {
        const std::u16string key = mine + u"::k" + corvane::win::ToUtf16(std::to_string(i % 7));
        Set(key.c_str(), u"v");
        Get(key.c_str());
        LONG count = 0;
        props_->PropsGetCount(CComBSTR(mine.c_str()), &count);
        CComBSTR name, value;
        props_->PropsGetByIndex(nullptr, i % 5, &name, &value, nullptr);
        if (i % 50 == 49) props_->PropsRemove(CComBSTR(mine.c_str()));
        Get(nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Still whole: every call answers, and a new value reads back.
  EXPECT_HR(S_OK, Set(u"after", u"1"));
  EXPECT_EQ(u"1", Get(u"after").second);
  EXPECT_GE(Count(nullptr), 1);
}

// A get of an existing key shares the nodes it passes with other readers, takes no reference on
// the tree's root (whose holder may be locked), and stays in user space.
TEST_F(PropsIface, GetsOfExistingKeysShareTheNodesAndMakeNoSystemCall) {
  ASSERT_HR(S_OK, Set(u"ch1::node2::frames", u"7"));
  const int calls = corvane::test::FutexCallsOf([&] { EXPECT_EQ(u"7", Get(u"ch1::node2::frames").second); });
  if (calls >= 0) {
    EXPECT_EQ(0, calls);
  }

  XMLHeld<CoXMLNode> root(obj_->m_pXMLProps);
  XMLNodePtr channel;
  ASSERT_TRUE(root->NodeGetByPath(channel, u"ch1", false));
  XMLHeld<CoXMLNode> held(channel);
  // Other readers inside both nodes, and the root's holder locked against any reference.
  CRWSynchroShared rootReader(root->ChildrenLock());
  CRWSynchroShared channelReader(held->ChildrenLock());
  CRWSynchroShared attributesReader(held->AttrLock());
  obj_->m_pXMLProps.Lock();
  std::atomic<bool> done{false};
  std::u16string seen;
  std::thread reader([&] {
    seen = Get(u"ch1::node2::frames").second;
    done.store(true);
  });
  for (int i = 0; i < 2000 && !done.load(); ++i) Sleep(1);
  obj_->m_pXMLProps.Unlock();
  reader.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(u"7", seen);
}

// A typed value's text is rendered before it is read, also on the shared way.
TEST_F(PropsIface, GetsRenderATypedValueFirst) {
  XMLHeld<CoXMLNode> root(obj_->m_pXMLProps);
  const double rate = 2.5;
  const INT count = 12;
  ASSERT_TRUE(XMLParse::PropsDoubleSet(root.get(), u"stat::rate", &rate, true, false));
  ASSERT_TRUE(XMLParse::PropsIntSet(root.get(), u"stat::count", &count, true, false, -1));
  for (int round = 0; round < 2; ++round) {  // the first read renders, the second finds it current
    EXPECT_EQ(u"12", Get(u"stat::count").second);
    const std::u16string text = Get(u"stat::rate").second;
    EXPECT_EQ(2.5, std::stod(corvane::win::ToUtf8(text))) << corvane::win::ToUtf8(text);
  }
}

// Gets of keys in nodes that other threads remove and add again through the tree itself (without
// the object's lock): every get answers the value or nothing, and no node is read after it went.
TEST_F(PropsIface, GetsRaceWithNodesLeavingTheTree) {
  XMLHeld<CoXMLNode> root(obj_->m_pXMLProps);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread changer([&] {
    for (int i = 0; i < 400; ++i) {
      XMLNodePtr node;
      root->NodeGetByPath(node, u"a::b", true);
      if (XMLHeld<CoXMLNode> b(node); b) b->AttrStringSet(XMLName(u"v"), u"x", true);
      XMLNodePtr a;
      if (root->NodeGetByPath(a, u"a", false)) {
        XMLHeld<CoXMLNode> held(a);
        root->ChildRemove(held.get());
      }
    }
    stop.store(true);
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto [hr, text] = Get(u"a::b::v");
        if (!(hr == S_OK && text == u"x") && hr != S_FALSE) wrong.fetch_add(1);
      }
    });
  changer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(0, wrong.load());
}
