// Scene elements: identity by "id", automatic IDs, lookups by path, moving and detaching elements,
// the reserved children in the attribute views, descriptions, reordering and the XML round trips.
#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Classes/VxSceneImpl2.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using ::corvane::test::U16Eq;
using namespace VxScenes;

// Used for removing an attribute that isn't set, and for a new parent that belongs to another
// tree.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
// Covers both lookups, an ID or path that leads to no element and an index past the last element.
constexpr HRESULT kIdNotFound = static_cast<HRESULT>(0x80070585);
// Returned when a "view" is added under an element that is not itself a view.
constexpr HRESULT kViewMisplaced = static_cast<HRESULT>(0x8007007B);
// Returned when a move would hang an element under itself, directly or through one of its
// descendants.
constexpr HRESULT kCircular = static_cast<HRESULT>(0x80070423);

// The element is created without a parent and so forms the root of its own tree.
ElementPtr NewElement(const char16_t* type) { return CoElement::ElementCreate(type, nullptr); }

// An element loaded from XML text.
ElementPtr Loaded(const char16_t* xml) {
  // The name "loaded" gives way to the root name of the XML. The argument may also be a file name,
  // which the persistence test uses to read a saved scene back.
  ElementPtr element = NewElement(u"loaded");
  EXPECT_HR(S_OK, element.Peek()->PersistLoad(nullptr, CComBSTR(xml), nullptr));
  return element;
}

// Adds a child through IVxElements and hands it back.
CComPtr<IVxElement> Add(CoElement* parent, const char16_t* id, const char16_t* type, const char16_t* props = nullptr) {
  // Null and empty arguments are passed on as they are: a null id becomes a null BSTR and u"" an
  // empty one, so the tests can try both. When the call fails the result is null, and callers that
  // go on to use it would crash.
  CComPtr<IVxElement> child;
  EXPECT_HR(S_OK, parent->ElementsAdd(CComBSTR(id), CComBSTR(type), props ? CComBSTR(props) : CComBSTR(), &child, 0));
  return child;
}

std::u16string TypeOf(IVxElement* element) {
  CComBSTR type;
  EXPECT_HR(S_OK, element->ElementTypeGet(&type));
  // A null BSTR is turned into an empty string, since building a std::u16string from a null
  // pointer is undefined.
  return type.m_str ? std::u16string(type.m_str) : std::u16string();
}

std::u16string Attr(IVxAttributes* element, const char16_t* name) {
  CComBSTR value;
  // Every result other than S_OK counts as absent, so S_FALSE and error codes look alike here.
  if (element->AttributesStringGet(CComBSTR(name), &value) != S_OK) return u"<absent>";
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

std::u16string NameOf(CoElement* element) {
  CComBSTR name;
  // The name is the ID once an element has one, and the type otherwise. This is what sets it apart
  // from TypeOf, which still answers "video" after a rename to "cam1".
  element->NameGet(name);
  return name.m_str ? std::u16string(name.m_str) : std::u16string();
}

// The element children's names in order.
std::vector<std::u16string> ChildNames(CoElement* parent) {
  std::vector<std::u16string> names;
  LONG count = 0;
  // Count and index cover element children only. Text runs and reserved children such as "on_show"
  // take no index, so each index below the count must yield an element.
  parent->ElementsGetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IVxElement> child;
    EXPECT_HR(S_OK, parent->ElementsGetByIndex(i, &child));
    names.push_back(NameOf(CoElement::FromUnknown(child)));
  }
  return names;
}

std::u16string Xml(CoElement* element) {
  CComBSTR xml;
  EXPECT_HR(S_OK, element->PersistSaveToString(nullptr, &xml, nullptr));
  return xml.m_str ? std::u16string(xml.m_str) : std::u16string();
}

TEST(SceneElementIdentity, IdRenamesTheElementAndKeepsItsType) {
  ElementPtr root = NewElement(u"m_scene");
  CComPtr<IVxElement> video;
  // With a null id the child first gets an automatic one, so the setter below is a true rename and
  // not a first naming.
  EXPECT_HR(S_OK, root.Peek()->ElementsAdd(nullptr, CComBSTR(u"video"), nullptr, &video, 0));
  // Any setter of "id", any case, renames; "i" and "idx" are ordinary attributes.
  EXPECT_HR(S_OK, video->AttributesStringSet(CComBSTR(u"ID"), CComBSTR(u"cam1")));
  EXPECT_HR(S_OK, video->AttributesStringSet(CComBSTR(u"idx"), CComBSTR(u"7")));
  EXPECT_HR(S_OK, video->AttributesStringSet(CComBSTR(u"i"), CComBSTR(u"8")));
  CComPtr<IVxElement> found;
  EXPECT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(u"cam1"), &found));
  // Compares the objects behind the interface pointers, which proves that the lookup gives back
  // the same element and not a copy.
  EXPECT_EQ(CoElement::FromUnknown(found), CoElement::FromUnknown(video));
  EXPECT_EQ(u"video", TypeOf(video));
  EXPECT_EQ(u"cam1", Attr(video, u"id"));
  EXPECT_EQ(u"7", Attr(video, u"idx"));
  EXPECT_EQ(u"8", Attr(video, u"i"));
  LONG count = 0;
  EXPECT_HR(S_OK, video->AttributesGetCount(&count));
  EXPECT_EQ(2, count);  // "idx" and "i"; the ID is the name
  // A second rename keeps the first type.
  EXPECT_HR(S_OK, video->AttributesStringSet(CComBSTR(u"id"), CComBSTR(u"cam2")));
  EXPECT_EQ(u"video", TypeOf(video));
  // The old ID must stop working as soon as the new one is set. The out pointer may be null when
  // only the result matters.
  EXPECT_HR(kIdNotFound, root.Peek()->ElementsGetByID(CComBSTR(u"cam1"), nullptr));
  EXPECT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(u"cam2"), nullptr));
  // The saved form names the type, the ID first.
  EXPECT_EQ(u"<video id='cam2' idx='7' i='8'/>", Xml(CoElement::FromUnknown(video)));
}

TEST(SceneElementIdentity, AutomaticIds) {
  ElementPtr root = NewElement(u"m_scene");
  EXPECT_EQ(u"video", TypeOf(Add(root.Peek(), u"", u"video")));
  Add(root.Peek(), nullptr, u"video");
  Add(root.Peek(), u"", u"");  // an empty type is an "item"
  Add(root.Peek(), u"", u"face");  // no automatic ID for faces and cells
  // Null and empty ids are treated alike, and each type has its own counter: the two videos get
  // 000 and 001, and the item starts again at 000.
  EXPECT_EQ((std::vector<std::u16string>{u"video_000", u"video_001", u"item_000", u"face"}), ChildNames(root.Peek()));
  // A taken "_000" with a free "_001" after a removal: the first free counter from 001.
  CComPtr<IVxElement> second;
  ASSERT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(u"video_001"), &second));
  EXPECT_HR(S_OK, second->ElementDetach(0));
  Add(root.Peek(), u"", u"video");
  // The new video takes over the freed ID but not the old position; it is appended at the end.
  EXPECT_EQ((std::vector<std::u16string>{u"video_000", u"item_000", u"face", u"video_001"}), ChildNames(root.Peek()));

  // Views: none under a non-view, and their children get no ID.
  EXPECT_HR(kViewMisplaced, root.Peek()->ElementsAdd(nullptr, CComBSTR(u"view"), nullptr, nullptr, 0));
  EXPECT_HR(kViewMisplaced, root.Peek()->ElementsAdd(nullptr, CComBSTR(u"VIEW"), nullptr, nullptr, 0));
  ElementPtr view = NewElement(u"view");
  // Even an ID that is passed explicitly is dropped under a view, so this child's name is "video"
  // and not "given".
  Add(view.Peek(), u"given", u"video");
  Add(view.Peek(), u"", u"video");
  Add(view.Peek(), u"", u"view");
  EXPECT_EQ((std::vector<std::u16string>{u"video", u"video", u"view"}), ChildNames(view.Peek()));
}

TEST(SceneElementIdentity, AnExistingIdUpdatesThatChild) {
  ElementPtr root = NewElement(u"m_scene");
  CComPtr<IVxElement> first = Add(root.Peek(), u"cam", u"video", u"x=0.1 y=0.2");
  // The ID already exists, so this adds nothing and updates the first element instead: the type
  // becomes "img", x goes from 0.1 to 0.5, src is new, and y keeps 0.2 because the list doesn't
  // mention it. Both pointers then refer to the same object.
  CComPtr<IVxElement> again = Add(root.Peek(), u"cam", u"img", u"x=0.5 src='a.png'");
  EXPECT_EQ(CoElement::FromUnknown(first), CoElement::FromUnknown(again));
  EXPECT_EQ((std::vector<std::u16string>{u"cam"}), ChildNames(root.Peek()));
  EXPECT_EQ(u"img", TypeOf(first));
  EXPECT_EQ(u"0.5", Attr(first, u"x"));
  EXPECT_EQ(u"0.2", Attr(first, u"y"));
  EXPECT_EQ(u"a.png", Attr(first, u"src"));
}

TEST(SceneElementIdentity, ChildrenAreFoundByIdOneLevelAtATime) {
  ElementPtr root = NewElement(u"m_scene");
  CComPtr<IVxElement> group = Add(root.Peek(), u"g1", u"group");
  CComPtr<IVxElement> inner = Add(CoElement::FromUnknown(group), u"v1", u"video");
  // The lookup doesn't descend by itself: "v1" lies below "g1" and is found only by the full path
  // "g1::v1". An empty ID matches nothing.
  EXPECT_HR(kIdNotFound, root.Peek()->ElementsGetByID(CComBSTR(u"v1"), nullptr));
  EXPECT_HR(kIdNotFound, root.Peek()->ElementsGetByID(CComBSTR(u""), nullptr));
  CComPtr<IVxElement> found;
  EXPECT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(u"g1::v1"), &found));
  EXPECT_EQ(CoElement::FromUnknown(found), CoElement::FromUnknown(inner));
  // The bracketed form finds a child by the ID it reads, whatever its name.
  EXPECT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(u"[g1]::video[v1]"), nullptr));
  // A path that creates "type[id]" finds that element again instead of making a second one.
  ElementPtr created = root.Peek()->ElementNodeGet(u"g1::img[i1]", true);
  ASSERT_FALSE(created.IsEmpty());
  // The second call also asks for creation, yet must return the existing element. The group then
  // holds exactly "v1" and "i1".
  EXPECT_TRUE(created == root.Peek()->ElementNodeGet(u"g1::img[i1]", true));
  EXPECT_EQ(u"img", TypeOf(created.Peek()));
  EXPECT_EQ((std::vector<std::u16string>{u"v1", u"i1"}), ChildNames(CoElement::FromUnknown(group)));
  CComBSTR path;
  // The path starts below the root, so it can be given straight back to the root's own lookup.
  CoElement::FromUnknown(inner)->ElementPathGet(path);
  EXPECT_THAT(path.m_str, U16Eq(u"g1::v1"));
}

// The operations the scene code calls on elements.
TEST(SceneElementTree, InternalOperations) {
  ElementPtr root = NewElement(u"m_scene");
  CComPtr<IVxElement> group = Add(root.Peek(), u"g", u"group");
  CComPtr<IVxElement> video = Add(CoElement::FromUnknown(group), u"v", u"video", u"x=0.5");
  CoElement* leaf = CoElement::FromUnknown(video);
  // The search starts at the parent, goes upwards and ignores case. A null type accepts the first
  // ancestor, here the group, and a type that no ancestor has gives an empty pointer.
  EXPECT_TRUE(leaf->ElementAncestorGet(u"M_SCENE") == root);
  EXPECT_TRUE(leaf->ElementAncestorGet(nullptr) == ElementPtr(CoElement::FromUnknown(group)));
  EXPECT_TRUE(leaf->ElementAncestorGet(u"view").IsEmpty());
  EXPECT_TRUE(leaf->ElementTypeIs(u"VIDEO"));

  // Attached to a subtree and removed from it.
  ElementPtr marker = NewElement(u"marker");
  // The return value counts the elements reached: the scene, the group and the video make 3.
  EXPECT_EQ(3, root.Peek()->ElementObjectSetAll(u"_mark_", marker));
  EXPECT_TRUE(leaf->ElementObjectGet(u"_mark_") == marker);
  // Removal works from the given element downwards, so the video loses the object while the scene
  // above the group keeps it.
  CoElement::FromUnknown(group)->ElementObjectsRemove(u"_mark_");
  EXPECT_TRUE(leaf->ElementObjectGet(u"_mark_").IsEmpty());
  EXPECT_FALSE(root.Peek()->ElementObjectGet(u"_mark_").IsEmpty());

  // Copies carry the source's ID as "id"; a copy onto itself is refused.
  ElementPtr copy = NewElement(u"temp");
  // Only x is counted. The ID travels along as "id" without being counted, and the target keeps
  // its type "temp".
  EXPECT_EQ(1, CoElement::ElementCopyAttributes(leaf, copy.Peek(), eVxUT_Update));
  EXPECT_EQ(u"v", Attr(copy.Peek(), u"id"));
  EXPECT_EQ(u"temp", TypeOf(copy.Peek()));
  EXPECT_EQ(u"0.5", Attr(copy.Peek(), u"x"));
  EXPECT_EQ(-1, CoElement::ElementCopyAttributes(leaf, leaf, eVxUT_Update));

  // An index far past the end still yields the only child, unlike ElementsGetByIndex, which
  // reports an error for it.
  EXPECT_TRUE(root.Peek()->ElementChildAt(99) == ElementPtr(CoElement::FromUnknown(group)));
  // The last argument decides whether elements on the path may be created. "missing" doesn't
  // exist, so nothing is set. On the next line both elements exist, and the attribute w is added
  // even though creation is off.
  EXPECT_FALSE(root.Peek()->ElementSetByPath(u"missing::x", 1.5, false));
  EXPECT_TRUE(root.Peek()->ElementSetByPath(u"g::v::w", 0.25, false));
  EXPECT_EQ(0.25, leaf->ElementDoubleGet(u"w", 0));
  // Starts as true so that the call has to clear it. The default 1.0 comes back because h isn't
  // set.
  bool found = true;
  EXPECT_EQ(1.0, leaf->ElementDoubleGet(u"h", 1.0, &found));
  EXPECT_FALSE(found);
}

TEST(SceneElementTree, ParentSet) {
  ElementPtr root = NewElement(u"m_scene");
  CComPtr<IVxElement> a = Add(root.Peek(), u"a", u"group");
  CComPtr<IVxElement> b = Add(root.Peek(), u"b", u"group");
  CComPtr<IVxElement> leaf = Add(CoElement::FromUnknown(a), u"leaf", u"video");
  ElementPtr outside = NewElement(u"group");

  // The refusals come first and must leave the tree as it was, since the move further down still
  // starts from "leaf" under "a". Naming the present parent is no error but reports S_FALSE.
  EXPECT_HR(kCircular, leaf->ElementParentSet(leaf));
  EXPECT_HR(S_FALSE, leaf->ElementParentSet(a));
  EXPECT_HR(kNotFound, leaf->ElementParentSet(outside.Peek()));
  // Under its own descendant an element would hang from itself.
  EXPECT_HR(kCircular, a->ElementParentSet(leaf));

  // One call takes the element out of the old parent and puts it into the new one, so the child
  // lists, the parent pointer and the path lookup all have to agree afterwards.
  EXPECT_HR(S_OK, leaf->ElementParentSet(b));
  EXPECT_EQ((std::vector<std::u16string>{}), ChildNames(CoElement::FromUnknown(a)));
  EXPECT_EQ((std::vector<std::u16string>{u"leaf"}), ChildNames(CoElement::FromUnknown(b)));
  CComPtr<IVxElement> parent;
  EXPECT_HR(S_OK, leaf->ElementParentGet(&parent));
  EXPECT_EQ(CoElement::FromUnknown(parent), CoElement::FromUnknown(b));
  EXPECT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(u"b::leaf"), nullptr));

  // Null detaches.
  EXPECT_HR(S_OK, leaf->ElementParentSet(nullptr));
  // CComPtr expects to be empty when its address is taken for an out parameter; otherwise the held
  // reference would be lost. It also lets the check below show that the call leaves the pointer
  // null.
  parent.Release();
  EXPECT_HR(S_FALSE, leaf->ElementParentGet(&parent));
  EXPECT_EQ(nullptr, parent.p);
  EXPECT_HR(S_FALSE, CoElement::FromUnknown(b)->ElementsGetCount(nullptr));
}

TEST(SceneElementTree, DetachEmptiesTheElement) {
  ElementPtr root = NewElement(u"m_scene");
  CComPtr<IVxElement> group = Add(root.Peek(), u"g", u"group", u"x=1 alpha=0.5");
  Add(CoElement::FromUnknown(group), u"v", u"video");
  Add(root.Peek(), u"other", u"video");
  // Any object can be attached under a name; an element serves here because it is easy to make.
  CoElement::FromUnknown(group)->ObjectValSet(u"clone", NewElement(u"clone"));
  // The pointer held by the test keeps the object alive, but the detach strips it: attributes,
  // children, attached objects and parent are gone. Code that detaches an element can't count on
  // reading its content afterwards, whereas ElementParentSet(nullptr) is shown only to cut the
  // link.
  EXPECT_HR(S_OK, group->ElementDetach(1.0));
  EXPECT_EQ((std::vector<std::u16string>{u"other"}), ChildNames(root.Peek()));
  LONG count = -1;
  EXPECT_HR(S_FALSE, group->AttributesGetCount(&count));
  EXPECT_EQ(0, count);
  EXPECT_HR(S_FALSE, CoElement::FromUnknown(group)->ElementsGetCount(&count));
  EXPECT_TRUE(CoElement::FromUnknown(group)->ElementObjectGet(u"clone").IsEmpty());
  EXPECT_HR(S_FALSE, group->ElementParentGet(nullptr));
}

TEST(SceneElementTree, ReservedChildrenAndTextAreNoElements) {
  // The group has a text run and three reserved children, and none of them is an element. The
  // count of 0 comes with S_FALSE, and even index 0 is out of range.
  ElementPtr root = Loaded(u"<group>hello<on_show alpha='0'/><add x='0.1'/>"
                                                                  u"<attributes_info/></group>");
  LONG count = -1;
  EXPECT_HR(S_FALSE, root.Peek()->ElementsGetCount(&count));
  EXPECT_EQ(0, count);
  EXPECT_HR(kIdNotFound, root.Peek()->ElementsGetByIndex(0, nullptr));
  // A text element's children are its content.
  ElementPtr text = Loaded(u"<text>one <b>two</b> <font face='x'>three</font>"
                                                                  u"<img src='a.png'/></text>");
  // The rule goes further for a text element: "b", "font" and even "img", which would be an
  // element under a group, belong to its formatted content.
  EXPECT_HR(S_FALSE, text.Peek()->ElementsGetCount(&count));
  EXPECT_EQ(0, count);
  EXPECT_HR(kIdNotFound, text.Peek()->ElementsGetByIndex(0, nullptr));
}

TEST(SceneElementAttributes, ReservedChildrenFollowTheOwnAttributes) {
  ElementPtr video = Loaded(u"<video x='0.5' y='0'><attributes_info x='1'/><vary alpha='0.2'/>"
                                                     u"<on_show alpha='0' delay='1'/></video>");
  LONG count = 0;
  // Two own attributes, two from "on_show" and one from "vary" make 5. The x inside
  // "attributes_info" is not counted.
  EXPECT_HR(S_OK, video.Peek()->AttributesGetCount(&count));
  EXPECT_EQ(5, count);
  // The reserved children in table order: "on_show" before "vary", "attributes_info" left out.
  std::vector<std::u16string> pairs;
  // Runs one step past the last index on purpose, to check that the list ends with an error there.
  // Name and value are used only after S_OK, since they may be null otherwise.
  for (LONG i = 0; i <= count; ++i) {
    CComBSTR name, value;
    const HRESULT hr = video.Peek()->AttributesGetByIndex(i, &name, &value);
    pairs.push_back(hr == S_OK ? std::u16string(name.m_str) + u"=" + value.m_str : u"<end>");
    if (i == count) {
      EXPECT_HR(kIdNotFound, hr);
    }
  }
  EXPECT_EQ((std::vector<std::u16string>{u"x=0.5", u"y=0", u"on_show::alpha=0", u"on_show::delay=1",
                                         u"vary::alpha=0.2", u"<end>"}),
            pairs);
  CComBSTR line;
  EXPECT_HR(S_OK, video.Peek()->AttributesSave(&line));
  EXPECT_THAT(line.m_str, U16Eq(u"x='0.5' y='0' on_show::alpha='0' on_show::delay='1' vary::alpha='0.2'"));
  // A list with only reserved attributes starts without a blank, and reads back.
  ElementPtr bare = NewElement(u"video");
  // Setting a path with a reserved name creates the "on_hide" child as needed. The apostrophe in
  // the value makes the writer switch to double quotes, which the line has to survive when it is
  // read back.
  bare.Peek()->AttributesStringSet(CComBSTR(u"on_hide::alpha"), CComBSTR(u"it's"));
  // The string still owns the earlier line. It is emptied before its address is passed again, or
  // that text would leak.
  line.Empty();
  EXPECT_HR(S_OK, bare.Peek()->AttributesSave(&line));
  EXPECT_THAT(line.m_str, U16Eq(u"on_hide::alpha=\"it's\""));
  ElementPtr copy = NewElement(u"video");
  static_cast<IVxElement*>(copy.Peek())->AttributesMultipleSet(line, eVxUT_Update);
  EXPECT_EQ(u"it's", Attr(copy.Peek(), u"on_hide::alpha"));
}

TEST(SceneElementAttributes, RemovingContentAttributesDropsPreparedObjects) {
  // The flags tell which attached objects must be gone after the removal: "text" and "video_block"
  // on the element itself, and "text" on its child.
  struct Case {
    const char16_t* type;
    const char16_t* removed;
    bool ownTextDropped, ownBlockDropped, childDropped;
  };
  const Case cases[] = {
      {u"text", u"src", true, true, true},    // the whole subtree is made again
      {u"text", u"color", true, false, false},  // only the prepared text
      {u"text", u"x", false, false, false},
      {u"video", u"src", false, false, false},  // not a content type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << ::corvane::test::Narrow(c.type) << " " << ::corvane::test::Narrow(c.removed));
    ElementPtr element = NewElement(c.type);
    CoElement* node = element.Peek();
    // The attribute has to exist first, because removing one that isn't set ends with the
    // not-found result checked at the bottom.
    ASSERT_TRUE(node->AttrStringSet(XMLParse::XMLName(c.removed), u"v", true));
    ElementPtr child = node->ElementNodeGet(u"inner", true);
    // These objects are attached after the attribute is set, so that only the removal can be what
    // drops them.
    node->ObjectValSet(u"text", NewElement(u"prepared"));
    node->ObjectValSet(u"video_block", NewElement(u"block"));
    child.Peek()->ObjectValSet(u"text", NewElement(u"prepared"));
    EXPECT_HR(S_OK, node->AttributesRemove(CComBSTR(c.removed)));
    EXPECT_EQ(c.ownTextDropped, node->ElementObjectGet(u"text").IsEmpty());
    EXPECT_EQ(c.ownBlockDropped, node->ElementObjectGet(u"video_block").IsEmpty());
    EXPECT_EQ(c.childDropped, child.Peek()->ElementObjectGet(u"text").IsEmpty());
  }
  ElementPtr element = NewElement(u"text");
  // An empty name is an invalid argument, while a valid name that isn't set is reported as not
  // found.
  EXPECT_HR(E_INVALIDARG, element.Peek()->AttributesRemove(CComBSTR(u"")));
  EXPECT_HR(kNotFound, element.Peek()->AttributesRemove(CComBSTR(u"src")));
}

TEST(SceneElementDescription, SimpleTextKeepsTheChangeNodes) {
  ElementPtr text = Loaded(u"<text size='2'>old <b>bold</b><on_show alpha='0'/>"
                                                    u"<on_hide alpha='0'/><add x='1'/><vary x='1'/><set x='2'/></text>");
  text.Peek()->ObjectValSet(u"text", NewElement(u"prepared"));
  // "SIMPLE_TEXT" is matched without regard to case and is a mode, not a type, so the element
  // stays a "text". The new text is taken literally and its ampersand is escaped on saving. The
  // old text, the "b" child and "set" go, while the other four reserved children stay ahead of the
  // new text.
  EXPECT_HR(S_OK, text.Peek()->ElementSet(CComBSTR(u"SIMPLE_TEXT"), CComBSTR(u"new & plain"), 0));
  EXPECT_EQ(u"<text size='2'>\r\n\t<on_show alpha='0'/>\r\n\t<on_hide alpha='0'/>\r\n\t<add x='1'/>\r\n\t"
            u"<vary x='1'/>\r\n\tnew &amp; plain\r\n</text>",
            Xml(text.Peek()));
  EXPECT_TRUE(text.Peek()->ElementObjectGet(u"text").IsEmpty());
  EXPECT_EQ(u"text", TypeOf(text.Peek()));
}

TEST(SceneElementDescription, AttributeListsXmlAndTypes) {
  ElementPtr root = NewElement(u"m_scene");
  CComPtr<IVxElement> element = Add(root.Peek(), u"e", u"video", u"x=0.1");
  CoElement* node = CoElement::FromUnknown(element);
  // An attribute list updates in place and may change the type; the ID stays.
  EXPECT_HR(S_OK, element->ElementSet(CComBSTR(u"img"), CComBSTR(u"y=0.2 x=0.3"), 0));
  EXPECT_EQ(u"img", TypeOf(element));
  EXPECT_EQ(u"0.3", Attr(element, u"x"));
  EXPECT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(u"e"), nullptr));
  // A style attribute of a content element drops its prepared text; a ticker item drops all.
  ElementPtr text = NewElement(u"text");
  text.Peek()->ObjectValSet(u"text", NewElement(u"prepared"));
  // A position attribute doesn't affect how the text looks, so the prepared object may stay. The
  // font face in the next call does, and keeping the object would show the old font.
  EXPECT_HR(S_OK, text.Peek()->ElementMultipleSet(CComBSTR(u"x=1"), 0));
  EXPECT_FALSE(text.Peek()->ElementObjectGet(u"text").IsEmpty());
  EXPECT_HR(S_OK, text.Peek()->ElementMultipleSet(CComBSTR(u"face='Arial'"), 0));
  EXPECT_TRUE(text.Peek()->ElementObjectGet(u"text").IsEmpty());
  ElementPtr item = NewElement(u"ticker_item.img");
  item.Peek()->ObjectValSet(u"clone", NewElement(u"c"));
  EXPECT_HR(S_OK, item.Peek()->ElementMultipleSet(CComBSTR(u"x=1"), 0));
  EXPECT_TRUE(item.Peek()->ElementObjectGet(u"clone").IsEmpty());
  // XML replaces the content and drops the attached objects; the type given renames it.
  node->ObjectValSet(u"clone", NewElement(u"c"));
  // The type argument wins over the root name, so the element becomes a "group" although the XML
  // says "img". Since XML replaces and doesn't merge, the earlier x is gone. The new child is
  // found through "e", the ID that the XML repeats.
  EXPECT_HR(S_OK, element->ElementSet(CComBSTR(u"group"), CComBSTR(u"<img id='e' w='0.5'><video id='in'/></img>"), 0));
  EXPECT_TRUE(node->ElementObjectGet(u"clone").IsEmpty());
  EXPECT_EQ(u"group", TypeOf(element));
  EXPECT_EQ(u"<absent>", Attr(element, u"x"));
  EXPECT_EQ(u"0.5", Attr(element, u"w"));
  EXPECT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(u"e::in"), nullptr));
}

TEST(SceneElementDescription, DoubleTexts) {
  // There is always at least one decimal, so 2 becomes "2.0", and never an exponent: 1e-7 is
  // rounded to "0.0".
  const std::pair<double, const char16_t*> cases[] = {
      {2.5, u"2.5"}, {2.0, u"2.0"}, {0.125, u"0.125"}, {-1.0, u"-1.0"}, {1e-7, u"0.0"}, {100.0, u"100.0"}, {0.3, u"0.3"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(std::u16string(text), ElementDoubleText(value)) << value;
}

TEST(SceneElementDescription, FileNames) {
  // A drive letter needs a slash or backslash after its colon, so "a:b" is no file, and two
  // backslashes must be followed by a name and not by a blank. Attribute lists, XML and empty text
  // are no files either.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"http://host/a.xml", true}, {u"file:///tmp/a.xml", true}, {u"c:\\scenes\\a.xml", true}, {u"D:/a.xml", true},
      {u"\\\\server\\share\\a.xml", true}, {u"x=1 y=2", false}, {u"<video/>", false}, {u"a:b", false},
      {u"\\\\ x", false}, {u"", false},
  };
  for (const auto& [text, file] : cases) EXPECT_EQ(file, IsFileDescription(text)) << ::corvane::test::Narrow(text);
}

// Moves over a list that mixes elements with a text run and a reserved child: each move passes
// exactly |n| elements; the others go along uncounted.
TEST(SceneElementTree, Reorder) {
  struct Case {
    const char16_t* moved;
    LONG by;
    HRESULT hr;
    std::vector<std::u16string> order;
  };
  // A distance beyond the end stops at the end, so 99 puts "a" last. A move that changes nothing,
  // because the element is already at that end or the distance is 0, gives S_FALSE.
  const Case cases[] = {
      {u"a", 1, S_OK, {u"b", u"a", u"c", u"d"}},
      {u"a", 2, S_OK, {u"b", u"c", u"a", u"d"}},
      {u"a", 99, S_OK, {u"b", u"c", u"d", u"a"}},
      {u"d", -1, S_OK, {u"a", u"b", u"d", u"c"}},
      {u"d", -3, S_OK, {u"d", u"a", u"b", u"c"}},
      {u"d", -99, S_OK, {u"d", u"a", u"b", u"c"}},
      {u"d", 1, S_FALSE, {u"a", u"b", u"c", u"d"}},
      {u"a", -1, S_FALSE, {u"a", u"b", u"c", u"d"}},
      {u"b", 0, S_FALSE, {u"a", u"b", u"c", u"d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << ::corvane::test::Narrow(c.moved) << " by " << c.by);
    // Loaded afresh for each case, so every move starts from a, b, c, d. Moving "a" by 1 passes
    // the text run and "on_show" on its way behind "b", yet counts only "b".
    ElementPtr root = Loaded(u"<group><video id='a'/>text<on_show x='1'/><video id='b'/>"
                                                      u"<video id='c'/><add x='1'/><video id='d'/></group>");
    CComPtr<IVxElement> moved;
    ASSERT_HR(S_OK, root.Peek()->ElementsGetByID(CComBSTR(c.moved), &moved));
    EXPECT_HR(c.hr, moved->ElementReorder(c.by));
    EXPECT_EQ(c.order, ChildNames(root.Peek()));
  }
  // Without a parent there are no siblings to pass, so the call has nothing to do and says so with
  // S_FALSE.
  ElementPtr lone = NewElement(u"video");
  EXPECT_HR(S_FALSE, lone.Peek()->ElementReorder(1));
}

TEST(SceneElementPersist, TextAndFileRoundTrips) {
  // Written exactly as the writer lays it out, with CR LF, one tab per level and double quotes
  // only around a value that holds an apostrophe. The text can thus be compared as a whole, and a
  // change to the writer's layout has to be made here too.
  const char16_t* kScene =
      u"<m_scene name='one'>\r\n\t<video id='v1' x='0.5' title=\"it's\"/>\r\n\t<group id='g'>\r\n\t\t"
      u"<img id='i2' src='a b.png'/>\r\n\t\t<text id='t'>a &lt; b</text>\r\n\t</group>\r\n\t<video id='v0'/>\r\n"
      u"</m_scene>";
  ElementPtr root = Loaded(kScene);
  EXPECT_EQ(kScene, Xml(root.Peek()));
  // The saved form stores the type as the tag and the name as "id". This checks that loading
  // splits them again, as the element is found by "i2" but has the type "img".
  EXPECT_EQ(u"img", TypeOf(root.Peek()->ElementNodeGet(u"g::i2", false).Peek()));

  const std::filesystem::path dir = ::corvane::test::MakeTempDir("scene");
  const std::u16string file = (dir / "scene.xml").u16string();
  EXPECT_HR(E_INVALIDARG, root.Peek()->PersistSaveToFile(nullptr, CComBSTR(u""), nullptr));
  ASSERT_HR(S_OK, root.Peek()->PersistSaveToFile(nullptr, CComBSTR(file.c_str()), nullptr));
  // Goes through the same load call as XML text; the file name is recognised from its form.
  ElementPtr loaded = Loaded(file.c_str());
  EXPECT_EQ(kScene, Xml(loaded.Peek()));
  EXPECT_HR(E_POINTER, root.Peek()->PersistSaveToString(nullptr, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, root.Peek()->PersistLoad(nullptr, CComBSTR(u""), nullptr));
}

TEST(SceneElementPersist, AParseErrorChangesNothing) {
  ElementPtr root = Loaded(u"<m_scene x='1'><video id='v'/></m_scene>");
  const std::u16string before = Xml(root.Peek());
  // The first text is readable up to its open quote and already carries a new x and a new child. A
  // loader that applied content while parsing would leave those behind, so the comparison covers
  // the complete saved text.
  for (const char16_t* bad : {u"<m_scene x='2'><video id='w'/><img src='", u"no xml here", u"<"}) {
    SCOPED_TRACE(::corvane::test::Narrow(bad));
    const HRESULT hr = root.Peek()->PersistLoad(nullptr, CComBSTR(bad), nullptr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(before, Xml(root.Peek()));
  }
}

// A client thread adds, renames, moves and removes children while another reads the views of
// the same elements and saves the scene (bounded rounds): no deadlock, and every save loads back.
TEST(SceneElementThreads, EditsAndReadsMeet) {
  ElementPtr root = NewElement(u"m_scene");
  CComPtr<IVxElement> group = Add(root.Peek(), u"g", u"group");
  // Borrowed from "group", which lives until the end of the test and so beyond the writer thread.
  CoElement* parent = CoElement::FromUnknown(group);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 1500; ++i) {
      CComPtr<IVxElement> child;
      // Each child gets reserved children as well, so the reader meets elements whose attribute
      // views span several nodes.
      parent->ElementsAdd(nullptr, CComBSTR(u"video"), CComBSTR(u"x=0.1 on_show::alpha=0 vary::x=0.2"), &child, 0);
      if (!child) continue;
      // The 26 letters repeat, so i = 26 asks for "ca" again. Renames can therefore run into IDs
      // that are still in use.
      child->AttributesStringSet(CComBSTR(u"id"), CComBSTR(std::u16string(u"c" + std::u16string(1, u'a' + i % 26)).c_str()));
      group->AttributesDoubleSet(CComBSTR(u"x"), i);
      if (i % 4 == 1) child->ElementReorder(-2);
      if (i % 3 == 0) child->ElementDetach(0);
      // Some rounds combine the steps: at i = 21 the child is reordered, detached and then given
      // the root as its parent. The results are not checked, since only the absence of deadlocks
      // and damaged trees matters here.
      if (i % 7 == 0) child->ElementParentSet(root.Peek());
    }
    done = true;
  });
  int rounds = 0;
  for (; !done && rounds < 100000; ++rounds) {
    LONG count = 0;
    group->AttributesGetCount(&count);
    // The count may be out of date before the loop ends, because the writer changes the group
    // meanwhile. An index that has become invalid must simply fail, so the results are ignored.
    for (LONG i = 0; i < count; ++i) group->AttributesGetByIndex(i, nullptr, nullptr);
    CComBSTR line, childLine;
    group->AttributesSave(&line);
    parent->ElementsGetCount(&count);
    CComPtr<IVxElement> child;
    // The child in the middle may have gone since the count was taken, so it is used only after
    // S_OK. The reference then keeps it alive even if the writer detaches it.
    if (parent->ElementsGetByIndex(count / 2, &child) == S_OK) {
      child->AttributesSave(&childLine);
      child->AttributesGetByIndex(1, nullptr, nullptr);
    }
    CComBSTR xml;
    ASSERT_HR(S_OK, root.Peek()->PersistSaveToString(nullptr, &xml, nullptr));
    ElementPtr copy = NewElement(u"copy");
    // Loading the saved text shows that the save saw a consistent tree; one caught halfway through
    // an edit could give text that doesn't parse.
    ASSERT_HR(S_OK, copy.Peek()->PersistLoad(nullptr, xml, nullptr));
  }
  // The thread uses the locals by reference, so it has to end before they are destroyed.
  writer.join();
  EXPECT_GT(rounds, 0);
}

}  // namespace
