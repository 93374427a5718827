// The generator's schedule: tasks of the basic schedule (absolute frame times) and of named
// timelines (times relative to the timeline's running position), their interface, and their XML
// ("cg-schedule" with a "timeline-file" and "timeline" children of "task" elements).
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <functional>

#include "Base/VxLog.h"
#include "Base/VxPathText.h"
#include "Base/VxPaths.h"
#include "CGNodes.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGContent.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"

namespace {
using CGNodes::ChildAdd;

// Keeps tasks in maps keyed by time, one for the basic schedule (m_mapTasks) and one in each entry
// of m_arrTimelines, and turns them into XML and back. Most calls take the recursive m_csSchedule
// and find their map with TaskMapFind, where an empty name means the basic schedule. Loading goes
// through ScheduleLoadXML, which clears each list it meets and feeds its tasks to ScheduleAdd;
// saving walks the maps through ScheduleSaveXML and ScheduleTaskSave. ScheduleBasic and
// ScheduleBasicCancel bypass the maps and act directly on an item or composition.
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenSchedule";
// A task whose time is taken moves up by this step until it finds a free one.
constexpr double kKeyStep = 0.0000001;

using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

LPCWSTR Text(BSTR text) { return text ? text : u""; }

bool Empty(LPCWSTR text) { return !text || !*text; }

// Widens byte by byte, so it is right only for plain ASCII such as the formatted numbers it is
// used for.
std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

void AttrSet(CoXMLNode* node, LPCWSTR name, LPCWSTR value) { XMLParse::PropsStringSet(node, name, value, true, false); }
void AttrSet(CoXMLNode* node, LPCWSTR name, double value) { AttrSet(node, name, CGNumberText(value).c_str()); }

// The element children of a node with that name, in order.
std::vector<XMLNodePtr> Children(CoXMLNode* node, LPCWSTR name) {
  std::vector<XMLNodePtr> out;
  for (int i = 0; node && i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    if (node->ChildAt(i, child) && child.Peek() && !child.Peek()->IsText() && _wcsicmp(child.Peek()->NameRef(), name) == 0)
      out.push_back(child);
  }
  return out;
}

// The element itself when it has that name, else its children of that name.
std::vector<XMLNodePtr> Parts(CoXMLNode* element, LPCWSTR name) {
  if (_wcsicmp(element->NameRef(), name) == 0) return {XMLNodePtr(element)};
  return Children(element, name);
}

// The "param" child's attributes as a parameter line: " name='value'" each, names in lower case,
// a value holding an apostrophe in double quotes.
CComBSTR ParamLine(CoXMLNode* task) {
  std::u16string line;
  const std::vector<XMLNodePtr> params = Children(task, u"param");
  // Only the first "param" child is read; without one the line is empty.
  CoXMLNode* param = params.empty() ? nullptr : params.front().Peek();
  for (int i = 0; param && i < param->AttrCount(); ++i) {
    CComBSTR value;
    const LPCWSTR name = param->AttrNameGetByIndex(i);
    if (!name || FAILED(param->AttributesGetByIndex(i, nullptr, &value))) continue;
    const std::u16string text = value.m_str ? std::u16string(value.m_str) : u"";
    // The value O'Neil is written as "O'Neil" in double quotes, since the apostrophe would end a
    // single-quoted value early.
    const char16_t quote = text.find(u'\'') == std::u16string::npos ? u'\'' : u'"';
    line += u" " + CGLower(name) + u"=" + quote + text + quote;
  }
  return CComBSTR(line.c_str());
}

// A true or false word or number; `found` false for anything else.
bool BoolWord(LPCWSTR text, bool& found) {
  found = true;
  for (LPCWSTR yes : {u"true", u"yes", u"on"})
    if (_wcsicmp(text, yes) == 0) return true;
  for (LPCWSTR no : {u"false", u"no", u"off"})
    if (_wcsicmp(text, no) == 0) return false;
  char16_t* end = nullptr;
  const double number = wcstod(text, &end);
  // Any text that starts with a number counts as found: "2" is true, "0" and "-1" are false. An
  // empty text or a word such as "maybe" leaves the end pointer at the start, so found is false.
  found = end && end != text;
  return found && number > 0;
}

// The "layer-id" of a parameter line (attributes as name=value), empty without one.
std::u16string ParamsLayer(LPCWSTR params) {
  if (Empty(params)) return {};
  XMLNodePtr node = XMLParse::XMLNodeNew(u"params");
  if (!node.Peek()) return {};
  // The line is parsed into a throwaway element, so quoting is handled by the same parser that
  // reads the parameters elsewhere.
  static_cast<NodeImpl*>(node.Peek())->AttributesMultipleSet(params, nullptr, false, eVxUT_Update, false);
  return XMLParse::PropsStrGetBuf(node.Peek(), u"layer-id", u"");
}

}  // namespace

// ---- the store, under the schedule lock ----

CGTimeline* CCoCharGen::TimelineFind(BSTR name) {
  if (Empty(name)) return nullptr;
  const std::u16string id = CGLower(name);
  for (CGTimeline& timeline : m_arrTimelines)
    if (id == Text(timeline.bsName)) return &timeline;
  return nullptr;
}

// Null means a named timeline that does not exist; the basic schedule is always there.
CGTaskMap* CCoCharGen::TaskMapFind(BSTR timeline) {
  if (Empty(timeline)) return &m_mapTasks;
  CGTimeline* found = TimelineFind(timeline);
  return found ? &found->entries : nullptr;
}

// Matches by address, so the pointer must come from the current list. It is dangling after the
// call.
void CCoCharGen::TimelineDelete(const CGTimeline* timeline) {
  for (auto it = m_arrTimelines.begin(); it != m_arrTimelines.end(); ++it)
    if (&*it == timeline) {
      m_arrTimelines.erase(it);
      return;
    }
}

// S_FALSE means the text is not a timeline description and nothing was changed, so the caller can
// treat it as something else. The text must not be null, as its first character is read at once.
HRESULT CCoCharGen::TimelineAddStart(BSTR desc) {
  LPCWSTR text = desc;
  while (*text && std::iswspace(*text)) ++text;
  if (*text != u'<') return S_FALSE;
  // This first parse only checks the root's name and later supplies the timeline's name;
  // ScheduleLoadFromXML parses the text again to load it. Its second argument of 0 keeps the other
  // timelines.
  XMLNodePtr root = XMLParse::XMLNodeNew(u"");
  if (!root.Peek() || FAILED(root.Peek()->ParseElement(text, nullptr, false)) ||
      _wcsicmp(root.Peek()->NameRef(), u"timeline") != 0)
    return S_FALSE;
  if (const HRESULT hr = ScheduleLoadFromXML(desc, 0); FAILED(hr)) return hr;
  // The timeline the description names: one loaded again keeps its place in the list, so the
  // last one there may be another.
  ScheduleTimelineStart(CComBSTR(XMLParse::PropsStrGetBuf(root.Peek(), u"name", u"")), 0.0, 0.0, 0);
  return S_OK;
}

// ---- IZrCharGenSchedule ----

HRESULT CCoCharGen::ScheduleGetCount(BSTR _bsTimeline, LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  const CGTaskMap* tasks = TaskMapFind(_bsTimeline);
  if (!tasks) return E_INVALIDARG;
  *_pnCount = static_cast<LONG>(tasks->size());
  return S_OK;
}

// A negative index asks for the whole schedule, basic and named, as XML in _pbsParams, whatever
// timeline is given. Otherwise each output is optional, and the strings are copies that the caller
// frees.
HRESULT CCoCharGen::ScheduleGet(BSTR _bsTimeline, LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsParams,
                                CG_SCHEDULE_TIMES* _pTimes) {
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  if (_nIndex < 0) {
    if (!_pbsParams) return E_POINTER;
    XMLNodePtr schedule = XMLParse::XMLNodeNew(u"cg-schedule");
    if (!schedule.Peek()) return E_OUTOFMEMORY;
    ScheduleSaveXML(schedule.Peek(), nullptr, nullptr, nullptr);
    return schedule.Peek()->NodeSaveXML(_pbsParams);
  }
  const CGTaskMap* tasks = TaskMapFind(_bsTimeline);
  if (!tasks || static_cast<size_t>(_nIndex) >= tasks->size()) return E_INVALIDARG;
  auto it = tasks->begin();
  std::advance(it, _nIndex);
  const CGTask& task = it->second;
  if (_pbsItemID) *_pbsItemID = task.bsComposition.Copy();
  if (_pbsParams) *_pbsParams = task.bsParam.Copy();
  // The time comes from the map's key, which is where the task really stands: ScheduleAdd may have
  // moved it up from the time asked for.
  if (_pTimes) *_pTimes = CG_SCHEDULE_TIMES{it->first, task.dblIntro, task.dblShow, task.dblExit, task.nShowHide};
  return S_OK;
}

// Without an item name the second string is a schedule document, and each list found in it
// replaces the stored one. With a name, one task is added, and a timeline not known yet is created
// in passing.
HRESULT CCoCharGen::ScheduleAdd(BSTR _bsTimeline, BSTR _bsItemID, BSTR _bsParamsOrXML, CG_SCHEDULE_TIMES* _pTimes) {
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  if (Empty(_bsItemID)) {
    if (!_bsParamsOrXML) return E_INVALIDARG;
    XMLNodePtr root = XMLParse::XMLNodeNew(u"");
    if (!root.Peek()) return E_OUTOFMEMORY;
    const HRESULT hr = root.Peek()->ParseElement(_bsParamsOrXML, nullptr, false);
    if (FAILED(hr)) return hr;
    // ScheduleLoadXML calls back into ScheduleAdd for each task, which works because m_csSchedule
    // is recursive.
    ScheduleLoadXML(root.Peek(), nullptr, nullptr, nullptr);
    return S_OK;
  }
  CGTaskMap* tasks = TaskMapFind(_bsTimeline);
  if (!tasks) {
    CGTimeline timeline;
    timeline.bsName = CGLower(_bsTimeline).c_str();
    if (!timeline.bsName.m_str) return E_OUTOFMEMORY;
    m_arrTimelines.push_back(std::move(timeline));
    // Taken after the push, as the pointer must lead to the stored timeline and not to the local
    // one that was moved from.
    tasks = &m_arrTimelines.back().entries;
  }
  // A file keeps its name as given (the file system tells cases apart); other identifiers, which
  // are found in any case, are kept in lower case.
  const CComBSTR id(PathOpensExisting(_bsItemID) ? std::u16string(_bsItemID).c_str() : CGLower(_bsItemID).c_str());
  const double scheduled = _pTimes ? _pTimes->dblScheduledTime : 0.0;
  double key = scheduled;
  // Looks for a free time or the same composition. With A at 5, adding B at 5 puts it at
  // 5.0000001. Adding B at 5 once more passes over A, finds B at 5.0000001 and replaces it there
  // instead of making a second entry.
  for (;;) {
    auto it = tasks->find(key);
    if (it == tasks->end()) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::ScheduleAdd", u"CCoCharGen::ScheduleAdd - NEW Schedule:%ls Time:%.3f (%f)\n",
                  Text(id), scheduled, key);
      break;
    }
    if (_wcsicmp(Text(it->second.bsComposition), Text(id)) == 0) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::ScheduleAdd",
                  u"CCoCharGen::ScheduleAdd - UPDATE Schedule:%ls Time:%.3f (%f)\n", Text(id), scheduled, key);
      // The old entry has to go first, because emplace leaves an existing key as it is.
      tasks->erase(it);
      break;
    }
    key += kKeyStep;
  }
  CGTask task;
  task.bsComposition = id;
  task.bsParam = _bsParamsOrXML;
  // The layer is read out of the parameters once and kept with the task.
  task.bsLayer = ParamsLayer(_bsParamsOrXML).c_str();
  // Times are optional. Without them the search starts from time 0 and the task keeps the defaults
  // of CGTask.
  if (_pTimes) {
    task.dblTime = key;
    task.dblIntro = _pTimes->dblIntroTime;
    task.dblShow = _pTimes->dblShowTime;
    task.dblExit = _pTimes->dblExitTime;
    task.nShowHide = _pTimes->nShowHide;
  }
  tasks->emplace(key, std::move(task));
  return S_OK;
}

// A negative index clears the whole list, otherwise one task goes by its position in the map.
// Later tasks move down by one, so indexes read earlier no longer fit.
HRESULT CCoCharGen::ScheduleRemove(BSTR _bsTimeline, LONG _nIndex) {
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  CGTaskMap* tasks = TaskMapFind(_bsTimeline);
  if (!tasks) return E_INVALIDARG;
  if (_nIndex < 0) {
    tasks->clear();
  } else {
    if (static_cast<size_t>(_nIndex) >= tasks->size()) return E_INVALIDARG;
    auto it = tasks->begin();
    std::advance(it, _nIndex);
    tasks->erase(it);
  }
  const CGTimeline* timeline = TimelineFind(_bsTimeline);
  // Comes last because tasks leads into this timeline. One that is running or paused stays even
  // when empty, so reloading its tasks keeps its position and state. The basic schedule is not
  // affected, since TimelineFind gives null for an empty name.
  if (timeline && timeline->entries.empty() && timeline->eState == eCGTS_Stopped) TimelineDelete(timeline);
  return S_OK;
}

// Looks the timeline up and runs the change under one lock, so the change sees and leaves a
// consistent state. Nothing touches the timeline after the change returns, which is what allows a
// change to delete it.
HRESULT CCoCharGen::TimelineChange(BSTR name, const std::function<void(CGTimeline&)>& change) {
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  CGTimeline* timeline = TimelineFind(name);
  if (!timeline) return ZR_E_NO_ITEM;
  change(*timeline);
  return S_OK;
}

HRESULT CCoCharGen::ScheduleTimelineStart(BSTR _bsTimeline, DOUBLE _dblStartTime, DOUBLE _dblCycleTime, LONG) {
  if (Empty(_bsTimeline)) return E_INVALIDARG;
  return TimelineChange(_bsTimeline, [&](CGTimeline& timeline) {
    // Starting sets the position anew even on a running timeline; ScheduleTimelineContinue is the
    // call that can keep it.
    timeline.dblPosition = _dblStartTime;
    timeline.dblCycle = _dblCycleTime;
    timeline.bJustStarted = true;
    timeline.eState = eCGTS_Running;
  });
}

HRESULT CCoCharGen::ScheduleTimelinePause(BSTR _bsTimeline) {
  return TimelineChange(_bsTimeline, [](CGTimeline& timeline) { timeline.eState = eCGTS_Paused; });
}

HRESULT CCoCharGen::ScheduleTimelineContinue(BSTR _bsTimeline, DOUBLE _dblSeek) {
  return TimelineChange(_bsTimeline, [&](CGTimeline& timeline) {
    // A negative seek means to go on from the present position. Stopping does not reset the
    // position, so a stopped timeline that still exists also resumes where it was.
    if (_dblSeek >= 0) timeline.dblPosition = _dblSeek;
    timeline.eState = eCGTS_Running;
  });
}

// A stopped timeline without tasks is deleted (last: the change holds it).
HRESULT CCoCharGen::ScheduleTimelineStop(BSTR _bsTimeline) {
  return TimelineChange(_bsTimeline, [&](CGTimeline& timeline) {
    timeline.eState = eCGTS_Stopped;
    if (timeline.entries.empty()) TimelineDelete(&timeline);
  });
}

// Counts the named timelines only; the basic schedule has no entry in this list.
HRESULT CCoCharGen::ScheduleTimelineGetCount(LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  *_pnCount = static_cast<LONG>(m_arrTimelines.size());
  return S_OK;
}

HRESULT CCoCharGen::ScheduleTimelineGetID(LONG _nIndex, BSTR* _pbsTimeline) {
  if (!_pbsTimeline) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  // Indexes follow the list, so they shift when an empty stopped timeline is deleted. The name is
  // handed out as a copy that the caller frees.
  if (_nIndex < 0 || static_cast<size_t>(_nIndex) >= m_arrTimelines.size()) return E_INVALIDARG;
  *_pbsTimeline = m_arrTimelines[static_cast<size_t>(_nIndex)].bsName.Copy();
  return S_OK;
}

// Uses TimelineChange only for its lookup and lock; nothing is altered. Each output may be null.
HRESULT CCoCharGen::ScheduleTimelineGetTimes(BSTR _bsTimeline, DOUBLE* _pdblTime, DOUBLE* _pdblCycle,
                                             eCG_TimelineState* _peState) {
  return TimelineChange(_bsTimeline, [&](CGTimeline& timeline) {
    if (_pdblTime) *_pdblTime = timeline.dblPosition;
    if (_pdblCycle) *_pdblCycle = timeline.dblCycle;
    if (_peState) *_peState = timeline.eState;
  });
}

// "all": everything; empty: the basic schedule; else that timeline (0x80070002 when unknown).
HRESULT CCoCharGen::ScheduleSaveElement(BSTR timeline, LPCWSTR base, XMLNodePtr& element) {
  const bool all = _wcsicmp(Text(timeline), u"all") == 0;
  element = XMLParse::XMLNodeNew(all ? u"cg-schedule" : Empty(timeline) ? u"timeline-file" : u"timeline");
  if (!element.Peek()) return E_OUTOFMEMORY;
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  if (!all && !Empty(timeline)) {
    if (!TimelineFind(timeline)) return ZR_E_NO_ITEM;
    // The name must be set before the save below, because ScheduleSaveXML finds the timeline by
    // this attribute.
    AttrSet(element.Peek(), u"name", CGLower(timeline).c_str());
  }
  return ScheduleSaveXML(element.Peek(), nullptr, base, nullptr);
}

HRESULT CCoCharGen::ScheduleSaveToString(BSTR _bsTimeline, BSTR* _pbsXML) {
  if (!_pbsXML) return E_POINTER;
  XMLNodePtr element;
  // No base folder is given, so file paths stay as they are stored.
  const HRESULT hr = ScheduleSaveElement(_bsTimeline, nullptr, element);
  return FAILED(hr) ? hr : element.Peek()->NodeSaveXML(_pbsXML);
}

HRESULT CCoCharGen::ScheduleSaveToFile(BSTR _bsTimeline, BSTR _bsFileName, LONG _bUnicode) {
  if (Empty(_bsFileName)) return E_INVALIDARG;
  XMLNodePtr element;
  // The folder of the target file is the base, so paths in the document are written relative to
  // it.
  const HRESULT hr = ScheduleSaveElement(_bsTimeline, CGBaseFolder(_bsFileName).c_str(), element);
  if (FAILED(hr)) return hr;
  return static_cast<NodeImpl*>(element.Peek())->NodeSaveFile(_bsFileName, _bUnicode != 0, nullptr);
}

HRESULT CCoCharGen::ScheduleLoadFromXML(BSTR _bsPathOrXML, LONG _bRemoveAllTimelines) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"cg-schedule");
  if (!root.Peek()) return E_OUTOFMEMORY;
  std::u16string base;
  if (!Empty(_bsPathOrXML)) {
    std::u16string file;
    // The document is read before the lock is taken and before anything is cleared, so a failed
    // load leaves the schedule as it was.
    const HRESULT hr = CGDocumentLoad(_bsPathOrXML, root.Peek(), file);
    if (FAILED(hr)) return hr;
    base = CGBaseFolder(file.c_str());
  }
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  // Only named timelines are cleared here. The basic schedule is replaced only when the document
  // has a "timeline-file". An empty argument with this flag set therefore just drops the
  // timelines.
  if (_bRemoveAllTimelines) m_arrTimelines.clear();
  ScheduleLoadXML(root.Peek(), nullptr, base.empty() ? nullptr : base.c_str(), nullptr);
  return S_OK;
}

// Schedules one item or composition without storing a task. The sign of the intro time gives the
// direction, negative for a hide, unless nShowHide is set: with nShowHide 0 an intro of -2 hides
// over two seconds.
HRESULT CCoCharGen::ScheduleBasic(BSTR _bsItemID, LONG _bIsItem, BSTR _bsParams, CG_SCHEDULE_TIMES* _pTimes) {
  if (!_pTimes) return E_POINTER;
  if (Empty(_bsItemID)) return E_INVALIDARG;
  const CComBSTR id(CGLower(_bsItemID).c_str());
  if (!_bIsItem) {
    // A hide asked with a non-negative intro still has to take the composition off.
    const double intro =
        _pTimes->nShowHide < 0 && _pTimes->dblIntroTime >= 0 ? -0.001 : _pTimes->dblIntroTime;
    return CompositionsDisplay_Int(id, _bsParams, ParamsLayer(_bsParams).c_str(), _pTimes->dblScheduledTime, intro,
                                   _pTimes->dblShowTime, _pTimes->dblExitTime);
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(id);
  if (!item || item->m_bRemove) return ZR_E_NO_ITEM;
  const bool show = _pTimes->nShowHide > 0 || (_pTimes->nShowHide == 0 && _pTimes->dblIntroTime >= 0);
  // S_FALSE means the item is already as wanted; a delayed show set earlier is then left in place.
  if (item->Shown() == show) return S_FALSE;
  ItemScheduleSet(item, *_pTimes, show);
  return S_OK;
}

// Drops what is pending, and with a nonzero _nShowHide also brings the item or composition to that
// state now. Zero only cancels.
HRESULT CCoCharGen::ScheduleBasicCancel(BSTR _bsItemID, LONG _bIsItem, LONG _nShowHide) {
  if (Empty(_bsItemID)) return E_INVALIDARG;
  const CComBSTR id(CGLower(_bsItemID).c_str());
  if (!_bIsItem) {
    // Shown or taken off at once with the parameters it is shown with, in the layer it is in (its
    // items carry that layer's prefix); an off-screen one has no parameters.
    CComBSTR params, layer;
    {
      // The parameters and layer are copied out in this scope, so that the mutex is released
      // before CompositionsDisplay_Int is called.
      std::lock_guard<std::mutex> lock(m_csCompositions);
      CGComposition* composition = CompositionFind(std::u16string(id));
      if (!composition) return ZR_E_NO_ITEM;
      composition->llPendingDisplay = composition->llPendingExit = -1;
      if (composition->OnScreen()) params = composition->bsParam;
      layer = composition->bsLayer;
    }
    if (_nShowHide != 0) CompositionsDisplay_Int(id, params, layer, 0.0, _nShowHide > 0 ? 0.0 : -0.001, 0.0, 0.0);
    return S_OK;
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(id);
  if (!item || item->m_bRemove) return ZR_E_NO_ITEM;
  item->m_delayedShow = CCGItem::DelayedShow{};
  // ShowItem_Int is called only when the state has to change; an item already as wanted just loses
  // its delayed action.
  if (_nShowHide != 0 && item->Shown() != (_nShowHide > 0)) ShowItem_Int(id, _nShowHide > 0, 0, true);
  return S_OK;
}

// The item's delayed show (or hide) from the times: due after the scheduled time in frames, shown
// for the show time, then hidden over the exit time.
void CCoCharGen::ItemScheduleSet(CCGItem* item, const CG_SCHEDULE_TIMES& times, bool show) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  // The sign only told the direction, which is now in show, so the length alone is converted.
  const LONG intro = SecondsToFrames(std::fabs(times.dblIntroTime));
  CCGItem::DelayedShow& delayed = item->m_delayedShow;
  delayed.llDueFrame = m_llFrameCounter + SecondsToFrames(std::fabs(times.dblScheduledTime));
  // A hide is stored as the complement so that zero frames can be told apart: a show over 0 frames
  // is 0 and a hide is -1. A hide over 25 frames is -26.
  delayed.nAction = show ? intro : ~intro;
  // A hide has no later step, so its period and next action stay 0.
  delayed.nPeriod = show ? SecondsToFrames(std::fabs(times.dblShowTime)) : 0;
  delayed.nNextAction = show ? SecondsToFrames(std::fabs(times.dblExitTime)) : 0;
}

// ---- the schedule's XML ----

HRESULT CCoCharGen::ScheduleSaveXML(CoXMLNode* element, const CGTask* task, LPCWSTR base, double* previous) {
  if (!element) return E_POINTER;
  if (task) return ScheduleTaskSave(element, *task, base, previous);
  auto listSave = [&](CoXMLNode* list, const CGTaskMap& tasks) {
    // Negative means there is no earlier task, so the first one is written with an absolute
    // "start-time".
    double last = -1.0;
    for (const auto& [key, entry] : tasks) {
      XMLNodePtr child = ChildAdd(list, u"task");
      if (!child.Peek()) continue;
      CGTask timed = entry;
      // The key is used because it holds the real place of the task after any step upwards.
      timed.dblTime = key;
      ScheduleTaskSave(child.Peek(), timed, base, &last);
    }
  };
  const LPCWSTR name = element->NameRef();
  if (_wcsicmp(name, u"cg-schedule") == 0) {
    XMLNodePtr basic = ChildAdd(element, u"timeline-file");
    if (basic.Peek()) listSave(basic.Peek(), m_mapTasks);
    for (const CGTimeline& timeline : m_arrTimelines) {
      XMLNodePtr child = ChildAdd(element, u"timeline");
      if (!child.Peek()) continue;
      AttrSet(child.Peek(), u"name", Text(timeline.bsName));
      if (timeline.dblCycle > 0) AttrSet(child.Peek(), u"cycle-time", timeline.dblCycle);
      listSave(child.Peek(), timeline.entries);
    }
  } else if (_wcsicmp(name, u"timeline-file") == 0) {
    listSave(element, m_mapTasks);
  } else {
    CGTimeline* timeline = TimelineFind(CComBSTR(XMLParse::PropsStrGetBuf(element, u"name", u"")));
    if (timeline && timeline->dblCycle > 0) AttrSet(element, u"cycle-time", timeline->dblCycle);
    if (timeline) listSave(element, timeline->entries);
  }
  return S_OK;
}

// The task's time (the first of a list, or one after a later time, as `start-time`), then what it
// runs: a file to load, or an item or composition with its times and parameters.
HRESULT CCoCharGen::ScheduleTaskSave(CoXMLNode* element, const CGTask& task, LPCWSTR base, double* previous) {
  const double t = task.dblTime;
  if (previous && *previous >= 0 && *previous <= t) {
    char text[96];
    // After a task at 2, one at 5.5 is written as "3.500 (5.500)"; the loader reads the first
    // number, and the one in brackets is for the reader. A task at 5.0000001 after one at 5
    // becomes "0.000 (5.000)", and ScheduleAdd moves it up again on loading.
    std::snprintf(text, sizeof text, "%.3f (%.3f)", t - *previous, t);
    AttrSet(element, u"relative-time", Ascii(text).c_str());
  } else {
    AttrSet(element, u"start-time", t);
  }
  if (previous) *previous = t;
  // Whether a task is a file is decided by the file existing now. A file's parameters go into an
  // attribute as text, those of a composition into a child element.
  if (PathOpensExisting(task.bsComposition)) {
    CComBSTR path(task.bsComposition);
    if (base) RelativePathMake(path, base);
    AttrSet(element, u"load-path", Text(path));
    AttrSet(element, u"param", Text(task.bsParam));
    return S_OK;
  }
  AttrSet(element, u"show-id", Text(task.bsComposition));
  // Values of zero are left out, as the loader takes a missing time as 0 and a missing "show" as
  // no choice.
  if (task.nShowHide != 0) AttrSet(element, u"show", task.nShowHide > 0 ? u"yes" : u"no");
  if (task.dblIntro != 0) AttrSet(element, u"intro-time", task.dblIntro);
  if (task.dblShow != 0) AttrSet(element, u"show-time", task.dblShow);
  if (task.dblExit != 0) AttrSet(element, u"exit-time", task.dblExit);
  if (task.bsParam.Length() > 0) {
    XMLNodePtr param = ChildAdd(element, u"param");
    // The line is split into attributes so that XMLPathsRebase can find and rewrite the paths in
    // it.
    if (param.Peek())
      static_cast<NodeImpl*>(param.Peek())->AttributesMultipleSet(task.bsParam, nullptr, false, eVxUT_Update, false);
    if (param.Peek() && base) XMLPathsRebase(param.Peek(), base, false);
  }
  return S_OK;
}

HRESULT CCoCharGen::ScheduleLoadXML(CoXMLNode* element, CGTask* task, LPCWSTR base, double* previous) {
  if (!element) return E_POINTER;
  if (task) return ScheduleTaskLoad(element, *task, base, previous);
  auto listLoad = [&](CoXMLNode* list, BSTR timeline) {
    // The stored list is emptied first, so loading replaces tasks and does not merge them.
    ScheduleRemove(timeline, -1);
    // Starts at 0, so a first task with only a "relative-time" counts from the beginning of the
    // list.
    double last = 0.0;
    for (const XMLNodePtr& child : Children(list, u"task")) {
      CGTask read;
      ScheduleTaskLoad(child.Peek(), read, base, &last);
      // A task without an identifier runs nothing (and an empty one would read the parameters as
      // a schedule of their own).
      if (read.bsComposition.Length() == 0) continue;
      CG_SCHEDULE_TIMES times{read.dblTime, read.dblIntro, read.dblShow, read.dblExit, read.nShowHide};
      ScheduleAdd(timeline, read.bsComposition, read.bsParam, &times);
    }
  };
  const std::vector<XMLNodePtr> basic = Parts(element, u"timeline-file");
  // Only the first "timeline-file" is used, and a null name selects the basic schedule. A document
  // without one leaves the basic schedule untouched.
  if (!basic.empty()) listLoad(basic.front().Peek(), nullptr);
  for (const XMLNodePtr& timeline : Parts(element, u"timeline")) {
    const CComBSTR name(XMLParse::PropsStrGetBuf(timeline.Peek(), u"name", u""));
    // A timeline without a name is skipped, since an empty name would load it over the basic
    // schedule.
    if (name.Length() > 0) listLoad(timeline.Peek(), name);
  }
  return S_OK;
}

HRESULT CCoCharGen::ScheduleTaskLoad(CoXMLNode* element, CGTask& task, LPCWSTR base, double* previous) {
  LPCWSTR relative = XMLParse::PropsStrGetBuf(element, u"relative-time");
  if (relative) {
    char16_t* end = nullptr;
    const double step = wcstod(relative, &end);
    // Steps add up through previous: after a task at 1, a "relative-time" of 2.5 gives 3.5. Text
    // that does not start with a number counts as a step of 0.
    task.dblTime = (previous ? *previous : 0.0) + (end != relative ? step : 0.0);
  } else {
    task.dblTime = XMLParse::PropsDoubleGet(element, u"start-time", 0.0);
  }
  if (previous) *previous = task.dblTime;
  LPCWSTR load = XMLParse::PropsStrGetBuf(element, u"load-path");
  // A "load-path" takes precedence over "show-id", and the times and "show" are then not read. The
  // path keeps its case, while identifiers are put in lower case.
  if (load) {
    CComBSTR path(load);
    if (base) PathMakeAbsolute(path, base);
    task.bsComposition = path;
    task.bsParam = XMLParse::PropsStrGetBuf(element, u"param", u"");
    return S_OK;
  }
  task.bsComposition = CGLower(XMLParse::PropsStrGetBuf(element, u"show-id", u"")).c_str();
  bool found = false;
  const bool show = BoolWord(XMLParse::PropsStrGetBuf(element, u"show", u""), found);
  // Without a clear yes or no the direction is left open, and the sign of the intro time can
  // decide.
  if (found) task.nShowHide = show ? 1 : -1;
  task.dblIntro = XMLParse::PropsDoubleGet(element, u"intro-time", 0.0);
  task.dblShow = XMLParse::PropsDoubleGet(element, u"show-time", 0.0);
  task.dblExit = XMLParse::PropsDoubleGet(element, u"exit-time", 0.0);
  const std::vector<XMLNodePtr> params = Children(element, u"param");
  // Has to come before ParamLine, which builds the stored line from these attributes and would
  // otherwise keep the paths relative.
  if (!params.empty() && base) XMLPathsRebase(params.front().Peek(), base, true);
  task.bsParam = ParamLine(element);
  return S_OK;
}
