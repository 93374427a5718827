// Tickers: the layout that removes pieces and gives new ones their starting places (crawl, roll
// and line tickers), and the motion of every frame (the members' speed and pause, the ticker's
// pause count-down and the line ticker's page schedule).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "CGItem.h"
#include "CGItemLayout.h"
#include "CGWords.h"
#include "XML/XMLProps.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
constexpr LONG kNoPage = 32768;

LPCWSTR Id(const Item* item) { return item && item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u""; }

XMLNodePtr TickerElement(const Item* item) {
  XMLNodePtr ticker;
  if (!item || !item->Node() || !item->Node()->NodeGetByPath(ticker, u"ticker", false)) return {};
  return ticker;
}

double Number(CoXMLNode* node, LPCWSTR name, double def) { return XMLParse::PropsDoubleGet(node, name, def); }

std::u16string Text(CoXMLNode* node, LPCWSTR name, LPCWSTR def) {
  LPCWSTR text = XMLParse::PropsStrGetBuf(node, name);
  return text ? text : def;
}

// The values of the ticker's "internal" element (64-bit numbers as text).
std::u16string InternalPath(LPCWSTR name) { return std::u16string(u"internal::") + name; }
LONGLONG InternalGet(const Item* item, LPCWSTR name, LONGLONG def) {
  LPCWSTR text = XMLParse::PropsStrGetBuf(item->Node(), InternalPath(name).c_str());
  if (!text || !*text) return def;
  double value = 0;
  return CGNumberParse(text, 0, value) ? static_cast<LONGLONG>(std::llround(value)) : def;
}
void InternalSet(Item* item, LPCWSTR name, LONGLONG value) {
  const std::string digits = std::to_string(value);
  XMLParse::PropsStringSet(item->Node(), InternalPath(name).c_str(), std::u16string(digits.begin(), digits.end()).c_str(),
                           true, false);
}
void InternalRemove(Item* item, LPCWSTR name) { XMLParse::PropsRemove(item->Node(), InternalPath(name).c_str()); }
bool Ignored(const Item* item) {
  return XMLParse::PropsBoolGet(item->Node(), InternalPath(u"ignore-ticker").c_str(), 0) != 0;
}

bool Overlap(const CGRect& a, const CGRect& b) {
  return std::max(a.v[0], b.v[0]) < std::min(a.v[2], b.v[2]) && std::max(a.v[1], b.v[1]) < std::min(a.v[3], b.v[3]);
}

// The horizontal offset of a piece `width` wide in `room` by its alignment.
double AlignedIn(LONG align, double room, double width, LONG nearBit, LONG farBit) {
  if (align & nearBit) return 0;
  if (align & farBit) return room - width;
  return (room - width) / 2;
}

}  // namespace

// What the placement of the pieces reads once per layout.
struct Item::TickerLayout {
  std::u16string type;
  bool gapless = false, setScale = true, scaleGiven = false, applySizes = false;
  eCG_Scale scale = eCGS_FitAR;
  double speed = -2, distance = 1, startTime = 0, fps = 25;
  int lines = 0;
  double o = 0, t = 0;    // inner width and height
  double my = 0;          // top and bottom margin fraction
  double u = 0, v = 0;    // usable height (a line's height for line tickers) and width
  double usable = 0;      // the usable height of all lines
  CGRect frame{};         // the ticker's rectangle on the frame
  INT fromCurrent = 0;
  int count = 0;          // real members before the placement
  Item* given = nullptr;  // the one member placed, or null for all
  double firstHeight = -1;  // of a roll's first piece
  // With all placed: the real piece placed before the one being placed, and the last real one.
  const Item* previous = nullptr;
  const Item* lastReal = nullptr;
};

// ---- removals ----

// The removal command of a ticker; 0 none, 1 the first piece, 2 every piece that has scrolled out,
// 3 every piece at once.
int Item::TickerRemovals(const PIC_PROPS& format, CCGItem* member, LPCWSTR command) {
  const std::u16string text = command ? command : u"";
  int mode = 0;
  if (text.find(u"remove-first") != std::u16string::npos)
    mode = 1;
  else if (text.find(u"remove-all-hard") != std::u16string::npos)
    mode = 3;
  else if (text.find(u"remove-all") != std::u16string::npos)
    mode = Shown() ? 2 : 3;
  if (mode == 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_pOwner->ItemsLock());
  const CGRect frame = ViewAreaGet(format);
  std::vector<Item*> pieces;
  for (Item* piece : Members())
    if (piece != member && (mode == 3 || piece->IsRealItem())) pieces.push_back(piece);
  if (mode == 1 && pieces.size() > 1) pieces.resize(1);
  if (mode == 3) std::reverse(pieces.begin(), pieces.end());
  for (Item* piece : pieces) {
    if (mode == 3) VX_ASSERT_TEXT_AT(kSource, piece->IsRealItem(), "pItem->IsRealItem()");
    if (mode != 3 && piece->Shown() && Overlap(piece->ViewAreaGet(format), frame)) {
      piece->m_bRemove = true;  // it leaves once it has scrolled out
      continue;
    }
    const CComBSTR id = piece->m_cbsItemID;
    piece->SetGroup(nullptr);
    m_pOwner->RemoveItem(id, 0);
  }
  return mode;
}

// ---- placement ----

void Item::UpdateGroupTicker(const PIC_PROPS& format, CCGItem* member, LPCWSTR command, bool applySizes,
                             INT fromCurrent) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::CCGItem::UpdateGroupTicker",
              u"CCGItem::UpdateGroupTicker('%ls'->'%ls', %ls)\n", Id(this), member ? Id(member) : u"All",
              command ? command : u"NULL");
  if (member && !member->IsRealItem()) return;
  TickerExtentForget();
  if (member && (m_cgProps.szItem.cx == 0 || m_cgProps.szItem.cy == 0)) {
    if (m_cgProps.szItem.cx == 0) m_cgProps.szItem.cx = member->m_cgProps.szItem.cx;
    if (m_cgProps.szItem.cy == 0) m_cgProps.szItem.cy = member->m_cgProps.szItem.cy;
  }
  const XMLNodePtr element = TickerElement(this);
  CoXMLNode* ticker = element.Peek();
  if (!ticker) return;
  TickerLayout layout;
  layout.type = Text(ticker, u"type", u"crawl");
  layout.gapless = XMLParse::PropsBoolGet(ticker, u"gapless-crawl", 0) != 0;
  const int removal = member ? TickerRemovals(format, member, command) : 0;
  const bool softAll = removal == 2 && std::u16string(command).find(u"remove-first") == std::u16string::npos;
  if (removal >= 2) fromCurrent = 0;

  layout.count = GetRealItemsCount();
  layout.given = member;
  layout.applySizes = applySizes;
  layout.fromCurrent = fromCurrent;
  layout.speed = Number(ticker, u"speed", -2);
  layout.distance = Number(ticker, u"distance", 1);
  layout.startTime = Number(ticker, u"start-time", 0);
  layout.lines = XMLParse::PropsIntGet(ticker, u"lines", 0);
  layout.setScale = XMLParse::PropsBoolGet(ticker, u"set-scale", 1) != 0;
  LPCWSTR scaleName = XMLParse::PropsStrGetBuf(ticker, u"scale-type");
  if (!scaleName) scaleName = XMLParse::PropsStrGetBuf(ticker, u"scale");
  layout.scaleGiven = scaleName && CGScaleFromName(scaleName, layout.scale);
  const LONGLONG duration = m_pOwner->m_rtFrameDuration;
  layout.fps = duration >= 1 ? 10000000.0 / static_cast<double>(duration) : 25.0;
  const CG_ITEM_PROPS_INT in = PropsInForce();
  const CG_DRECT& gi = in.rcGroupIndent;
  layout.o = in.szItem.cx - gi.left - gi.right;
  layout.t = in.szItem.cy - gi.top - gi.bottom;
  layout.my = (1 - Number(ticker, u"line-height", 1)) / 2;
  double mx = (1 - Number(ticker, u"line-width", 1)) / 2;
  if (2 * layout.my > 0.9) layout.my = 0;
  if (2 * mx > 0.9) mx = 0;
  layout.usable = layout.u = (1 - 2 * layout.my) * layout.t;
  layout.v = (1 - 2 * mx) * layout.o;
  layout.frame = ViewAreaGet(format);

  if (CGHasWord(layout.type.c_str(), u"ticker")) {
    layout.lines = std::max(layout.lines, 1);
    if (!member || layout.count == 0) {
      InternalSet(this, u"counter-start", m_pOwner->FrameCounter());
      InternalSet(this, u"show-item", kNoPage);
    }
    if (softAll) XMLParse::PropsStringSet(Node(), u"internal::rewind-at-show", u"yes", true, false);
  }
  int n = 0;
  if (member) {
    for (const Item* piece : Members())
      if (piece != member && !piece->m_bRemove) ++n;
    TickerMemberPlace(format, member, layout, n);
    return;
  }
  const std::vector<Item*> pieces = Members();
  for (auto it = pieces.rbegin(); it != pieces.rend() && !layout.lastReal; ++it)
    if ((*it)->IsRealItem()) layout.lastReal = *it;
  for (Item* piece : pieces) {
    if (!piece->IsRealItem()) continue;
    TickerMemberPlace(format, piece, layout, n++);
    layout.previous = piece;
  }
}

// One piece: its distance, the line height, its size (with `applySizes`) and its starting place
// by the ticker's type; `n` counts the real pieces before it.
void Item::TickerMemberPlace(const PIC_PROPS& format, CCGItem* member, TickerLayout& layout, int n) {
  VX_ASSERT_TEXT_AT(kSource, !member->m_bRemove, "!pItem->m_bRemove");
  CCGItemLock hold(member);
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  const bool first = layout.given ? layout.count == 0 || (layout.count == 1 && GetLastRealItem() == member) : n == 0;
  const double e = first ? layout.startTime * std::fabs(layout.speed) * layout.fps * 2 / 1000 : 0;
  double F = std::max(CGLayout::ContentNumber(member, u"distance", layout.distance), -0.5);
  const double linesSpan = (layout.lines - 1) * F + layout.lines;
  if (m_cgProps.szItem.cy > 0) {
    if (layout.lines != 0) layout.u = layout.usable / linesSpan;
  } else if (member->m_cgProps.szItem.cy > 0 && layout.lines > 0) {
    const double needed = linesSpan * member->m_cgProps.szItem.cy;
    m_cgProps.szItem.cy = needed / (1 - 2 * layout.my) + gi.top + gi.bottom;
    layout.t = m_cgProps.szItem.cy - gi.top - gi.bottom;
    layout.usable = needed;
    layout.u = member->m_cgProps.szItem.cy;
    layout.frame = ViewAreaGet(format);
  }
  const double C = layout.usable;
  CG_ITEM_PROPS_INT props = member->m_cgProps;
  const bool text = member->Kind() == eCGIT_Text;
  eCG_Scale scale = text ? eCGS_Text : eCGS_FitAR;
  if (layout.scaleGiven) scale = layout.scale;
  const auto scaleApply = [&](bool always) {
    if (layout.setScale && (always || layout.scaleGiven)) {
      member->SetScaleDeep(scale);
      props.eScale = scale;
    }
  };
  const XMLNodePtr content = member->ContentElement();
  if (CGHasWord(layout.type.c_str(), u"ticker")) {
    props.eAlign = static_cast<eCG_Align>((props.eAlign & ~(eCGA_Left | eCGA_Right)) |
                                          (m_cgProps.eAlign & (eCGA_Left | eCGA_Right)));
    if (layout.applySizes) {
      scaleApply(true);
      props.szItem = {layout.v, layout.u};
      props.bShowItem = 0;
      m_pOwner->SetItemProps_Int(member, props, 0);
    }
    const CG_DSIZE size = member->m_cgProps.szItem;
    const LONG align = member->m_cgProps.eAlign;
    CG_DPOINT topLeft{layout.frame.v[0] + gi.left + AlignedIn(align, layout.v, size.cx, eCGA_Left, eCGA_Right) +
                          (layout.o - layout.v) / 2,
                      layout.frame.v[1] + gi.top + AlignedIn(align, layout.u, size.cy, eCGA_Top, eCGA_Bottom) +
                          (layout.t - C) / 2};
    const int line = n % layout.lines;
    if (line > 0) topLeft.y += (F + 1) * line * layout.u;
    member->m_cgProps.ptPos = member->AnchorConvert(layout.frame, true, topLeft, size);
  } else if (layout.type == u"crawl") {
    F *= layout.t;
    if (layout.applySizes) {
      scaleApply(false);
      props.szItem = {content.Peek() ? Number(content.Peek(), u"width", 0) : 0,
                      content.Peek() ? Number(content.Peek(), u"height", layout.u) : layout.u};
      if (props.szItem.cx <= 0) member->ContentSizeGet(props);  // a free width: the one it takes at that height
      props.bShowItem = 1;
      m_pOwner->SetItemProps_Int(member, props, 0);
    }
    const double width = member->m_cgProps.szItem.cx;
    const double tickerWidth = layout.frame.v[2] - layout.frame.v[0];
    double x = 0;
    const Item* previous = first ? nullptr : layout.given ? CrawlPrevious(member, true) : layout.previous;
    if (!previous) {
      if (layout.speed < 0)
        x = layout.gapless ? F : tickerWidth + F + e;
      else
        x = layout.gapless ? tickerWidth - width - F : layout.fromCurrent ? member->m_cgProps.ptPos.x : -width - F - e;
    } else {
      const double prevX = previous->m_cgProps.ptPos.x, prevRight = prevX + previous->m_cgProps.szItem.cx;
      if (layout.speed < 0) {
        x = layout.gapless ? F + prevRight : F + std::max(tickerWidth, prevRight) + e;
      } else if (layout.gapless) {
        x = prevX - width - F;
      } else {
        const bool last = layout.given || member == layout.lastReal;
        x = (last && layout.fromCurrent ? std::min(prevX, 0.0) : prevX) - width - F - e;
      }
    }
    member->m_cgProps.ptPos = {x, (layout.t - C) / 2 + gi.top};
  } else if (layout.type == u"roll") {
    const CGRect bounds = GroupItemsRectGet(format, true, layout.given ? -1 : n);
    props.eAlign = static_cast<eCG_Align>((props.eAlign & ~(eCGA_Left | eCGA_Right)) |
                                          (m_cgProps.eAlign & (eCGA_Left | eCGA_Right)));
    if (layout.applySizes) {
      scaleApply(false);
      const double own = member->m_cgProps.szItem.cx;
      props.szItem.cx = own > 0 ? std::min(own, layout.v) : content.Peek() ? Number(content.Peek(), u"width", 0) : 0;
      props.szItem.cy = content.Peek() ? Number(content.Peek(), u"item-height", layout.lines > 0 ? layout.u : 0)
                                       : (layout.lines > 0 ? layout.u : 0);
      member->ContentSizeGet(props);
      props.bShowItem = 1;
      m_pOwner->SetItemProps_Int(member, props, 0);
    } else {
      member->m_cgProps.eAlign = props.eAlign;
    }
    const CG_DSIZE size = member->m_cgProps.szItem;
    if (layout.firstHeight < 0) layout.firstHeight = size.cy;
    F *= layout.firstHeight;
    const CG_DPOINT topLeft{bounds.v[0] + gi.left + AlignedIn(member->m_cgProps.eAlign, layout.v, size.cx, eCGA_Left,
                                                              eCGA_Right) +
                                (layout.o - layout.v) / 2,
                            layout.speed < 0 ? bounds.v[3] + F + e : bounds.v[1] - size.cy - F - e};
    member->m_cgProps.ptPos = member->AnchorConvert(layout.frame, true, topLeft, size);
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::CCGItem::UpdateGroupTicker",
              u"CCGItem::UpdateGroupTicker() Item:%ls PosY:%.01f Group Size:%d(%d)\n", Id(member),
              member->m_cgProps.ptPos.y, static_cast<int>(Members().size()), GetRealItemsCount());
}

// The piece a crawl piece follows: the real piece before it, or the last real one for a piece
// given alone.
const Item* Item::CrawlPrevious(const CCGItem* member, bool alone) const {
  const Item* previous = nullptr;
  for (const Item* piece : Members()) {
    if (piece == member) {
      if (!alone) return previous;
      continue;
    }
    if (piece->IsRealItem()) previous = piece;
  }
  return previous;
}

// ---- motion ----

CGRect Item::TickerExtentGet(const PIC_PROPS& format) {
  if (!m_tickerExtentKnown) m_tickerExtent = GroupItemsRectGet(format, false, -1);
  m_tickerExtentKnown = true;
  return m_tickerExtent;
}

void Item::NextTicker(const PIC_PROPS* format, CG_DPOINT& speed, CCGItem*& extentOf, HRESULT& result, bool& update,
                      double& distance, INT field) {
  const PIC_PROPS& output = format ? *format : m_pOwner->m_format;
  if (TickerMove(output, speed, extentOf, distance, field)) return;
  TickerRun(output, result, update);
}

// A member of a crawl or roll: the ticker's speed, the extent of the pieces, the gap, and the
// pause when it crosses the stop position. True while the ticker pauses: nothing else runs.
const Item::TickerMotion& Item::TickerMotionGet() {
  TickerMotion& m = m_tickerMotion;
  if (m.known) return m;
  m = {};
  m.known = true;
  const XMLNodePtr element = TickerElement(this);
  CoXMLNode* ticker = element.Peek();
  if (!ticker || Ignored(this)) return m;
  m.moves = true;
  m.type = Text(ticker, u"type", u"crawl");
  m.pause = Number(ticker, u"pause", 0);
  m.distance = Number(ticker, u"distance", 0);
  m.speed = Number(ticker, u"speed", 0);
  m.pausePos = Number(ticker, u"pause-pos", 1);
  m.held = InternalGet(this, u"pause", 0);
  return m;
}

void Item::TickerHeldSet(LONGLONG frames) {
  if (frames > 0)
    InternalSet(this, u"pause", frames);
  else
    InternalRemove(this, u"pause");
  m_tickerMotion.held = frames;
}

bool Item::TickerMove(const PIC_PROPS& format, CG_DPOINT& speed, CCGItem*& extentOf, double& distance, INT field) {
  CCGItem* group = m_pItemGroup;
  if (!group || group->m_cgProps.bPauseItem != 0) return false;
  const TickerMotion& motion = group->TickerMotionGet();
  if (!motion.moves) return false;
  const std::u16string& type = motion.type;
  const double pause = motion.pause;
  if (motion.held > 0) return true;
  distance = std::max(motion.distance, -0.5) * m_cgProps.szItem.cy;
  const bool crawl = type == u"crawl";
  if (!crawl && type != u"roll") return false;
  const double s = motion.speed;
  speed = crawl ? CG_DPOINT{s, 0} : CG_DPOINT{0, s};
  extentOf = group;
  if (pause <= 0) return false;
  const CG_DRECT& gi = group->m_cgProps.rcGroupIndent;
  const double f = s * (field < 0 ? 2 : 1);
  const double h = distance / 2;
  double at = 0, g = 0;
  if (crawl) {
    at = m_cgProps.ptPos.x + (s > 0 ? gi.left : -gi.right);
    const double pp = motion.pausePos;
    const int side = (f >= 0 ? 1 : -1) * (pp >= 0 ? 1 : -1);
    const double a = (1 - std::fabs(pp)) * m_cgProps.szItem.cx;
    g = side < 0 ? h - a : group->m_cgProps.szItem.cx - m_cgProps.szItem.cx - h + a;
  } else {
    at = m_cgProps.ptPos.y + (s > 0 ? gi.top : -gi.bottom);
    g = f < 0 ? h : group->m_cgProps.szItem.cy - m_cgProps.szItem.cy - h;
  }
  const bool stops = (f < 0 && at + 2 * f <= g && g < at + f) || (f > 0 && at + f <= g && g < at + 2 * f);
  if (!stops) return false;
  if (crawl)
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
                u"CCGItem::NextFrame('%ls') - TICKER PAUSE Speed:%.4f Stop:%.4f Cur:[%.04f,%04f)\n", Id(this), f, g,
                f < 0 ? at + 2 * f : at + f, f < 0 ? at + f : at + 2 * f);
  group->TickerHeldSet(CGRound(pause * 10000000.0 / static_cast<double>(m_pOwner->FrameDuration())));
  return false;
}

// The ticker itself: a crawl or roll pause counts down, a line ticker runs its page schedule.
void Item::TickerRun(const PIC_PROPS& format, HRESULT& result, bool update) {
  // Every item comes here each frame: the look for members (a walk of the whole list) is left to
  // the tickers.
  const LONGLONG pass = m_pOwner->PassNumber();
  if (pass != 0 && m_noTickerPass == pass) return;  // looked for in this pass already
  const XMLNodePtr element = TickerElement(this);
  if (!element.Peek() && pass != 0) m_noTickerPass = pass;
  if (!element.Peek() || Members().empty() || (m_cgProps.bPauseItem != 0 && !update) || Ignored(this)) return;
  const std::u16string type = Text(element.Peek(), u"type", u"");
  if (type == u"crawl" || type == u"roll") {
    const LONGLONG pause = InternalGet(this, u"pause", 0);
    if (pause >= 1) TickerHeldSet(pause - 1);
    return;
  }
  if (type.find(u"ticker") != std::u16string::npos) LineTickerSchedule(format, result);
}

// The page schedule of a line ticker, in seconds: the time into it, the times of a page, the
// cycle of one page, the page due, the time into its cycle and when its lines start to go out.
struct Item::TickerPageTimes {
  int lines = 1;
  double t = 0, intro = 0, show = 0, exit = 0, introDelay = 0, exitDelay = 0, cycle = 0, w = 0, out = 0;
  LONG page = 0;
};

namespace {

Item::TickerPageTimes PageTimesGet(CoXMLNode* ticker, LONGLONG elapsed, LONGLONG duration) {
  Item::TickerPageTimes p;
  p.lines = XMLParse::PropsIntGet(ticker, u"lines", 1);
  p.t = static_cast<double>(static_cast<int32_t>(elapsed)) * static_cast<double>(duration) / 10000000.0 -
        Number(ticker, u"start-time", 0);
  p.intro = Number(ticker, u"intro-time", 0.3);
  p.show = Number(ticker, u"show-time", Number(ticker, u"pause", 0)) * p.lines;
  p.exit = Number(ticker, u"exit-time", 0.3);
  p.introDelay = Number(ticker, u"line-intro-delay", p.intro);
  p.exitDelay = Number(ticker, u"line-exit-delay", p.exit);
  const double di = p.introDelay * (p.lines - 1), de = p.exitDelay * (p.lines - 1);
  p.cycle = p.exit + p.intro + p.show + di + de;
  // A cycle of 0 has no page due: nothing comes in or goes out.
  p.page = p.cycle > 0 ? CGTruncate(p.t / p.cycle) : -1;
  p.w = p.cycle > 0 ? p.t - p.page * p.cycle : 0;
  p.out = di + p.intro + p.show;
  return p;
}

}  // namespace

void Item::LineTickerSchedule(const PIC_PROPS& format, HRESULT& result) {
  const LONGLONG now = m_pOwner->FrameCounter(), duration = m_pOwner->FrameDuration();
  if (m_cgProps.bPauseItem != 0) {
    InternalSet(this, u"pause-start", now);
    return;
  }
  if (!m_cgProps.bShowItem) return;
  LONGLONG start = InternalGet(this, u"counter-start", 0);
  if (const LONGLONG paused = InternalGet(this, u"pause-start", -1); paused >= 1) {
    start += now - paused;
    InternalSet(this, u"counter-start", start);
    InternalRemove(this, u"pause-start");
  }
  const XMLNodePtr element = TickerElement(this);
  CoXMLNode* ticker = element.Peek();
  const TickerPageTimes p = PageTimesGet(ticker, now - start, duration);
  const LONG v = p.page, m = static_cast<LONG>(InternalGet(this, u"show-item", kNoPage));
  const int count = GetRealItemsCount();
  const double seconds = static_cast<double>(now) * static_cast<double>(duration) / 10000000.0;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
              u"CCGItem::NextFrame('%ls') - TICKER (GroupSize:%d)Time: %.03f (%.03f) Item Time:%.03f (End: %.03f) "
              u"Cicle Time:%.03f Cur:%d Show:%d \n",
              Id(this), count, p.t, seconds, p.w, p.out, p.cycle, v, m);
  if (XMLParse::PropsBoolGet(Node(), u"internal::rewind-at-show", 0)) {
    LineTickerRewind(format, p, m);
    return;
  }
  if (v < 0) return;
  const LONG c = LinePageOut(p, m, count);
  if (p.t > 0 && c != v) LinePageIn(format, p, c, m, count, result);
}

LONG Item::LinePageOut(const TickerPageTimes& p, LONG m, int count) {
  if (m < 0) return ~m;  // sent out already
  const LONG L = p.lines, v = p.page, first = m * L;
  const bool out = p.w >= p.out;
  // The page on screen goes out line by line; one that is not due any more (a jump in time) goes
  // at once.
  if (!out && (m == v || L < 1)) return m;
  const std::vector<Item*> members = Members();
  double delay = p.exitDelay < 0 ? (L - 1) * p.exitDelay : 0;
  for (LONG k = first; k < first + L && k < count; ++k) {
    Item* piece = members[static_cast<size_t>(k)];
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
                u"CCGItem::NextFrame('%ls') - TICKER (*) %ls Time: %.03f Item: %d (Time:%.03f) Hide:%d %ls(%ls) "
                u"Show:%d...%d\n",
                Id(this), out ? u"HIDE" : u"FORCE HIDE", p.t, v, p.w, k, piece->m_bRemove ? u"REMOVE " : u"",
                Id(piece), L * v, L * (v + 1) - 1);
    if (out) {
      PageSendOut(piece, delay, p.exit);
      delay += p.exitDelay;
    } else {
      piece->m_cgProps.bShowItem = 0;
      piece->m_delayedShow.llDueFrame = -1;
    }
  }
  if (out) InternalSet(this, u"show-item", ~m);
  return m;
}

// The page due comes in line by line; past the last page the ticker ends, or starts again.
void Item::LinePageIn(const PIC_PROPS& format, const TickerPageTimes& p, LONG c, LONG m, int count, HRESULT& result) {
  const LONG L = p.lines, v = p.page, first = v * L;
  if (first < count) {
    const std::vector<Item*> members = Members();
    double delay = p.introDelay < 0 ? (L - 1) * p.introDelay : 0;
    for (LONG k = first; k < first + L && k < count; ++k) {
      Item* piece = members[static_cast<size_t>(k)];
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
                  u"CCGItem::NextFrame('%ls') - TICKER (*) SHOW Time: %.03f Item: %d (Time:%.03f) Cur:%d(%hs) (%d-%d) "
                  u"Show:%d %ls('%ls') PosY:%.01f\n",
                  Id(this), p.t, v, p.w, c, m < 0 ? " HIDE" : "DISPLAY", L * c, L * (c + 1) - 1, k,
                  piece->m_bRemove ? u"SKIP REMOVED " : u"", Id(piece), piece->m_cgProps.ptPos.y);
      if (!piece->IsRealItem()) continue;
      piece->m_delayedShow = {m_pOwner->FrameCounter() + m_pOwner->SecondsToFrames(delay),
                              m_pOwner->SecondsToFrames(p.intro), 0, 0};
      delay += p.introDelay;
    }
    InternalSet(this, u"show-item", v);
    return;
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
              u"CCGItem::NextFrame('%ls') - TICKER (*) EOS Time: %.03f Item: %d (Time:%.03f) Cur:%d Show:%d\n", Id(this),
              p.t, v, p.w, m, v);
  if (PlayingMode() != eCGPM_Loop) {
    result = kClipEnded;
    return;
  }
  if (!m_bRelayoutPending) TickerReloadOrRelayout(format);
  if (m_pOwner->Settings().Bool(u"Ticker.LoopEOS", false)) m_pOwner->Put_OnEndOfClip(m_cbsItemID);
}

// Changed content waits for the check thread's reload; without the thread, or without a change,
// the ticker is laid out again as it is.
void Item::TickerReloadOrRelayout(const PIC_PROPS& format) {
  if (m_pOwner->TickerUpdatesCheck(this, false) && m_pOwner->CheckThreadRunning())
    m_bRelayoutPending = true;  // laid out again when the new content arrives
  else
    UpdateGroupTicker(format, nullptr, nullptr, true, 0);
}

void Item::PageSendOut(CCGItem* piece, double delay, double exit) {
  piece->m_delayedShow = {m_pOwner->FrameCounter() + m_pOwner->SecondsToFrames(delay),
                          ~m_pOwner->SecondsToFrames(exit), 0, 0};
}

// New content replaced the pieces: those still on screen on their way out go to the end of the
// ticker and are sent out, the ticker is laid out again, and a page on screen keeps its time
// before the new content starts.
void Item::LineTickerRewind(const PIC_PROPS& format, const TickerPageTimes& p, LONG shownPage) {
  const double rest = std::max(0.0, p.out - p.w);
  double delay = rest + (p.exitDelay < 0 ? p.exitDelay * (p.lines - 1) : 0);
  std::vector<Item*> walked = Members();
  walked.resize(static_cast<size_t>(GetRealItemsCount()));
  for (Item* piece : walked) {
    if (!piece->Shown() || !piece->m_bRemove) continue;
    MemberToEnd(piece);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
                u"CCGItem::NextFrame('%ls') - TICKER (*) REMOVE:%ls Rest time:%.03f (%.03f) Delay:%.03f, Exit:%.03f\n",
                Id(this), Id(piece), rest, p.cycle - p.w, delay, p.exit);
    PageSendOut(piece, delay, p.exit);
    delay += p.exitDelay;
  }
  UpdateGroupTicker(format, nullptr, nullptr, true, 0);
  if (p.cycle > p.w && shownPage != kNoPage) {
    const LONGLONG c0 = InternalGet(this, u"counter-start", 0);
    const LONGLONG d = c0 + m_pOwner->SecondsToFrames(p.cycle - p.w);
    const double frame = static_cast<double>(m_pOwner->FrameDuration()) / 10000000.0;
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
                u"CCGItem::NextFrame('%ls') - TICKER (*) REMOVE Shift start time: %d (%0.3f) -> %d (%0.3f) On:%0.3f sec\n",
                Id(this), static_cast<int>(c0), c0 * frame, static_cast<int>(d), d * frame, p.cycle - p.w);
    InternalSet(this, u"counter-start", d);
  }
  InternalRemove(this, u"rewind-at-show");
}

// The member moves behind the group's last member in the list, so that it comes last.
void Item::MemberToEnd(CCGItem* member) {
  const std::vector<CCGItem*>& list = m_pOwner->m_mapItems;
  const auto at = std::find(list.begin(), list.end(), member);
  if (at == list.end()) return;
  const size_t from = static_cast<size_t>(at - list.begin());
  // After the group's last other member (counted in the list without this one), else last.
  size_t to = list.size() - 1;
  for (size_t i = list.size(); i-- > 0;)
    if (list[i] != member && list[i]->m_pItemGroup == this) {
      to = i < from ? i + 1 : i;
      break;
    }
  m_pOwner->ItemMove(from, to);
}
