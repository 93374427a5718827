/*
 * Runs one character-generator command described by the attributes of a parameter node. A "load"
 * goes first, so the configuration has been requested before anything is shown or changed; after
 * it at most one of "display", "set" and "timeline-start" runs, tried in that order. Compositions
 * due at once go straight to the generator, while delayed items and timelines go through its
 * schedule interface. S_OK tells that the command was dispatched, not that the plug-in's calls
 * succeeded.
 */
#include "Helpers/CG/VxCGCommands.h"

#include <cmath>

#include "Base/VxPaths.h"
#include "XML/XMLProps.h"

using XMLParse::PropsBoolGet;
using XMLParse::PropsDoubleGet;
using XMLParse::PropsGetStr;

namespace CG {
// Rounds to the nearest millisecond instead of truncating: 1.0006 s gives 1001, not 1000.
LONG Msec(double seconds) { return static_cast<LONG>(std::round(seconds * 1000.0)); }

CComBSTR PathAbsolute(LPCWSTR path, LPCWSTR basePath) {
  CComBSTR absolute(path);
  if (basePath && *basePath) PathMakeAbsolute(absolute, basePath);
  return absolute;
}
}  // namespace CG

namespace {

// The attribute line of a node ("name=value ..."), handed to the plug-in as its parameter text.
CComBSTR AttributeLine(CoXMLNode* node) {
  CComBSTR line;
  if (node) static_cast<IVxAttributes*>(node)->AttributesSave(&line.m_str);
  return line;
}

// The result still belongs to `text`, which must outlive the call it is passed to.
BSTR OrNull(const CComBSTR& text) { return text.Length() ? text.m_str : nullptr; }

// "load": the configuration at its absolute path, told load=0 in the parameter text.
void ConfigLoad(IZrCharGen* charGen, LPCWSTR basePath, CoXMLNode* params) {
  CComBSTR path;
  PropsGetStr(params, u"load", path);
  CComBSTR absolute = CG::PathAbsolute(path, basePath);
  // Overwrites the attribute in the caller's node, so the path has to be read before this and the
  // attribute line built after it.
  params->AttrIntSet(u"load", 0, true);
  charGen->LoadConfig(absolute, PropsBoolGet(params, u"clear", 0), AttributeLine(params));
}

// "display": a composition at once (unless delayed), anything else through the schedule.
void Display(IZrCharGen* charGen, IZrCharGenSchedule* schedule, CoXMLNode* params) {
  CComBSTR name, param;
  PropsGetStr(params, u"display", name);
  PropsGetStr(params, u"param", param);
  LONG count = 0;
  // The result code alone decides: S_OK marks the name as a composition.
  const bool composition = charGen->CompositionsGetItemsCount(name, &count) == S_OK;
  const double timeIn = PropsDoubleGet(params, u"cg-time-in", 0);
  const double ramp = PropsDoubleGet(params, u"cg-time-ramp", 0);
  const double show = PropsDoubleGet(params, u"cg-time-show", 0);
  if (composition && timeIn <= 0) {
    // Hiding is asked for with a negated ramp: 0.5 goes out as -0.5, with the other two times
    // zero.
    if (PropsBoolGet(params, u"cg-show", 1))
      charGen->CompositionsDisplay(name, OrNull(param), ramp, show, ramp);
    else
      charGen->CompositionsDisplay(name, OrNull(param), -ramp, 0, 0);
    return;
  }
  // Unset shows, a false text hides; a number other than 0 and -1 goes as it is.
  LONG showHide = XMLParse::PropsTriStateGet(params, u"cg-show", -1);
  // Swaps 0 and -1 in a single expression; two assignments in a row would undo each other. A 2
  // stays 2.
  showHide = showHide == -1 ? 0 : showHide == 0 ? -1 : showHide;
  CG_SCHEDULE_TIMES times{timeIn, ramp, show, ramp, showHide};
  schedule->ScheduleBasic(name, composition ? 0 : 1, OrNull(param), &times);
}

// "set": the parameter text first (with the ramp), then the text.
void Set(IZrCharGen* charGen, CoXMLNode* params) {
  CComBSTR item, param, text;
  PropsGetStr(params, u"set", item);
  PropsGetStr(params, u"param", param);
  PropsGetStr(params, u"text", text);
  LONG ramp = CG::Msec(PropsDoubleGet(params, u"cg-time-ramp", 0));
  if (param.Length()) {
    charGen->SetItemProperties(item, nullptr, param, nullptr, ramp);
    // The ramp is spent once: with 0.5 s and both attributes, the parameters get 500 and the text
    // 0; text alone gets 500.
    ramp = 0;
  }
  if (text.Length()) charGen->SetItemProperties(item, CComBSTR(u"text"), text, nullptr, ramp);
}

// "timeline-start": the schedule part of "timeline-path" loaded first, then the timeline started.
void TimelineStart(IZrCharGen* charGen, IZrCharGenSchedule* schedule, LPCWSTR basePath, CoXMLNode* params,
                   const CComBSTR& timeline) {
  CComBSTR path;
  PropsGetStr(params, u"timeline-path", path);
  if (path.Length()) {
    // A separate node keeps the load flags out of the command's own attributes.
    XMLNodePtr load = XMLParse::XMLNodeNew(u"param");
    params->AttributesCopyTo(load.Peek(), eVxUT_Update);
    // Set after the copy, so same-named attributes of the command cannot replace these three.
    load.Peek()->AttrStringSet(u"load-items", u"false", true);
    load.Peek()->AttrStringSet(u"load-compositions", u"false", true);
    load.Peek()->AttrStringSet(u"load-schedule", u"true", true);
    CComBSTR absolute = CG::PathAbsolute(path, basePath);
    charGen->LoadConfig(absolute, PropsBoolGet(params, u"clear", 0), AttributeLine(load.Peek()));
  }
  // The start offset is the negated delay: a "cg-time-in" of 2 is passed as -2.
  schedule->ScheduleTimelineStart(timeline, 0.0 - PropsDoubleGet(params, u"cg-time-in", 0),
                                  PropsDoubleGet(params, u"cg-time-cycle", 0), PropsBoolGet(params, u"stop-other", 0));
}

}  // namespace

HRESULT CGCommandExecute(IZrCharGen* charGen, LPCWSTR basePath, XMLNodePtr params) {
  CComQIPtr<IZrCharGenSchedule> schedule(charGen);
  // Required for every command, even a plain "load" or "set", and checked before anything is
  // carried out.
  if (!schedule) return E_ACCESSDENIED;
  CoXMLNode* node = params.Peek();
  if (!node) return S_OK;
  if (XMLParse::PropsAttrHas(node, u"load")) ConfigLoad(charGen, basePath, node);
  if (XMLParse::PropsAttrHas(node, u"display")) {
    Display(charGen, schedule, node);
  } else if (XMLParse::PropsAttrHas(node, u"set")) {
    Set(charGen, node);
  } else {
    CComBSTR timeline;
    PropsGetStr(node, u"timeline-start", timeline);
    if (timeline.Length()) TimelineStart(charGen, schedule, basePath, node, timeline);
  }
  return S_OK;
}
