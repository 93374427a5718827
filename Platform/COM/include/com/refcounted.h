// The reference count and the QueryInterface of a hand-written component object.
//
// CRefCounted<Self, I1, ..., In> derives from the interfaces I1 to In. QueryInterface answers
// IID_IUnknown (as I1) and the identifier of each Ik that has one; AddRef and Release count from 1, the
// creator's reference, and the last Release calls FinalRelease, which deletes the object. Self, the
// derived class, gives each object class a base of its own; Self::Make(arguments) makes one into a
// CComPtr that holds that first reference.
// Three virtual hooks cover what objects do beyond that:
//   QueryRefuse(riid)     asked first: a failure refuses the identifier with that code
//   QueryMore(riid, ppv)  asked for identifiers that are not listed (E_NOINTERFACE by default);
//                         Answer(face, ppv) hands out one face with a reference
//   FinalRelease()        the count reached 0 (an object on the stack overrides it to do nothing)
#pragma once
#include <atomic>
#include <type_traits>
#include <utility>

#include "atlbase.h"
#include "com/unknown.h"

namespace corvane::com {
// The interface a listed base stands for: the base itself, or the interface that a base of stub
// methods names as its `Interface`.
template <class I, class = void>
struct FaceOf {
  using type = I;
};
template <class I>
struct FaceOf<I, std::void_t<typename I::Interface>> {
  using type = typename I::Interface;
};

// Whether `riid` names the listed base I. A base whose interface has no identifier declared here
// (CORVANE_INTERFACE_ID) is not answered by the list; its object answers it in QueryMore.
template <class I>
bool Lists(REFIID riid) {
  using Face = typename FaceOf<I>::type;
  if constexpr (requires { UuidOf<Face>::value; })
    return IsEqualIID(riid, UuidOf<Face>::value);
  else
    return false;
}
}  // namespace corvane::com

template <class Self, class First, class... Rest>
class CRefCounted : public First, public Rest... {
 public:
  CRefCounted(const CRefCounted&) = delete;
  CRefCounted& operator=(const CRefCounted&) = delete;

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const HRESULT refused = QueryRefuse(riid);
    if (FAILED(refused)) return refused;
    if (IsEqualIID(riid, IID_IUnknown) || corvane::com::Lists<First>(riid))
      return Answer(static_cast<First*>(this), ppv);
    if ((... || (corvane::com::Lists<Rest>(riid) && (*ppv = static_cast<Rest*>(this)) != nullptr))) {
      AddRef();
      return S_OK;
    }
    return QueryMore(riid, ppv);
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --m_refs;
    if (left == 0) FinalRelease();
    return left;
  }

  // A new object, its creator's reference held by the pointer.
  template <class... Args>
  static CComPtr<Self> Make(Args&&... args) {
    CComPtr<Self> object;
    object.Attach(new Self(std::forward<Args>(args)...));
    return object;
  }

  // The typed form: QueryInterface(&p) asks for __uuidof(*p).
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }

  // The count now (for tests and diagnostics).
  ULONG Refs() const { return m_refs.load(); }

 protected:
  explicit CRefCounted(ULONG initial = 1) : m_refs(initial) {}
  virtual ~CRefCounted() = default;

  virtual HRESULT QueryRefuse(REFIID) { return S_OK; }
  virtual HRESULT QueryMore(REFIID, void**) { return E_NOINTERFACE; }
  virtual void FinalRelease() { delete this; }

  // Hands out `face` in `ppv` with a reference; S_OK.
  template <class Face>
  HRESULT Answer(Face* face, void** ppv) {
    *ppv = face;
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_refs;
};
