// The reference-counting base of hand-written objects: counts, the interfaces it answers, its hooks.
#include "com/refcounted.h"

#include "atlbase.h"
#include "support/Support.h"

namespace {

struct IFirst : IUnknown {
  STDMETHOD(First)(LONG* value) PURE;
};
struct ISecond : IUnknown {
  STDMETHOD(Second)(LONG* value) PURE;
};
struct IThird : IUnknown {
  STDMETHOD(Third)(LONG* value) PURE;
};

}  // namespace

CORVANE_INTERFACE_ID(IFirst, "5C2E7B01-93A4-4F1D-8B6E-0A3C5D7E9F11");
CORVANE_INTERFACE_ID(ISecond, "5C2E7B02-93A4-4F1D-8B6E-0A3C5D7E9F11");
CORVANE_INTERFACE_ID(IThird, "5C2E7B03-93A4-4F1D-8B6E-0A3C5D7E9F11");

namespace {

class Both final : public CRefCounted<Both, IFirst, ISecond> {
 public:
  explicit Both(int* destroyed) : destroyed_(destroyed) {}
  ~Both() override { ++*destroyed_; }
  STDMETHOD(First)(LONG* value) override {
    *value = 1;
    return S_OK;
  }
  STDMETHOD(Second)(LONG* value) override {
    *value = 2;
    return S_OK;
  }

  bool refuseSecond = false;
  bool third = false;

 protected:
  HRESULT QueryRefuse(REFIID riid) override {
    return refuseSecond && IsEqualIID(riid, IID_ISecond) ? RPC_E_WRONG_THREAD : S_OK;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    // IThird is answered through IFirst's address, as an object answers for a parent interface.
    return third && IsEqualIID(riid, IID_IThird) ? Answer(static_cast<IFirst*>(this), ppv) : E_NOINTERFACE;
  }

 private:
  int* destroyed_;
};

// An object on the stack: the last Release leaves it alone.
class OnStack final : public CRefCounted<OnStack, IFirst> {
 public:
  STDMETHOD(First)(LONG* value) override {
    *value = 7;
    return S_OK;
  }

 protected:
  void FinalRelease() override { ++finalReleases; }

 public:
  int finalReleases = 0;
};

TEST(RefCounted, CountsFromOneAndDeletesAtTheLastRelease) {
  int destroyed = 0;
  auto* object = new Both(&destroyed);
  EXPECT_EQ(1u, object->Refs());
  EXPECT_EQ(2u, object->AddRef());
  EXPECT_EQ(1u, object->Release());
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(0u, object->Release());
  EXPECT_EQ(1, destroyed);

  CComPtr<Both> made = Both::Make(&destroyed);  // the pointer holds the creator's reference
  EXPECT_EQ(1u, made->Refs());
  made.Release();
  EXPECT_EQ(2, destroyed);
}

TEST(RefCounted, AnswersUnknownAndEachListedInterfaceAtItsOwnAddress) {
  int destroyed = 0;
  CComPtr<Both> object;
  object.Attach(new Both(&destroyed));
  CComPtr<IUnknown> unknown;
  ASSERT_HR(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IFirst*>(object.p)), unknown.p);
  CComPtr<ISecond> second;
  ASSERT_HR(S_OK, object->QueryInterface(&second));
  EXPECT_EQ(static_cast<ISecond*>(object.p), second.p);
  LONG value = 0;
  second->Second(&value);
  EXPECT_EQ(2, value);
  EXPECT_EQ(3u, object->Refs());

  void* none = reinterpret_cast<void*>(1);
  EXPECT_HR(E_NOINTERFACE, object->QueryInterface(IID_IThird, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_HR(E_POINTER, object->QueryInterface(IID_IFirst, nullptr));
  EXPECT_EQ(3u, object->Refs());
  second.Release();
  unknown.Release();
  object.Release();
  EXPECT_EQ(1, destroyed);
}

TEST(RefCounted, HooksRefuseAndAddInterfaces) {
  int destroyed = 0;
  CComPtr<Both> object;
  object.Attach(new Both(&destroyed));
  object->refuseSecond = true;
  void* out = nullptr;
  EXPECT_HR(RPC_E_WRONG_THREAD, object->QueryInterface(IID_ISecond, &out));
  EXPECT_EQ(nullptr, out);
  object->third = true;
  CComPtr<IThird> third;
  ASSERT_HR(S_OK, object->QueryInterface(&third));
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<IFirst*>(object.p)), reinterpret_cast<void*>(third.p));
  EXPECT_EQ(2u, object->Refs());
}

TEST(RefCounted, AnObjectOnTheStackOutlivesItsLastRelease) {
  OnStack object;
  object.AddRef();
  object.Release();
  EXPECT_EQ(0, object.finalReleases);
  object.Release();
  EXPECT_EQ(1, object.finalReleases);
  LONG value = 0;
  EXPECT_HR(S_OK, object.First(&value));
  EXPECT_EQ(7, value);
}

}  // namespace
