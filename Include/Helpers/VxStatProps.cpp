// Counters and time stamps of the statistics on the property tree, and the few questions about a
// tree that the statistics ask.
#include <cmath>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxSynchro.h"
#include "Helpers/VxStat.h"
#include "windows.h"

namespace XMLParse {
namespace {

// Runs `update` on the attribute at `path` under `root` (created with the nodes on the way) while
// the owning node's attribute lock is held for writing, so that a read-modify-write is one step;
// `fallback` when there is no such attribute. References are let go after the lock.
// Without `create` an attribute or node that is missing is left so and `fallback` returned.
template <class R, class Fn>
R WithAttribute(CoXMLNode* root, LPCWSTR path, int position, R fallback, Fn update, bool create = true) {
  XMLNodePtr node;
  XMLAttrPtr attr;
  if (!root || !path || !*path) return fallback;
  SPathSegment last;
  if (!root->NodeByPath(node, path, &last, create) || node.IsEmpty() || !last.pszName || last.nNameLen <= 0)
    return fallback;
  CoXMLNode* n = node.Peek();
  CRWSynchroLock lock(n->AttrLock(), true);
  if (!n->AttrGetOrAdd(XMLName(last.pszName, last.nNameLen), create, position, attr) || attr.IsEmpty())
    return fallback;
  return update(attr.Peek());
}

// Sets one value through `store` (a typed setter of the attribute); true when set.
template <class Fn>
bool ValueSet(CoXMLNode* node, LPCWSTR path, bool create, Fn store) {
  return WithAttribute(
      node, path, -1, false,
      [&store](XMLAttribute* a) {
        store(a);
        return true;
      },
      create);
}

// Decimal digits with an optional K, M, G or T; "true" is 1; anything else 0.
LONGLONG Int64FromText(LPCWSTR text) {
  if (!text || !*text) return 0;
  if (lstrcmpiW(text, u"true") == 0) return 1;
  LPCWSTR p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  bool negative = false;
  if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
  ULONGLONG value = 0;
  bool digits = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    digits = true;
    value = value * 10 + static_cast<ULONGLONG>(*p - u'0');
  }
  if (!digits) return 0;
  ULONGLONG scale = 1;
  switch (*p) {
    case u'K': case u'k': scale = 1000ull; break;
    case u'M': case u'm': scale = 1000000ull; break;
    case u'G': case u'g': scale = 1000000000ull; break;
    case u'T': case u't': scale = 1000000000000ull; break;
    default: break;
  }
  const LONGLONG result = static_cast<LONGLONG>(value * scale);
  return negative ? -result : result;
}

bool NameIsPacket(CoXMLNode* node) {
  const LPCWSTR name = node->NameRef(true);
  return name && lstrcmpiW(name, u"packet") == 0;
}

INT CollectChildren(CoXMLNode* node, std::deque<XMLNodePtr>& out) {
  INT count = 0;
  const int children = node->ChildCount();
  for (int i = 0; i < children; ++i) {
    XMLNodePtr child;
    if (!node->ChildAt(i, child) || child.IsEmpty()) continue;
    CoXMLNode* c = child.Peek();
    if (c->IsText()) continue;
    if (NameIsPacket(c)) {
      out.push_back(child);
      ++count;
    }
    count += CollectChildren(c, out);
  }
  return count;
}

}  // namespace

XMLNodePtr RootGet(CoXMLNode* node) {
  XMLNodePtr current(node);
  for (int guard = 0; guard < 100000 && !current.IsEmpty(); ++guard) {
    XMLNodePtr parent;
    if (!current.Peek()->ParentGet(parent) || parent.IsEmpty()) break;
    current = parent;
  }
  return current;
}

LONGLONG StatSetByPath(CoXMLNode* root, LPCWSTR path, LONGLONG amount) {
  return WithAttribute(root, path, -1, amount, [amount](XMLAttribute* a) -> LONGLONG {
    if (a->TypeGet() == eXAT_Elapsed) return a->ValueGet().ll + amount;  // a time stamp stays one
    LONGLONG value = 0;
    if (a->TypeGet() == eXAT_Int64)
      value = a->ValueGet().ll;
    else if (a->TypeGet() == eXAT_Int || a->TypeGet() == eXAT_Hex)
      value = a->ValueGet().i;
    else
      value = Int64FromText(a->TextGet());
    value += amount;
    a->Int64Set(value);
    return value;
  });
}

INT PacketNodesCollect(CoXMLNode* node, std::deque<XMLNodePtr>& out) {
  if (!node) return 0;
  INT count = 0;
  if (!node->IsText() && NameIsPacket(node)) {
    out.push_back(XMLNodePtr(node));
    ++count;
  }
  return count + CollectChildren(node, out);
}

INT ObjectValRemoveAll(CoXMLNode* node, LPCWSTR name) {
  // Names are unique in the table (ignoring case): at most one value goes. A null name would
  // empty the whole table, which this call never means.
  if (!node || !name) return 0;
  return node->ObjectValRemove(name) ? 1 : 0;
}

DWORD PropsInputFccGet(CoXMLNode* node) {
  if (!node) return 0;
  CRWSynchroLock lock(node->AttrLock(), true);
  XMLAttrPtr attr;
  if (!node->AttrGetOrAdd(XMLName(u"input-fcc"), false, -1, attr) || attr.IsEmpty()) return 0;
  XMLAttribute* a = attr.Peek();
  if (a->TypeGet() == eXAT_FourCC) return a->ValueGet().u;
  const BSTR text = a->TextGet();
  if (!text || !*text) return 0;
  const DWORD code = FourCCFromName(text);
  a->FourCCSet(code);
  return code;
}

}  // namespace XMLParse

using namespace XMLParse;

INT VxStat::StatSet(CoXMLNode* root, LPCWSTR path, INT amount) {
  return WithAttribute(root, path, -1, amount, [amount](XMLAttribute* a) {
    const INT value = static_cast<INT>(static_cast<DWORD>(a->ValueAs(eXAT_Int).i) + static_cast<DWORD>(amount));
    a->IntSet(value);
    return value;
  });
}

double VxStat::StatSetDouble(CoXMLNode* root, LPCWSTR path, double amount) {
  return WithAttribute(root, path, -1, amount, [amount](XMLAttribute* a) {
    const double value = a->ValueAs(eXAT_Double).dbl + amount;
    a->DoubleSet(value);
    return value;
  });
}

bool VxStat::StatTimedValueSet(CoXMLNode* root, LPCWSTR path, LONGLONG offset, int position) {
  return WithAttribute(root, path, position, false, [offset](XMLAttribute* a) {
    a->ElapsedSet(offset);
    return true;
  });
}

INT VxStat::StatRemovePrefix(CoXMLNode* node, LPCWSTR prefix) {
  if (!node || !prefix || !*prefix) return 0;
  CRWSynchroLock lock(node->AttrLock(), true);
  INT removed = 0;
  for (int i = node->AttrCount() - 1; i >= 0; --i) {
    const LPCWSTR name = node->AttrNameGetByIndex(i);
    if (!name || !StrHasPrefixI(name, prefix)) continue;
    if (node->AttrRemoveAt(i)) ++removed;
  }
  return removed;
}

bool VxStat::StatValueSet(CoXMLNode* node, LPCWSTR path, LPCWSTR value, bool create) {
  return ValueSet(node, path, create, [value](XMLAttribute* a) { a->TextSet(value ? value : u""); });
}

bool VxStat::StatValueSetEx(CoXMLNode* node, LPCWSTR path, LPCWSTR value, bool create, bool /*noNotify*/) {
  return StatValueSet(node, path, value, create);
}

bool VxStat::StatFloatSet(CoXMLNode* node, LPCWSTR path, float value, bool create) {
  return ValueSet(node, path, create, [value](XMLAttribute* a) { a->DoubleSet(value); });
}

bool VxStat::StatIntSet(CoXMLNode* node, LPCWSTR path, INT value, bool create) {
  return ValueSet(node, path, create, [value](XMLAttribute* a) { a->IntSet(value); });
}

bool VxStat::StatAttrSet(CoXMLNode* node, LPCWSTR path, XMLAttribute* source, bool create) {
  if (!source) return false;
  CComBSTR text(source->TextGet());
  const LONG type = source->TypeGet();
  return ValueSet(node, path, create, [&text, type](XMLAttribute* a) {
    a->TextSetBstr(text);
    if (type != 0) a->ConvertTo(type);
  });
}

bool VxStat::BreakLatestTimeSet(CoXMLNode* node, LPCWSTR value, bool create) {
  return StatValueSet(node, u"break.latest_time", value, create);
}

bool VxStat::CCCountersSet(CoXMLNode* node, LPCWSTR value, bool create) {
  return StatValueSet(node, u"cc_counters", value, create);
}
