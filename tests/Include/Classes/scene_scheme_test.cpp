// Element attribute schemes: the module's scheme resource, the definitions that apply to an
// element along the "inherit" chain, the dot rule of types, local definitions, ElementInfoGet, and
// a scene without a scheme. Resources of several parts of one module stay side by side.
#include <string>
#include <vector>

#include "Base/VxCustomResource.h"
#include "Base/VxModule.h"
#include "Classes/Schemes/VxSceneSchemes.h"
#include "Classes/VxSceneImpl2.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using ::corvane::test::U16Eq;
using namespace VxScenes;

// The answer to an index past the last definition, such as 25 when the count is 25. Despite the
// name, these tests do not get it from a lookup by element ID.
constexpr HRESULT kIdNotFound = static_cast<HRESULT>(0x80070585);

ElementPtr NewElement(const char16_t* type) { return CoElement::ElementCreate(type, nullptr); }

// The names of the definitions that apply to the element, by index up to its count.
std::vector<std::u16string> InfoNames(IVxElement* element) {
  LONG count = 0;
  // S_OK is expected even before the loop, so this helper suits only elements that some
  // definitions apply to. Without any scheme the count call answers S_FALSE.
  EXPECT_HR(S_OK, element->AttributesInfoGetCount(&count));
  std::vector<std::u16string> names;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    EXPECT_HR(S_OK, element->AttributesInfoGetByIndex(i, &name));
    // A null BSTR must not reach the std::u16string constructor, so a nameless entry becomes an
    // empty string and shows up in the comparison.
    names.push_back(name.m_str ? name.m_str : u"");
  }
  return names;
}

// A scene root with the module's scheme attached, as the scene collection gives it.
class SceneScheme : public ::testing::Test {
 protected:
  void TearDown() override {
    // A null table drops all resource tables of the module. Without this and the reset of the
    // traits, the next test could find the scheme or the rules of the composer that this one
    // entered.
    CustomResourceTableSet(ModuleHandleGet(), nullptr, 0);
    SceneTraitsSet(kMixerSceneTraits);
  }
  ElementPtr SceneWith(const SceneModuleTraits& traits, const unsigned char* scheme, unsigned int size) {
    // Has to come before SchemeResourceLoad, which is given only the target element and finds the
    // scheme through the module state set here.
    SceneModuleEnter(traits, scheme, size);
    ElementPtr root = NewElement(u"m_scene");
    ElementPtr info = NewElement(u"");
    EXPECT_HR(S_OK, CoElement::SchemeResourceLoad(info.Peek()));
    // The scheme is attached as an object of the root and not added as a child node. Elements
    // below find it from there, whereas local definitions are a child node with the same name,
    // "attributes_info".
    EXPECT_TRUE(root.Peek()->ObjectValSet(u"attributes_info", info));
    return root;
  }
  ElementPtr MixerScene() { return SceneWith(kMixerSceneTraits, vxmixer_attributes, vxmixer_attributes_size); }
  ElementPtr ComposerScene() {
    return SceneWith(kComposerSceneTraits, vxcomposer_attributes, vxcomposer_attributes_size);
  }
  static CComPtr<IVxElement> Add(CoElement* parent, const char16_t* type) {
    CComPtr<IVxElement> child;
    EXPECT_HR(S_OK, parent->ElementsAdd(nullptr, CComBSTR(type), nullptr, &child, 0));
    return child;
  }
  static std::u16string Info(IVxAttributes* element, const char16_t* name, eVxInfoType type, HRESULT expected = S_OK) {
    CComBSTR text;
    EXPECT_HR(expected, element->AttributesInfoGet(CComBSTR(name), type, &text)) << ::corvane::test::Narrow(name);
    // Keeps a null result apart from an empty text, so a test can tell that nothing was returned.
    return text.m_str ? std::u16string(text.m_str) : std::u16string(u"<none>");
  }
};

TEST_F(SceneScheme, MixerVideoDefinitions) {
  ElementPtr root = MixerScene();
  EXPECT_THAT(CoElement::FromUnknown(Add(root.Peek(), u"group"))->SchemeGet().Peek()->NameRef(), U16Eq(u"vxmixer_attributes"));
  CComPtr<IVxElement> video = Add(root.Peek(), u"video");
  // The ID the element took does not change its type.
  EXPECT_HR(S_OK, video->AttributesStringSet(CComBSTR(u"id"), CComBSTR(u"cam")));
  // Definitions are listed from the far end of the "inherit" chain: video inherits from img_base,
  // and that from group. The ten of group take indexes 0 to 9, ending with "rotate.crop", and "sx"
  // opens the next type at index 10.
  const std::vector<std::u16string> names = InfoNames(video);
  ASSERT_EQ(25u, names.size());
  EXPECT_EQ(u"show", names[0]);
  EXPECT_EQ(u"rotate.crop", names[9]);
  EXPECT_EQ(u"sx", names[10]);
  EXPECT_EQ(u"stream_idx", names[21]);
  EXPECT_EQ(u"force_cc", names[24]);
  CComBSTR past;
  EXPECT_HR(kIdNotFound, video->AttributesInfoGetByIndex(25, &past));

  EXPECT_EQ(u"center, left, right, top, top-left, top-right, bottom, bottom-left, bottom-right",
            Info(video, u"pos", eVxIT_Values));
  EXPECT_EQ(u"option", Info(video, u"pos", eVxIT_Type));
  EXPECT_EQ(u"Crop heigth", Info(video, u"sh", eVxIT_Help));
  // S_FALSE without text covers two cases: "pos" is defined but has no minimum, and "nothing" has
  // no definition at all.
  EXPECT_EQ(u"<none>", Info(video, u"pos", eVxIT_Min, S_FALSE));
  EXPECT_EQ(u"<none>", Info(video, u"nothing", eVxIT_Type, S_FALSE));

  // Neither attribute is set on the element, so the call answers S_FALSE and resets `have` from 1
  // to 0, yet still hands out the scheme's default as the value.
  for (const auto& [name, def] : {std::pair{u"audio_gain", u"+0.0"}, std::pair{u"alpha", u"1.0"}}) {
    LONG have = 1;
    CComBSTR value;
    EXPECT_HR(S_FALSE, video->AttributesHave(CComBSTR(name), &have, &value));
    EXPECT_EQ(0, have);
    EXPECT_THAT(value.m_str, U16Eq(def));
  }
  // A "group" has only its own ten.
  EXPECT_EQ(10u, InfoNames(Add(root.Peek(), u"group")).size());
}

TEST_F(SceneScheme, ElementInfoGet) {
  ElementPtr root = MixerScene();
  CComPtr<IVxElement> video = Add(root.Peek(), u"video");
  struct Case {
    const char16_t* info;
    HRESULT hr;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"", S_OK, u"Put description here"},
      {nullptr, S_OK, u"Put description here"},
      {u"show_nodes", S_OK, u"on_show, on_hide, add, vary"},  // found on "group" through "img_base"
      {u"inherit", S_OK, u"img_base"},
      {u"no_such_info", S_FALSE, nullptr},  // after the chain up to "group"
  };
  for (const Case& c : cases) {
    CComBSTR text;
    // CComBSTR() holds a null pointer, while CComBSTR(u"") holds an allocated empty string. Both
    // forms ask for the description of the type itself.
    EXPECT_HR(c.hr, video->ElementInfoGet(c.info ? CComBSTR(c.info) : CComBSTR(), &text));
    if (c.text)
      EXPECT_THAT(text.m_str, U16Eq(c.text));
    else
      EXPECT_EQ(nullptr, text.m_str);
  }
  EXPECT_HR(E_POINTER, video->ElementInfoGet(CComBSTR(u"inherit"), nullptr));
  // A type the scheme lacks.
  CComBSTR text;
  EXPECT_HR(S_FALSE, Add(root.Peek(), u"img")->ElementInfoGet(CComBSTR(u""), &text));
}

TEST_F(SceneScheme, ComposerTypesWithADot) {
  ElementPtr root = ComposerScene();
  CComPtr<IVxElement> own = Add(root.Peek(), u"ticker_item.img");
  CComPtr<IVxElement> fallback = Add(root.Peek(), u"ticker_item.x");
  // "ticker_item.img" has its own definitions (over "img_base"); "ticker_item.x" falls back to
  // "ticker_item" (over "text_base").
  EXPECT_EQ(u"false", Info(own, u"next", eVxIT_Default));
  // The type "bool" below proves that "next" is defined for the fallback too; it merely has no
  // default there. The two elements thus read different definitions of the same name.
  EXPECT_EQ(u"<none>", Info(fallback, u"next", eVxIT_Default, S_FALSE));
  EXPECT_EQ(u"bool", Info(fallback, u"next", eVxIT_Type));
  EXPECT_EQ(u"double", Info(own, u"sx", eVxIT_Type));
  // "face" reaches the fallback through text_base. The type with its own entry follows only
  // img_base and takes nothing from "ticker_item", although its name begins with it.
  EXPECT_EQ(u"<none>", Info(own, u"face", eVxIT_Type, S_FALSE));
  EXPECT_EQ(u"string", Info(fallback, u"face", eVxIT_Type));
  // The composer's counts: "video" has group 13 + img_base 16 + video 3.
  LONG count = 0;
  EXPECT_HR(S_OK, Add(root.Peek(), u"video")->AttributesInfoGetCount(&count));
  EXPECT_EQ(32, count);
  EXPECT_EQ(u"option_fixed", Info(Add(root.Peek(), u"object"), u"pos", eVxIT_Type));
  CComBSTR description;
  EXPECT_HR(S_OK, Add(root.Peek(), u"object")->ElementInfoGet(CComBSTR(u""), &description));
  EXPECT_THAT(description.m_str, U16Eq(u"*.3DS object"));
}

TEST_F(SceneScheme, LocalDefinitionsWinForTheirNamesOnly) {
  ElementPtr root = MixerScene();
  CComPtr<IVxElement> video = Add(root.Peek(), u"video");
  CoElement* node = CoElement::FromUnknown(video);
  ASSERT_HR(S_OK, video->ElementSet(nullptr,
                                    CComBSTR(u"<video><attributes_info><x type='int' default='5'>Local x</x>"
                                             u"</attributes_info></video>"),
                                    0));
  ASSERT_FALSE(node->ElementNodeGet(u"attributes_info", false).IsEmpty());
  EXPECT_EQ(u"Local x", Info(video, u"x", eVxIT_Help));
  EXPECT_EQ(u"int", Info(video, u"x", eVxIT_Type));
  EXPECT_EQ(u"Y (vertical) position", Info(video, u"y", eVxIT_Help));
  LONG have = 1;
  CComBSTR value;
  EXPECT_HR(S_FALSE, video->AttributesHave(CComBSTR(u"x"), &have, &value));
  EXPECT_THAT(value.m_str, U16Eq(u"5"));
  // Local definitions are counted and indexed before the parent's (here none): one entry.
  LONG count = 0;
  EXPECT_HR(S_OK, video->AttributesInfoGetCount(&count));
  // Count and index see only the local entry, not the mixer's 25 for video. Lookup by name reaches
  // further, as "y" above still gets its help text from the scheme, so the count does not tell
  // which names can be resolved.
  EXPECT_EQ(1, count);
  CComBSTR name;
  EXPECT_HR(S_OK, video->AttributesInfoGetByIndex(0, &name));
  EXPECT_THAT(name.m_str, U16Eq(u"x"));
}

// Indexes run in the order of the count: the element's own definitions, then its parent's.
TEST_F(SceneScheme, OwnDefinitionsComeBeforeTheParents) {
  ElementPtr parent = NewElement(u"group");
  ASSERT_HR(S_OK, parent.Peek()->PersistLoad(nullptr,
                                             CComBSTR(u"<group><attributes_info><p1/><p2/></attributes_info>"
                                                      u"<video id='v'><attributes_info><n1/></attributes_info></video>"
                                                      u"</group>"),
                                             nullptr));
  CComPtr<IVxElement> child;
  ASSERT_HR(S_OK, parent.Peek()->ElementsGetByID(CComBSTR(u"v"), &child));
  // No scheme is attached here, so the list consists of local definitions alone: index 0 is the
  // child's, 1 and 2 are the parent's, and 3 is already out of range.
  EXPECT_EQ((std::vector<std::u16string>{u"n1", u"p1", u"p2"}), InfoNames(child));
  CComBSTR past;
  EXPECT_HR(kIdNotFound, child->AttributesInfoGetByIndex(3, &past));
}

TEST_F(SceneScheme, WithoutTheResourceNothingIsDescribed) {
  CustomResourceTableSet(ModuleHandleGet(), nullptr, 0);
  // The same element serves all three failing loads and is then attached to the scene, which shows
  // that a scheme object without definitions behaves like no scheme.
  ElementPtr info = NewElement(u"");
  EXPECT_HR(static_cast<HRESULT>(0x80070002), CoElement::SchemeResourceLoad(info.Peek()));
  static const unsigned char kEmpty[1] = {0};
  // The array needs one byte because C++ has no empty arrays; the size of 0 is what counts. An
  // empty resource gives a different error from a missing one.
  SceneModuleEnter(kMixerSceneTraits, kEmpty, 0);
  EXPECT_HR(static_cast<HRESULT>(0x800703EE), CoElement::SchemeResourceLoad(info.Peek()));
  static const char kNoXml[] = "no xml";
  // The size leaves out the terminating zero, so the parser gets just the six characters.
  SceneModuleEnter(kMixerSceneTraits, kNoXml, sizeof(kNoXml) - 1);
  EXPECT_TRUE(FAILED(CoElement::SchemeResourceLoad(info.Peek())));

  // The scene works; every lookup answers S_FALSE.
  ElementPtr root = NewElement(u"m_scene");
  root.Peek()->ObjectValSet(u"attributes_info", info);
  CComPtr<IVxElement> video = Add(root.Peek(), u"video");
  EXPECT_HR(S_OK, video->ElementStringSet(CComBSTR(u"x"), CComBSTR(u"0.5"), 0));
  // Starts at 7 so that the 0 checked below must have been written by the call, even though it
  // answers S_FALSE.
  LONG count = 7;
  EXPECT_HR(S_FALSE, video->AttributesInfoGetCount(&count));
  EXPECT_EQ(0, count);
  LONG have = 1;
  CComBSTR value;
  EXPECT_HR(S_FALSE, video->AttributesHave(CComBSTR(u"alpha"), &have, &value));
  EXPECT_EQ(nullptr, value.m_str);
  CComBSTR text;
  EXPECT_HR(S_FALSE, video->ElementInfoGet(CComBSTR(u"inherit"), &text));
  EXPECT_HR(S_FALSE, video->AttributesInfoGet(CComBSTR(u"x"), eVxIT_Type, &text));
}

TEST(SceneResources, PartsOfAModuleKeepTheirTables) {
  // The value serves only as a key for the tables, so the entries of the real module stay
  // untouched.
  const HMODULE module = reinterpret_cast<HMODULE>(0x5CE5E);
  // Static storage matters: the lookup below returns this very address, so the table refers to the
  // bytes without copying them.
  static const char kScheme[] = "<x/>";
  static const char kOther[] = "<y/>";
  static const CustomResourceBlock kSchemes[] = {{201, kScheme, 4, u"XML"}};
  // No type is given for this block, and it is found under "CUSTOM" below. The size 4 is the
  // length of the text without its terminating zero.
  static const CustomResourceBlock kPictures[] = {{107, kOther, 4}};
  CustomResourceTableSet(module, kSchemes, 1);
  CustomResourceTableSet(module, kPictures, 1);
  CustomResourceTableSet(module, kSchemes, 1);  // entered again: still one table of that part
  const void* data = nullptr;
  DWORD size = 0;
  // The block was registered as "XML", so type names match regardless of case.
  EXPECT_HR(S_OK, ResourceBytesGet(module, u"xml", 201, &data, &size));
  EXPECT_EQ(static_cast<const void*>(kScheme), data);
  EXPECT_HR(S_OK, ResourceBytesGet(module, u"CUSTOM", 107, &data, &size));
  EXPECT_EQ(static_cast<const void*>(kOther), data);
  // The error tells how far the lookup got. "XML" exists but has no 107, as that ID belongs to the
  // other type, so the name is missing; for "HTML" there is no block at all, so the type is.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), ResourceBytesGet(module, u"XML", 107, &data, &size));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), ResourceBytesGet(module, u"HTML", 201, &data, &size));
  // Clearing removes the tables of both parts, not just the last one set, so even the type "XML"
  // is gone afterwards.
  CustomResourceTableSet(module, nullptr, 0);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), ResourceBytesGet(module, u"XML", 201, &data, &size));
}

}  // namespace
