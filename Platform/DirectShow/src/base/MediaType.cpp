// The owning media type record and the enumerators of pins, filters and media types.
#include <cstring>

#include "dshow/baseclasses.h"

namespace corvane::dshow {

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { lSampleSize = 1; bFixedSizeSamples = TRUE; }
// The base is zeroed first so that the record holds no stray pointers before CopyMediaType fills
// it. The format block is duplicated, not shared.
CMediaType::CMediaType(const AM_MEDIA_TYPE& mt) : AM_MEDIA_TYPE{} { CopyMediaType(this, &mt); }
CMediaType::CMediaType(const CMediaType& mt) : AM_MEDIA_TYPE{} { CopyMediaType(this, &mt); }
CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
  // Without this check self-assignment would free the format block and then copy from it.
  if (&mt != this) {
    FreeMediaType(*this);
    CopyMediaType(this, &mt);
  }
  return *this;
}
// The cast selects the overload above; without it this operator would call itself forever.
CMediaType& CMediaType::operator=(const CMediaType& mt) { return *this = static_cast<const AM_MEDIA_TYPE&>(mt); }
CMediaType::~CMediaType() { FreeMediaType(*this); }

// Leaves an all-zero record, which differs from a newly constructed one: lSampleSize is 0 here and
// 1 there.
void CMediaType::Clear() {
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
}

BYTE* CMediaType::AllocFormat(ULONG size) {
  CoTaskMemFree(pbFormat);
  // Size 0 still allocates one byte, so a null result always means failure. The old block is
  // already gone by then, and its contents are not carried over.
  pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size ? size : 1));
  cbFormat = pbFormat ? size : 0;
  if (pbFormat) std::memset(pbFormat, 0, size);
  return pbFormat;
}

// Null GUIDs in the partial type match anything. The format block counts only when a format type
// is given, and then it must be equal: a partial type with cbFormat 0 does not match a candidate
// with 88 bytes.
bool CMediaType::MatchesPartial(const AM_MEDIA_TYPE* p) const {
  if (!p) return true;
  if (!IsEqualGUID(p->majortype, GUID_NULL) && !IsEqualGUID(p->majortype, majortype)) return false;
  if (!IsEqualGUID(p->subtype, GUID_NULL) && !IsEqualGUID(p->subtype, subtype)) return false;
  if (!IsEqualGUID(p->formattype, GUID_NULL)) {
    if (!IsEqualGUID(p->formattype, formattype)) return false;
    if (p->cbFormat != cbFormat) return false;
    if (cbFormat && std::memcmp(p->pbFormat, pbFormat, cbFormat) != 0) return false;
  }
  return true;
}

// Sample size and the flags are not compared, so types differing only in those are equal.
bool CMediaType::operator==(const AM_MEDIA_TYPE& o) const {
  return IsEqualGUID(majortype, o.majortype) && IsEqualGUID(subtype, o.subtype) &&
         IsEqualGUID(formattype, o.formattype) && cbFormat == o.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, o.pbFormat, cbFormat) == 0);
}

AM_MEDIA_TYPE* NewTaskMediaType(const AM_MEDIA_TYPE& mt) { return CreateMediaType(&mt); }

namespace {

// How an enumerator hands out one item of its snapshot.
template <class Item>
struct EnumItemTraits;
template <>
struct EnumItemTraits<IPin*> {
  using Stored = CComPtr<IPin>;
  // The caller gets a reference of its own, and the stored pointer must not be null.
  static IPin* Out(const Stored& s) { s.p->AddRef(); return s.p; }
};
template <>
struct EnumItemTraits<IBaseFilter*> {
  using Stored = CComPtr<IBaseFilter>;
  static IBaseFilter* Out(const Stored& s) { s.p->AddRef(); return s.p; }
};
template <>
struct EnumItemTraits<AM_MEDIA_TYPE*> {
  using Stored = CMediaType;
  // Hands out a fresh copy, which the caller frees with DeleteMediaType.
  static AM_MEDIA_TYPE* Out(const Stored& s) { return NewTaskMediaType(s); }
};

// One enumerator template for every snapshot enumeration of the layer.
template <class IEnum, class Item>
class CSnapshotEnum : public IEnum, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  using Traits = EnumItemTraits<Item>;
  BEGIN_COM_MAP(CSnapshotEnum)
  COM_INTERFACE_ENTRY(IEnum)
  END_COM_MAP()

  std::vector<typename Traits::Stored> m_items;
  // Index of the next item; it stays between 0 and the number of items.
  size_t m_pos = 0;

  STDMETHOD(Next)(ULONG count, Item* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    std::lock_guard lock(m_mutex);
    while (n < count && m_pos < m_items.size()) out[n++] = Traits::Out(m_items[m_pos++]);
    if (fetched) *fetched = n;
    // With 3 items left, Next(5) delivers 3 and returns S_FALSE; Next(3) returns S_OK.
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(ULONG count) override {
    std::lock_guard lock(m_mutex);
    // Reaching the end exactly is still S_OK: with 4 items at position 3, Skip(1) succeeds, while
    // Skip(2) stops at 4 with S_FALSE.
    if (m_pos + count > m_items.size()) {
      m_pos = m_items.size();
      return S_FALSE;
    }
    m_pos += count;
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    std::lock_guard lock(m_mutex);
    m_pos = 0;
    return S_OK;
  }
  STDMETHOD(Clone)(IEnum** pp) override {
    if (!pp) return E_POINTER;
    CComObject<CSnapshotEnum>* copy = nullptr;
    if (HRESULT hr = CComObject<CSnapshotEnum>::CreateInstance(&copy); FAILED(hr)) return hr;
    // Only the source needs the lock, since no other thread knows the copy yet. The copy continues
    // from the same position.
    std::lock_guard lock(m_mutex);
    copy->m_items = m_items;
    copy->m_pos = m_pos;
    return copy->QueryInterface(__uuidof(IEnum), reinterpret_cast<void**>(pp));
  }

 private:
  std::mutex m_mutex;
};

template <class IEnum, class Item, class Source>
HRESULT MakeEnum(const Source& items, IEnum** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  CComObject<CSnapshotEnum<IEnum, Item>>* e = nullptr;
  if (HRESULT hr = CComObject<CSnapshotEnum<IEnum, Item>>::CreateInstance(&e); FAILED(hr)) return hr;
  // Storing an item takes a reference or a deep copy, so the enumerator does not depend on the
  // source list afterwards.
  for (const auto& item : items) e->m_items.emplace_back(item);
  // CreateInstance returns an object with a count of zero; this call adds the first reference,
  // which goes to the caller.
  return e->QueryInterface(__uuidof(IEnum), reinterpret_cast<void**>(pp));
}

}  // namespace

HRESULT CreateMediaTypeEnum(std::vector<CMediaType> types, IEnumMediaTypes** ppEnum) {
  return MakeEnum<IEnumMediaTypes, AM_MEDIA_TYPE*>(types, ppEnum);
}
HRESULT CreatePinEnum(const std::vector<IPin*>& pins, IEnumPins** ppEnum) {
  return MakeEnum<IEnumPins, IPin*>(pins, ppEnum);
}
HRESULT CreateFilterEnum(const std::vector<IBaseFilter*>& filters, IEnumFilters** ppEnum) {
  return MakeEnum<IEnumFilters, IBaseFilter*>(filters, ppEnum);
}

}  // namespace corvane::dshow
