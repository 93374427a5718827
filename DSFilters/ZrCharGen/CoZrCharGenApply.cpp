// Bringing the live items in line with a composition element: at a time of 0 or more its items are
// made or updated, placed, filled with the parameters and shown; below 0 they go with a fade.
#include <cmath>
#include <map>

#include "Base/VxColors.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "CGNodes.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "Items/CGItemProps.h"

using CGNodes::Attr;
using CGNodes::ChildNamed;
using CGNodes::ElementChildren;
using CGNodes::Has;
using CGNodes::NameOf;

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenApply";

LPCWSTR Text(LPCWSTR text) { return text ? text : u""; }

double Number(CoXMLNode* node, LPCWSTR path, double def = 0.0) { return XMLParse::PropsDoubleGet(node, path, def); }

bool Flag(CoXMLNode* node, LPCWSTR path, bool def = false) { return XMLParse::PropsBoolGet(node, path, def ? 1 : 0) != 0; }

// A rectangle's edges: "n%" is that share of the frame, any other value pixels.
void RectRead(CoXMLNode* node, RECT& rect, double width, double height) {
  const auto edge = [&](LPCWSTR name, LONG& value, double reference) {
    const std::u16string text = Attr(node, name);
    if (text.empty()) return;
    const double number = Number(node, name);
    value = CGRound(text.back() == u'%' ? number * reference : number);
  };
  edge(u"left", rect.left, width);
  edge(u"top", rect.top, height);
  edge(u"right", rect.right, width);
  edge(u"bottom", rect.bottom, height);
}

// The parameter line as item identifier -> (property key, value): "title::text" addresses the
// item title's text content, "news::ticker::speed" its key "ticker::speed".
using ParamMap = std::map<std::u16string, std::vector<std::pair<std::u16string, CComBSTR>>>;

ParamMap ParamsSplit(LPCWSTR line) {
  ParamMap map;
  if (!line || !*line) return map;
  XMLNodePtr node = XMLParse::XMLNodeNew(u"params");
  using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
  if (!node.Peek() || !static_cast<NodeImpl*>(node.Peek())->AttributesMultipleSet(line, nullptr, false, eVxUT_Update, false))
    return map;
  LONG count = 0;
  node.Peek()->AttributesGetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, value;
    if (FAILED(node.Peek()->AttributesGetByIndex(i, &name, &value)) || !name.m_str) continue;
    const std::u16string path(name.m_str, name.Length());
    const size_t split = path.find(u"::");
    if (split == std::u16string::npos || split == 0) continue;
    std::u16string key = path.substr(split + 2);
    if (CGLower(key) == u"text") {
      value = (u"<text>" + std::u16string(value.m_str ? value.m_str : u"") + u"</text>").c_str();
      key.clear();
    }
    map[CGLower(path.substr(0, split))].emplace_back(std::move(key), std::move(value));
  }
  return map;
}

// The identifier a child of "cg-items" stands for; an element named otherwise without "id" becomes
// a "cg-item" of its former name.
std::u16string ChildIdentifier(CoXMLNode* child) {
  if (NameOf(child) != u"cg-item" && !Has(child, u"id")) {
    const std::u16string former = NameOf(child);
    child->NameSet(u"cg-item");
    child->AttrStringSet(u"id", former.c_str(), true, 0);
    return former;
  }
  return Attr(child, u"id");
}

// The identifier in the layer: the layer's prefix put before one that does not begin with it,
// written back into the child.
std::u16string LayerIdentifier(CoXMLNode* child, const std::u16string& id, const std::u16string& prefix) {
  const std::u16string lowered = CGLower(id), start = CGLower(prefix);
  if (start.empty() || lowered.compare(0, start.size(), start) == 0) return id;
  XMLParse::PropsRemove(child, u"id");
  child->AttrStringSet(u"id", (start + lowered).c_str(), true, 0);
  return start + lowered;
}

}  // namespace

// Each child of "cg-items" with what the passes keep of it.
struct CCoCharGen::ApplyChild {
  XMLNodePtr node;
  std::u16string id;
  std::u16string own;  // the identifier as the composition gives it, before the layer's prefix
  bool isItem = false;  // a "cg-item" element
  bool created = false;
};

LONG CCoCharGen::ApplyMs(double seconds) { return CGRound(seconds * 1000.0); }

HRESULT CCoCharGen::ApplyXMLComposition(CoXMLNode* element, LPCWSTR params, LPCWSTR name, double t, LPCWSTR folder,
                                        CCGItem* layer, CGComposition* record) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::ApplyXMLComposition",
              u"CCoCharGen::ApplyXMLComposition('%ls') Layer:%ls- Time:%.3f Param:%ls\n", Text(name),
              layer ? Text(layer->m_cbsItemID) : u"NULL", t, Text(params));
  if (!element) return E_POINTER;
  std::lock_guard<std::recursive_mutex> apply(m_csApply);
  if (t >= 0 && CGHasWord(params, u"--remove-items")) RemoveItem(nullptr, ApplyMs(t));
  CComBSTR effective(params);
  if (!params && record) effective = record->bsParam;
  const std::u16string prefix = layer ? std::u16string(Text(layer->m_cbsItemID)) + u":" : u"";
  if (!CGHasWord(effective, u"--ignore-video-output")) ApplyVideoOutput(element, t, record);
  ParamMap map = ParamsSplit(effective);

  const XMLNodePtr items = ChildNamed(element, u"cg-items");
  if (!items.Peek()) return S_OK;
  std::vector<ApplyChild> children;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    std::vector<XMLNodePtr> ordered;
    OrderGroupNodes(ElementChildren(items.Peek()), ordered);
    for (XMLNodePtr& node : ordered) children.push_back({std::move(node), {}, {}, false, false});
  }
  for (ApplyChild& child : children) ApplyFirstPass(child, t, folder, layer, prefix, name);
  if (t < 0 || children.empty()) return S_OK;
  for (ApplyChild& child : children) ApplySecondPass(child, layer);
  for (ApplyChild& child : children) ApplyThirdPass(child, map, folder, t);
  return S_OK;
}

void CCoCharGen::ApplyVideoOutput(CoXMLNode* element, double t, CGComposition* record) {
  const XMLNodePtr video = ChildNamed(element, u"video-output");
  if (!video.Peek()) return;
  if (t < 0) {
    if (record)
      SetVideoOutputRect_Int(&record->rcSavedInput, &record->rcSavedOutput, record->nSavedBackColor,
                             record->nSavedTopVideo, ApplyMs(-t));
    return;
  }
  RECT input{}, output{};
  LONG colour = 0, top = 0;
  GetVideoOutputRect(&input, &output, &colour, &top);
  if (record) {
    record->rcSavedInput = input;
    record->rcSavedOutput = output;
    record->nSavedBackColor = colour;
    record->nSavedTopVideo = top;
  }
  const CG_DSIZE frame = ReferenceSizeGet(nullptr);
  if (const XMLNodePtr rect = ChildNamed(video.Peek(), u"input-rect"); rect.Peek()) RectRead(rect.Peek(), input, frame.cx, frame.cy);
  if (const XMLNodePtr rect = ChildNamed(video.Peek(), u"output-rect"); rect.Peek())
    RectRead(rect.Peek(), output, frame.cx, frame.cy);
  const LONG background = static_cast<LONG>(XMLParse::PropsColorGet(video.Peek(), u"background", 0));
  SetVideoOutputRect_Int(&input, &output, background, Flag(video.Peek(), u"top-video") ? 1 : 0, ApplyMs(t));
}

// Makes or finds the child's item (t >= 0), or takes it off (t < 0).
void CCoCharGen::ApplyFirstPass(ApplyChild& child, double t, LPCWSTR folder, CCGItem* layer, const std::u16string& prefix,
                                LPCWSTR name) {
  CoXMLNode* node = child.node.Peek();
  if (NameOf(node).empty()) return;
  const bool correctIds = m_settings.Bool(u"Compositions.CorrectIDs", true);
  child.isItem = NameOf(node) == u"cg-item";
  child.own = ChildIdentifier(node);
  child.id = correctIds && child.isItem ? LayerIdentifier(node, child.own, prefix) : child.own;
  if (t < 0) {
    if (!Has(node, u"group-id"))
      RemoveItemWithDelay(CComBSTR(child.id.c_str()), ApplyMs(std::max(Number(node, u"exit-delay"), 0.0)), ApplyMs(-t));
    return;
  }
  if (folder && *folder && Has(node, u"img::path")) {
    CComBSTR path(Attr(node, u"img::path").c_str());
    if (PathMakeAbsolute(path, folder)) XMLParse::PropsStringSet(node, u"img::path", path, true, false);
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock group(FindItem(Attr(node, u"group-id").c_str()));
  CCGItemLock item(FindItem(child.id.c_str()));
  if (!item || item->m_bRemove) {
    item.Release();
    ApplyItemCreate(child, group ? &group : nullptr, layer, item);
  }
  if (item) {
    if (Flag(node, u"composition-exit"))
      XMLParse::PropsStringSet(item->Node(), u"internal::composition", Text(name), true, false);
    else
      XMLParse::PropsRemove(item->Node(), u"internal::composition");
  }
  // An item that could not be made counts as one that was there.
  if (!child.created)
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::ApplyXMLComposition",
                u"CCoCharGen::ApplyXMLComposition() EXISTED Item:%ls Ptr:%08X pItemXML:%08X\n", child.id.c_str(),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(item.Get())),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
  node->AttrIntSet(u"new-item", child.created ? 1 : 0, true);
  if (item) ApplyAutoBlend(item.Get(), node);
}

void CCoCharGen::ApplyItemCreate(ApplyChild& child, CCGItemLock* group, CCGItem* layer, CCGItemLock& item) {
  CoXMLNode* node = child.node.Peek();
  const bool fractions = Has(node, u"pos-x") || Has(node, u"pos-y");
  const double x = fractions ? Number(node, u"pos-x") : Number(node, u"cg-props::pos-x");
  const double y = fractions ? Number(node, u"pos-y") : Number(node, u"cg-props::pos-y");
  CComBSTR xml, id(child.id.c_str());
  if (FAILED(node->NodeSaveXML(&xml))) return;
  CCGItem* holder = group ? group->Get() : layer;
  CCGItemLock parent(holder);
  // Sizes go as negative fractions; a zero stays a plain zero (not -0, which would be written back).
  const auto fraction = [&](LPCWSTR key) { return 0.0 - Number(node, key); };
  if (FAILED(AddNewItem_Int(xml, x, y, fractions ? 1 : 0, 0, &id, fraction(u"size-x"), fraction(u"size-y"),
                            parent ? &parent : nullptr, true, &item, nullptr)) ||
      !item)
    return;
  // The new item goes into its group, or the layer, where it was placed.
  if (holder) GroupAttachItem_Int(holder, item.Get(), u"not-correct-pos", false);
  child.created = true;
  child.id = Text(id);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::ApplyXMLComposition",
              u"CCoCharGen::ApplyXMLComposition() NEW Item:%ls Ptr:%08X pItemXML:%08X\n", child.id.c_str(),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(item.Get())),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
}

// The child's "auto-blend" (milliseconds) as the item's blinking; without one the blinking stops.
void CCoCharGen::ApplyAutoBlend(CCGItem* item, CoXMLNode* node) {
  CCGItem::AutoBlend& blend = item->m_autoBlend;
  const XMLNodePtr element = ChildNamed(node, u"auto-blend");
  if (!element.Peek()) {
    blend.bEnabled = false;
    return;
  }
  CoXMLNode* e = element.Peek();
  const auto frames = [&](LPCWSTR key, LONG& value) {
    if (Has(e, key)) value = MsecToFrames(XMLParse::PropsIntGet(e, key, 0));
  };
  frames(u"start", blend.nStart);
  frames(u"ramp", blend.nRamp);
  frames(u"on", blend.nOn);
  frames(u"off", blend.nOff);
  blend.bRepeat = Flag(e, u"repeat", blend.bRepeat);
  blend.bRewind = Flag(e, u"rewind", blend.bRewind);
  blend.bEnabled = true;
  blend.nCounter = -blend.nStart;
}

// References, groups and the places of items that were there already.
void CCoCharGen::ApplySecondPass(ApplyChild& child, CCGItem* layer) {
  CoXMLNode* node = child.node.Peek();
  if (child.id.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item(FindItem(CGLower(child.id).c_str()));
  if (!item) return;
  if (Has(node, u"ref-id") && FindItem(Attr(node, u"ref-id").c_str())) ReferenceSet(item.Get(), Attr(node, u"ref-id").c_str());
  const bool show = Flag(node, child.isItem ? u"cg-props::show" : u"show", !child.isItem);
  if (Has(node, u"group-id")) {
    CCGItemLock group(FindItem(Attr(node, u"group-id").c_str()));
    if (group && item->m_pItemGroup != group.Get()) GroupAttachItem_Int(group.Get(), item.Get(), u"not-correct-pos", false);
    ShowItem_Int(item->m_cbsItemID, show, 0, true);
    return;
  }
  if (item->m_pItemGroup && item->m_pItemGroup != layer)
    GroupRemoveItem(item->m_pItemGroup->m_cbsItemID, item->m_cbsItemID);
  if (NameOf(node) == u"cg-item" && !child.created) ApplyPlace(item.Get(), node, layer);
}

// A new place or size given as fractions of the reference area, written into "cg-props" with the
// item's current values for what is not given.
void CCoCharGen::ApplyPlace(CCGItem* item, CoXMLNode* node, CCGItem* layer) {
  const bool pos = Has(node, u"pos-x") || Has(node, u"pos-y");
  const bool size = Has(node, u"size-x") || Has(node, u"size-y");
  const XMLNodePtr props = ChildNamed(node, u"cg-props");
  if ((!pos && !size) || !props.Peek()) return;
  CG_DSIZE area{};
  ReferenceAreaGet(area, layer);
  const double aspect = Flag(node, u"use-ar") ? AspectFactorGet() : 1.0;
  const CG_ITEM_PROPS_INT current = item->PropsInForce();
  const auto write = [&](LPCWSTR key, LPCWSTR attr, double scale, double fallback) {
    const double value = Has(node, key) ? Number(node, key) * scale : fallback;
    XMLParse::PropsStringSet(props.Peek(), attr, CGIntText(CGRound(value)).c_str(), true, false);
  };
  write(u"pos-x", u"pos-x", area.cx * aspect, current.ptPos.x);
  write(u"pos-y", u"pos-y", area.cy, current.ptPos.y);
  write(u"size-x", u"width", area.cx * aspect, current.szItem.cx);
  write(u"size-y", u"height", area.cy, current.szItem.cy);
}

// Parameters, content, then the show of new items or the new base properties of old ones.
void CCoCharGen::ApplyThirdPass(ApplyChild& child, std::map<std::u16string, std::vector<std::pair<std::u16string, CComBSTR>>>& map,
                                LPCWSTR folder, double t) {
  CoXMLNode* node = child.node.Peek();
  const std::u16string key = CGLower(child.id);
  const CComBSTR id(child.id.c_str());
  // Parameters name the items as the composition does; in a layer the items carry its prefix.
  auto found = map.find(key);
  if (found == map.end()) found = map.find(CGLower(child.own));
  if (found != map.end() && !key.empty()) {
    for (auto& [property, value] : found->second) {
      if (CGLower(property) == u"content" && ApplyTickerContent(node, value)) continue;
      SetItemProperties(id, property.empty() ? nullptr : CComBSTR(property.c_str()).m_str, value, nullptr, 0);
    }
    map.erase(found);
  }
  CCGItemLock item;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    item.Attach(FindItem(key.c_str()));
  }
  if (item && TickerContentApply(node, item.Get(), folder, t) == 2) {
    for (auto it = map.begin(); it != map.end();) {
      const size_t n = std::min(it->first.size(), key.size());
      if (it->first.compare(0, n, key, 0, n) != 0) {
        ++it;
        continue;
      }
      for (auto& [property, value] : it->second)
        SetItemProperties(CComBSTR(it->first.c_str()), property.empty() ? nullptr : CComBSTR(property.c_str()).m_str,
                          value, nullptr, 0);
      it = map.erase(it);
    }
  }
  const bool grouped = Has(node, u"group-id");
  if (item && Flag(node, u"new-item") && !grouped && Flag(node, child.isItem ? u"cg-props::show" : u"show", !child.isItem)) {
    ApplyTrackFile(item.Get());
    // A new item shows over its own show time (at once without one).
    ShowItemWithDelay(id, 1, ApplyMs(std::max(Number(node, u"intro-delay"), 0.0)),
                      ApplyMs(Number(node, u"on-show-time")));
  } else if (item && !Flag(node, u"new-item") && !grouped) {
    if (const XMLNodePtr props = ChildNamed(node, u"cg-props"); props.Peek()) {
      CG_ITEM_PROPS_INT record;
      {
        std::lock_guard<std::recursive_mutex> lock(m_csItems);
        record = item->PropsInForce();
      }
      CGPropsRead(props.Peek(), record);
      CG_ITEM_PROPS base = CGPropsToPublic(record);
      SetItemBaseProps(id, &base, ApplyMs(t));
    }
  }
  XMLParse::PropsRemove(node, u"new-item");
}

// "content" for a child with ticker content: the file the value names, else the value as inline
// content. False when the child has none.
bool CCoCharGen::ApplyTickerContent(CoXMLNode* node, const CComBSTR& value) {
  XMLNodePtr content;
  if (!node->NodeGetByPath(content, u"ticker::content", false) || !content.Peek()) return false;
  content.Peek()->NodeRemoveAllChildren();
  XMLNodePtr entry = XMLParse::XMLNodeNew(u"content-item");
  if (!entry.Peek()) return true;
  if (value.Length() > 0 && PathOpensExisting(value)) {
    XMLParse::PropsStringSet(entry.Peek(), u"path", value, true, false);
  } else {
    const std::u16string xml = u"<content-item>" + std::u16string(value.m_str ? value.m_str : u"") + u"</content-item>";
    entry.Peek()->ParseElement(xml.c_str(), nullptr, false);
    XMLParse::PropsStringSet(entry.Peek(), u"add-param", u"multiline", true, false);
  }
  content.Peek()->ChildAppend(entry);
  return true;
}

// With "checkfile.update_on_load", a new item's tracked file fills its rows before it shows.
void CCoCharGen::ApplyTrackFile(CCGItem* item) {
  if (!m_settings.Bool(u"checkfile.update_on_load", false)) return;
  const std::u16string path = Attr(item->Node(), u"track-file::path");
  if (path.empty() || !PathOpensExisting(path.c_str())) return;
  XMLNodePtr rows = XMLParse::XMLNodeNew(u"table");
  if (!rows.Peek() || !ContentToXML(path.c_str(), rows.Peek(), nullptr, nullptr, 1)) return;
  const double transition = Number(item->Node(), u"track-file::transition-time", 0.5);
  TableRowsUpdate(item, rows.Peek(), nullptr, nullptr, ApplyMs(transition));
}
