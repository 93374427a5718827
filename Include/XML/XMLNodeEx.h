// Timed changes of a node: the change record that an animated change leaves on a node, and the
// values the drawing reads from it frame by frame.
//
// A node that changes over a time holds its new (target) values at once; the record, the object
// value "node_from" of the node, keeps the values it started from with the clock of the change:
//   "_start_"        stream time of the first evaluation after the change began (absent until then)
//   "_change_time_"  duration of the change, seconds
//   "_delay_time_"   time after "_start_" before the change moves (default 0)
//   "_change_accel_" acceleration of the curve (absent: 1)
//   "_stream_last_"  stream time of the last evaluation
// A node that hides holds a second object value "node_hide": the values it hides towards, read
// instead of the node's own while it exists. A child "add" of a node gives rates (units a second)
// that move an attribute on from frame to frame; a child "vary" gives amplitudes of an oscillation
// (its "time" the period, default 10 s, or per attribute in its own child "time").
//
// The operations are templated on the node class and defined in XMLNodeEx.ipp; CoXMLNode's
// instantiation lives in XMLNodeEx.cpp, an other node class instantiates them in its own source.
// Each takes the locks of the nodes it reads and writes, one node at a time, so a client thread may
// start changes while the drawing thread evaluates them.
#pragma once
#include <cstddef>

#include "XML/XMLNode.h"

namespace XMLParse {

inline constexpr const char16_t* kChangeFrom = u"node_from";
inline constexpr const char16_t* kChangeHide = u"node_hide";
inline constexpr const char16_t* kChangeAdd = u"add";
inline constexpr const char16_t* kChangeVary = u"vary";
inline constexpr const char16_t* kChangeStart = u"_start_";
inline constexpr const char16_t* kChangeTime = u"_change_time_";
inline constexpr const char16_t* kChangeDelay = u"_delay_time_";
inline constexpr const char16_t* kChangeAccel = u"_change_accel_";
inline constexpr const char16_t* kChangeLast = u"_stream_last_";

// The eased position of a change at linear position `p` (0 to 1) with acceleration `a`: linear for
// a not positive, slow at both ends for a = 1 (the default), a blend of the two between 0 and 1.
double ChangeEase(double p, double a);

// An attribute name with the text it stands for: for an animatable attribute, the text an element
// without it starts from.
struct XMLAttrDefault {
  LPCWSTR name;
  LPCWSTR value;
};

// The animatable attributes of a node class (names compared ignoring case).
struct XMLChangeTable {
  const XMLAttrDefault* entries = nullptr;
  size_t count = 0;
  // The entry of `name`, or null.
  const XMLAttrDefault* Find(LPCWSTR name, INT length = -1) const;
};

// The result of ElementChangeProgress and ElementChangesUpdate.
enum class eChangeState : INT {
  Running = -1,  // a change still runs
  None = 0,      // nothing runs, nothing ended now
  Ended = 1,     // a change ended at this evaluation (its records are dropped)
};

namespace XMLNodeExDetail {
struct HashedName;
}

template <class TNode, class TNodePtr>
class XMLNodeEx {
 public:
  // The position of the change whose record is `record`, at stream time `t` (negative: the last
  // evaluated one): 0 to 1 while it runs, above 1 once it has ended. The first evaluation starts
  // the change's clock and gives 0.
  static double ElementChangePos(TNode* record, double t);

  // The value of the attribute `name` that the drawing uses at stream time `t`: between the
  // record's start value and the target while a change runs, moved on by "add" (rates per second
  // at `rate` frames a second, kept within `wrap` when not 0) and oscillated by "vary". `def` is
  // the value of an absent attribute.
  static double ElementValueAt(TNode* node, LPCWSTR name, double def, double t, double wrap, double rate);

  // The value of `name` in `node` moved on by one frame of the rate in `add` (none: 0), kept
  // within `wrap`, and written back into `node` so that the motion accumulates.
  static double AddValue(LPCWSTR name, TNode* node, TNode* add, double def, double wrap, double rate);

  // Advances the node's own change to stream time `t`: Ended (records dropped) when it ended now,
  // Running with its position in `pos` while it runs, None when there is none or `t` is negative.
  static eChangeState ElementChangeProgress(TNode* node, double t, double* pos = nullptr);

  // ElementChangeProgress over the node's subtree, children first, through the children whose
  // type is in `drawable` (null-terminated): Running when a change still runs in it, Ended when
  // one ended now and none runs, None otherwise.
  static eChangeState ElementChangesUpdate(TNode* node, double t, const LPCWSTR* drawable);

  // Opens the change of `node` to the values of `values` (the first steps of a timed change):
  // the running record is frozen where it stood when last drawn and its clock restarted, or a new
  // one made; the record takes `values`' "_change_accel_" and the start value of every animatable
  // attribute of `values` it lacks; `node` takes the other attributes of `values` as its targets.
  // `accelOnly` tells whether the record holds nothing but an acceleration written here.
  static HRESULT ChangeRecordOpen(TNode* node, TNode* values, const XMLChangeTable& table, TNodePtr& record,
                                  bool& accelOnly);

  // Closes the opening: with nothing to animate (`showHide` 0 and `accelOnly`) the record is
  // dropped; else it takes the duration `time` and the start values of the animatable attributes
  // of "node_hide" it lacks. Returns whether the record stays.
  static bool ChangeRecordSettle(TNode* node, TNode* record, int showHide, bool accelOnly, double time,
                                 const XMLChangeTable& table);

  // The record or hide values of `node` ("node_from", "node_hide"), empty when it has none.
  static TNodePtr Record(TNode* node, LPCWSTR which);
  // The named child element of `node` ("add", "vary", "on_show" ...), empty when it has none.
  static TNodePtr Child(TNode* node, LPCWSTR name);
  // The number an attribute of `node` reads as, `def` when it is absent.
  static double Number(TNode* node, LPCWSTR name, double def, bool* found = nullptr);

 private:
  using HashedName = XMLNodeExDetail::HashedName;
  static double NumberHashed(TNode* node, const HashedName& name, double def, bool* found = nullptr);
  static void NumberSet(TNode* node, const HashedName& name, double value);
  static TNodePtr ChildHashed(TNode* node, const HashedName& name);
  static double ValueAtOrThrow(TNode* node, LPCWSTR name, double def, double t, double wrap, double rate,
                               bool accumulate);
  static double AddValueOrThrow(const HashedName& name, TNode* node, TNode* add, double def, double wrap,
                                double rate, bool accumulate);
  static double Oscillation(TNode* target, const HashedName& name, double t);
  static void FreezeRunning(TNode* node, TNode* record, const XMLChangeTable& table);
  static void StartValuesTake(TNode* node, TNode* record, TNode* from, const XMLChangeTable& table);
};

extern template class XMLNodeEx<CoXMLNode, XMLNodePtr>;
using XMLNodeChanges = XMLNodeEx<CoXMLNode, XMLNodePtr>;

}  // namespace XMLParse
