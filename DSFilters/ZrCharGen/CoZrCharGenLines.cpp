// Lines, blocks and tables from their XML: a group built with its members from a "line", "row",
// "block" or "table" element, one member from a child element, and a row updated cell by cell.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "CGNodes.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "Items/CGItemLayout.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

namespace {

using namespace CGNodes;

// Turns XML elements into group items with members and later applies new rows to them.
// CreateLineGroup_Int makes or reuses the group, LineMembersBuild walks the children, and
// CreateLineMember_Int turns a child into an item or calls back into CreateLineGroup_Int for a
// nested group. The group stays flagged m_bIgnore meanwhile, because the items lock is let go
// during file reading and member building. UpdateLineGroup_Int compares a new row with the stored
// one by cell position and hands differences to CellUpdate. AddNewBlock takes content as a string,
// builds the group and then writes position, alpha and visibility into its node.
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenLines";
constexpr LPCWSTR kEmptyText = u"<text/>";

// Whether the default text asks for lines written right to left.
bool RightToLeft(CoXMLNode* defaultText) {
  // The spaces added at both ends let " rtl " match as a whole word, also when it stands first or
  // last in the format.
  const std::u16string format = u" " + CGLower(Attr(defaultText, u"format")) + u" ";
  return format.find(u" rtl ") != std::u16string::npos || format.find(u"rignt-to-left") != std::u16string::npos;
}

// A path of the content made absolute against the base: a folder, or a file whose folder counts.
std::u16string AbsolutePath(const std::u16string& path, LPCWSTR basePath) {
  if (path.empty() || !basePath || !*basePath || PathIsAbsolute(path.c_str())) return path;
  std::u16string base = basePath;
  std::error_code error;
  // The added slash marks the base as a folder; without it the last part would be taken for a file
  // name. With the error code, a base that does not exist raises no exception and counts as a
  // file.
  if (base.back() != u'/' && base.back() != u'\\' && std::filesystem::is_directory(corvane::win::ToUtf8(base), error))
    base += u'/';
  CComBSTR combined(path.c_str());
  PathMakeAbsolute(combined, base.c_str());
  return combined.m_str ? std::u16string(combined.m_str) : path;
}

// Copies the attributes of `from` that `to` does not have.
void AttributesAdd(CoXMLNode* from, CoXMLNode* to) {
  for (int i = 0; from && i < from->AttrCount(); ++i) {
    LPCWSTR nameRef = from->AttrNameGetByIndex(i);
    LPCWSTR valueRef = from->AttrGetByIndexStr(i);
    const std::u16string name = nameRef ? nameRef : u"", value = valueRef ? valueRef : u"";
    // An attribute the target already has wins, so the defaults only fill gaps.
    if (!name.empty() && !Has(to, name.c_str())) XMLParse::PropsStringSet(to, name.c_str(), value.c_str(), true, false);
  }
}

HRESULT NodeXML(CoXMLNode* node, CComBSTR& xml) { return node->NodeSave(&xml); }

bool IsGroupElement(const std::u16string& name, CoXMLNode* element) {
  // A line, row or block with neither child elements nor a path is no group; LineMemberCopy then
  // makes it a text. A table is a group even when empty, because its rows may come later.
  const bool filled = !ElementChildren(element).empty() || Has(element, u"path");
  return ((name == u"line" || name == u"row" || name == u"block") && filled) || name == u"table";
}

}  // namespace

HRESULT CCoCharGen::CreateBlockGroup_Int(CoXMLNode* element, LPCWSTR baseId, bool exactId, LPCWSTR basePath,
                                         CCGItemLock* group) {
  if (!element || !group) return E_POINTER;
  const std::u16string kind = NameOf(element);
  // The element's own name becomes the kind, and there is no parent, so the result is a top-level
  // group.
  return CreateLineGroup_Int(element, group, nullptr, baseId, exactId, basePath, nullptr, nullptr, kind.c_str(), false);
}

HRESULT CCoCharGen::BlockGroupAdd_Int(CoXMLNode* element, LPCWSTR baseId, bool exactId, LPCWSTR trackPath,
                                      CCGItemLock* group) {
  VX_ASSERT_TEXT_AT(kSource, group || !element, "ppBlockGroup || !pXMLBlockDesc");
  if (!element || !group) return E_POINTER;
  // The tracked path serves as the base path too, so relative paths in the content are resolved
  // against the file it came from.
  if (const HRESULT hr = CreateBlockGroup_Int(element, baseId, exactId, trackPath, group); FAILED(hr)) return hr;
  if (trackPath && *trackPath && *group) {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    XMLParse::PropsStringSet((*group)->Node(), u"track-file::path", trackPath, true, false);
    XMLParse::PropsStringSet((*group)->Node(), u"track-file::type", u"by-time", true, false);
  }
  return S_OK;
}

// Builds a new group, or refills `existing` when one is given. The element passed in may be
// changed on the way: a default-text format can be written into it, and a table's rows can be
// loaded into it.
HRESULT CCoCharGen::CreateLineGroup_Int(CoXMLNode* element, CCGItemLock* group, CoXMLNode* defaultText, LPCWSTR baseId,
                                        bool exactId, LPCWSTR basePath, CCGItem* existing, CCGItem* parent,
                                        LPCWSTR kind, bool keepTemporary) {
  if (!group) return E_POINTER;
  XMLNodePtr scratch;
  if (!element) {
    // A missing element is replaced by an empty one of the wanted kind. `scratch` holds it for the
    // whole call, since `element` is a bare pointer.
    scratch = XMLParse::XMLNodeNew(kind && *kind ? kind : u"line");
    element = scratch.Peek();
  }
  XMLNodePtr ownDefault = ChildNamed(element, u"default-text");
  // The element's own default text goes before the one handed down, and is in turn handed to its
  // members. `ownDefault` must outlive the build because `defaultText` only borrows the node.
  if (ownDefault.Peek()) defaultText = ownDefault.Peek();
  if (!defaultText && m_settings.Bool(u"RightToLeft.Default", false)) {
    XMLParse::PropsStringSet(element, u"default-text::format", u"RTL", true, false);
    ownDefault = ChildNamed(element, u"default-text");
    defaultText = ownDefault.Peek();
  }
  const std::u16string kindText = kind && *kind ? kind : u"line";

  // This is a unique_lock because it is released and taken again below. Unlocking gives up one
  // level of the recursive mutex, so a caller that holds the lock itself still blocks other
  // threads throughout.
  std::unique_lock<std::recursive_mutex> lock(m_csItems);
  CCGItemLock made;
  bool createdHere = false;
  if (existing) {
    made.Attach(existing);
    if (CGLayout::TypeOf(existing).empty()) {
      XMLParse::PropsStringSet(existing->Node(), u"group-type", kindText.c_str(), true, false);
      existing->m_cbsGroupType = kindText.c_str();
    }
  } else {
    HRESULT hr = LineGroupMake(element, baseId, exactId, parent, kindText, made);
    // The element named an item that is there already; its reference is attached to the parent by
    // now, so there is nothing left to build.
    if (hr == S_FALSE) {
      *group = std::move(made);
      return S_OK;
    }
    if (FAILED(hr)) return hr;
    createdHere = true;
  }
  CCGItem* built = made.Get();
  // Until it is built the group is left out of the frames, which go on meanwhile: files and
  // members are read and made without the items lock.
  built->m_bIgnore = true;
  if (kindText == u"table") {
    lock.unlock();
    // The rows are loaded into the element itself, so this has to come before the element is
    // cloned into the group's description below, or the copy would lack them.
    const std::u16string rowsPath = TableRowsFromPath(element, basePath);
    lock.lock();
    TableRowsTrack(built, rowsPath);
  }
  built->m_cgProps.dblAlpha = 255.0;
  XMLNodePtr copy;
  if (FAILED(element->CloneDeep(copy)) || !copy.Peek()) return E_OUTOFMEMORY;
  // The earlier child of the same name goes first, so that refilling a group replaces its
  // description instead of adding a second one.
  CCGItem::DescriptionChildRemove(built->Node(), copy.Peek()->NameRef());
  built->Node()->ChildAppend(copy);
  for (const auto& [to, from] : {std::pair{u"link::image-path", u"link-path"}, std::pair{u"link::text", u"link-text"},
                                 std::pair{u"link::ref-id", u"link-ref"}})
    if (Has(element, from)) XMLParse::PropsStringSet(built->Node(), to, Attr(element, from).c_str(), true, false);

  // Taken before the members are built, because joining members and laying them out can change
  // szItem; the size asked for is put back further down.
  const CG_DSIZE given = built->m_cgProps.szItem;
  lock.unlock();
  // The members are made with the lock released. The group's m_bIgnore flag, set above, keeps the
  // half-built group out of the frames during that time.
  const int count = LineMembersBuild(element, built, defaultText, basePath, parent);
  lock.lock();
  // A table may wait for its rows (a file still to come); any other group needs a member.
  // Blocks and tables stack members that were filled after they joined.
  if (kindText == u"block") built->UpdateTextBlock(m_format, nullptr, false, -1);
  else if (kindText == u"table") built->UpdateGroupTable(m_format, nullptr, -1);
  // A group without members is a failure, except for a table. Only a group made in this call is
  // removed again; one passed in as `existing` belongs to the caller and stays.
  if (count == 0 && kindText != u"table") {
    if (createdHere) {
      lock.unlock();
      RemoveItem(CComBSTR(built->m_cbsItemID), 0);
    }
    return E_FAIL;
  }
  // The given size is restored only when both sides were given. With a width of 600 and no height,
  // the size found by the layout stands. Groups inside a rolling ticker keep their laid-out size
  // as well.
  const bool sized = given.cx > 0 && given.cy > 0;
  const XMLNodePtr parentTicker = parent ? CCGItem::DescriptionChildGet(parent->Node(), u"ticker") : XMLNodePtr();
  const bool roll = parentTicker.Peek() && Attr(parentTicker.Peek(), u"type") == u"roll";
  if (sized && !roll && (built->m_cgProps.szItem.cx != given.cx || built->m_cgProps.szItem.cy != given.cy)) {
    CG_ITEM_PROPS_INT props = built->m_cgProps;
    props.szItem = given;
    SetItemProps_Int(built, props, 0);
  }
  built->XMLPropsUpdate();
  // Cleared last, once members, size and node agree, so that the frames first see the finished
  // group. With keepTemporary the flag stays set and the caller has to clear it.
  if (!keepTemporary) built->m_bIgnore = false;
  // A ticker takes its lines with the caller's add type.
  if (createdHere && parent && !parent->IsTicker()) GroupAttachItem_Int(parent, built, u"", false);
  *group = std::move(made);
  return S_OK;
}

// A table whose rows name a file gets them from it.
std::u16string CCoCharGen::TableRowsFromPath(CoXMLNode* element, LPCWSTR basePath) {
  const XMLNodePtr rows = ChildNamed(element, u"rows");
  if (!rows.Peek() || !Has(rows.Peek(), u"path")) return {};
  const std::u16string path = AbsolutePath(Attr(rows.Peek(), u"path"), basePath);
  return TableRowsLoad(element, path, nullptr) ? path : std::u16string();
}

// Values the node already carries are kept, so a tracking path or type set beforehand is not
// overwritten.
void CCoCharGen::TableRowsTrack(CCGItem* table, const std::u16string& path) {
  if (path.empty()) return;
  if (!Has(table->Node(), u"track-file::path"))
    XMLParse::PropsStringSet(table->Node(), u"track-file::path", path.c_str(), true, false);
  if (!Has(table->Node(), u"track-file::type"))
    XMLParse::PropsStringSet(table->Node(), u"track-file::type", u"by-time", true, false);
}

// The group item of a line, block or table: S_FALSE with a reference when an item of the
// element's own identifier is there already.
HRESULT CCoCharGen::LineGroupMake(CoXMLNode* element, LPCWSTR baseId, bool exactId, CCGItem* parent,
                                  const std::u16string& kind, CCGItemLock& made) {
  const std::u16string ownId = Attr(element, u"id");
  std::u16string id = ownId.empty() ? (baseId ? baseId : u"") : ownId;
  if (!ownId.empty() && parent) {
    // Inside a parent, an own identifier is qualified by the parent's: "row1" in "news" becomes
    // "news:row1". The search for an existing item is made only for such names; a top-level
    // identifier in use ends in ZR_E_IDENTIFIER_IN_USE below.
    id = std::u16string(parent->m_cbsItemID.m_str) + u":" + ownId;
    if (CCGItem* found = FindItem(id.c_str()); found && !found->m_bRemove) {
      CComBSTR none;
      const HRESULT hr = CloneItem_Int(CCGItemLock(found), true, &none, false, false, nullptr, &made, parent, 1);
      if (FAILED(hr)) return hr;
      GroupAttachItem_Int(parent, made.Get(), u"", false);
      return S_FALSE;
    }
  }
  if (id.empty()) id = kind;
  const bool exact = !ownId.empty() || exactId;
  // An identifier the caller or the element chose must be had exactly or the call fails. Otherwise
  // the base is numbered, with a colon under a parent and a dash at the top level.
  if (!GetFreeItemID(id, exact ? eFID_Exact : parent ? eFID_NumberedColon : eFID_NumberedDash))
    return ZR_E_IDENTIFIER_IN_USE;
  if (const HRESULT hr = GroupItemNew(id, kind.c_str(), nullptr, true, parent, made); FAILED(hr)) return hr;
  CCGItem* built = made.Get();
  const CG_DSIZE reference = ReferenceSizeGet(parent);
  double width = CGPropsDoubleGet(element, u"width", 0.0, nullptr, reference.cx);
  double height = CGPropsDoubleGet(element, u"height", 0.0, nullptr, reference.cy);
  if (const double ratio = XMLParse::PropsDoubleGet(element, u"ratio", 0.0); ratio > 0) {
    // The ratio fills in the one side that is missing: height 200 with ratio 1.5 gives width 300.
    // With both sides given, or neither, it has no effect.
    if (width == 0 && height != 0) width = height * ratio;
    if (height == 0 && width != 0) height = width / ratio;
  }
  built->m_cgProps.szItem = {width, height};
  if (Has(element, u"group-indent"))
    IndentTextParse(Attr(element, u"group-indent").c_str(), built->m_cgProps.rcGroupIndent, {width, height});
  // Set before the group joins its parent, so that it is not drawn there while still empty.
  built->m_bIgnore = true;
  // It belongs to its parent while its members are built; it is laid out there once they are in.
  if (parent) MemberAppend(built, parent);
  return S_OK;
}

// The members of a group from the element's children (the element itself when it is a text or
// has none); the number made.
int CCoCharGen::LineMembersBuild(CoXMLNode* element, CCGItem* group, CoXMLNode* defaultText, LPCWSTR basePath,
                                 CCGItem* parent) {
  const std::u16string groupId = group->m_cbsItemID.m_str;
  // A table's members are its rows.
  const XMLNodePtr rows = NameOf(element) == u"table" ? ChildNamed(element, u"rows") : XMLNodePtr();
  const std::vector<XMLNodePtr> children = ElementChildren(rows.Peek() ? rows.Peek() : element);
  int made = 0;
  auto add = [&](CoXMLNode* child) {
    CCGItemLock member;
    if (SUCCEEDED(CreateLineMember_Int(child, group, defaultText, groupId.c_str(), basePath, &member, parent)) && member)
      ++made;
  };
  if (NameOf(element) == u"text" || (children.empty() && NameOf(element) != u"table")) {
    // An element with content or attributes becomes its own single member. A bare one, such as the
    // scratch element of a refill, gets an empty text, so the group still has a member to update.
    if (element->ChildCount() > 0 || element->HasAttributes() || NameOf(element) == u"text") {
      add(element);
    } else {
      XMLNodePtr empty = XMLParse::XMLNodeNew(u"text");
      add(empty.Peek());
    }
    return made;
  }
  std::vector<XMLNodePtr> ordered = children;
  // Right-to-left lines are built from the last child to the first; the stored XML keeps its own
  // order.
  if (RightToLeft(defaultText)) std::reverse(ordered.begin(), ordered.end());
  for (const XMLNodePtr& child : ordered) {
    const std::u16string name = NameOf(child.Peek());
    if (name == u"background" || name == u"default-text") continue;
    // A link element makes no member; its text and image are kept as properties of the group.
    if (name == u"link") {
      std::lock_guard<std::recursive_mutex> lock(m_csItems);
      if (Has(child.Peek(), u"text")) XMLParse::PropsStringSet(group->Node(), u"link::text", Attr(child.Peek(), u"text").c_str(), true, false);
      if (Has(child.Peek(), u"image"))
        XMLParse::PropsStringSet(group->Node(), u"link::image-path", Attr(child.Peek(), u"image").c_str(), true, false);
      continue;
    }
    add(child.Peek());
  }
  return made;
}

// Where the member's content cannot be made, an empty text usually takes its place. That keeps the
// cells in step with their elements, which matters because UpdateLineGroup_Int pairs them by
// position. A failed clone of an existing item returns E_FAIL instead.
HRESULT CCoCharGen::CreateLineMember_Int(CoXMLNode* element, CCGItem* group, CoXMLNode* defaultText, LPCWSTR baseId,
                                         LPCWSTR basePath, CCGItemLock* member, CCGItem* parent) {
  if (!member) return E_POINTER;
  if (!element || !group) return E_INVALIDARG;
  // The items lock is held for the steps on the list and the group only: a member is made
  // without it, so that the output's frames go on while a large one is laid out.
  const std::u16string name = NameOf(element);
  if (IsGroupElement(name, element)) {
    const LPCWSTR kind = name == u"block" ? u"block" : name == u"table" ? u"table" : u"line";
    if (SUCCEEDED(CreateLineGroup_Int(element, member, defaultText, group->m_cbsItemID.m_str, false, basePath, nullptr,
                                      group, kind, false)) &&
        *member)
      return S_OK;
    return LineMemberEmpty(group, member);
  }
  const std::u16string groupId = group->m_cbsItemID.m_str;
  std::u16string id = Has(element, u"id") ? Attr(element, u"id") : Attr(element, u"ref-id");
  // Inside a nested group the name is qualified by the group: "logo" in "news:row1" is looked up
  // as "news:row1:logo". Without a parent it is used as it stands.
  if (!id.empty() && parent) id = groupId + u":" + id;
  if (!id.empty()) {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    // An item of that name which is not being removed is shown by reference instead of being made
    // a second time.
    if (CCGItem* found = FindItem(id.c_str()); found && !found->m_bRemove) {
      CComBSTR none;
      if (FAILED(CloneItem_Int(CCGItemLock(found), true, &none, false, false, nullptr, member, group, 1))) return E_FAIL;
      GroupAttachItem_Int(group, member->Get(), u"", false);
      return S_OK;
    }
  }

  XMLNodePtr copy;
  if (FAILED(LineMemberCopy(element, groupId, id, defaultText, basePath, copy))) return LineMemberEmpty(group, member);
  CComBSTR xml;
  if (FAILED(NodeXML(copy.Peek(), xml))) return LineMemberEmpty(group, member);
  // The copy is its description now: only a ticker's is read again (a cell of megabytes would be
  // held twice).
  if (NameOf(copy.Peek()) != u"ticker") copy = {};
  const double width = XMLParse::PropsDoubleGet(element, u"width", 0.0);
  const double height = XMLParse::PropsDoubleGet(element, u"height", 0.0);
  CComBSTR memberId(id.empty() ? groupId.c_str() : id.c_str());
  CCGItemLock parentHold(group);
  CCGItemLock made;
  // The group's identifier serves as the base name when the member has none of its own. The
  // callback joins the member to the group from inside AddJoinedItem_Int and takes the items lock
  // itself, since it is not held here.
  if (FAILED(AddJoinedItem_Int(xml, 0, 0, 0, 1, &memberId, width, height, &parentHold, !id.empty(), &made, nullptr,
                               [&](CCGItem* item) { LineMemberJoin(group, item); })) ||
      !made)
    return LineMemberEmpty(group, member);
  // The copy is still set only for a ticker, whose content is applied once its item exists.
  if (copy.Peek()) TickerContentApply(copy.Peek(), made.Get(), basePath, 0);
  if (Has(element, u"ref-id") && parent) {
    // The item stays as a hidden source in the top group; the line shows a reference to it.
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    CComBSTR none;
    CCGItemLock reference;
    if (SUCCEEDED(CloneItem_Int(CCGItemLock(made.Get()), true, &none, false, false, nullptr, &reference, group, 1)) &&
        reference) {
      GroupAttachItem_Int(group, reference.Get(), u"", false);
      made->OrgItemMark();
      // The reference has already joined the line, so the original can leave it and move to the
      // parent. If the clone fails, this is skipped and the original stays in the line as its
      // member.
      MemberDetach(made.Get(), false);
      MemberAppend(made.Get(), parent);
      made->m_cgProps.bShowItem = 1;
      XMLParse::PropsStringSet(made->Node(), u"cg-props::show", u"1", true, false);
      *member = std::move(reference);
      return S_OK;
    }
  }
  *member = std::move(made);
  return S_OK;
}

// The copy of a member's element that AddNewItem_Int is given: its identifier, its links named
// inside the group, a picture's path made absolute, any other element a text with the default
// text's attributes.
HRESULT CCoCharGen::LineMemberCopy(CoXMLNode* element, const std::u16string& groupId, const std::u16string& id,
                                   CoXMLNode* defaultText, LPCWSTR basePath, XMLNodePtr& copy) {
  if (FAILED(element->CloneDeep(copy)) || !copy.Peek()) return E_OUTOFMEMORY;
  CoXMLNode* node = copy.Peek();
  if (!id.empty() && !Has(node, u"id")) XMLParse::PropsStringSet(node, u"id", id.c_str(), true, false);
  // Link targets are qualified in the same way as member names: "more" in the group "news" becomes
  // "news:more", so the links meet the items made in this group.
  for (LPCWSTR link : {u"link::target-id", u"link::text-id", u"link::image-id"})
    if (Has(node, link)) XMLParse::PropsStringSet(node, link, (groupId + u":" + Attr(node, link)).c_str(), true, false);
  std::u16string name = NameOf(node);
  // "src" goes before "path" and is stored as "path". An element with either one becomes an "img",
  // whatever its name was.
  const std::u16string source = Has(node, u"src") ? Attr(node, u"src") : Attr(node, u"path");
  if (!source.empty()) {
    XMLParse::PropsRemove(node, u"src");
    XMLParse::PropsStringSet(node, u"path", AbsolutePath(source, basePath).c_str(), true, false);
    name = u"img";
  } else if (name != u"cg-item" && name != u"graphics" && name != u"ticker" && name != u"img") {
    name = u"text";
  }
  node->NameSet(name.c_str());
  // Done after the renaming, so an unknown element that has become a text takes the default
  // attributes as well. Its own attributes win over them.
  if (name == u"text") AttributesAdd(defaultText, node);
  return S_OK;
}

// The identifier passed is the group's and is not asked for exactly, so the new item gets a free
// name derived from it.
HRESULT CCoCharGen::LineMemberEmpty(CCGItem* group, CCGItemLock* member) {
  CComBSTR id(group->m_cbsItemID);
  CCGItemLock parentHold(group);
  CCGItemLock made;
  if (const HRESULT hr = AddJoinedItem_Int(CComBSTR(kEmptyText), 0, 0, 0, 1, &id, 0, 0, &parentHold, false, &made,
                                           nullptr, [&](CCGItem* item) { LineMemberJoin(group, item); });
      FAILED(hr) || !made)
    return FAILED(hr) ? hr : E_FAIL;
  *member = std::move(made);
  return S_OK;
}

void CCoCharGen::LineMemberJoin(CCGItem* group, CCGItem* member) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  // The alignment is set before the member is attached, so it is in place for whatever the
  // attaching lays out.
  LineMemberAlign(member);
  GroupAttachItem_Int(group, member, u"", false);
}

void CCoCharGen::LineMemberAlign(CCGItem* member) {
  const XMLNodePtr content = member->ContentElement();
  // Left stands when the content has no "align"; the member's earlier alignment is overwritten in
  // either case.
  eCG_Align align = eCGA_Left;
  if (content.Peek() && Has(content.Peek(), u"align")) CGAlignFromName(Attr(content.Peek(), u"align").c_str(), align);
  member->m_cgProps.eAlign = align;
}

// ---- row updates ----

HRESULT CCoCharGen::UpdateLineGroup_Int(CCGItem* line, CoXMLNode* row, CoXMLNode* defaultText, LPCWSTR basePath,
                                        LONG changeMs, double& delaySec, double cellStepSec, bool immediate,
                                        CCGItem* topGroup) {
  if (!line || !row) return E_POINTER;
  XMLNodePtr oldRow = CCGItem::DescriptionChildGet(line->Node(), u"row");
  if (!oldRow.Peek()) {
    SetItemProperties_Int(line, u"text", kEmptyText, nullptr, changeMs, CGRound(delaySec * 1000));
    CCGItemLock refilled;
    // A null element makes CreateLineGroup_Int refill the line from an empty "line" element, which
    // gives it one empty text. That element is then used as the old row in the comparison below.
    CreateLineGroup_Int(nullptr, &refilled, defaultText, nullptr, false, basePath, line, topGroup, u"line", false);
    line->Node()->NodeGetByPath(oldRow, u"line", true);
  }
  // The cells as they stand; fading copies of old cells are no cells.
  std::vector<CCGItem*> members;
  for (CCGItem* member : line->Members())
    if (member->IsRealItem()) members.push_back(member);
  const int count = static_cast<int>(members.size());
  std::vector<CG_ITEM_PROPS_INT> columns;
  XMLNodePtr columnNodes;
  if (const CCGItem* table = line->FindParentWithNode(u"table")) {
    XMLNodePtr tableNode = CCGItem::DescriptionChildGet(table->Node(), u"table");
    if (tableNode.Peek()) tableNode.Peek()->NodeGetByPath(columnNodes, u"columns", false);
  }
  for (const auto& [to, from] : {std::pair{u"link::image-path", u"link-path"}, std::pair{u"link::text", u"link-text"},
                                 std::pair{u"link::ref-id", u"link-ref"}})
    XMLParse::PropsStringSet(line->Node(), to, Attr(row, from).c_str(), true, false);
  if (count < 1) return S_FALSE;

  const std::vector<XMLNodePtr> oldCells = ElementChildren(oldRow.Peek());
  const std::vector<XMLNodePtr> newCells = ElementChildren(row);
  const std::vector<XMLNodePtr> keys = ElementChildren(columnNodes.Peek());
  bool copied = false, changedAny = false;
  // Cells pair up with members by position. The loop ends with the members that stand, so a longer
  // row adds none, and a shorter one passes null to empty the rest.
  for (int i = 0; i < count; ++i) {
    CoXMLNode* before = i < static_cast<int>(oldCells.size()) ? oldCells[i].Peek() : nullptr;
    CoXMLNode* after = i < static_cast<int>(newCells.size()) ? newCells[i].Peek() : nullptr;
    if (!CellChanged(before, after)) continue;
    changedAny = true;
    const bool key = i < static_cast<int>(keys.size()) && XMLParse::PropsBoolGet(keys[i].Peek(), u"key", 0);
    // A change in a key column, or an immediate update, replaces the row as a whole: its old look
    // fades out as a copy, once per call, and the cells from here on change at once while the row
    // is hidden. A row that is not shown needs no copy.
    if ((immediate || key) && !copied && line->Shown()) {
      RowCrossFadeOut(line, changeMs, delaySec);
      copied = true;
      immediate = true;
    }
    const LONG time = immediate ? 0 : changeMs;
    const LONG delay = immediate ? 0 : CGRound(delaySec * 1000);
    CellUpdate(members[static_cast<size_t>(i)], after, defaultText, basePath, time, delay, topGroup);
    if (!immediate) delaySec += cellStepSec;
  }
  // Brings back the row that RowCrossFadeOut hid, at the moment its copy starts to fade.
  if (copied) ShowItemWithDelay(line->m_cbsItemID, 1, CGRound(delaySec * 1000), changeMs);
  if (!changedAny) return S_FALSE;
  // The new cells become the stored row, against which the next update compares. Copies are
  // appended so that the caller's row keeps its own children.
  oldRow.Peek()->NodeRemoveAllChildren();
  for (const XMLNodePtr& cell : newCells) {
    XMLNodePtr copy;
    if (SUCCEEDED(cell.Peek()->CloneDeep(copy))) oldRow.Peek()->ChildAppend(copy);
  }
  return S_OK;
}

// Whether a cell differs: a new one where there was none, another content, but not two cells of
// the same reference.
bool CCoCharGen::CellChanged(CoXMLNode* before, CoXMLNode* after) {
  if (!after) return before != nullptr;
  if (!before) return true;
  const std::u16string ref = Attr(before, u"ref-id");
  // The same reference counts as unchanged even when other attributes differ; any other pair is
  // compared by its saved XML. With both cells missing nothing has changed.
  if (!ref.empty() && ref == Attr(after, u"ref-id")) return false;
  CComBSTR a, b;
  NodeXML(before, a);
  NodeXML(after, b);
  return !(a == b);
}

// The row's look as a copy that fades out after the delay; the row itself is hidden until its new
// cells are in.
void CCoCharGen::RowCrossFadeOut(CCGItem* line, LONG changeMs, double delaySec) {
  CComBSTR copyId;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    // If the clone fails, the row is still hidden below, but without a fading copy.
    if (FAILED(CloneItem(line->m_cbsItemID, 0, &copyId))) copyId.Empty();
    if (copyId.m_str) RemoveItemWithDelay(copyId, CGRound(delaySec * 1000), changeMs);
  }
  ShowItem_Int(line->m_cbsItemID, false, 0, true);
}

void CCoCharGen::CellUpdate(CCGItem* cell, CoXMLNode* content, CoXMLNode* defaultText, LPCWSTR basePath, LONG time,
                            LONG delay, CCGItem* topGroup) {
  if (!content) {
    // The row has no element for this cell: its text is emptied and the cell stays, so that later
    // rows still find it at its position.
    SetItemProperties_Int(cell, u"text", u"", nullptr, time, delay);
    return;
  }
  const std::u16string name = NameOf(content);
  if (Has(content, u"ref-id")) {
    // The reference is qualified by the top group, so "logo" under "table1" points to
    // "table1:logo". It is tested before the element's name, so any kind of element may carry it.
    const std::u16string ref = topGroup ? std::u16string(topGroup->m_cbsItemID.m_str) + u":" + Attr(content, u"ref-id")
                                        : Attr(content, u"ref-id");
    SetItemProperties_Int(cell, u"ref-id", ref.c_str(), nullptr, time, delay, true);
  } else if (name == u"img") {
    SetItemProperties_Int(cell, u"img::path", AbsolutePath(Attr(content, u"path"), basePath).c_str(), nullptr, time, delay);
  } else if (name == u"text" || name == u"graphics") {
    CComBSTR xml;
    NodeXML(content, xml);
    SetItemProperties_Int(cell, name.c_str(), xml.m_str ? xml.m_str : u"", nullptr, time, delay);
  } else {
    CComBSTR defaults;
    if (defaultText) NodeXML(defaultText, defaults);
    // Other elements are taken as nested rows. The delay is not passed on here, only the duration.
    TableRowsUpdate(cell, content, defaults.m_str, basePath, time, topGroup);
  }
}

// ---- AddNewItem's block content ----

HRESULT CCoCharGen::AddNewBlock(BSTR desc, double x, double y, LONG relative, LONG show, BSTR* id) {
  XMLNodePtr content = XMLParse::XMLNodeNew(u"block"), param = XMLParse::XMLNodeNew(u"param");
  if (!content.Peek() || !param.Peek()) return E_OUTOFMEMORY;
  std::u16string tracked;
  HRESULT read = S_OK;
  // Content past the limit or the bounds of its shape is refused rather than taken for a picture's
  // name.
  if (!ContentToXML(desc, content.Peek(), param.Peek(), &tracked, 0, &read))
    return ZrContentRefused(read) ? read : S_FALSE;
  const std::u16string name = NameOf(content.Peek());
  if ((name != u"block" && name != u"line" && name != u"table") || ElementChildren(content.Peek()).empty())
    return S_FALSE;
  CoXMLNode* element = content.Peek();
  CG_DSIZE reference{0, 0};
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    ReferenceAreaGet(reference, nullptr);
  }
  // Relative positions are fractions of the frame: 0.25 on a width of 1920 gives 480. They serve
  // as defaults for "h-pos" and "v-pos", which win when the element has them.
  const double left = relative ? x * reference.cx : x, top = relative ? y * reference.cy : y;
  // Rounded, so that a position saved as a percentage comes back on its pixel; one past the bound
  // is refused before anything is added.
  const double hpos = CGPropsDoubleGet(element, u"h-pos", CGRound(left), nullptr, reference.cx);
  const double vpos = CGPropsDoubleGet(element, u"v-pos", CGRound(top), nullptr, reference.cy);
  if (!CGItemPosAllowed(hpos, vpos)) return ZR_E_OUT_OF_RANGE;
  // An identifier the caller supplies must be had exactly; without one, "block" serves as the base
  // for a numbered name.
  const bool requested = id && *id && **id;
  CCGItemLock group;
  const HRESULT hr = BlockGroupAdd_Int(content.Peek(), requested ? *id : u"block", requested, tracked.c_str(), &group);
  if (FAILED(hr) || !group) return hr;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CoXMLNode* node = group->Node();
  XMLParse::PropsStringSet(node, u"cg-props::pos-x", CGIntText(CGRound(hpos)).c_str(), true, false);
  XMLParse::PropsStringSet(node, u"cg-props::pos-y", CGIntText(CGRound(vpos)).c_str(), true, false);
  const LONG alpha = CGRound(CGPropsDoubleGet(element, u"alpha", 255.0, nullptr, 255.0));
  XMLParse::PropsStringSet(node, u"cg-props::alpha", CGIntText(alpha).c_str(), true, false);
  // The element's own "show" goes before the argument.
  const bool shown = Has(element, u"show") ? XMLParse::PropsBoolGet(element, u"show", 1) != 0 : show != 0;
  XMLParse::PropsStringSet(node, u"cg-props::show", shown ? u"yes" : u"no", true, false);
  if (!Has(node, u"cg-props::move-type")) XMLParse::PropsStringSet(node, u"cg-props::move-type", u"accel-both", true, false);
  // Lines and blocks slide in and out by default; a table keeps the effects it names.
  if (name != u"table" && CCGItem::DescriptionChildGet(node, name.c_str()).Peek()) {
    if (!Has(node, u"on-show")) XMLParse::PropsStringSet(node, u"on-show", u"right", true, false);
    if (!Has(node, u"on-hide")) XMLParse::PropsStringSet(node, u"on-hide", u"left", true, false);
  }
  // Merged after the defaults and before the load, so the parameters that came with the content
  // are in the node when it is read.
  param.Peek()->MergeTo(node, false);
  // The values above were written to the node alone; this reads them into the item's properties.
  group->LoadFromNode();
  if (id) {
    SysFreeString(*id);
    *id = SysAllocString(group->m_cbsItemID.m_str);
  }
  return hr;
}
