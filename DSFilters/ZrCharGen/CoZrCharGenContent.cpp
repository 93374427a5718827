// Tracked content: the check thread that finds the tickers and tables whose sources changed and
// rebuilds them from their own descriptions. Ticker content: texts, files and feeds added to a ticker as lines, with the ticker's list of
// what it holds and the tracking of its files. Table rows: a table's rows replaced row by row or cell by cell with their delays, or an item's
// lines, block or table rebuilt from new content with the old content fading out.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "CGNodes.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGContent.h"
#include "Items/CGItem.h"
#include "Items/CGItemLayout.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

namespace {

using namespace CGNodes;

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenContent";

// A time in seconds as milliseconds, half away from zero.
LONG Ms(double seconds) { return CGRound(seconds * 1000.0); }

// A number of the element, else of the table element, else `def`.
double Either(CoXMLNode* element, CoXMLNode* table, LPCWSTR name, double def) {
  if (XMLParse::PropsAttrHas(element, name)) return XMLParse::PropsDoubleGet(element, name, def);
  if (table && XMLParse::PropsAttrHas(table, name)) return XMLParse::PropsDoubleGet(table, name, def);
  return def;
}

// The templates a feed's lines are made through when the ticker names none: one line an entry
// for a crawl, a picture beside a block of title and description otherwise.
constexpr LPCWSTR kCrawlFeedTemplate =
    u"<rss><rss-header><image indent=2/><block><title style=uppercase color=zr bg-color=white(100) indent='30,0'/>"
    u"</block></rss-header>\n<rss-item><image indent=2/><block><description style=uppercase/></block></rss-item></rss>";
constexpr LPCWSTR kFeedTemplate =
    u"<rss><rss-header><image width=20% indent='2,2,6,6' border=2 effects='shadow,3'/><block><title "
    u"bg-color=white(100) style=uppercase color=zr/><description style=normal word-break=true/></block></rss-header>\n"
    u"<rss-item ><image width=20% indent='2,2,6,6' border=2 effects='shadow,3'/><block><title indent='10,2' "
    u"style=uppercase color=zr/><description style=normal word-break=true/></block></rss-item></rss>";
constexpr LONGLONG kFileTimeMinute = 600000000;  // 100-ns units

// The file time a feed's time to live (minutes) ends at; one of thousands of years or more ends at
// the largest time.
LONGLONG TtlEnd(double minutes) {
  const double span = minutes * static_cast<double>(kFileTimeMinute);
  return span < 0x1p62 ? FileTimeNow() + static_cast<LONGLONG>(span) : std::numeric_limits<LONGLONG>::max();
}

// The text of a child element (the feed's channel values), else of the attribute of that name.
std::u16string ValueOf(CoXMLNode* node, LPCWSTR name) {
  const XMLNodePtr child = ChildNamed(node, name);
  CComBSTR value;
  if (child.Peek() && child.Peek()->NodeValueGetStr(value) && value.m_str) return value.m_str;
  return Attr(node, name);
}

// How new rows come in and old ones go.
enum class RowsMode { kPlain, kRows, kCells };

}  // namespace

HRESULT CCoCharGen::TableRowsUpdate(CCGItem* item, CoXMLNode* element, LPCWSTR defaultText, LPCWSTR folder,
                                    LONG timeMs, CCGItem* parent) {
  if (!item || !element) return E_POINTER;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::TableRowsUpdate", u"CCoCharGen::TableRowsUpdate('%ls', <%ls>, %d)\n",
              item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u"", NameOf(element).c_str(),
              static_cast<INT>(timeMs));
  XMLNodePtr fallback;
  if (defaultText && *defaultText) {
    fallback = XMLParse::XMLNodeNew(u"default-text");
    if (fallback.Peek() && FAILED(fallback.Peek()->ParseElement(defaultText, nullptr, false))) fallback = {};
  }
  if (!parent) parent = item;
  bool incremental = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    incremental = CCGItem::DescriptionChildGet(item->Node(), u"table").Peek() && NameOf(element) == u"table" &&
                  item->GetRealItemsCount() > 0;
  }
  if (incremental) return TableRowsChange(item, element, fallback.Peek(), folder, timeMs, parent);
  return TableRebuild(item, element, fallback.Peek(), folder, timeMs, parent);
}

HRESULT CCoCharGen::TableRowsChange(CCGItem* item, CoXMLNode* element, CoXMLNode* fallback, LPCWSTR folder,
                                    LONG timeMs, CCGItem* parent) {
  const XMLNodePtr table = CCGItem::DescriptionChildGet(item->Node(), u"table");
  const std::u16string type = XMLParse::PropsAttrHas(element, u"update-type") ? Attr(element, u"update-type")
                                                                                : Attr(table.Peek(), u"update-type");
  const RowsMode mode = type == u"cells" ? RowsMode::kCells : type == u"rows" ? RowsMode::kRows : RowsMode::kPlain;
  const double rowDelay = Either(element, table.Peek(), u"row-delay", timeMs / 1000.0);
  const double cellDelay = Either(element, table.Peek(), u"cell-delay", 0.0);
  XMLNodePtr rows = ChildNamed(element, u"rows");
  if (!rows.Peek() && !element->NodeGetByPath(rows, u"rows", true)) return E_OUTOFMEMORY;
  if (ElementChildren(rows.Peek()).empty() && XMLParse::PropsAttrHas(rows.Peek(), u"path")) {
    if (!TableRowsLoad(element, Attr(rows.Peek(), u"path"), folder)) return E_UNEXPECTED;
    rows = ChildNamed(element, u"rows");
    if (!rows.Peek()) return E_UNEXPECTED;
  }
  const XMLNodePtr own = ChildNamed(element, u"default-text");
  CoXMLNode* defaults = own.Peek() ? own.Peek() : fallback;
  const std::vector<XMLNodePtr> elements = ElementChildren(rows.Peek());
  // The rows as they stand, held; fading copies of old rows are no rows.
  std::vector<CCGItemLock> holds;
  std::vector<CCGItem*> existing;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    for (CCGItem* member : item->Members())
      if (member->IsRealItem() && holds.emplace_back().Attach(member)) existing.push_back(member);
  }
  double d = 0;
  const size_t kept = std::min(elements.size(), existing.size());
  for (size_t i = 0; i < kept; ++i)
    if (UpdateLineGroup_Int(existing[i], elements[i].Peek(), defaults, folder, timeMs, d, cellDelay,
                            mode == RowsMode::kRows, parent) == S_OK &&
        cellDelay != 0)
      d += rowDelay;
  if (elements.size() > existing.size()) {
    std::vector<CCGItem*> added;
    for (size_t i = existing.size(); i < elements.size(); ++i)
      if (CCGItem* row = TableRowAdd(item, elements[i].Peek(), defaults, folder)) added.push_back(row);
    for (CCGItem* row : added) {
      if (mode == RowsMode::kCells) {
        CellsShowInTurn(row, true, timeMs, d, cellDelay);
        if (cellDelay == 0) d += rowDelay;
      } else {
        ShowItemWithDelay(row->m_cbsItemID, 1, Ms(d), timeMs);
        d += rowDelay;
      }
    }
  } else if (elements.size() < existing.size()) {
    std::vector<CCGItem*> taken(existing.rbegin(), existing.rend() - static_cast<std::ptrdiff_t>(elements.size()));
    std::vector<CComBSTR> ids;
    for (CCGItem* row : taken) ids.emplace_back(row->m_cbsItemID);
    if (mode == RowsMode::kCells) {
      for (CCGItem* row : taken) {
        CellsShowInTurn(row, false, timeMs, d, cellDelay);
        if (cellDelay == 0) d += rowDelay;
      }
      d += timeMs / 1000.0;
    }
    holds.clear();  // rows held here would wait for the next frame to go
    for (const CComBSTR& id : ids) {
      RemoveItemWithDelay(id, Ms(d), mode == RowsMode::kCells ? 0 : timeMs);
      if (mode != RowsMode::kCells) d += rowDelay;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  XMLNodePtr kept_rows;
  if (table.Peek() && table.Peek()->NodeGetByPath(kept_rows, u"rows", true) && kept_rows.Peek()) {
    kept_rows.Peek()->NodeRemoveAllChildren();
    for (const XMLNodePtr& row : elements) {
      XMLNodePtr copy;
      if (SUCCEEDED(row.Peek()->CloneDeep(copy))) kept_rows.Peek()->ChildAppend(copy);
    }
  }
  return S_OK;
}

// A new row at the end of the table, hidden (an empty one when the element gives no cell).
CCoCharGen::CCGItem* CCoCharGen::TableRowAdd(CCGItem* table, CoXMLNode* element, CoXMLNode* defaults, LPCWSTR folder) {
  CCGItemLock row;
  if (FAILED(CreateLineGroup_Int(element, &row, defaults, table->m_cbsItemID, false, folder, nullptr, nullptr, u"line",
                                 false)) ||
      !row) {
    XMLNodePtr empty = XMLParse::XMLNodeNew(u"line");
    XMLParse::PropsStringSet(empty.Peek(), u"text", u"", true, false);
    if (FAILED(CreateLineGroup_Int(empty.Peek(), &row, defaults, table->m_cbsItemID, false, folder, nullptr, nullptr,
                                   u"line", false)) ||
        !row)
      return nullptr;
  }
  std::u16string tableId = table->m_cbsItemID.m_str;
  if (FAILED(GroupAddItem_Int(row->m_cbsItemID, false, u"table, not-show", tableId, nullptr))) return nullptr;
  return row.Get();
}

// Shows (or hides) the row's cells one after the other from `d` on, `step` seconds apart; a row to
// show is made visible with its cells hidden first.
void CCoCharGen::CellsShowInTurn(CCGItem* row, bool show, LONG timeMs, double& d, double step) {
  std::vector<CComBSTR> cells;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    for (CCGItem* cell : row->Members())
      if (cell->IsRealItem() && (show || cell->Shown())) cells.emplace_back(cell->m_cbsItemID);
  }
  if (show) {
    for (const CComBSTR& cell : cells) ShowItem_Int(cell, false, 0, true);
    ShowItem_Int(row->m_cbsItemID, true, 0, true);
  }
  for (const CComBSTR& cell : cells) {
    ShowItemWithDelay(cell, show ? 1 : 0, Ms(d), timeMs);
    d += step;
  }
}

HRESULT CCoCharGen::TableRebuild(CCGItem* item, CoXMLNode* element, CoXMLNode* fallback, LPCWSTR folder, LONG timeMs,
                                 CCGItem* parent) {
  const bool visible = item->Shown();
  if (timeMs > 0 && visible) {
    CComBSTR copy;
    if (SUCCEEDED(CloneItem(item->m_cbsItemID, 0, &copy))) RemoveItemWithDelay(copy, 0, timeMs);
  }
  CG_DSIZE kept{0, 0};
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    item->m_cgProps.bShowItem = 0;
    XMLParse::PropsStringSet(item->Node(), u"cg-props::show", u"no", true, false);
    item->m_bIgnore = true;
    item->XMLPropsUpdate();
    kept = item->m_cgProps.szItem;
  }
  GroupRemoveAll(item->m_cbsItemID, eCGRT_RemoveOnlyItems);
  const std::u16string kind = NameOf(element);
  CCGItemLock built;
  const HRESULT hr = CreateLineGroup_Int(element, &built, fallback, nullptr, false, folder, item,
                                         parent == item ? nullptr : parent, kind.c_str(), true);
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (SUCCEEDED(hr)) {
      const CG_DSIZE produced = item->m_cgProps.szItem;
      if (kept.cx > 0 && kept.cy > 0) item->m_cgProps.szItem = kept;
      item->UpdateGroup(&produced, m_format);
      item->RedrawMark();
    }
    item->m_bIgnore = false;
  }
  if (FAILED(hr)) return hr;
  if (visible) ShowItem_Int(item->m_cbsItemID, true, timeMs, true);
  return S_OK;
}

HRESULT CCoCharGen::ContentPropertySet(CCGItem* item, LPCWSTR value, LONG changeMs) {
  XMLNodePtr content = XMLParse::XMLNodeNew(u"");
  if (!content.Peek() || !TableContentParse(value, content.Peek())) return E_INVALIDARG;
  CCGItemLock hold(item);
  return TableRowsUpdate(item, content.Peek(), nullptr, nullptr, changeMs);
}

// ---- content readers ----

bool CCoCharGen::TableContentParse(LPCWSTR value, CoXMLNode* content) {
  if (!value || !*value) return false;
  if (ContentToXML(value, content, nullptr, nullptr, -1)) return true;
  content->NameSet(u"block");
  return ContentTextToBlock(value, content, Settings().Bool(u"Ticker.UseSharpForLinks", false));
}

bool CCoCharGen::TableRowsLoad(CoXMLNode* element, const std::u16string& path, LPCWSTR folder) {
  CComBSTR absolute(path.c_str());
  if (folder && *folder) PathMakeAbsolute(absolute, folder);
  XMLNodePtr loaded = XMLParse::XMLNodeNew(u"table");
  if (!loaded.Peek() || !ContentToXML(absolute, loaded.Peek(), nullptr, nullptr, 1)) return false;
  const XMLNodePtr rows = ChildNamed(loaded.Peek(), u"rows");
  if (!rows.Peek()) return false;
  CCGItem::DescriptionChildRemove(element, u"rows");
  XMLNodePtr copy;
  return SUCCEEDED(rows.Peek()->CloneDeep(copy)) && element->ChildAppend(copy);
}

// ---- ticker content ----

HRESULT CCoCharGen::TickerAddContent(BSTR _bsTickerItemID, BSTR _bsTickerTextOrFile, BSTR _bsAddType) {
  CCGItemLock item;
  if (FAILED(ItemFind(_bsTickerItemID, false, item))) return ZR_E_NO_ITEM;
  if (!CGHasWord(_bsAddType, u"multiline")) return TickerAddContent_Int(item.Get(), _bsTickerTextOrFile, _bsAddType);
  const std::u16string text = _bsTickerTextOrFile ? _bsTickerTextOrFile : u"";
  size_t start = 0;
  for (bool first = true; start <= text.size(); first = false) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (line.empty()) break;
    TickerAddContent_Int(item.Get(), line.c_str(), first ? _bsAddType : nullptr);
    start = end + 1;
  }
  return S_OK;
}

HRESULT CCoCharGen::TickerAddContent_Int(CCGItem* item, LPCWSTR content, LPCWSTR addType) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::TickerAddContent_Int", u"CCoCharGen::TickerAddContent_Int('%ls','%ls')\n",
              item && item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u"", content ? content : u"");
  if (!item || !content || !*content) return E_INVALIDARG;
  XMLNodePtr ticker;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    ticker = CCGItem::DescriptionChildGet(item->Node(), u"ticker");
    if (!ticker.Peek()) return E_INVALIDARG;
    XMLParse::PropsStringSet(item->Node(), u"internal::ignore-ticker", u"true", true, false);
  }
  const HRESULT hr = TickerContentAdd(item, ticker.Peek(), content, addType);
  if (hr != S_OK) {
    // The ticker runs on with what it had: it stands still only while content is being added.
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    XMLParse::PropsStringSet(item->Node(), u"internal::ignore-ticker", u"no", true, false);
  }
  return hr;
}

HRESULT CCoCharGen::TickerContentAdd(CCGItem* item, CoXMLNode* ticker, LPCWSTR content, LPCWSTR addType) {
  TickerContent parsed;
  if (const HRESULT hr = TickerContentParse(ticker, content, parsed); hr != S_OK) return hr;
  if (const HRESULT hr = TickerContentRecord(item, ticker, content, addType, parsed); FAILED(hr)) return hr;
  if (NameOf(parsed.element.Peek()) == u"rss-feed") TickerFeedPrepare(item, ticker, parsed.element.Peek());
  if (const HRESULT hr = TickerLinesAdd(item, ticker, content, addType, parsed); FAILED(hr)) return hr;
  TickerContentFinish(item, ticker);
  return S_OK;
}

// The content as an element: a text, CSV, feed or XML file read and parsed with its paths made
// absolute against the ticker's resources, anything else parsed as inline text or XML. S_FALSE
// for an empty file; content past the bounds of its shape is the bound's code.
HRESULT CCoCharGen::TickerContentParse(CoXMLNode* ticker, LPCWSTR content, TickerContent& parsed) {
  parsed.element = XMLParse::XMLNodeNew(u"block");
  if (!parsed.element.Peek()) return E_OUTOFMEMORY;
  eCGContentKind kind = eCGCK_File;
  parsed.file = FileDescKindGet(content, &kind);
  parsed.tracked = parsed.file && kind != eCGCK_File;
  if (!parsed.file) {
    HRESULT shape = S_OK;
    if (!ContentToXML(content, parsed.element.Peek(), nullptr, nullptr, -1, &shape)) {
      if (FAILED(shape)) return shape;
      const std::u16string text(content);
      if (shape = ContentTextLinesCheck(text); FAILED(shape)) return shape;
      ContentTextToBlock(text, parsed.element.Peek(), Settings().Bool(u"Ticker.UseSharpForLinks", false));
      if (shape = ContentShapeCheck(parsed.element.Peek()); FAILED(shape)) return shape;
    }
    parsed.resources = Attr(ticker, u"resources-path");
    return S_OK;
  }
  parsed.resources = Has(ticker, u"resources-path") ? Attr(ticker, u"resources-path") : std::u16string(content);
  if (!parsed.tracked) return S_OK;  // a picture, movie or subtitles file is its own content
  std::u16string text;
  if (const HRESULT hr = ReadTextFileOrURL(content, text, 0); FAILED(hr)) return hr;
  if (text.empty()) return S_FALSE;
  HRESULT shape = S_OK;
  if (!ContentRoute(std::move(text), kind, parsed.element.Peek(), nullptr, &shape))
    return FAILED(shape) ? shape : S_FALSE;
  XMLPathsRebase(parsed.element.Peek(), parsed.resources.c_str(), true);
  return S_OK;
}

// The ticker's list of what it holds: the old content gone with "remove-all" (its lines too) or
// its first entry with "remove-first", the new entry appended with its tracking.
HRESULT CCoCharGen::TickerContentRecord(CCGItem* item, CoXMLNode* ticker, LPCWSTR content, LPCWSTR addType,
                                        const TickerContent& parsed) {
  XMLNodePtr list;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csContent);
    if (!ticker->NodeGetByPath(list, u"content", true) || !list.Peek()) return E_OUTOFMEMORY;
    if (CGHasWord(addType, u"remove-all")) {
      list.Peek()->NodeRemoveAllChildren();
    } else if (CGHasWord(addType, u"remove-first")) {
      if (const XMLNodePtr first = ChildNamed(list.Peek(), u"content-item"); first.Peek())
        list.Peek()->ChildRemove(first.Peek());
    }
  }
  if (CGHasWord(addType, u"remove-all")) GroupRemoveAll(item->m_cbsItemID, eCGRT_RemoveOnlyItems);
  XMLNodePtr entry = XMLParse::XMLNodeNew(u"content-item");
  if (!entry.Peek()) return E_OUTOFMEMORY;
  if (parsed.file) {
    XMLParse::PropsStringSet(entry.Peek(), u"path", content, true, false);
  } else {
    const std::u16string xml = u"<content-item>" + TextMarkup(content) + u"</content-item>";
    if (FAILED(entry.Peek()->ParseElement(xml.c_str(), nullptr, false))) return E_OUTOFMEMORY;
  }
  if (addType && *addType) XMLParse::PropsStringSet(entry.Peek(), u"add-param", addType, true, false);
  const bool track = parsed.tracked && !CGHasWord(addType, u"not-track-file");
  XMLParse::PropsRemove(entry.Peek(), u"track-file");
  if (track)
    XMLParse::PropsStringSet(entry.Peek(), u"track-file", CGHasWord(addType, u"track-time") ? u"by-time" : u"yes", true,
                             false);
  {
    std::lock_guard<std::recursive_mutex> lock(m_csContent);
    if (!list.Peek()->ChildAppend(entry)) return E_OUTOFMEMORY;
  }
  if (track) TickerUpdatesCheck(item, false);  // stores the file's time
  return S_OK;
}

// A feed on a ticker without templates gets the built-in ones (the "rss" element the ticker's
// second child); its time to live, counted from this read, sets when it is read again.
void CCoCharGen::TickerFeedPrepare(CCGItem* item, CoXMLNode* ticker, CoXMLNode* feed) {
  std::lock_guard<std::recursive_mutex> lock(m_csContent);
  XMLNodePtr rss = ChildNamed(ticker, u"rss");
  if (!rss.Peek() && (FAILED(XMLParse::ChildInsertAt(ticker, u"rss", 1, &rss)) || !rss.Peek())) return;
  if (ElementChildren(rss.Peek()).empty()) {
    const bool crawl = (Has(ticker, u"type") ? Attr(ticker, u"type") : u"crawl") == u"crawl";
    XMLNodePtr templates = XMLParse::XMLNodeNew(u"rss");
    if (templates.Peek() && SUCCEEDED(templates.Peek()->ParseElement(crawl ? kCrawlFeedTemplate : kFeedTemplate,
                                                                      nullptr, false)))
      for (const XMLNodePtr& templ : ElementChildren(templates.Peek())) {
        XMLNodePtr copy;
        if (FAILED(templ.Peek()->CloneDeep(copy))) continue;
        XMLParse::PropsStringSet(copy.Peek(), u"built-in", u"true", true, false);
        rss.Peek()->ChildAppend(copy);
      }
  }
  const XMLNodePtr channel = ChildNamed(feed, u"rss-channel");
  const double ttl = _wtof(ValueOf(channel.Peek(), u"ttl").c_str());
  if (ttl > 0) {
    const std::string end = std::to_string(TtlEnd(ttl));
    XMLParse::PropsStringSet(rss.Peek(), u"ttl-end", std::u16string(end.begin(), end.end()).c_str(), true, false);
    if (!Has(rss.Peek(), u"ttl-update")) XMLParse::PropsStringSet(rss.Peek(), u"ttl-update", u"true", true, false);
  }
  if (!Has(rss.Peek(), u"rewind-update")) XMLParse::PropsStringSet(rss.Peek(), u"rewind-update", u"true", true, false);
}

// The content's lines into the ticker, or into a new line group of a crawl that moves by itself.
HRESULT CCoCharGen::TickerLinesAdd(CCGItem* item, CoXMLNode* ticker, LPCWSTR content, LPCWSTR addType,
                                   const TickerContent& parsed) {
  CoXMLNode* element = parsed.element.Peek();
  const bool feed = NameOf(element) == u"rss-feed";
  XMLNodePtr holder = NameOf(element) == u"table" ? ChildNamed(element, u"rows") : ChildNamed(element, u"content");
  const std::vector<XMLNodePtr> lines = ElementChildren(holder.Peek() ? holder.Peek() : element);
  const XMLNodePtr rss = ChildNamed(ticker, u"rss");
  const XMLNodePtr headerTemplate = feed ? ChildNamed(rss.Peek(), u"rss-header") : XMLNodePtr();
  const XMLNodePtr itemTemplate = feed ? ChildNamed(rss.Peek(), u"rss-item") : XMLNodePtr();
  if (lines.empty() && !headerTemplate.Peek()) {
    CComBSTR id(item->m_cbsItemID);
    CCGItemLock parent(item), made;
    if (SUCCEEDED(AddNewItem_Int(CComBSTR(content), 0, 0, 0, 1, &id, 0, 0, &parent, false, &made, nullptr)) && made)
      GroupAttachItem_Int(item, made.Get(), addType, false);
    return S_OK;
  }
  CCGItemLock lineGroup;
  const std::u16string type = Has(ticker, u"type") ? Attr(ticker, u"type") : u"crawl";
  if (type == u"crawl" && !feed && !XMLParse::PropsBoolGet(ticker, u"gapless-crawl", 0) &&
      XMLParse::PropsDoubleGet(ticker, u"pause", 0.0) == 0 && XMLParse::PropsDoubleGet(ticker, u"speed", 0.0) <= 0)
    if (const HRESULT hr = TickerLineGroupMake(item, ticker, addType, lineGroup); FAILED(hr)) return hr;
  XMLNodePtr defaults = ChildNamed(ticker, u"default-text");
  if (!defaults.Peek()) defaults = CCGItem::DescriptionChildGet(item->Node(), u"default-text");
  const std::u16string separator = Attr(ticker, u"separator-id");
  // Every line, a feed's header line too, starts with the separator. The header line goes in with
  // no add type; with "remove-all" only the first line carries it, the header counting as first.
  bool first = true;
  auto add = [&](CoXMLNode* line, LPCWSTR type) {
    first = false;
    if (!separator.empty()) LineSeparatorAdd(line, separator);
    CCGItem* target = lineGroup ? lineGroup.Get() : item;
    CCGItemLock made;
    if (FAILED(CreateLineGroup_Int(line, &made, defaults.Peek(), item->m_cbsItemID, false, parsed.resources.c_str(),
                                   nullptr, target, u"line", false)) ||
        !made)
      return;
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (!lineGroup) GroupAttachItem_Int(item, made.Get(), type, false);  // else laid out once all are in
    LinePicturesRelease(made.Get());
  };
  if (headerTemplate.Peek()) {
    XMLNodePtr line = XMLParse::XMLNodeNew(u"line");
    const XMLNodePtr channel = ChildNamed(element, u"rss-channel");
    if (line.Peek() && channel.Peek()) {
      RSSItemToTicker(headerTemplate.Peek(), channel.Peek(), line.Peek(), -1);
      add(line.Peek(), nullptr);
    }
  }
  for (const XMLNodePtr& source : lines) {
    XMLNodePtr line;
    if (itemTemplate.Peek()) {
      line = XMLParse::XMLNodeNew(u"line");
      if (!line.Peek()) continue;
      RSSItemToTicker(itemTemplate.Peek(), source.Peek(), line.Peek(), -1);
    } else if (FAILED(source.Peek()->CloneDeep(line)) || !line.Peek()) {
      continue;
    }
    add(line.Peek(), first || !CGHasWord(addType, u"remove-all") ? addType : nullptr);
  }
  if (lineGroup) {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    GroupRelayout(lineGroup.Get());
  }
  return S_OK;
}

// The pictures of a line just placed and of its cells that lie outside the picture go at once,
// as the next frame would let them go: content of thousands of lines is not held drawn while it
// is made. Each is drawn again when it comes into view.
void CCoCharGen::LinePicturesRelease(CCGItem* line) {
  const PIC_PROPS format = DrawingFormat();
  std::vector<CCGItem*> pieces = line->Members();
  pieces.push_back(line);
  for (CCGItem* piece : pieces)
    if (!piece->SeenIn(format) && piece->CloseWhenHidden()) piece->Close(u"LinePicturesRelease(NOT VISIBLE)");
}

// The line group of a crawl that moves by itself: "<ticker>:line-000" on, hidden until built.
HRESULT CCoCharGen::TickerLineGroupMake(CCGItem* item, CoXMLNode* ticker, LPCWSTR addType, CCGItemLock& made) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  std::u16string id = std::u16string(item->m_cbsItemID.m_str) + u":line";
  if (!GetFreeItemID(id, eFID_NumberedDash)) return ZR_E_IDENTIFIER_IN_USE;
  if (const HRESULT hr = GroupItemNew(id, u"line", nullptr, false, item, made); FAILED(hr)) return hr;
  made->m_cgProps.eMoveType = eCGMT_AccelBoth;
  made->m_bIgnore = true;
  if (Has(ticker, u"distance"))
    XMLParse::PropsStringSet(made->Node(), u"line::spacing", Attr(ticker, u"distance").c_str(), true, false);
  return GroupAttachItem_Int(item, made.Get(), addType, false);
}

// A separator item shown by reference at the start of the line; a line of text alone gets its
// text as a text child first.
void CCoCharGen::LineSeparatorAdd(CoXMLNode* line, const std::u16string& separator) {
  if (ElementChildren(line).empty()) {
    CComBSTR text;
    line->NodeValueGetStr(text);
    line->NodeRemoveAllChildren();
    XMLNodePtr child = XMLParse::XMLNodeNew(u"text");
    if (child.Peek() && text.m_str) child.Peek()->TextAppend(text.m_str);
    if (child.Peek()) line->ChildAppend(child);
  }
  const std::vector<XMLNodePtr> children = ElementChildren(line);
  line->NodeRemoveAllChildren();
  XMLNodePtr reference = XMLParse::XMLNodeNew(u"item");
  if (reference.Peek()) {
    XMLParse::PropsStringSet(reference.Peek(), u"ref-id", separator.c_str(), true, false);
    line->ChildAppend(reference);
  }
  for (const XMLNodePtr& child : children) line->ChildAppend(child);
}

// The ticker laid out once its content is in, and ready to run.
void CCoCharGen::TickerContentFinish(CCGItem* item, CoXMLNode* ticker) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (XMLParse::PropsBoolGet(ticker, u"gapless-crawl", 0) || XMLParse::PropsDoubleGet(ticker, u"speed", 0.0) > 0)
    item->UpdateGroupTicker(m_format, nullptr, nullptr, true, 0);
  XMLParse::PropsStringSet(item->Node(), u"internal::ignore-ticker", u"no", true, false);
  item->m_bIgnore = false;
  const std::vector<CCGItem*> members = item->Members();
  for (CCGItem* member : members) member->m_bIgnore = false;
  item->CachesInvalidate(false);
  if (!members.empty() && CCGItem::DescriptionChildGet(members.front()->Node(), u"internal").Peek())
    XMLParse::PropsStringSet(members.front()->Node(), u"internal::first_item", u"true", true, false);
}

// ---- tracked content ----

namespace {

std::mutex g_checkWaitLock;
CCoCharGen::CheckWait g_checkWait;  // none: the real wait

}  // namespace

void CCoCharGen::CheckWaitSet(CheckWait wait) {
  std::lock_guard<std::mutex> lock(g_checkWaitLock);
  g_checkWait = std::move(wait);
}

// The check thread's wait: the one set for the process (tests step it), else the wake event's.
DWORD CCoCharGen::CheckWaitRun(DWORD ms) {
  CheckWait wait;
  {
    std::lock_guard<std::mutex> lock(g_checkWaitLock);
    wait = g_checkWait;
  }
  return wait ? wait(m_checkThread.WakeEvent(), ms) : WaitForSingleObject(m_checkThread.WakeEvent(), ms);
}

DWORD CCoCharGen::CheckFileThread() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_TEXT_AT(kSource, com == S_OK, "hr == ((HRESULT)0L)");
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  while (m_checkThread.IsRunning()) {
    const LONGLONG period = static_cast<LONGLONG>(m_nCheckPeriodSec) * 1000;
    CheckWaitRun(period < 100 ? 100 : static_cast<DWORD>(period));
    if (!m_checkThread.IsRunning()) break;
    std::vector<CComBSTR> changed;
    {
      std::lock_guard<std::recursive_mutex> lock(m_csItems);
      for (CCGItem* item : m_mapItems) {
        if (item->m_nLocked.load() < 0) continue;
        if (item->m_bRelayoutPending || TickerUpdatesCheck(item, true)) changed.emplace_back(item->m_cbsItemID);
        item->m_bRelayoutPending = false;
      }
    }
    for (const CComBSTR& id : changed) TrackedContentUpdate(id);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

HRESULT CCoCharGen::TrackedContentUpdate(LPCWSTR id) {
  CCGItemLock item;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (!item.Attach(FindItem(id))) return ZR_E_NO_ITEM;
  }
  for (const ContentEntry& entry : TrackedEntries(item.Get()))
    TickerAddContent(item->m_cbsItemID, CComBSTR(entry.text.c_str()), CComBSTR(entry.addType.c_str()));
  XMLNodePtr track, block;
  {
    std::lock_guard<std::recursive_mutex> content(m_csContent);
    track = CCGItem::DescriptionChildGet(item->Node(), u"track-file");
    block = CCGItem::DescriptionChildGet(item->Node(), u"block");
  }
  if (!track.Peek()) return S_FALSE;
  const std::u16string path = Attr(track.Peek(), u"path");
  XMLNodePtr loaded = XMLParse::XMLNodeNew(u"block");
  if (path.empty() || !loaded.Peek() || !ContentToXML(path.c_str(), loaded.Peek(), nullptr, nullptr, 1)) return S_FALSE;
  double seconds = CGPropsDoubleGet(track.Peek(), u"transition-time", 0.5, nullptr, -100);
  if (block.Peek()) {
    block.Peek()->AttributesCopyTo(loaded.Peek(), eVxUT_Update);
    seconds = CGPropsDoubleGet(block.Peek(), u"transition-time", seconds, nullptr, -100);
  }
  TableRowsUpdate(item.Get(), loaded.Peek(), nullptr, path.c_str(), Ms(seconds));
  return S_FALSE;
}

// The ticker's content entries as they are added again: the text of each ("path", "value", else
// its markup with breaks and tabs as characters) and its add type, the first one replacing what
// the ticker holds.
std::vector<CCoCharGen::ContentEntry> CCoCharGen::TrackedEntries(CCGItem* item) {
  std::vector<ContentEntry> entries;
  XMLNodePtr copy;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csContent);
    XMLNodePtr list;
    if (!item->Node()->NodeGetByPath(list, u"ticker::content", false) || !list.Peek() ||
        FAILED(list.Peek()->CloneDeep(copy)) || !copy.Peek())
      return entries;
  }
  for (const XMLNodePtr& child : ElementChildren(copy.Peek())) {
    CoXMLNode* entry = child.Peek();
    std::u16string text = Has(entry, u"path") ? Attr(entry, u"path") : Attr(entry, u"value");
    if (!Has(entry, u"path") && !Has(entry, u"value")) {
      CComBSTR inner;
      XMLParse::MarkupToXML(entry, &inner, -1, true, true);
      text = BrTabTagsToText(inner.m_str ? inner.m_str : u"");
    }
    std::u16string addType = Attr(entry, u"add-param");
    if (entries.empty()) {
      if (addType.empty() || CGHasWord(addType.c_str(), u"remove-all")) addType = u"remove-all";
      else addType += u", remove-all";
    }
    entries.push_back({std::move(text), std::move(addType)});
  }
  return entries;
}
