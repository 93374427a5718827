// IVxNode of a property node: names and text, paths, parent and detach, visible children,
// adding, finding and removing by path, parsing, saving, cloning and node information.
#include <string>
#include <thread>
#include <vector>

#include "XML/XMLNode.h"
#include "XML/XMLTree.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using ::corvane::test::U16Eq;
using namespace XMLParse;

// The literal has its top bit set, so it has an unsigned type; the cast turns it into the negative
// value a failed HRESULT has.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);

// Without a name the node stays unnamed, a state the node information and parse tests rely on. The
// caller owns the returned reference.
CComPtr<IVxNode> NewNode(const char16_t* name = nullptr) {
  CComPtr<IVxNode> node;
  EXPECT_HR(S_OK, CoXMLNode::CreateInstance(&node));
  if (name) node->NodeNameSet(CComBSTR(name));
  return node;
}

// The HRESULT is dropped, so a path that finds nothing shows up as a null pointer. Callers that
// dereference the result at once need a path that exists, or create set to true.
CComPtr<IVxNode> Get(IVxNode* from, const char16_t* path, bool create = false) {
  CComPtr<IVxNode> node;
  from->NodeGet(CComBSTR(path), create ? 1 : 0, &node);
  return node;
}

// A null name and an empty one both come back as an empty string, so a test that must tell them
// apart can't use this helper.
std::u16string Name(IVxNode* node) {
  CComBSTR name;
  EXPECT_HR(S_OK, node->NodeNameGet(&name));
  return name.m_str ? std::u16string(name.m_str) : std::u16string();
}

// NodePathGet answers S_OK even when there is no path, so the null string is turned into "<null>"
// to keep it distinct from an empty path.
std::u16string Path(IVxNode* node, IVxNode* root = nullptr) {
  CComBSTR path;
  EXPECT_HR(S_OK, node->NodePathGet(&path, root));
  return path.m_str ? std::u16string(path.m_str) : u"<null>";
}

// COM promises a stable pointer only for IUnknown; two other interface pointers to one object may
// differ. Both sides are therefore asked for IUnknown before the addresses are compared.
bool SameObject(IUnknown* a, IUnknown* b) {
  CComPtr<IUnknown> ia, ib;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib));
  return ia.p == ib.p;
}

// Visible children's names in order.
std::vector<std::u16string> Visible(IVxNode* node) {
  std::vector<std::u16string> out;
  LONG count = 0;
  EXPECT_HR(S_OK, node->NodeGetCount(&count));
  for (LONG i = 0; i < count; ++i) {
    // The string is declared inside the loop so that each call gets an empty one; NodeGetByIndex
    // writes over its out parameter and would leak the previous name.
    CComBSTR name;
    EXPECT_HR(S_OK, node->NodeGetByIndex(i, &name, nullptr));
    out.push_back(name.m_str ? name.m_str : u"");
  }
  return out;
}

TEST(IfaceNode, NameGetAndSet) {
  CComPtr<IVxNode> root = NewNode(u"root");
  CComPtr<IVxNode> child;
  ASSERT_HR(S_OK, root->NodeAdd(CComBSTR(u"old"), nullptr, &child));
  // A missing place for the result is E_POINTER, while a missing or empty input is E_INVALIDARG.
  // The refused calls must leave "old" in place, which the next read checks.
  EXPECT_HR(E_POINTER, child->NodeNameGet(nullptr));
  EXPECT_HR(E_INVALIDARG, child->NodeNameSet(nullptr));
  EXPECT_HR(E_INVALIDARG, child->NodeNameSet(CComBSTR(u"")));
  EXPECT_EQ(u"old", Name(child));
  EXPECT_HR(S_OK, child->NodeNameSet(CComBSTR(u"New")));
  EXPECT_HR(S_OK, child->NodeNameSet(CComBSTR(u"New")));  // unchanged is fine too
  EXPECT_EQ(u"New", Name(child));
  // The parent finds the child under its new name only.
  EXPECT_TRUE(SameObject(Get(root, u"new"), child));
  // Renaming has to move the child to the new key in its parent. If the old key stayed behind,
  // this lookup would still succeed.
  EXPECT_HR(kNotFound, root->NodeGet(CComBSTR(u"old"), 0, nullptr));
}

TEST(IfaceNode, ValueIsTheFirstText) {
  CComPtr<IVxNode> node = NewNode(u"n");
  EXPECT_HR(E_POINTER, node->NodeValueGet(nullptr));
  // The out parameter starts as a real string, which shows that the call writes null instead of
  // leaving it alone. The second pointer keeps the string reachable, because the call overwrites
  // the parameter without freeing it.
  BSTR junk = SysAllocString(u"x");
  BSTR none = junk;
  EXPECT_HR(S_OK, node->NodeValueGet(&none));
  EXPECT_EQ(nullptr, none);  // no text node: a null string
  SysFreeString(junk);
  CComBSTR value;

  CoXMLNode* impl = CoXMLNode::FromUnknown(node);
  // The children become text "a", element e and text "b", so there are two texts to choose from
  // and the value has to be the first.
  impl->TextAppend(u"a");
  node->NodeAdd(CComBSTR(u"e"), nullptr, nullptr);
  impl->TextAppend(u"b");
  EXPECT_HR(S_OK, node->NodeValueGet(&value));
  EXPECT_THAT(value.m_str, U16Eq(u"a"));
  // Setting the value rewrites the first text in place: the count stays at 3 and the child at
  // index 2 still holds "b". Appending a text would give 4 children, merging the texts would give
  // fewer.
  EXPECT_HR(S_OK, node->NodeValueSet(CComBSTR(u"c")));
  EXPECT_EQ(3, impl->ChildCount());
  value.Empty();  // an out parameter is written over, not freed
  EXPECT_HR(S_OK, node->NodeValueGet(&value));
  EXPECT_THAT(value.m_str, U16Eq(u"c"));
  XMLNodePtr last;
  impl->ChildAt(2, last);
  // Get adds a reference, which the Release below gives back.
  CoXMLNode* lastText = last.Get();
  EXPECT_THAT(lastText->TextRef(), U16Eq(u"b"));
  lastText->Release();

  // A null value still makes a text node.
  CComPtr<IVxNode> empty = NewNode(u"m");
  EXPECT_HR(S_OK, empty->NodeValueSet(nullptr));
  EXPECT_EQ(1, CoXMLNode::FromUnknown(empty)->ChildCount());
  // The new text counts as a child but not as a visible one, so ChildCount is 1 while this list is
  // empty.
  EXPECT_EQ(0, Visible(empty).size());
}

TEST(IfaceNode, PathRelativeToARoot) {
  CComPtr<IVxNode> props = NewNode(u"m-props");
  // One call creates both levels, object and stat below it, and returns the last.
  CComPtr<IVxNode> stat = Get(props, u"object::stat", true);
  ASSERT_TRUE(stat);
  CComPtr<IVxNode> object = Get(props, u"object");
  EXPECT_EQ(u"object::stat", Path(stat));
  // The root passed in is left out of the path along with everything above it, so "object::stat"
  // seen from object is "stat".
  EXPECT_EQ(u"stat", Path(stat, object));
  // The top node's own name is no part of any path here, so the top node has none itself. A node
  // measured against itself also has none.
  EXPECT_EQ(u"<null>", Path(props));
  EXPECT_EQ(u"<null>", Path(stat, stat));
  EXPECT_EQ(u"object::stat", Path(stat, NewNode(u"elsewhere")));  // not an ancestor
  // A null out pointer is accepted here, unlike in NodeNameGet and NodeValueGet, which answer
  // E_POINTER.
  EXPECT_HR(S_OK, stat->NodePathGet(nullptr, nullptr));

  // Three levels down with the middle node as root; an empty name keeps its separators.
  CComPtr<IVxNode> c = Get(props, u"a::b::c", true);
  EXPECT_EQ(u"c", Path(c, Get(props, u"a::b")));
  CComPtr<IVxNode> deep = Get(c, u"d", true);
  // The name is emptied through the implementation because NodeNameSet refuses an empty string.
  // The segments are then a, an empty one, c and d, and joining them with "::" gives "a::::c::d".
  CoXMLNode::FromUnknown(Get(props, u"a::b"))->NameSet(u"");
  EXPECT_EQ(u"a::::c::d", Path(deep));
}

TEST(IfaceNode, ParentAndDetach) {
  CComPtr<IVxNode> root = NewNode(u"root");
  root->AttributesStringSet(CComBSTR(u"keep"), CComBSTR(u"1"));
  CComPtr<IVxNode> parent;
  EXPECT_HR(S_FALSE, root->NodeParentGet(&parent));
  EXPECT_EQ(nullptr, parent.p);
  // Detaching a node without a parent changes nothing, so the attribute set above must survive.
  // Only a detach that really happens clears the node.
  EXPECT_HR(S_FALSE, root->NodeDetach());
  EXPECT_EQ(1, CoXMLNode::FromUnknown(root)->AttrCount());

  CComPtr<IVxNode> child = Get(root, u"child", true);
  child->AttributesStringSet(CComBSTR(u"a"), CComBSTR(u"1"));
  child->NodeAdd(CComBSTR(u"grand"), CComBSTR(u"text"), nullptr);
  // The child now holds one of each kind of content: an attribute, a child element and an object
  // value. The checks after the detach look at each kind separately.
  CoXMLNode::FromUnknown(child)->ObjectValSet(u"tree", XMLNodeNew(u"value"));
  ASSERT_HR(S_OK, child->NodeParentGet(&parent));
  EXPECT_TRUE(SameObject(parent, root));

  // Detach does two things: it takes the child out of its parent and empties it, object values
  // included. NodeRemove differs, since it leaves the removed subtree's content intact.
  EXPECT_HR(S_OK, child->NodeDetach());
  CoXMLNode* impl = CoXMLNode::FromUnknown(child);
  EXPECT_EQ(0, impl->AttrCount());
  EXPECT_EQ(0, impl->ChildCount());
  EXPECT_EQ(0, impl->ObjectCount());
  EXPECT_HR(kNotFound, root->NodeGet(CComBSTR(u"child"), 0, nullptr));
  // A new pointer is needed because parent still holds root, and the address operator of CComPtr
  // expects an empty pointer.
  CComPtr<IVxNode> none;
  EXPECT_HR(S_FALSE, child->NodeParentGet(&none));
  // After the first detach the child is a top node, so a second one answers S_FALSE just as it did
  // for root.
  EXPECT_HR(S_FALSE, child->NodeDetach());
}

TEST(IfaceNode, AChildOutlivingItsTreeHasNoParentAndNoPath) {
  CComPtr<IVxNode> child;
  {
    // The root lives only in this block. The child outside holds a reference to b alone, which
    // doesn't keep the nodes above it alive.
    CComPtr<IVxNode> root = NewNode(u"root");
    child = Get(root, u"a::b", true);
    EXPECT_EQ(u"a::b", Path(child));
  }
  // The tree above went with its last reference; the node must not reach it.
  CComPtr<IVxNode> parent;
  EXPECT_HR(S_FALSE, child->NodeParentGet(&parent));
  EXPECT_EQ(u"<null>", Path(child));
  EXPECT_HR(S_FALSE, child->NodeDetach());
  // The surviving node still works as the top of its own small tree and can take new children.
  EXPECT_HR(S_OK, child->NodeAdd(CComBSTR(u"c"), nullptr, nullptr));
}

TEST(IfaceNode, CountAndIndexSeeOnlyVisibleElements) {
  CComPtr<IVxNode> node = NewNode(u"n");
  CoXMLNode* impl = CoXMLNode::FromUnknown(node);
  // Of the five children added here, two are visible: the text is hidden, and so is
  // attributes_info in either spelling. What remains is a at index 0 and b at index 1, with no gap
  // for the hidden ones between them.
  node->NodeAdd(CComBSTR(u"a"), nullptr, nullptr);
  impl->TextAppend(u"text");
  node->NodeAdd(CComBSTR(u"attributes_info"), nullptr, nullptr);
  node->NodeAdd(CComBSTR(u"Attributes_Info"), nullptr, nullptr);
  node->NodeAdd(CComBSTR(u"b"), nullptr, nullptr);
  EXPECT_HR(E_POINTER, node->NodeGetCount(nullptr));
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b"}), Visible(node));

  CComBSTR name;
  CComPtr<IVxNode> first;
  // A negative index is treated as 0 and gives the first visible child instead of an error.
  EXPECT_HR(S_OK, node->NodeGetByIndex(-3, &name, &first));
  EXPECT_THAT(name.m_str, U16Eq(u"a"));
  EXPECT_TRUE(SameObject(first, Get(node, u"a")));
  // Both outputs are optional, so a caller can use the call merely to test whether an index
  // exists.
  EXPECT_HR(S_OK, node->NodeGetByIndex(1, nullptr, nullptr));

  CComBSTR keptName(u"kept");
  BSTR before = keptName.m_str;
  // Plain pointers are used because only the address matters: the failed call must not write to
  // kept, and no reference is taken or released for it.
  IVxNode* sentinel = node;
  IVxNode* kept = sentinel;
  // With two visible children, 2 is the first index out of range. On this failure both outputs
  // keep their earlier values, unlike NodeValueGet, which writes null when it finds nothing.
  EXPECT_HR(kBadIndex, node->NodeGetByIndex(2, &keptName, &kept));
  EXPECT_EQ(before, keptName.m_str);
  EXPECT_EQ(sentinel, kept);

  // The scheme child is reached by path and saved.
  EXPECT_HR(S_OK, node->NodeGet(CComBSTR(u"ATTRIBUTES_INFO"), 0, nullptr));
  CComBSTR xml;
  ASSERT_HR(S_OK, node->NodeSave(&xml));
  EXPECT_NE(std::u16string::npos, std::u16string(xml.m_str).find(u"attributes_info"));
}

TEST(IfaceNode, AddAlwaysAppendsANewNode) {
  CComPtr<IVxNode> node = NewNode(u"n");
  CComPtr<IVxNode> b;
  // The missing a is created on the way, b is appended below it with the text "x", and the
  // returned node is b, the last segment.
  ASSERT_HR(S_OK, node->NodeAdd(CComBSTR(u"a::b"), CComBSTR(u"x"), &b));
  EXPECT_EQ(u"b", Name(b));
  CComBSTR value;
  b->NodeValueGet(&value);
  EXPECT_THAT(value.m_str, U16Eq(u"x"));
  // The second call reuses the existing a but appends another b. That leaves two b children under
  // a, and still one a under the node.
  EXPECT_HR(S_OK, node->NodeAdd(CComBSTR(u"a::b"), CComBSTR(u"x"), nullptr));
  CComPtr<IVxNode> a = Get(node, u"a");
  EXPECT_EQ((std::vector<std::u16string>{u"b", u"b"}), Visible(a));
  EXPECT_EQ((std::vector<std::u16string>{u"a"}), Visible(node));

  // An empty value makes no text; a selector is not part of the new name.
  CComPtr<IVxNode> plain;
  // The "[3]" neither ends up in the name nor creates items 0 to 2 before it.
  ASSERT_HR(S_OK, node->NodeAdd(CComBSTR(u"item[3]"), CComBSTR(u""), &plain));
  EXPECT_EQ(u"item", Name(plain));
  EXPECT_EQ(0, CoXMLNode::FromUnknown(plain)->ChildCount());
  XMLNodePtr parent;
  // The new node must be linked to its parent even when it was created without a value.
  ASSERT_TRUE(CoXMLNode::FromUnknown(plain)->ParentGet(parent));

  EXPECT_HR(E_INVALIDARG, node->NodeAdd(nullptr, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, node->NodeAdd(CComBSTR(u""), nullptr, nullptr));
}

TEST(IfaceNode, AddGivesTheNewNodeTheParentsNameKey) {
  XMLNodePtr rootPtr = XMLNodeNew(u"root");
  CoXMLNode* root = rootPtr.Get();
  // The key is compared by address further down, so it has to be one array that outlives the nodes
  // using it.
  static const char16_t kKey[] = u"name";
  root->NameAttrKeySet(kKey);
  XMLNodePtr added;
  ASSERT_TRUE(root->NodeAddByPath(added, u"x::y", u"v"));
  CoXMLNode* y = added.Get();
  // Comparing two character pointers with EXPECT_EQ compares addresses, so this passes only if y
  // uses the very same key pointer as root. The key went down two levels, through the created x to
  // y.
  EXPECT_EQ(kKey, y->NameAttrKey());
  CComBSTR path;
  // The path is made of the names x and y; having a name key changes nothing about it.
  y->PathGet(path);
  EXPECT_THAT(path.m_str, U16Eq(u"x::y"));
  y->Release();
  root->Release();
}

TEST(IfaceNode, GetFindsOrCreates) {
  CComPtr<IVxNode> node = NewNode(u"n");
  node->NodeAdd(CComBSTR(u"a"), nullptr, nullptr);
  CComPtr<IVxNode> kept;
  // The first segment exists and the second doesn't. The failed lookup must leave the output null,
  // which also lets kept be passed again below.
  EXPECT_HR(kNotFound, node->NodeGet(CComBSTR(u"a::c"), 0, &kept));
  EXPECT_EQ(nullptr, kept.p);
  EXPECT_HR(S_OK, node->NodeGet(CComBSTR(u"a::c"), 1, &kept));
  EXPECT_EQ(u"c", Name(kept));
  EXPECT_HR(S_OK, node->NodeGet(CComBSTR(u"a::c"), 0, nullptr));
  // A null or empty path is refused even with create set, because there is no name to create.
  EXPECT_HR(E_INVALIDARG, node->NodeGet(nullptr, 1, nullptr));
  EXPECT_HR(E_INVALIDARG, node->NodeGet(CComBSTR(u""), 1, nullptr));
}

TEST(IfaceNode, RemoveByPathKeepsTheRemovedSubtree) {
  CComPtr<IVxNode> node = NewNode(u"n");
  // Setting an attribute through a path creates a and b and puts x on b. The add that follows
  // reuses them, so b ends up with one attribute and one child.
  node->AttributesStringSet(CComBSTR(u"a::b::x"), CComBSTR(u"1"));
  node->NodeAdd(CComBSTR(u"a::b::c"), nullptr, nullptr);
  // This reference keeps b alive after the removal, so that its content can be looked at.
  CComPtr<IVxNode> b = Get(node, u"a::b");
  EXPECT_HR(S_OK, node->NodeRemove(CComBSTR(u"a::b")));
  // Removing something that isn't there is S_FALSE, a success code, whereas looking it up is an
  // error. Code that checks only for failure won't notice that nothing was removed.
  EXPECT_HR(S_FALSE, node->NodeRemove(CComBSTR(u"a::b")));
  EXPECT_HR(kNotFound, node->NodeGet(CComBSTR(u"a::b"), 0, nullptr));
  EXPECT_EQ(1, CoXMLNode::FromUnknown(b)->AttrCount());
  EXPECT_EQ((std::vector<std::u16string>{u"c"}), Visible(b));
  CComPtr<IVxNode> parent;
  EXPECT_HR(S_FALSE, b->NodeParentGet(&parent));  // its parent link went with the entry

  EXPECT_HR(S_FALSE, node->NodeRemove(CComBSTR(u"missing")));
  EXPECT_HR(E_INVALIDARG, node->NodeRemove(nullptr));
  EXPECT_HR(E_INVALIDARG, node->NodeRemove(CComBSTR(u"")));
  // The function below the interface takes raw pointers and has to accept null for both the node
  // and the path.
  EXPECT_FALSE(PropsNodeRemove(nullptr, u"a"));
  EXPECT_FALSE(PropsNodeRemove(CoXMLNode::FromUnknown(node), nullptr));
}

TEST(IfaceNode, RemoveAllWithAndWithoutAttributes) {
  CComPtr<IVxNode> node = NewNode(u"n");
  CoXMLNode* impl = CoXMLNode::FromUnknown(node);
  node->AttributesStringSet(CComBSTR(u"a"), CComBSTR(u"1"));
  node->NodeAdd(CComBSTR(u"c"), CComBSTR(u"t"), nullptr);
  node->NodeValueSet(CComBSTR(u"text"));
  impl->ObjectValSet(u"tree", XMLNodeNew(u"value"));
  // With 0 the element and the text both go, while the attribute stays.
  EXPECT_HR(S_OK, node->NodeRemoveAll(0));
  EXPECT_EQ(0, impl->ChildCount());
  EXPECT_EQ(1, impl->AttrCount());
  // With 1 the attributes go too. Object values survive both calls, so a scheme attached that way
  // isn't lost by clearing a node.
  EXPECT_HR(S_OK, node->NodeRemoveAll(1));
  EXPECT_EQ(0, impl->AttrCount());
  EXPECT_EQ(1, impl->ObjectCount());  // object values stay
}

TEST(IfaceNode, ParseKeepsOrTakesTheName) {
  CComPtr<IVxNode> root = NewNode(u"root");
  // The node hangs under a parent so that the test can see whether the parent's name lookup
  // follows a change of name made by parsing.
  CComPtr<IVxNode> node = Get(root, u"x", true);
  node->AttributesStringSet(CComBSTR(u"old"), CComBSTR(u"1"));
  const CComBSTR xml(u"<Item A='1'>hello<sub/></Item>");

  // Flag 0 keeps the node's own name x and ignores the element's name. The content is replaced,
  // not merged, so the attribute "old" is gone afterwards.
  ASSERT_HR(S_OK, node->NodeParse(xml, 0));
  EXPECT_EQ(u"x", Name(node));
  EXPECT_TRUE(SameObject(Get(root, u"x"), node));  // still keyed as x in the parent
  CComBSTR a, value;
  EXPECT_HR(S_OK, node->AttributesStringGet(CComBSTR(u"A"), &a));
  EXPECT_THAT(a.m_str, U16Eq(u"1"));
  EXPECT_HR(kNotFound, node->AttributesStringGet(CComBSTR(u"old"), &a));
  node->NodeValueGet(&value);
  EXPECT_THAT(value.m_str, U16Eq(u"hello"));
  EXPECT_EQ((std::vector<std::u16string>{u"sub"}), Visible(node));

  // Flag 1 takes the name from the XML, where "Item" becomes "item" in lower case, and the parent
  // must then find the node under that name.
  ASSERT_HR(S_OK, node->NodeParse(xml, 1));
  EXPECT_EQ(u"item", Name(node));
  EXPECT_TRUE(SameObject(Get(root, u"item"), node));

  // An empty string is refused, but the old content is already cleared by then: both counts are 0
  // afterwards. A caller can't count on a failed parse leaving the node as it was.
  EXPECT_HR(E_INVALIDARG, node->NodeParse(CComBSTR(u""), 0));
  EXPECT_EQ(0, CoXMLNode::FromUnknown(node)->ChildCount());
  EXPECT_EQ(0, CoXMLNode::FromUnknown(node)->AttrCount());
  EXPECT_HR(E_INVALIDARG, node->NodeParse(nullptr, 0));
}

TEST(IfaceNode, SaveAndParseRoundTrip) {
  CComPtr<IVxNode> node = NewNode(u"m-props");
  // The value and the text hold characters that XML must escape, such as the ampersand, angle
  // brackets and quotes. A fault in escaping or unescaping would make the two saved strings
  // differ.
  node->AttributesStringSet(CComBSTR(u"object::x"), CComBSTR(u"2 <&> \"q\""));
  node->NodeAdd(CComBSTR(u"object::stat"), CComBSTR(u"5 & more"), nullptr);
  EXPECT_HR(E_POINTER, node->NodeSave(nullptr));
  CComBSTR xml;
  ASSERT_HR(S_OK, node->NodeSave(&xml));
  // The copy starts unnamed and gets "m-props" from the XML through flag 1; otherwise the second
  // save would have a different root element.
  CComPtr<IVxNode> copy = NewNode();
  ASSERT_HR(S_OK, copy->NodeParse(xml, 1));
  CComBSTR again;
  ASSERT_HR(S_OK, copy->NodeSave(&again));
  EXPECT_THAT(again.m_str, U16Eq(xml.m_str));
}

TEST(IfaceNode, CloneIsADeepCopyOutsideTheTree) {
  CComPtr<IVxNode> root = NewNode(u"root");
  CComPtr<IVxNode> node = Get(root, u"item", true);
  // The attribute is stored as a number, so the check of its type in the clone shows that a copy
  // holds text.
  node->AttributesIntSet(CComBSTR(u"n"), 7);
  // This creates the child sub, so the clone must carry over a deeper level as well as the node's
  // own attributes and text.
  node->AttributesStringSet(CComBSTR(u"sub::s"), CComBSTR(u"v"));
  CoXMLNode::FromUnknown(node)->TextAppend(u"tail");
  CoXMLNode::FromUnknown(node)->ObjectValSet(u"tree", XMLNodeNew(u"value"));
  EXPECT_HR(E_POINTER, node->NodeClone(nullptr));

  CComPtr<IVxNode> clone;
  ASSERT_HR(S_OK, node->NodeClone(&clone));
  EXPECT_FALSE(SameObject(clone, node));
  EXPECT_EQ(u"item", Name(clone));
  CComPtr<IVxNode> parent;
  EXPECT_HR(S_FALSE, clone->NodeParentGet(&parent));
  CoXMLNode* impl = CoXMLNode::FromUnknown(clone);
  // Object values aren't copied, so a clone of a node that carries a scheme comes without it.
  EXPECT_EQ(0, impl->ObjectCount());
  XMLAttrPtr attr;
  ASSERT_TRUE(impl->AttrAt(0, attr));
  XMLAttribute* raw = attr.Get();
  EXPECT_EQ(eXAT_Text, raw->TypeGet());
  raw->Release();
  CComBSTR s, text;
  EXPECT_HR(S_OK, clone->AttributesStringGet(CComBSTR(u"sub::s"), &s));
  EXPECT_THAT(s.m_str, U16Eq(u"v"));
  clone->NodeValueGet(&text);
  EXPECT_THAT(text.m_str, U16Eq(u"tail"));
  CComPtr<IVxNode> sub = Get(clone, u"sub");
  ASSERT_HR(S_OK, sub->NodeParentGet(&parent));
  // The copied child must point to the clone. A link left on the source would tie the two trees
  // together.
  EXPECT_TRUE(SameObject(parent, clone));
}

TEST(IfaceNode, CloneOfANodeNamedThroughItsKeyShowsTheWrittenForm) {
  XMLNodePtr holder = XMLNodeNew(u"row");
  CoXMLNode* node = holder.Get();
  static const char16_t kKey[] = u"name";
  node->NameAttrKeySet(kKey);
  node->AttrStringSet(XMLName(u"name"), u"first", true);  // renames the node, keeps "row"
  node->AttrIntSet(XMLName(u"count"), 1, true);
  XMLNodePtr inner;
  // The cell is created with the same key as the row, so its "name" attribute below acts as a
  // rename too, and the clone has to undo this at both levels.
  CoXMLNode::CreateNamed(inner, u"cell", node, kKey);
  node->ChildAppend(inner);
  CoXMLNode* cellNode = inner.Get();  // Get adds a reference: one Get, one Release
  cellNode->AttrStringSet(XMLName(u"name"), u"c1", true);
  cellNode->Release();
  CComPtr<IVxNode> clone;
  // The clone is read by its written form: the element name "row" is the node name again, and
  // "first" shows up as an ordinary "name" attribute.
  ASSERT_HR(S_OK, static_cast<IVxNode*>(node)->NodeClone(&clone));
  EXPECT_EQ(u"row", Name(clone));
  CComBSTR name, n;
  EXPECT_HR(S_OK, clone->AttributesGetByIndex(0, &name, &n));  // the key attribute comes first
  EXPECT_THAT(name.m_str, U16Eq(u"name"));
  EXPECT_THAT(n.m_str, U16Eq(u"first"));
  name.Empty();  // out parameters are written over, not freed
  n.Empty();
  // The key attribute was listed at index 0, so "count" moves to index 1, with its number read as
  // text.
  EXPECT_HR(S_OK, clone->AttributesGetByIndex(1, &name, &n));
  EXPECT_THAT(name.m_str, U16Eq(u"count"));
  EXPECT_THAT(n.m_str, U16Eq(u"1"));
  // Children come out the same way.
  CComPtr<IVxNode> cell = Get(clone, u"cell");
  ASSERT_TRUE(cell);
  name.Empty();
  EXPECT_HR(S_OK, cell->AttributesStringGet(CComBSTR(u"name"), &name));
  EXPECT_THAT(name.m_str, U16Eq(u"c1"));
  node->Release();
}

TEST(IfaceNode, SetIsNotImplemented) {
  CComPtr<IVxNode> node = NewNode(u"n");
  EXPECT_HR(E_NOTIMPL, node->NodeSet(nullptr, eVxUT_Update));
  EXPECT_HR(E_NOTIMPL, node->NodeSet(node, eVxUT_ClearDest));
}

// The scheme describes nodes by name, and an entry's inherit attribute names the next entry to
// ask. The chain video, base, common ends normally; loop1 and loop2 name each other, self names
// itself, and stop names an entry that doesn't exist.
class IfaceNodeInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT macros need a function returning void, and on failure they leave only this
    // lambda, not SetUp.
    auto set = [&](const char16_t* path, const char16_t* value) {
      ASSERT_HR(S_OK, scheme->AttributesStringSet(CComBSTR(path), CComBSTR(value)));
    };
    set(u"video::inherit", u"base");
    set(u"video::help", u"the video node");
    set(u"base::inherit", u"common");
    set(u"base::type", u"node");
    set(u"common::unit", u"none");
    set(u"loop1::inherit", u"loop2");
    set(u"loop2::inherit", u"loop1");
    set(u"self::inherit", u"self");
    set(u"stop::inherit", u"missing");
    // The entry's text is the answer when the caller asks with an empty or null type.
    Get(scheme, u"video")->NodeValueSet(CComBSTR(u"Video settings"));
    scheme->AttributesStringSet(CComBSTR(u"rootinfo"), CComBSTR(u"r"));
    // The scheme is attached as an object value and not as a child, so it isn't part of the tree's
    // paths or visible children.
    CoXMLNode::FromUnknown(tree)->ObjectValSet(u"attributes_info", XMLNodePtr(CoXMLNode::FromUnknown(scheme)));
  }
  std::u16string Info(const char16_t* nodePath, const char16_t* type, HRESULT expected) {
    // The node is created if missing, so a test can ask about any name. A null path means the
    // tree's root.
    CComPtr<IVxNode> node = nodePath ? Get(tree, nodePath, true) : tree;
    // The output starts as a real string to prove that the call overwrites it, with null when
    // nothing is found. Its first pointer is kept so that the string can be freed here.
    BSTR info = SysAllocString(u"junk");
    BSTR junk = info;
    const CComBSTR infoType(type);
    EXPECT_HR(expected, node->NodeInfoGet(infoType, &info)) << ::corvane::test::Narrow(nodePath);
    SysFreeString(junk);
    const std::u16string out = info ? info : u"<null>";
    SysFreeString(info);
    return out;
  }
  CComPtr<IVxNode> tree = NewNode(u"m-props");
  CComPtr<IVxNode> scheme = NewNode(u"scheme");
};

TEST_F(IfaceNodeInfo, FollowsInheritUntilFound) {
  EXPECT_EQ(u"the video node", Info(u"video", u"help", S_OK));
  // The type isn't on video, so it comes from base, one step along. The unit below takes two
  // steps, through base to common.
  EXPECT_EQ(u"node", Info(u"video", u"type", S_OK));
  EXPECT_EQ(u"none", Info(u"video", u"unit", S_OK));
  // The chain ends at common, which has no inherit attribute, so the search gives up with S_FALSE
  // and a null string.
  EXPECT_EQ(u"<null>", Info(u"video", u"absent", S_FALSE));
  EXPECT_EQ(u"Video settings", Info(u"video", u"", S_OK));
  EXPECT_EQ(u"Video settings", Info(u"video", nullptr, S_OK));
  // Found from a node deeper in the tree: the scheme root is on an ancestor.
  EXPECT_EQ(u"node", Info(u"a::b::base", u"type", S_OK));
  // The element name only, no fallback on a dotted name.
  EXPECT_EQ(u"<null>", Info(u"video.main", u"type", S_FALSE));
  EXPECT_EQ(u"<null>", Info(u"nothing", u"type", S_FALSE));
  // The tree root "m-props" is not described; a node without a name uses the scheme root itself.
  EXPECT_EQ(u"<null>", Info(nullptr, u"rootinfo", S_FALSE));
  // With no name to look up, the search starts at the scheme's root and finds the attribute set
  // there.
  CComPtr<IVxNode> unnamed = NewNode();
  CoXMLNode::FromUnknown(unnamed)->ObjectValSet(u"attributes_info", XMLNodePtr(CoXMLNode::FromUnknown(scheme)));
  CComBSTR info;
  EXPECT_HR(S_OK, unnamed->NodeInfoGet(CComBSTR(u"rootinfo"), &info));
  EXPECT_THAT(info.m_str, U16Eq(u"r"));
}

TEST_F(IfaceNodeInfo, InheritCyclesAndDeadEndsEnd) {
  // The search goes from loop1 to loop2 and back to loop1, so it must stop by itself; without a
  // limit this call would not return.
  EXPECT_EQ(u"<null>", Info(u"loop1", u"absent", S_FALSE));
  EXPECT_EQ(u"<null>", Info(u"loop2", u"absent", S_FALSE));
  EXPECT_EQ(u"<null>", Info(u"self", u"absent", S_FALSE));
  // Here the chain breaks at a name that has no entry, which counts as not found and not as an
  // error.
  EXPECT_EQ(u"<null>", Info(u"stop", u"absent", S_FALSE));
  // Asking for "inherit" itself returns the entry's own value without following it.
  EXPECT_EQ(u"loop2", Info(u"loop1", u"inherit", S_OK));
}

TEST_F(IfaceNodeInfo, NoSchemeRootOrNoOutput) {
  CComPtr<IVxNode> lone = NewNode(u"video");
  BSTR info = SysAllocString(u"junk");
  BSTR junk = info;
  // No scheme is reachable from this node, yet the output must still be set to null so that the
  // caller doesn't use or free an old pointer.
  EXPECT_HR(S_FALSE, lone->NodeInfoGet(CComBSTR(u"help"), &info));
  EXPECT_EQ(nullptr, info);
  SysFreeString(junk);
  EXPECT_HR(E_POINTER, lone->NodeInfoGet(CComBSTR(u"help"), nullptr));
}

}  // namespace

namespace {

// Clients walking, copying and describing a tree while others change it: bounded by iterations,
// no crash, no dead lock, and every path read names a real place in the tree.
TEST(IfaceNodeStress, ReadersAndWritersOnOneTree) {
  // The count has to stay even: the last pass of the renaming thread is then odd and leaves the
  // name y, as the final path check expects.
  constexpr int kIterations = 300;
  CComPtr<IVxNode> root = NewNode(u"root");
  root->AttributesStringSet(CComBSTR(u"attributes_info::a::type"), CComBSTR(u"int"));
  CComPtr<IVxNode> stable = Get(root, u"x::y::z", true);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kIterations; ++i) {
      // Each pass adds an item, writes to it and removes it, and no other thread touches that
      // name, so x gets back to its starting children.
      root->NodeAdd(CComBSTR(u"x::item"), CComBSTR(u"t"), nullptr);
      root->AttributesIntSet(CComBSTR(u"x::item::n"), i);
      root->NodeRemove(CComBSTR(u"x::item"));
    }
  });
  threads.emplace_back([&] {
    // The node is fetched once and held, so the renames don't depend on finding it again.
    CComPtr<IVxNode> y = Get(root, u"x::y");
    for (int i = 0; i < kIterations; ++i) y->NodeNameSet(CComBSTR(i % 2 ? u"y" : u"Y"));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kIterations; ++i) {
      CComBSTR path;
      stable->NodePathGet(&path, nullptr);
      // The renaming thread switches between y and Y, so either spelling is right. A null, partial
      // or mixed path would mean the names were read while the tree was changing.
      EXPECT_TRUE(path.m_str && (std::u16string(path.m_str) == u"x::y::z" || std::u16string(path.m_str) == u"x::Y::z"));
      CComPtr<IVxNode> x = Get(root, u"x");
      LONG count = 0;
      x->NodeGetCount(&count);
      CComBSTR name;
      // The item may be removed between the count and this call, so the index can be out of range.
      // The result is ignored for that reason.
      x->NodeGetByIndex(count - 1, &name, nullptr);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kIterations; ++i) {
      CComPtr<IVxNode> clone;
      EXPECT_HR(S_OK, root->NodeClone(&clone));
      LONG count = 0;
      CComPtr<IVxNode> x = Get(root, u"x");
      x->AttributesInfoGetCount(&count);
      CComBSTR info;
      root->AttributesInfoGet(CComBSTR(u"a"), eVxIT_Type, &info);
    }
  });
  // The threads use local variables by reference, so all of them must end before the function does
  // and before the final path is read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(u"x::y::z", Path(stable));
}

}  // namespace
