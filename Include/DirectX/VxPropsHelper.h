// Small text and record helpers shared by the object shell, the frame transport and the sources:
// splitting and joining property key paths at "::", splitting value lists, finding the "buffers"
// value of a property line, setting a text attribute by path, looking a text up in a list and
// merging one video-properties record into another. They hold no state.
#pragma once
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// A growable array of BSTR entries that owns them. An entry may be null (an empty segment). The
// capacity doubles from 1; when it cannot grow (past 0x0FFFFFFF entries, or memory) an added entry
// is dropped.
class CBStrArray {
 public:
  CBStrArray() = default;
  ~CBStrArray() { Clear(); }
  CBStrArray(const CBStrArray&) = delete;
  CBStrArray& operator=(const CBStrArray&) = delete;

  INT Count() const { return m_nCount; }
  // The entry (owned by the array), null outside 0..Count()-1.
  BSTR GetAt(INT index) const { return index >= 0 && index < m_nCount ? m_pData[index] : nullptr; }
  BSTR operator[](INT index) const { return GetAt(index); }

  // Takes over `text` (null: an empty entry). False, with `text` freed, when the array cannot grow.
  bool Add(BSTR text);
  // Appends a copy of `length` characters of `text`; an empty part becomes a null entry when
  // `emptyAsNull`, else an empty string. A failed copy throws E_OUTOFMEMORY.
  bool AddCopy(LPCWSTR text, INT length, bool emptyAsNull);
  void Clear();

 private:
  bool Grow();

  BSTR* m_pData = nullptr;
  INT m_nCount = 0;
  INT m_nCapacity = 0;
};

// Whether the text property at `path` equals `text` without regard to case; an absent property
// equals only a null text.
bool PropsTextEqualI(XMLParse::CoXMLNode* node, LPCWSTR path, LPCWSTR text);

namespace VxPropsHelper {

// Appends the "::"-separated parts of `key` (an empty part as a null entry; an empty rest after
// the last separator adds nothing). E_INVALIDARG for null; S_OK when the list then holds at least
// one entry, else S_FALSE.
HRESULT SplitKeyPath(LPCWSTR key, CBStrArray& list);
// Joins the entries with "::" after every entry but the last (empty entries keep their
// separators); null for an all-empty result. E_POINTER without `out`, E_INVALIDARG for an empty
// list.
HRESULT JoinKeyPath(const CBStrArray& list, BSTR* out);
// Appends the items of a list separated by runs of blanks, tabs, CR, LF, commas and semicolons; a
// leading separator gives an empty (null) first item. E_INVALIDARG for null or empty text.
HRESULT SplitList(LPCWSTR text, CBStrArray& list);
bool IsListSeparator(WCHAR c);
// Appends the parts of `text` between runs of characters `isSeparator` accepts (an empty part
// as null when `emptyAsNull`, else as an empty text); SplitList and SplitOptions use it.
// E_INVALIDARG (list unchanged) for null or empty text.
HRESULT SplitAt(LPCWSTR text, CBStrArray& list, bool (*isSeparator)(WCHAR), bool emptyAsNull);

}  // namespace VxPropsHelper

// The value of "buffers=" in a property line (name without regard to case, spaces around "="
// allowed): a pointer behind the opening quote of a quoted value, else at the value; null when
// there is none.
LPCWSTR BuffersValueFind(LPCWSTR text);

// Sets the attribute that `path` names under `tree` to `text` (missing nodes created when
// `create`); whether it was set.
bool PropsPathTextSet(CoXMLNode* tree, LPCWSTR path, LPCWSTR text, bool create);

// Position of the first entry of a null-terminated list equal to `text` without regard to case;
// -1 for a null text or list, or no match.
INT StrListIndex(const LPCWSTR* list, LPCWSTR text);

// Bits of VideoPropsMerge's result: what was taken from the source.
enum eVxVidMerge : INT {
  eVxVM_Interlace = 0x1,
  eVxVM_Aspect = 0x2,
  eVxVM_ScaleType = 0x4,
  eVxVM_Rate = 0x8,
  eVxVM_RGBAlpha = 0x10,
  eVxVM_UYVYFamily = 0x20,
};
// Merges the set fields of `source` into `target`; the bits of what changed, -1 for a null target,
// 0 for a null source.
INT VideoPropsMerge(VX_VID_PROPS* target, const VX_VID_PROPS* source);

// Whether the record's pixel format is a known FourCC (false for null).
bool VidPropsFccKnown(const VX_VID_PROPS* props);
