// Key routing of a playlist item: which keys its inner object serves, which the runtime-wide
// properties, and which stay in the item's own tree.
#include <string>

#include "Classes/VxItemRouting.h"
#include "XML/XMLTree.h"
#include "atlcom.h"
#include "support/Support.h"

using corvane::test::U16Eq;

namespace {

// A property object as an inner object or the frame factory answers: IQvProps and IVxProps over
// its own tree.
class CRoutedProps : public CComObjectRootEx<CComMultiThreadModel>, public IVxPropsImpl<CRoutedProps, IQvProps> {
 public:
  BEGIN_COM_MAP(CRoutedProps)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()
};

// An object without any property interface: a property node.
CComPtr<IUnknown> PlainObject() {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"plain");
  XMLParse::XMLHeld<CoXMLNode> held(node);
  CComPtr<IUnknown> unknown;
  held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

template <class T>
CComPtr<IUnknown> Make() {
  CComObject<T>* made = nullptr;
  EXPECT_HR(S_OK, CComObject<T>::CreateInstance(&made));
  CComPtr<IUnknown> unknown;
  made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

// The item as the playlist module builds it: its inner object under a lock, a mixer-item flag, and
// the two redirect hooks over the routing functions (with a given runtime object).
class CTestItem : public CComObjectRootEx<CComMultiThreadModel>, public IVxPropsImpl<CTestItem, IVxProps> {
 public:
  BEGIN_COM_MAP(CTestItem)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  HRESULT InnerPropsRedirect(BSTR key, INT access, CVxPropsTarget& target) {
    return ItemPropsRedirectFrom(Inner(), m_pRuntime, m_bMixerItem, key, access, true, target);
  }
  HRESULT InnerVxPropsRedirect(BSTR key, INT access, CVxPropsTarget& target) {
    return ItemPropsRedirectFrom(Inner(), m_pRuntime, m_bMixerItem, key, access, false, target);
  }
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) {
    return InnerPropsRedirect(key, access, target);
  }
  HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target) {
    return InnerVxPropsRedirect(key, access, target);
  }

  // The inner object with a reference, read under its pointer's lock.
  CComPtr<IUnknown> Inner() {
    CComPtr<IUnknown> inner;
    inner.Attach(m_pInner.Get());
    return inner;
  }

  CAutoObj<IUnknown> m_pInner;
  CComPtr<IUnknown> m_pRuntime;
  bool m_bMixerItem = false;
};

enum class Where { Item, Inner, Runtime };
const char* Name(Where w) { return w == Where::Item ? "item" : w == Where::Inner ? "inner" : "runtime"; }

struct Row {
  const char16_t* key;
  INT access;
  bool mixer;
  Where where;
  const char16_t* runtimeKey;  // for Where::Runtime; null = the runtime's root
};

class ExternalRouting : public ::testing::Test {
 protected:
  // Where the hook of the given level sends `key`, and with which key.
  Where Route(IUnknown* inner, const Row& row, bool frameLevel, CComBSTR& key) {
    CVxPropsTarget target;
    CComBSTR in(row.key);
    const HRESULT hr = ItemPropsRedirectFrom(inner, runtime_, row.mixer, in, row.access, frameLevel, target);
    if (hr != S_OK || !target.m_pProps) {
      EXPECT_HR(S_FALSE, hr) << Str(row.key);
      EXPECT_FALSE(target.m_pProps);
      return Where::Item;
    }
    key = target.Key(in);
    return IsSame(target.m_pProps, inner) ? Where::Inner : Where::Runtime;
  }
  static bool IsSame(IUnknown* a, IUnknown* b) {
    CComPtr<IUnknown> ua, ub;
    if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    return ua && ua == ub;
  }
  static std::string Str(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += static_cast<char>(*s);
    return out;
  }
  void Check(IUnknown* inner, const Row& row) {
    for (bool frameLevel : {false, true}) {
      CComBSTR key;
      const Where got = Route(inner, row, frameLevel, key);
      EXPECT_STREQ(Name(row.where), Name(got))
          << "key " << Str(row.key) << " access " << row.access << (row.mixer ? " mixer" : "")
          << (frameLevel ? " (IQvProps)" : " (IVxProps)");
      if (got == Where::Inner) {
        EXPECT_THAT(key.m_str, U16Eq(row.key));  // unchanged, prefix and case kept
      }
      if (got == Where::Runtime) {
        if (row.runtimeKey)
          EXPECT_THAT(key.m_str, U16Eq(row.runtimeKey));
        else
          EXPECT_EQ(nullptr, key.m_str);
      }
    }
  }

  CComPtr<IUnknown> inner_ = Make<CRoutedProps>();
  CComPtr<IUnknown> runtime_ = Make<CRoutedProps>();
};

constexpr INT kAll[] = {eVxPA_Set, eVxPA_Get, eVxPA_Enum, eVxPA_Remove, eVxPA_Info};

TEST_F(ExternalRouting, FixedKeysPrefixesAndBareNamesByAccessKind) {
  for (const char16_t* key : {u"loop", u"LOOP", u"maintain_ar", u"forward", u"full_screen", u"preview.type",
                              u"preview.title", u"preview.show_cc", u"active_frc", u"deinterlace"})
    for (INT a : kAll) Check(inner_, {key, a, false, Where::Inner, nullptr});

  for (const char16_t* key : {u"device", u"object", u"file", u"cs", u"stat", u"audio", u"File"})
    for (INT a : kAll) Check(inner_, {key, a, false, a == eVxPA_Get ? Where::Item : Where::Inner, nullptr});

  for (const char16_t* key : {u"device::id", u"object::mixer_item", u"file::path", u"FILE::Path", u"audio::gain",
                              u"cs::x", u"stat::frames", u"Stat::a::b"})
    for (INT a : kAll) Check(inner_, {key, a, false, Where::Inner, nullptr});

  // Near misses stay with the item.
  for (const char16_t* key : {u"loops", u"files", u"file:", u"xfile::a", u"preview", u"statistics", u"name"})
    for (INT a : kAll) Check(inner_, {key, a, false, Where::Item, nullptr});
}

TEST_F(ExternalRouting, MixerItemKeepsAudioButRoutesItsPrefix) {
  for (INT a : kAll) {
    Check(inner_, {u"audio", a, true, Where::Item, nullptr});
    Check(inner_, {u"audio::gain", a, true, Where::Inner, nullptr});
    Check(inner_, {u"file", a, true, a == eVxPA_Get ? Where::Item : Where::Inner, nullptr});
  }
}

TEST_F(ExternalRouting, RuntimeRules) {
  const CComPtr<IUnknown> none;
  for (IUnknown* inner : {inner_.p, none.p}) {
    for (INT a : kAll) {
      Check(inner, {u"runtime::gpu_pipeline", a, false, Where::Runtime, u"gpu_pipeline"});
      Check(inner, {u"RUNTIME::a::b", a, false, Where::Runtime, u"a::b"});
      Check(inner, {u"runtime", a, false, a == eVxPA_Get ? Where::Item : Where::Runtime, nullptr});
      Check(inner, {u"runtimes", a, false, Where::Item, nullptr});
    }
  }
  // Without an inner object only the runtime rules apply.
  for (INT a : kAll) {
    Check(nullptr, {u"loop", a, false, Where::Item, nullptr});
    Check(nullptr, {u"file::path", a, false, Where::Item, nullptr});
  }
}

TEST_F(ExternalRouting, EdgeInputsAndFallbacks) {
  CVxPropsTarget target;
  EXPECT_HR(S_FALSE, ItemPropsRedirectFrom(inner_, runtime_, false, nullptr, eVxPA_Set, false, target));
  CComBSTR empty(u"");
  EXPECT_HR(S_FALSE, ItemPropsRedirectFrom(inner_, runtime_, false, empty, eVxPA_Set, false, target));
  EXPECT_FALSE(target.m_pProps);

  // A target already held keeps a key that is not the inner object's with the caller.
  target.m_pProps = CComQIPtr<IVxProps>(runtime_);
  CComBSTR name(u"name");
  EXPECT_HR(S_FALSE, ItemPropsRedirectFrom(inner_, runtime_, false, name, eVxPA_Set, false, target));

  // An inner object without property interfaces: its keys stay with the item.
  CComPtr<IUnknown> plain = PlainObject();
  CVxPropsTarget fresh;
  CComBSTR loop(u"loop");
  EXPECT_HR(S_FALSE, ItemPropsRedirectFrom(plain, runtime_, false, loop, eVxPA_Set, true, fresh));
  EXPECT_FALSE(fresh.m_pProps);

  // No runtime object, or one without IQvProps: runtime keys stay with the item.
  CComBSTR rt(u"runtime::x");
  EXPECT_HR(S_FALSE, ItemPropsRedirectFrom(inner_, nullptr, false, rt, eVxPA_Set, false, fresh));
  EXPECT_HR(S_FALSE, ItemPropsRedirectFrom(inner_, plain, false, rt, eVxPA_Set, false, fresh));
  EXPECT_FALSE(fresh.m_pProps);
}

// Through the property interface of an item: the calls land in the right tree.
TEST_F(ExternalRouting, ItemPropertyCallsReachInnerObjectOrOwnTree) {
  CComObject<CTestItem>* item = nullptr;
  ASSERT_HR(S_OK, CComObject<CTestItem>::CreateInstance(&item));
  CComPtr<IVxProps> props(item);
  item->m_pInner.Set(inner_.p);
  item->m_pRuntime = runtime_;
  CComQIPtr<IVxProps> innerProps(inner_);
  CComQIPtr<IVxProps> runtimeProps(runtime_);

  auto get = [](IVxProps* p, const char16_t* key) {
    CComBSTR value;
    p->PropsGet(CComBSTR(key), &value);
    return value.m_str ? std::u16string(value.m_str) : std::u16string(u"(none)");
  };

  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true")));
  EXPECT_EQ(u"true", get(innerProps, u"loop"));
  EXPECT_EQ(u"true", get(props, u"loop"));

  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"FILE::Path"), CComBSTR(u"a.mov")));
  EXPECT_EQ(u"a.mov", get(innerProps, u"file::path"));  // the inner object got the whole key

  // A bare name is written to the inner object but read from the item's own tree.
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"file"), CComBSTR(u"inner")));
  EXPECT_EQ(u"inner", get(innerProps, u"file"));
  EXPECT_EQ(u"(none)", get(props, u"file"));

  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"runtime::gpu_pipeline"), CComBSTR(u"1")));
  EXPECT_EQ(u"1", get(runtimeProps, u"gpu_pipeline"));
  EXPECT_EQ(u"(none)", get(innerProps, u"runtime::gpu_pipeline"));

  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"title"), CComBSTR(u"own")));
  EXPECT_EQ(u"own", get(props, u"title"));
  EXPECT_EQ(u"(none)", get(innerProps, u"title"));

  item->m_bMixerItem = true;
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"audio"), CComBSTR(u"kept")));
  EXPECT_EQ(u"(none)", get(innerProps, u"audio"));
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"audio::gain"), CComBSTR(u"-3")));
  EXPECT_EQ(u"-3", get(innerProps, u"audio::gain"));

  // The inner object gone: its keys fall back to the item's own tree.
  item->m_pInner.Release();
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"loop"), CComBSTR(u"false")));
  EXPECT_EQ(u"false", get(props, u"loop"));
  EXPECT_EQ(u"true", get(innerProps, u"loop"));
}

// The settings that locate the server program and the modules are read through an item, never
// written or removed: no client of an object chooses what the objects start.
TEST_F(ExternalRouting, LocatingSettingsOfTheRuntimeAreNeverWrittenThroughAnItem) {
  for (const char16_t* key : {u"runtime::__vxserver_path_", u"RUNTIME::DLL-PATH"}) {
    for (INT a : {eVxPA_Set, eVxPA_Remove}) {
      CVxPropsTarget target;
      CComBSTR in(key);
      EXPECT_HR(E_ACCESSDENIED, ItemPropsRedirectFrom(inner_, runtime_, false, in, a, false, target));
      EXPECT_FALSE(target.m_pProps);
    }
    Check(inner_, {key, eVxPA_Get, false, Where::Runtime, key + 9});
  }

  CComObject<CTestItem>* item = nullptr;
  ASSERT_HR(S_OK, CComObject<CTestItem>::CreateInstance(&item));
  CComPtr<IVxProps> props(item);
  item->m_pRuntime = runtime_;
  CComQIPtr<IVxProps> runtimeProps(runtime_);
  ASSERT_HR(S_OK, runtimeProps->PropsSet(CComBSTR(u"__vxserver_path_"), CComBSTR(u"/opt/corvane/VxServer")));
  EXPECT_HR(E_ACCESSDENIED, props->PropsSet(CComBSTR(u"runtime::__vxserver_path_"), CComBSTR(u"/tmp/other")));
  EXPECT_HR(E_ACCESSDENIED, props->PropsRemove(CComBSTR(u"runtime::__VXSERVER_PATH_")));
  EXPECT_HR(E_ACCESSDENIED, props->PropsSet(CComBSTR(u"runtime::dll-path"), CComBSTR(u"/tmp")));
  CComBSTR value;
  ASSERT_HR(S_OK, props->PropsGet(CComBSTR(u"runtime::__vxserver_path_"), &value));
  EXPECT_THAT(value.m_str, U16Eq(u"/opt/corvane/VxServer"));
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"runtime::__vxserver_path_x"), CComBSTR(u"1")));  // only those two
}

}  // namespace
