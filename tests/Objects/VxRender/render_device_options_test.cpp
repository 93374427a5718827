// The renderer object's IVxDevice over the option properties of its frame-level renderer: they are
// listed after the five type names, and their entries pair value and help text one way for
// "keying" and the other way for every other option.
#include <gtest/gtest.h>

#include "CoVxRender.h"
#include "LogCapture.h"
#include "RendererTest.h"

namespace renderer_test {
namespace {

// Checks how the renderer object presents the option properties of an inner renderer as device
// types and entries. The fixture installs a factory that hands out one OptionsRenderer, then
// creates the object and talks to it through IVxDevice. Listing and reading calls end in the Props
// methods of the fake, which take their answers from one fixed table; a set ends in the property
// store inherited from FakeDevice, where the test reads it back. The factory has to be installed
// before the object is used and cleared after the object is released.
constexpr HRESULT kHrInvalidIndex = static_cast<HRESULT>(0x80070585);

// Holds bare pointers; the table fills them with string literals, so copies of an Option stay
// valid.
struct Option {
  LPCWSTR value, help;
};

// A frame-level renderer whose top-level properties are "keying" and "line-out" with options,
// "plain" without, then a node (the listing stops there) and "late" with options after it.
class OptionsRenderer : public FakeDevice {
 public:
  OptionsRenderer() : FakeDevice(u"Dek", 1) {}

  STDMETHOD(PropsGetCount)(BSTR node, LONG* count) override {
    // Only the top level can be counted: a null or empty node name means the root, and a named
    // node is refused.
    if (node && *node) return E_INVALIDARG;
    *count = 5;
    return S_OK;
  }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG index, BSTR* name, BSTR* value, LONG* isNode) override {
    static const LPCWSTR names[] = {u"keying", u"line-out", u"plain", u"sub", u"late"};
    if (index < 0 || index >= 5) return E_INVALIDARG;
    if (name) *name = SysAllocString(names[index]);
    if (value) *value = SysAllocString(u"");
    // Index 3, "sub", is the node. "late" comes after it with the same options as "line-out", so
    // only its position can keep it out of the listing.
    if (isNode) *isNode = index == 3;
    return S_OK;
  }
  // A property without options succeeds with a count of 0, which is how "plain" differs from an
  // option property.
  STDMETHOD(PropsOptionGetCount)(BSTR name, LONG* count) override {
    *count = static_cast<LONG>(Options(name).size());
    return S_OK;
  }
  STDMETHOD(PropsOptionGetByIndex)(BSTR name, LONG index, BSTR* value, BSTR* help) override {
    const std::vector<Option> options = Options(name);
    if (index < 0 || index >= static_cast<LONG>(options.size())) return E_INVALIDARG;
    if (value) *value = SysAllocString(options[static_cast<size_t>(index)].value);
    if (help) *help = SysAllocString(options[static_cast<size_t>(index)].help);
    return S_OK;
  }
  // The current option: the second keying mode, the first line.
  STDMETHOD(PropsOptionGet)(BSTR name, LONG* index, BSTR* value, BSTR* help) override {
    const std::vector<Option> options = Options(name);
    // Without this check a name such as "plain" would index into an empty vector.
    if (options.empty()) return E_INVALIDARG;
    // "keying" gets a current index other than 0, so a reader that always reports the first option
    // would be noticed.
    const size_t current = std::u16string(name) == u"keying" ? 1 : 0;
    if (index) *index = static_cast<LONG>(current);
    if (value) *value = SysAllocString(options[current].value);
    if (help) *help = SysAllocString(options[current].help);
    return S_OK;
  }

 private:
  static std::vector<Option> Options(BSTR name) {
    const std::u16string key = name ? name : u"";
    if (key == u"keying") return {{u"disable", u"No keying"}, {u"internal", u"Internal keyer"}};
    if (key == u"line-out" || key == u"late") return {{u"1", u"SDI 1"}, {u"2", u"SDI 2"}};
    // Unknown and null names end here with an empty list, which the callers turn into a count of 0
    // or E_INVALIDARG.
    return {};
  }
};

class RenderDeviceOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Attach takes the new object without adding a reference, so the fixture owns the one from
    // creation.
    inner_.Attach(new OptionsRenderer());
    // The caller of the factory owns what it receives, hence the AddRef: the fixture keeps its own
    // reference in inner_ and can still inspect the renderer later.
    CCoVxRender::RendererMakeSet([this](const XMLNodePtr&, IQvDevice** out) {
      *out = inner_;
      (*out)->AddRef();
      return S_OK;
    });
    CComObject<CCoVxRender>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxRender>::CreateInstance(&made));
    // CreateInstance returns an object that holds no reference yet; this assignment takes the
    // first one.
    object_ = made;
    device_ = object_;
  }
  void TearDown() override {
    // All COM pointers go before CoUninitialize, and the factory is cleared here because its
    // lambda captures this fixture.
    device_.Release();
    object_.Release();
    CCoVxRender::RendererMakeSet({});
    inner_.Release();
    CoUninitialize();
  }
  static std::u16string Str(const CComBSTR& s) { return s.m_str ? std::u16string(s.m_str) : u"<null>"; }

  CComPtr<FakeDevice> inner_;
  CComPtr<IVxObject> object_;
  CComQIPtr<IVxDevice> device_;
};

TEST_F(RenderDeviceOptions, OptionPropertiesFollowTheFiveTypeNames) {
  LONG count = 0;
  ASSERT_HR(S_OK, device_->DeviceGetCount(1, nullptr, &count));
  // Five type names plus "keying" and "line-out" make 7; "plain" is skipped for having no options.
  EXPECT_EQ(7, count);  // the walk stops at the node: "late" is not listed
  CComBSTR name;
  ASSERT_HR(S_OK, device_->DeviceGetByIndex(1, nullptr, 5, &name, nullptr));
  EXPECT_EQ(u"keying", Str(name));
  // The name is emptied before its address is passed again, as the call overwrites the pointer
  // without freeing the old string.
  name.Empty();
  ASSERT_HR(S_OK, device_->DeviceGetByIndex(1, nullptr, 6, &name, nullptr));
  EXPECT_EQ(u"line-out", Str(name));
  name.Empty();
  // Valid indexes run from 0 to 6, so 7 is the first one past the end.
  EXPECT_HR(kHrInvalidIndex, device_->DeviceGetByIndex(1, nullptr, 7, &name, nullptr));
  // With 1 as the first argument the call counts the types; with 0 it counts the entries of the
  // type named in the second.
  ASSERT_HR(S_OK, device_->DeviceGetCount(0, CComBSTR(u"renderer::keying"), &count));
  EXPECT_EQ(2, count);
}

TEST_F(RenderDeviceOptions, KeyingShowsItsValuesAsNamesOtherOptionsTheirHelpTexts) {
  struct Case {
    LPCWSTR type;
    LONG index;
    // For "line-out" entry 1 the fake holds value "2" and help "SDI 2", so the name is "SDI 2" and
    // the description "2". For "keying" the value itself is the name. The prefix may be "renderer"
    // or "video".
    LPCWSTR name, description;
  } const cases[] = {
      {u"renderer::keying", 0, u"disable", u"No keying"},
      {u"renderer::keying", 1, u"internal", u"Internal keyer"},
      {u"renderer::line-out", 1, u"SDI 2", u"2"},
      {u"video::line-out", 0, u"SDI 1", u"1"},
  };
  for (const Case& c : cases) {
    CComBSTR name, description;
    ASSERT_HR(S_OK, device_->DeviceGetByIndex(0, CComBSTR(c.type), c.index, &name, &description));
    EXPECT_EQ(c.name, Str(name)) << corvane::test::Narrow(c.type) << c.index;
    EXPECT_EQ(c.description, Str(description)) << corvane::test::Narrow(c.type) << c.index;
  }
  // The choice reads back in the same pairing.
  CComBSTR name, param;
  // Starts at -1, which is no valid index, so the check below proves that the call wrote it.
  LONG index = -1;
  ASSERT_HR(S_OK, device_->DeviceGet(CComBSTR(u"renderer::keying"), &name, &param, &index));
  EXPECT_EQ(u"internal", Str(name));
  EXPECT_EQ(u"Internal keyer", Str(param));
  EXPECT_EQ(1, index);
  name.Empty(), param.Empty();
  // The first option of "line-out" is current, so index 0 comes back with its help text as the
  // name.
  ASSERT_HR(S_OK, device_->DeviceGet(CComBSTR(u"renderer::line-out"), &name, &param, &index));
  EXPECT_EQ(u"SDI 1", Str(name));
  EXPECT_EQ(u"1", Str(param));
  EXPECT_EQ(0, index);
}

TEST_F(RenderDeviceOptions, SetMatchesHelpTextOrValueElseSetsTheNameItself) {
  corvane::test::LogCapture log;
  struct Case {
    LPCWSTR type, name;
    // The property expected to change and the text it should then hold. When an option matches,
    // that is its value, whichever of the two texts was given.
    LPCWSTR key, stored;
  } const cases[] = {
      {u"renderer::keying", u"disable", u"keying", u"disable"},           // the value
      {u"renderer::keying", u"Internal keyer", u"keying", u"internal"},   // the help text
      {u"renderer::line-out", u"SDI 2", u"line-out", u"2"},
      {u"renderer::line-out", u"1", u"line-out", u"1"},
      {u"renderer::line-out", u"sdi 2", u"line-out", u"sdi 2"},           // exact only: no option
      {u"renderer::line-out", u"SDI 9", u"line-out", u"SDI 9"},
  };
  // A name that fits no option is not an error: the set still returns S_OK and the text is stored
  // as given, so "sdi 2" stays "sdi 2" while "SDI 2" becomes "2".
  for (const Case& c : cases) {
    EXPECT_HR(S_OK, device_->DeviceSet(CComBSTR(c.type), CComBSTR(c.name), nullptr)) << corvane::test::Narrow(c.name);
    EXPECT_EQ(c.stored, inner_->Prop(c.key)) << corvane::test::Narrow(c.name);
  }
  // The log tells the two paths apart: "Set props" for a name stored as it is, "Set OPTION" with
  // the help text for a matched one.
  EXPECT_EQ(1u, log.Matching(u"Set props:line-out=SDI 9").size());
  EXPECT_EQ(1u, log.Matching(u"Set OPTION:keying=internal (Desc:Internal keyer)").size());
}

}  // namespace
}  // namespace renderer_test
