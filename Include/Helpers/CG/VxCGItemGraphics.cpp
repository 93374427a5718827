/*
 * Turns the "cg" property tree of a playlist item into calls on the character generator plug-in.
 * CGItemGraphicsBuild hands each entry to EntryRoute, which shows a plain item at once but gathers
 * the members of blocks and compositions in CGGroups. Block texts reach the plug-in during the
 * gathering, composition texts are joined on the group node, and the groups are shown after the
 * last entry. Both show functions work in seconds with start T, show time S, ramp R, length L and
 * played time t, fitted by FitToLength and ResumeAt; a T still negative after that means not
 * shown.
 */
#include "Helpers/CG/VxCGItemGraphics.h"

#include <algorithm>
#include <cmath>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "Helpers/CG/VxCGCommands.h"
#include "XML/XMLProps.h"
#include "win/file.h"

using XMLParse::PropsAttrHas;
using XMLParse::PropsDoubleGet;
using XMLParse::PropsGetStr;

namespace {
constexpr char kSource[] = "Include\\Helpers\\CG";
// Negative so that FitToLength counts back from the end, and not 0, which stands for an open show
// time. A 60 s item without start or ramp gets 59.9999 s.
constexpr double kUntilEnd = -0.0001;  // a show time that runs to the item's end
// CGGroupCollect copies these from an entry to its group. The show functions read a group's timing
// from the group node alone, so a timing key missing here has no effect on blocks and
// compositions.
constexpr LPCWSTR kTimingKeys[] = {u"cg-time-in", u"cg-after-breaks", u"cg-time-show", u"cg-time-ramp"};

bool HasText(const XMLNodePtr& node) {
  CComBSTR text;
  return node.Peek() && node.Peek()->NodeValueGetStr(text);
}

CComBSTR TextOf(const XMLNodePtr& node) {
  CComBSTR text;
  if (node.Peek()) node.Peek()->NodeValueGetStr(text);
  return text;
}

std::u16string NameOf(const XMLNodePtr& node) {
  LPCWSTR name = node.Peek() ? node.Peek()->NameRef() : nullptr;
  return name ? name : u"";
}

bool FileExists(LPCWSTR path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The element children of a node, in order.
std::vector<XMLNodePtr> Children(const XMLNodePtr& node) {
  std::vector<XMLNodePtr> children;
  CoXMLNode* parent = node.Peek();
  if (!parent) return children;
  for (int i = 0, n = parent->ChildCount(); i < n; ++i) {
    XMLNodePtr child;
    if (parent->ChildAt(i, child) && child.Peek() && !child.Peek()->IsText()) children.push_back(child);
  }
  return children;
}

// The "cg" node of an item's whole property tree, read through its IVxProps; empty when none.
XMLNodePtr CGNodeOf(IVxProps* props) {
  CComBSTR xml;
  if (!props || FAILED(props->PropsGet(nullptr, &xml.m_str)) || !xml.Length()) return {};
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"props");
  if (FAILED(tree.Peek()->NodeValueSetXML(xml))) return {};
  XMLNodePtr cg;
  if (!tree.Peek()->NodeGetByPath(cg, u"cg", false)) return {};
  return cg;
}

// The item's length: its out point when after its in point, else its duration, less the in point;
// -1 when the item tells none.
double ItemLength(IUnknown* item) {
  CComQIPtr<IVxFile> file(item);
  double in = 0, out = 0, duration = 0;
  if (!file || FAILED(file->FileInOutGet(&in, &out, &duration))) return -1;
  // An out point at or before the in point counts as unset: in 5, out 0, duration 60 gives 55,
  // while in 5, out 20 gives 15.
  return (out > in ? out : duration) - in;
}

// The show time S and start T of an entry fitted into the item's length L (see CGItemShow):
// a negative show time counts back from the end (`backFromEnd`), else the show ends with the item
// at the latest. A show time made negative by the fitting gives T = -1 (not shown).
void FitToLength(double L, double R, bool backFromEnd, double& T, double& S) {
  if (backFromEnd) {
    // Start, both ramps and show time add up to the end plus the negative S: L 60, R 1, T 10, S -5
    // gives 43, and 10 + 1 + 43 + 1 = 55.
    S = S + L - 2 * R - T;
  } else if (L >= 0) {
    const double X = L - 2 * R - T;
    // An open show time (0) is compared as the full length and so takes the room left: L 60, R 1,
    // T 10 gives 48. A set time of 20 fits and stays.
    const double Y = S == 0 ? L : S;
    if (X <= Y) {
      S = X;
    } else if (S == 0) {
      S = L;
    } else {
      return;  // unchanged
    }
  } else {
    return;
  }
  // Start and ramps can use up the item: L 10, R 1, T 9 leaves -1, so the entry is dropped.
  if (S < 0) T = -1;
}

// A resume at t with times counted from the item's start: the show time is what is left of the
// window [T, T + S]; a window that is over leaves T negative.
void ResumeAt(double t, double& T, double& S) {
  const double shifted = T - t;
  // For T 10 and S 5: at t 20 the window is over and T becomes -10; at t 12 it starts at once with
  // 3 s left; at t 4 it starts in 6 s with all 5 s. An S of 0 or below has no end to pass, so only
  // the start moves.
  if (S > 0 && shifted + S <= 0) {
    T = shifted;
    return;
  }
  if (S > 0) S -= std::max(0.0, t - T);
  T = std::max(0.0, shifted);
}

bool AfterBreaksOnly(const XMLNodePtr& settings) {
  CComBSTR text;
  PropsGetStr(settings, u"cg-after-breaks", text);
  return text.m_str && std::u16string_view(text.m_str) == u"only";
}

// The plug-in's schedule with the earlier schedules of `name` cancelled; null without a schedule.
CComPtr<IZrCharGenSchedule> ScheduleCleared(IZrCharGen* charGen, BSTR name, LONG isItem) {
  CComQIPtr<IZrCharGenSchedule> schedule(charGen);
  // Cancelled before anything new is shown or hidden, since an earlier schedule could otherwise
  // still act on the new state.
  if (schedule) schedule->ScheduleBasicCancel(name, isItem, 0);
  return CComPtr<IZrCharGenSchedule>(schedule.p);
}

XMLNodePtr GroupNew(LPCWSTR name) {
  XMLNodePtr group = XMLParse::XMLNodeNew(name);
  // A block's group node has no text from which CGItemShow could derive its visibility. These
  // attributes make it show the block on entering and hide it on leaving.
  group.Peek()->AttrStringSet(u"cg-show", u"true", true);
  group.Peek()->AttrStringSet(u"cg-hide", u"true", true);
  return group;
}

XMLNodePtr GroupFind(CGGroups& groups, LPCWSTR name) {
  for (auto& [key, node] : groups)
    if (key == name) return node;
  XMLNodePtr group = GroupNew(name);
  groups.emplace_back(name, group);
  return group;
}
}  // namespace

namespace CG {
HRESULT SEH_SetTimeOffset(IZrCharGen* charGen, double time) {
  UINT code = 0;
  try {
    return charGen->SetTimeOffset(time, 1);
  } catch (HRESULT hr) {
    code = static_cast<UINT>(hr);
  } catch (...) {
    code = static_cast<UINT>(E_UNEXPECTED);
  }
  VX_TRACE_AT(kSource, eVxLL_Error, "CG::SEH_SetTimeOffset", u"###Err### SEH_SetTimeOffset(): Exception 0x%X\n", code);
  return E_UNEXPECTED;
}
}  // namespace CG

CComBSTR CGItemContentGet(const XMLNodePtr& content, LPCWSTR basePath, CComBSTR& value) {
  value.Empty();
  CComBSTR type;
  if (PropsAttrHas(content, u"cg-type")) return PropsGetStr(content, u"cg-type", type);
  CComBSTR text = TextOf(content);
  CComBSTR path = text;
  // The joined path serves only the file test. If no such file exists the original text is used,
  // so a title is not turned into a path.
  if (!PathIsAbsolute(path) && basePath && *basePath) {
    CComBSTR joined;
    if (PathCombineURL(basePath, path.m_str ? path.m_str : u"", joined)) path = joined;
  }
  if (path.Length() && PathIsAbsolute(path) && FileExists(path)) {
    value = path;
    return CComBSTR(u"img::path");
  }
  if (content.Peek() && content.Peek()->HasElementChildren())
    MarkupNodeText(content.Peek(), value, true);
  else
    value = text;
  return CComBSTR(u"text");
}

void CGItemShow(LPCWSTR basePath, IZrCharGen* charGen, const CGBuildTimes& times, LPCWSTR item,
                const XMLNodePtr& settings, const XMLNodePtr& contentIn) {
  const XMLNodePtr& content = contentIn.Peek() ? contentIn : settings;
  CComBSTR name(item);
  const CComPtr<IZrCharGenSchedule> schedule = ScheduleCleared(charGen, name, 1);
  if (!schedule) return;
  const double R = PropsDoubleGet(settings, u"cg-time-ramp", 0);
  const bool hasText = HasText(content);
  // Without cg-hide, an entry hides its item on leaving only if it brings text and its
  // cg-time-show is not 0.
  const bool hide = XMLParse::PropsBoolGet(settings, u"cg-hide",
                                           hasText && PropsDoubleGet(settings, u"cg-time-show", kUntilEnd) != 0) != 0;
  if (!times.entering) {
    if (hide) charGen->ShowItem(name, 0, CG::Msec(R));
    return;
  }
  double S = PropsDoubleGet(settings, u"cg-time-show", hide ? kUntilEnd : 0);
  const double t = times.t, L = times.L;
  if (AfterBreaksOnly(settings) && t == 0) return;
  double T = PropsDoubleGet(settings, u"cg-time-in", 0);
  // A negative start counts from the end but stops at the item's start: in 60 s, -10 gives 50 and
  // -90 gives 0.
  if (T < 0 && L > 0) T = std::max(0.0, L + T);
  FitToLength(L, R, S < 0 && L > 0, T, S);
  // After breaks the times count anew from each entry into the item, so ResumeAt is skipped. That
  // is the default when no start time is given.
  const bool afterBreaks = AfterBreaksOnly(settings) ||
                           XMLParse::PropsBoolGet(settings, u"cg-after-breaks", !PropsAttrHas(settings, u"cg-time-in"));
  if (T >= 0 && !afterBreaks) ResumeAt(t, T, S);
  // On a re-entry the item may still be on, so it is taken off before GetItemBaseProps below reads
  // its state.
  if (t != 0) charGen->ShowItem(name, 0, 0);
  // An entry that does not fit the item is not shown, at its start either.
  if (T < 0) return;
  // 1 shows, 0 hides and -1 leaves the visibility alone.
  LONG wanted = hasText ? 1 : -1;
  if (PropsAttrHas(settings, u"cg-show")) wanted = XMLParse::PropsTriStateGet(settings, u"cg-show", wanted);
  if (hasText) {
    CG_ITEM_PROPS props{};
    charGen->GetItemBaseProps(name, nullptr, &props);
    const LONG shown = props.bShowItem ? 1 : 0;
    // An item already in the wanted state only gets its content, with the ramp as the time, and no
    // new schedule. A hidden item with text and no stated wish is shown. When a show or hide
    // follows, the content is set with time 0 because the ramp belongs to that call.
    if (wanted >= 0 && wanted == shown)
      wanted = -1;
    else if (wanted < 0 && !shown)
      wanted = 1;
    CComBSTR value;
    CComBSTR property = CGItemContentGet(content, basePath, value);
    charGen->SetItemProperties(name, property, value, nullptr, wanted < 0 ? CG::Msec(R) : 0);
  }
  if (wanted < 0) return;
  // The schedule carries an end as well as a start; an open show or a hide needs only the delay.
  if (S > 0 && wanted == 1) {
    CG_SCHEDULE_TIMES when{T, R, S, R, 1};
    schedule->ScheduleBasic(name, 1, nullptr, &when);
  } else {
    charGen->ShowItemWithDelay(name, wanted, CG::Msec(T), CG::Msec(R));
  }
}

void CGCompositionShow(IZrCharGen* charGen, const CGBuildTimes& times, LPCWSTR composition, const XMLNodePtr& settings,
                       const XMLNodePtr& contentIn) {
  const XMLNodePtr& content = contentIn.Peek() ? contentIn : settings;
  CComBSTR name(composition);
  const CComPtr<IZrCharGenSchedule> schedule = ScheduleCleared(charGen, name, 0);
  if (!schedule) return;
  const double R = PropsDoubleGet(settings, u"cg-time-ramp", 0);
  if (!times.entering) {
    // The ramp is passed as negative whole seconds, 1.5 as -2; without a ramp kUntilEnd keeps the
    // value negative. With a show time of 0 nothing is called on leaving.
    if (PropsDoubleGet(settings, u"cg-time-show", kUntilEnd) != 0)
      charGen->CompositionsDisplay(name, nullptr, R > 0 ? -std::floor(R + 0.5) : kUntilEnd, 0, 0);
    return;
  }
  double S = PropsDoubleGet(settings, u"cg-time-show", R == 0 ? 0 : kUntilEnd);
  const double t = times.t, L = times.L;
  double T = PropsDoubleGet(settings, u"cg-time-in", 0);
  if (T < 0 && L > 0) T = std::max(0.0, L + T);
  // At T 0 a negative show time is not counted back; if the item is longer than its ramps, it
  // reaches CompositionsDisplay as it stands.
  FitToLength(L, R, S < 0 && L > 0 && T > 0, T, S);
  const bool afterBreaks = AfterBreaksOnly(settings) || XMLParse::PropsBoolGet(settings, u"cg-after-breaks", T == 0);
  if (T >= 0 && !afterBreaks) ResumeAt(t, T, S);
  if (t != 0) charGen->CompositionsDisplay(name, nullptr, -1.0, 0, 0);
  if (T < 0) return;
  CComBSTR params = TextOf(content);
  // CompositionsDisplay gets no start time, so a later start has to go through the schedule.
  if (T == 0) {
    charGen->CompositionsDisplay(name, params.Length() ? params.m_str : nullptr, R, S, R);
  } else {
    CG_SCHEDULE_TIMES when{T, R, S, R, 1};
    schedule->ScheduleBasic(name, 0, params.Length() ? params.m_str : nullptr, &when);
  }
}

void CGGroupCollect(LPCWSTR basePath, IZrCharGen* charGen, bool entering, bool composition, LPCWSTR name, LPCWSTR item,
                    CGGroups& groups, const XMLNodePtr& settings, const XMLNodePtr& contentIn) {
  if (!VX_CHECK_TEXT_AT(kSource, charGen != nullptr, "_pCGFilter")) return;
  const XMLNodePtr& content = contentIn.Peek() ? contentIn : settings;
  XMLNodePtr group = GroupFind(groups, name);
  if (group.Peek() != settings.Peek()) {
    for (LPCWSTR key : kTimingKeys) {
      CComBSTR value;
      if (settings.Peek() && settings.Peek()->AttrTextGet(key, value)) group.Peek()->AttrStringSet(key, value, true);
    }
  }
  // On leaving, the timing copied above is still needed to hide the group with its ramp, but no
  // content is set.
  if (!entering || !HasText(content)) return;
  const std::u16string entry = NameOf(settings);
  std::u16string target;
  // An explicit item name wins, and a name with a colon is already complete. Otherwise the block's
  // name goes in front: "title" in block "news" becomes "news:title".
  if (item && *item)
    target = item;
  else if (composition || entry.find(u':') != std::u16string::npos)
    target = entry;
  else
    target = std::u16string(name) + u":" + entry;
  CComBSTR value;
  CComBSTR property = CGItemContentGet(content, basePath, value);
  if (composition) {
    CComBSTR text = TextOf(group);
    // The trailing space separates the parameters: entry "title" with text "Hello" adds
    // title::text='Hello' after those of earlier entries.
    const std::u16string part = target + u"::" + (property.m_str ? property.m_str : u"") + u"='" +
                                (value.m_str ? value.m_str : u"") + u"' ";
    text.Append(part.c_str());
    group.Peek()->NodeValueSetStr(text);
    return;
  }
  // No such item: the entry's own name without its block ("time" of "news:time").
  if (charGen->SetItemProperties(CComBSTR(target.c_str()), property, value, nullptr, 0) == ZR_E_NO_ITEM)
    charGen->SetItemProperties(CComBSTR(entry.substr(entry.find(u':') + 1).c_str()), property, value, nullptr, 0);
}

namespace {
// One entry of the item's own "cg" node, or of its "next" node with `content` from the following
// item: to its composition, its block, or shown as an item.
void EntryRoute(LPCWSTR basePath, IZrCharGen* charGen, const CGBuildTimes& times, const XMLNodePtr& entry,
                const XMLNodePtr& content, bool fromNext, CGGroups& blocks, CGGroups& compositions) {
  CComBSTR composition, block, item;
  PropsGetStr(entry, u"cg-composition", composition);
  PropsGetStr(entry, u"cg-block", block);
  PropsGetStr(entry, u"cg-item", item);
  const LPCWSTR itemName = item.Length() ? item.m_str : nullptr;
  if (composition.Length()) {
    CGGroupCollect(basePath, charGen, times.entering, true, composition, itemName, compositions, entry, content);
    return;
  }
  // The part before the colon names the block, so "news:title" belongs to "news". Entries of
  // "next" join a block only through cg-block.
  if (!fromNext && !block.Length()) {
    const std::u16string shown = itemName ? itemName : NameOf(entry);
    const size_t colon = shown.find(u':');
    if (colon != std::u16string::npos) block = CComBSTR(static_cast<int>(colon), shown.c_str());
  }
  if (block.Length()) {
    CGGroupCollect(basePath, charGen, times.entering, false, block, itemName, blocks, entry, content);
    return;
  }
  // The name of a "next" entry is a path in the following item, not a generator item, so without
  // cg-item there is no target.
  if (fromNext && !itemName) return;
  const std::u16string shown = itemName ? itemName : NameOf(entry);
  CGItemShow(basePath, charGen, times, shown.c_str(), entry, content);
}
}  // namespace

HRESULT CGItemGraphicsBuild(LPCWSTR basePath, IZrCharGen* charGen, IUnknown* current, IUnknown* following,
                            double played, bool entering, XMLNodePtr object) {
  CComQIPtr<IVxProps> props(current);
  if (!charGen || !props) return E_POINTER;
  CComQIPtr<IVxProps> followingProps(following);
  XMLNodePtr cg = CGNodeOf(props);
  if (!cg.Peek()) return S_FALSE;
  XMLNodePtr followingCg = CGNodeOf(followingProps);
  // Set before anything is shown. The result is ignored, so a failing call does not stop the
  // graphics.
  if (entering && (!object.Peek() || XMLParse::PropsBoolGet(object, u"CG.File-Time", 1)))
    CG::SEH_SetTimeOffset(charGen, played);
  const CGBuildTimes times{played, ItemLength(current), entering};
  CGGroups blocks, compositions;
  XMLNodePtr next;
  if (cg.Peek()->NodeGetByPath(next, u"next", false) && next.Peek() && followingCg.Peek()) {
    for (const XMLNodePtr& entry : Children(next)) {
      const std::u16string path = NameOf(entry);
      XMLNodePtr content = followingCg;
      // The entry's name is looked up in the following item's "cg" node; an entry without a match
      // there sets nothing.
      if (!path.empty() && !followingCg.Peek()->NodeGetByPath(content, path.c_str(), false)) continue;
      if (!content.Peek()) continue;
      EntryRoute(basePath, charGen, times, entry, content, true, blocks, compositions);
    }
  }
  for (const XMLNodePtr& entry : Children(cg)) {
    const std::u16string name = NameOf(entry);
    if (name == u"cg" || name == u"next" || !XMLParse::PropsBoolGet(entry, u"cg-map", 1)) continue;
    EntryRoute(basePath, charGen, times, entry, entry, false, blocks, compositions);
  }
  // Groups come last because their timing and texts are complete only after both loops.
  for (auto& [name, node] : blocks) CGItemShow(basePath, charGen, times, name.c_str(), node, node);
  for (auto& [name, node] : compositions) CGCompositionShow(charGen, times, name.c_str(), node, node);
  return S_OK;
}
