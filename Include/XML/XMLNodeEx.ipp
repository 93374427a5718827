// The timed changes of XMLNodeEx.h. Included only by the sources that instantiate them for a node
// class (XMLNodeEx.cpp for CoXMLNode).
#pragma once
#include <cmath>
#include <memory>
#include <vector>

#include "XML/XMLNodeEx.h"
#include "windows.h"

namespace XMLParse {

namespace XMLNodeExDetail {

// The object a pointer holds, without a reference of its own: valid while the pointer holds it.
template <class P>
auto* Peek(const P& pointer) {
  return pointer.Peek();
}

// The attributes a running change keeps as they are when a new change freezes it: their start
// values are texts or switch the element at once (compared with case).
inline bool KeptWhenFrozen(LPCWSTR name) {
  static constexpr LPCWSTR kKept[] = {u"show", u"stream_idx", u"stream_id", u"src", u"mask"};
  for (const LPCWSTR kept : kKept)
    if (lstrcmpW(kept, name) == 0) return true;
  return false;
}

// Whether a text reads whole as a number (a trailing "%" allowed): a start value that a frozen
// change may replace by the number it stood at. A colour or picture name stays a text.
inline bool ReadsAsNumber(LPCWSTR text) {
  if (!text || !*text) return false;
  LPWSTR end = nullptr;
  wcstod(text, &end);
  if (!end || end == text) return false;
  if (*end == u'%') ++end;
  while (XMLIsBlank(*end)) ++end;
  return *end == 0;
}

// A name with its hash as the maps of a node (which fold letter case) key it, made once for the
// fixed names and once a call for an attribute name, so that the lookups of every frame hash little.
struct HashedName {
  LPCWSTR p;
  INT n;
  uint64_t hash;
  explicit HashedName(LPCWSTR text)
      : p(text), n(static_cast<INT>(std::char_traits<char16_t>::length(text))),
        hash(StrHashW(text, 1, n) & CStrMapKey::kHashMask) {}
  template <class Map>
  int FindIn(const Map& map) const {
    return map.FindHashed(map.Fold() ? hash : map.HashOf(p, n));
  }
};
inline const uint64_t kHashedFrom = ObjectsMap::ObjectNameHash(kChangeFrom);
inline const uint64_t kHashedHide = ObjectsMap::ObjectNameHash(kChangeHide);
inline const HashedName kHashedAdd{kChangeAdd};
inline const HashedName kHashedVary{kChangeVary};
inline const HashedName kHashedTime{u"time"};
inline const HashedName kHashedStart{kChangeStart};
inline const HashedName kHashedDuration{kChangeTime};
inline const HashedName kHashedDelay{kChangeDelay};
inline const HashedName kHashedAccel{kChangeAccel};
inline const HashedName kHashedLast{kChangeLast};

// The attribute names of a node as they are now.
template <class TNode>
std::vector<CComBSTR> AttrNames(TNode* node) {
  std::vector<CComBSTR> names;
  CRWSynchroLock lock(node->AttrLock(), true);
  const int count = node->AttrCount();
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    CComBSTR name;
    node->AttrNameGetByIndex(i, std::addressof(name));
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace XMLNodeExDetail

template <class TNode, class TNodePtr>
TNodePtr XMLNodeEx<TNode, TNodePtr>::Record(TNode* node, LPCWSTR which) {
  TNodePtr record;
  if (!node || !which) return record;
  using namespace XMLNodeExDetail;
  // The two records are looked up by the hashes made once.
  const uint64_t hash = which == kChangeFrom ? kHashedFrom : which == kChangeHide ? kHashedHide
                                                                                : ObjectsMap::ObjectNameHash(which);
  node->ObjectValGetHashed(hash, record);
  return record;
}

template <class TNode, class TNodePtr>
TNodePtr XMLNodeEx<TNode, TNodePtr>::ChildHashed(TNode* node, const XMLNodeExDetail::HashedName& name) {
  TNodePtr child;
  if (!node) return child;
  CRWSynchroShared lock(node->ChildrenLock());
  auto& children = node->Children();
  const int at = name.FindIn(children);
  if (at >= 0) child.Set(children.GetValueAt(at).Peek());
  return child;
}

template <class TNode, class TNodePtr>
TNodePtr XMLNodeEx<TNode, TNodePtr>::Child(TNode* node, LPCWSTR name) {
  return name ? ChildHashed(node, XMLNodeExDetail::HashedName(name)) : TNodePtr();
}

template <class TNode, class TNodePtr>
double XMLNodeEx<TNode, TNodePtr>::NumberHashed(TNode* node, const XMLNodeExDetail::HashedName& name, double def,
                                                bool* found) {
  if (found) *found = false;
  if (!node) return def;
  // The typed value is kept in the attribute, which the exclusive side of the lock may change.
  CRWSynchroLock lock(node->AttrLock(), true);
  auto& attributes = node->Attributes();
  const int at = name.FindIn(attributes);
  if (at < 0) return def;
  if (found) *found = true;
  return attributes.GetValueAt(at).Object()->DoubleValue();
}

template <class TNode, class TNodePtr>
double XMLNodeEx<TNode, TNodePtr>::Number(TNode* node, LPCWSTR name, double def, bool* found) {
  if (!name) {
    if (found) *found = false;
    return def;
  }
  return NumberHashed(node, XMLNodeExDetail::HashedName(name), def, found);
}

// Writes the number into the attribute's slot where it exists (the frequent case of the frame's
// writes); a new one goes through the node's setter.
template <class TNode, class TNodePtr>
void XMLNodeEx<TNode, TNodePtr>::NumberSet(TNode* node, const XMLNodeExDetail::HashedName& name, double value) {
  {
    CRWSynchroLock lock(node->AttrLock(), true);
    auto& attributes = node->Attributes();
    const int at = name.FindIn(attributes);
    if (at >= 0) {
      attributes.GetValueAt(at).Object()->DoubleSet(value);
      return;
    }
  }
  node->AttrDoubleSet(XMLName(name.p, name.n), value, true);
}

template <class TNode, class TNodePtr>
double XMLNodeEx<TNode, TNodePtr>::ElementChangePos(TNode* record, double t) {
  if (!record) return 0;
  try {
    using namespace XMLNodeExDetail;
    CRWSynchroLock lock(record->AttrLock(), true);
    if (t < 0)
      t = NumberHashed(record, kHashedLast, -1);
    else
      NumberSet(record, kHashedLast, t);
    if (t < 0) return 0;
    const double start = NumberHashed(record, kHashedStart, -1);
    if (start < 0) {
      NumberSet(record, kHashedStart, t);
      return 0;
    }
    const double duration = NumberHashed(record, kHashedDuration, 0);
    if (duration <= 0) return 0;
    const double delay = NumberHashed(record, kHashedDelay, 0);
    // A stream time before the start (a stream restarted) holds the change at its beginning.
    const double p = t - start > delay ? (t - start - delay) / duration : 0;
    return p <= 1 ? ChangeEase(p, NumberHashed(record, kHashedAccel, 1)) : p;
  } catch (HRESULT) {
    return 0;
  }
}

template <class TNode, class TNodePtr>
double XMLNodeEx<TNode, TNodePtr>::AddValueOrThrow(const XMLNodeExDetail::HashedName& name, TNode* node, TNode* add,
                                                   double def, double wrap, double rate, bool accumulate) {
  if (!node) return def;
  const double base = NumberHashed(node, name, def);
  const double speed = add ? NumberHashed(add, name, 0) : 0;
  if (!accumulate || speed == 0) return base;
  double v = base + speed * (rate > 0 ? 1 / rate : 1.0 / 30);
  if (wrap > 0) {
    v -= std::trunc(v / wrap) * wrap;
  } else if (wrap < 0) {
    // The range [-h, h): a motion to either side comes back in at the other end.
    const double range = -2 * wrap, half = -wrap;
    v = (v + half) - std::floor((v + half) / range) * range - half;
  }
  NumberSet(node, name, v);
  return v;
}

template <class TNode, class TNodePtr>
double XMLNodeEx<TNode, TNodePtr>::AddValue(LPCWSTR name, TNode* node, TNode* add, double def, double wrap,
                                            double rate) {
  try {
    return name ? AddValueOrThrow(XMLNodeExDetail::HashedName(name), node, add, def, wrap, rate, true) : def;
  } catch (HRESULT) {
    return def;
  }
}

template <class TNode, class TNodePtr>
double XMLNodeEx<TNode, TNodePtr>::Oscillation(TNode* target, const XMLNodeExDetail::HashedName& name, double t) {
  using namespace XMLNodeExDetail;
  const TNodePtr vary = ChildHashed(target, kHashedVary);
  TNode* node = Peek(vary);
  if (!node) return 0;
  const double amplitude = NumberHashed(node, name, 0);
  if (std::fabs(amplitude) < 0.0001) return 0;
  double period = NumberHashed(node, kHashedTime, 10);
  const TNodePtr periods = ChildHashed(node, kHashedTime);
  if (TNode* own = Peek(periods)) period = NumberHashed(own, name, period);
  // A period of 0 has no phase: the attribute does not swing.
  if (!(period > 0)) return 0;
  return amplitude * std::cos(2 * M_PI * (t - std::trunc(t / period) * period) / period);
}

template <class TNode, class TNodePtr>
double XMLNodeEx<TNode, TNodePtr>::ValueAtOrThrow(TNode* node, LPCWSTR attribute, double def, double t, double wrap,
                                                  double rate, bool accumulate) {
  using namespace XMLNodeExDetail;
  const HashedName name(attribute);
  const TNodePtr record = Record(node, kChangeFrom);
  TNode* from = Peek(record);
  bool running = false;
  const double start = NumberHashed(from, name, def, &running);
  double pos = -1;
  if (running) {
    pos = ElementChangePos(from, t);
    running = pos <= 1;  // past its end the change no longer counts
  }
  const TNodePtr hide = Record(node, kChangeHide);
  TNode* target = hide.IsEmpty() ? node : Peek(hide);
  const TNodePtr targetAdd = ChildHashed(target, kHashedAdd);
  double value;
  if (running) {
    const TNodePtr fromAdd = ChildHashed(from, kHashedAdd);
    if (fromAdd.IsEmpty() && targetAdd.IsEmpty()) {
      const double end = NumberHashed(target, name, def);
      value = pos <= 0 ? start : pos >= 1 ? end : (1 - pos) * start + pos * end;
    } else {
      // Both ends move at the rate of whichever has one, so a moving element keeps its speed
      // through the change (a hide record carries the element's "add", its start has none).
      TNode* fromRate = fromAdd.IsEmpty() ? Peek(targetAdd) : Peek(fromAdd);
      TNode* targetRate = targetAdd.IsEmpty() ? Peek(fromAdd) : Peek(targetAdd);
      const double g = AddValueOrThrow(name, from, fromRate, def, wrap, rate, accumulate);
      const double f = AddValueOrThrow(name, target, targetRate, def, wrap, rate, accumulate);
      value = (1 - pos) * g + pos * f;
    }
  } else if (!targetAdd.IsEmpty()) {
    value = AddValueOrThrow(name, target, Peek(targetAdd), def, wrap, rate, accumulate);
  } else {
    value = NumberHashed(target, name, def);
  }
  return value + Oscillation(target, name, t);
}

template <class TNode, class TNodePtr>
double XMLNodeEx<TNode, TNodePtr>::ElementValueAt(TNode* node, LPCWSTR name, double def, double t, double wrap,
                                                  double rate) {
  if (!node || !name) return def;
  try {
    return ValueAtOrThrow(node, name, def, t, wrap, rate, true);
  } catch (HRESULT) {
    return def;
  }
}

template <class TNode, class TNodePtr>
eChangeState XMLNodeEx<TNode, TNodePtr>::ElementChangeProgress(TNode* node, double t, double* pos) {
  if (!node || t < 0) return eChangeState::None;
  const TNodePtr record = Record(node, kChangeFrom);
  if (record.IsEmpty()) return eChangeState::None;
  const double p = ElementChangePos(XMLNodeExDetail::Peek(record), t);
  if (p > 1) {
    node->ObjectValRemove(kChangeFrom);
    node->ObjectValRemove(kChangeHide);
    return eChangeState::Ended;
  }
  if (pos) *pos = p;
  return eChangeState::Running;
}

// Every node of the subtree reached through drawable children is advanced; the result is Running
// when any change still runs (the node's own included), else Ended when one ended now. The walk
// keeps its own stack, so a deep tree costs no call depth.
template <class TNode, class TNodePtr>
eChangeState XMLNodeEx<TNode, TNodePtr>::ElementChangesUpdate(TNode* node, double t, const LPCWSTR* drawable) {
  if (!node) return eChangeState::None;
  bool running = false, ended = false;
  try {
    std::vector<TNodePtr> pending;
    pending.emplace_back(node);
    while (!pending.empty()) {
      const TNodePtr current = std::move(pending.back());
      pending.pop_back();
      TNode* at = XMLNodeExDetail::Peek(current);
      {
        CRWSynchroLock lock(at->ChildrenLock(), false);
        auto& children = at->Children();
        for (int i = 0; i < children.GetSize(); ++i) {
          TNode* raw = children.GetValueAt(i).Peek();
          if (raw && !raw->IsText() && raw->NameIndexIn(drawable) >= 0) pending.emplace_back(raw);
        }
      }
      const eChangeState own = ElementChangeProgress(at, t);
      running = running || own == eChangeState::Running;
      ended = ended || own == eChangeState::Ended;
    }
  } catch (...) {
    // A walk cut short by memory reports what it saw.
  }
  return running ? eChangeState::Running : ended ? eChangeState::Ended : eChangeState::None;
}

template <class TNode, class TNodePtr>
void XMLNodeEx<TNode, TNodePtr>::FreezeRunning(TNode* node, TNode* record, const XMLChangeTable& table) {
  const double last = Number(record, kChangeLast, -1);
  // A change never drawn still stands at its start values.
  if (last >= 0) {
    for (const CComBSTR& name : XMLNodeExDetail::AttrNames(record)) {
      const XMLAttrDefault* entry = table.Find(name.m_str);
      if (!entry || XMLNodeExDetail::KeptWhenFrozen(name.m_str)) continue;
      CComBSTR text;
      if (!record->AttrTextGet(XMLName(name), text) || !XMLNodeExDetail::ReadsAsNumber(text.m_str)) continue;
      XMLAttribute def;
      def.TextSet(entry->value);
      const double drawn = ValueAtOrThrow(node, name.m_str, def.DoubleValue(), last, 0, 0, false);
      record->AttrDoubleSet(XMLName(name), drawn, true);
    }
  }
  const LPCWSTR restart[] = {kChangeStart, nullptr};
  record->AttrRemove(restart);
}

template <class TNode, class TNodePtr>
void XMLNodeEx<TNode, TNodePtr>::StartValuesTake(TNode* node, TNode* record, TNode* from,
                                                 const XMLChangeTable& table) {
  for (const CComBSTR& name : XMLNodeExDetail::AttrNames(from)) {
    const XMLAttrDefault* entry = table.Find(name.m_str);
    if (!entry) continue;
    CComBSTR current;
    if (record->AttrTextGet(XMLName(name), current)) continue;
    if (node->AttrTextGet(XMLName(name), current))
      record->AttrCopySet(XMLName(name), current, false);
    else
      record->AttrStringSet(XMLName(name), entry->value, false);
  }
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeEx<TNode, TNodePtr>::ChangeRecordOpen(TNode* node, TNode* values, const XMLChangeTable& table,
                                                     TNodePtr& record, bool& accelOnly) {
  record.Release();
  accelOnly = false;
  if (!node || !values) return E_INVALIDARG;
  try {
    record = Record(node, kChangeFrom);
    if (!record.IsEmpty())
      FreezeRunning(node, XMLNodeExDetail::Peek(record), table);
    else if (!node->ObjectValGetOrCreate(kChangeFrom, true, record))
      return E_OUTOFMEMORY;
    TNode* from = XMLNodeExDetail::Peek(record);
    // The default -1000 stands for an acceleration not given.
    bool accelWritten = false;
    CComBSTR accel;
    if (values->AttrTextGet(XMLName(kChangeAccel), accel) && Number(values, kChangeAccel, -1000) > -1000)
      accelWritten = from->AttrCopySet(XMLName(kChangeAccel), accel, true);
    StartValuesTake(node, from, values, table);
    const LPCWSTR notTarget[] = {kChangeAccel, nullptr};
    values->AttributesCopyTo(node, eVxUT_Update, nullptr, notTarget);
    accelOnly = from->AttrCount() == (accelWritten ? 1 : 0);
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

template <class TNode, class TNodePtr>
bool XMLNodeEx<TNode, TNodePtr>::ChangeRecordSettle(TNode* node, TNode* record, int showHide, bool accelOnly,
                                                    double time, const XMLChangeTable& table) {
  if (!node || !record) return false;
  if (showHide == 0 && accelOnly) {
    node->ObjectValRemove(kChangeFrom);
    return false;
  }
  try {
    record->AttrDoubleSet(XMLName(kChangeTime), time, true);
    const TNodePtr hide = Record(node, kChangeHide);
    if (TNode* values = XMLNodeExDetail::Peek(hide)) StartValuesTake(node, record, values, table);
    return true;
  } catch (HRESULT) {
    // A record without its duration would never end: the node shows its targets at once.
    node->ObjectValRemove(kChangeFrom);
    return false;
  }
}

}  // namespace XMLParse
