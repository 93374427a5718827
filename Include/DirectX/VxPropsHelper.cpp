// Key path, list and record helpers of the property code.
#include "DirectX/VxPropsHelper.h"

#include <cstdlib>
#include <string>

#include "Base/VxFourCC.h"
#include "XML/XMLProps.h"

namespace {

constexpr INT kMaxEntries = 0x0FFFFFFF;
constexpr INT kCountLimitBit = 0x40000000;

}  // namespace

// ---- CBStrArray ----

bool CBStrArray::Grow() {
  // Capacities are powers of two, so the largest one reached is 0x08000000: doubling it would give
  // 0x10000000, which is above kMaxEntries.
  if (m_nCount & kCountLimitBit) return false;
  const INT capacity = m_nCapacity == 0 ? 1 : m_nCapacity * 2;
  if (m_nCapacity > kMaxEntries / 2 || capacity > kMaxEntries) return false;
  // A failed realloc leaves the old block valid, so m_pData is replaced only after the check and
  // the array keeps its entries.
  void* data = std::realloc(m_pData, static_cast<size_t>(capacity) * sizeof(BSTR));
  if (!data) return false;
  m_pData = static_cast<BSTR*>(data);
  m_nCapacity = capacity;
  return true;
}

bool CBStrArray::Add(BSTR text) {
  if (m_nCount == m_nCapacity && !Grow()) {
    SysFreeString(text);
    return false;
  }
  m_pData[m_nCount++] = text;
  return true;
}

bool CBStrArray::AddCopy(LPCWSTR text, INT length, bool emptyAsNull) {
  // A null text or a negative length is treated as an empty part, so only `emptyAsNull` decides
  // what is stored for it.
  if (!text || length < 0) length = 0;
  BSTR copy = nullptr;
  if (length > 0 || !emptyAsNull) {
    copy = SysAllocStringLen(length > 0 ? text : u"", static_cast<UINT>(length));
    if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  return Add(copy);
}

void CBStrArray::Clear() {
  // SysFreeString accepts null, so empty entries need no test. The zeroed count and capacity let
  // the array be filled again afterwards.
  for (INT i = 0; i < m_nCount; ++i) SysFreeString(m_pData[i]);
  std::free(m_pData);
  m_pData = nullptr;
  m_nCount = 0;
  m_nCapacity = 0;
}

// ---- key paths and lists ----

namespace VxPropsHelper {

HRESULT SplitKeyPath(LPCWSTR key, CBStrArray& list) {
  if (!key) return E_INVALIDARG;
  LPCWSTR part = key;
  // "a::::b" gives "a", null, "b", and "::a" gives null, "a". The rest behind the last separator
  // is added below only when it has text, so "a::" gives just "a".
  for (LPCWSTR sep = wcsstr(part, u"::"); sep; sep = wcsstr(part, u"::")) {
    list.AddCopy(part, static_cast<INT>(sep - part), true);
    part = sep + 2;
  }
  if (*part) list.AddCopy(part, static_cast<INT>(wcslen(part)), true);
  return list.Count() > 0 ? S_OK : S_FALSE;
}

HRESULT JoinKeyPath(const CBStrArray& list, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (list.Count() == 0) return E_INVALIDARG;
  std::u16string joined;
  // The entries "a", null, "b" join to "a::::b", which SplitKeyPath takes apart into the same
  // three. A single null entry joins to nothing and gives S_OK with a null result, while two null
  // entries give "::".
  for (INT i = 0; i < list.Count(); ++i) {
    if (BSTR entry = list[i]) joined.append(entry, SysStringLen(entry));
    if (i + 1 < list.Count()) joined += u"::";
  }
  if (joined.empty()) return S_OK;
  *out = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
  if (!*out) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return S_OK;
}

bool IsListSeparator(WCHAR c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ' || c == u',' || c == u';'; }

HRESULT SplitAt(LPCWSTR text, CBStrArray& list, bool (*isSeparator)(WCHAR), bool emptyAsNull) {
  if (!text || !*text) return E_INVALIDARG;
  LPCWSTR p = text;
  // Each pass takes one part and then the whole run of separators behind it, so only the first
  // pass can meet an empty part. "1, 2;3 " gives three items, and the trailing blank adds none.
  while (*p) {
    LPCWSTR end = p;
    while (*end && !isSeparator(*end)) ++end;
    list.AddCopy(p, static_cast<INT>(end - p), emptyAsNull);
    while (*end && isSeparator(*end)) ++end;
    p = end;
  }
  return S_OK;
}

HRESULT SplitList(LPCWSTR text, CBStrArray& list) { return SplitAt(text, list, IsListSeparator, true); }

}  // namespace VxPropsHelper

// ---- property lines ----

LPCWSTR BuffersValueFind(LPCWSTR text) {
  if (!text || !*text) return nullptr;
  static constexpr char16_t kName[] = u"buffers";
  constexpr size_t kLength = sizeof kName / sizeof kName[0] - 1;
  LPCWSTR p = nullptr;
  for (LPCWSTR s = text; *s; ++s) {
    if (_wcsnicmp(s, kName, kLength) == 0) {
      p = s + kLength;
      break;
    }
  }
  if (!p) return nullptr;
  while (*p == u' ') ++p;
  if (*p != u'=') return nullptr;
  ++p;
  while (*p == u' ') ++p;
  // Only the opening quote is skipped: for buffers = "4" the result points at 4" with the closing
  // quote still in it. The pointer lies inside `text` and lives no longer than that.
  if (*p == u'\'' || *p == u'"') ++p;
  return p;
}

bool PropsPathTextSet(CoXMLNode* tree, LPCWSTR path, LPCWSTR text, bool create) {
  if (!tree) return false;
  return XMLParse::PropsStringSet(tree, path, text, create, false);
}

INT StrListIndex(const LPCWSTR* list, LPCWSTR text) {
  if (!text || !list) return -1;
  for (INT i = 0; list[i]; ++i)
    if (lstrcmpiW(list[i], text) == 0) return i;
  return -1;
}

// ---- video records ----

namespace {

bool IsRgbPair(eQvCC fcc) { return fcc == eQvCC_RGB32 || fcc == eQvCC_ARGB32; }

}  // namespace

INT VideoPropsMerge(VX_VID_PROPS* target, const VX_VID_PROPS* source) {
  if (!target) return -1;
  if (!source) return 0;
  INT changed = 0;

  // The old field order is kept for the comparison after the switch: a target whose order really
  // changed no longer fits its named video format and becomes custom.
  const eVxInterlace before = target->eInterlace;
  switch (source->eInterlace) {
    // Inverse swaps the two field orders. A target with any other interlace value stays as it is,
    // yet the interlace bit is still reported.
    case eVxI_Inverse:
      if (target->eInterlace == eVxI_Field1First)
        target->eInterlace = eVxI_Field2First;
      else if (target->eInterlace == eVxI_Field2First)
        target->eInterlace = eVxI_Field1First;
      changed |= eVxVM_Interlace;
      break;
    case eVxI_OneField:
      target->eInterlace = eVxI_Field1First;
      changed |= eVxVM_Interlace;
      break;
    case eVxI_Default:
    case eVxI_Progressive:
      break;
    default:
      // Field orders make sense only at frame rates of interlaced video.
      if (target->dblRate < 35.0) {
        target->eInterlace = source->eInterlace;
        changed |= eVxVM_Interlace;
      }
      break;
  }
  if (target->eInterlace != before) target->eVideoFormat = eVxVF_Custom;

  if (source->nAspectX != 0 && source->nAspectY != 0) {
    target->nAspectX = source->nAspectX;
    target->nAspectY = source->nAspectY;
    changed |= eVxVM_Aspect;
  }
  if (source->eScaleType != 0) {
    target->eScaleType = source->eScaleType;
    changed |= eVxVM_ScaleType;
  }
  // The rate is taken after the interlace step, so the limit of 35 there is tested against the
  // target's old rate: a target at 25 merged with a first-field-first source at 50 takes both the
  // field order and the new rate.
  if (source->dblRate != 0) {
    target->dblRate = source->dblRate;
    target->eVideoFormat = eVxVF_Custom;
    changed |= eVxVM_Rate;
  }
  // The pixel format is taken over only within the pair RGB32 and ARGB32 here, or HDYC and UYVY
  // below. Any other difference leaves the target's format alone without setting a bit, as a merge
  // converts no pixels.
  if (target->fccType != source->fccType && IsRgbPair(target->fccType) && IsRgbPair(source->fccType)) {
    target->fccType = source->fccType;
    changed |= eVxVM_RGBAlpha;
  }
  if ((source->fccType == eQvCC_HDYC && target->fccType == eQvCC_UYVY) ||
      (source->fccType == eQvCC_UYVY && target->fccType == eQvCC_HDYC)) {
    target->fccType = source->fccType;
    changed |= eVxVM_UYVYFamily;
  }
  return changed;
}

bool VidPropsFccKnown(const VX_VID_PROPS* props) { return props && FourCCIsKnown(static_cast<DWORD>(props->fccType)); }

bool PropsTextEqualI(XMLParse::CoXMLNode* node, LPCWSTR path, LPCWSTR text) {
  CComBSTR value;
  BYTE found = 0;
  // The found flag separates an absent property from an empty one: the empty one equals "" but not
  // a null text.
  PropsGetStr(node, path, value, nullptr, &found);
  if (!found) return text == nullptr;
  if (!text) return false;
  return _wcsicmp(value.m_str ? value.m_str : u"", text) == 0;
}
