/*
 * Checks the thin wrappers around DirectShow interfaces, the string list that packs itself into
 * one task-memory block, and the registry writers for filter keys. Wrappers are called once with
 * null interfaces, where they must answer E_INVALIDARG, and some again with small stack-based
 * fakes that record the arguments they receive. Packed blocks are decoded by Unpack, which knows
 * their layout, so a layout change must be made there as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DSTL/CoTaskStringList.h"
#include "DSTL/DSCalls.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

TEST(DShowCalls, NullInterfacesAreRefusedWithoutACall) {
  IPin* pin = nullptr;
  AM_MEDIA_TYPE mt{};
  FILTER_INFO fi{};
  PIN_INFO pi{};
  PIN_DIRECTION dir{};
  ULONG fetched = 0;
  // The casts on nullptr in this list choose among the EnumNext and EnumReset overloads, which a
  // bare nullptr could not do.
  const std::vector<std::function<HRESULT()>> calls = {
      [&] { return FilterGraphAddFilter(nullptr, nullptr, u"x"); },
      [&] { return FilterGraphRemoveFilter(nullptr, nullptr); },
      [&] { return FilterGraphEnumFilters(nullptr, nullptr); },
      [&] { return FilterGraphConnectDirect(nullptr, nullptr, nullptr, &mt); },
      [&] { return FilterGraphDisconnect(nullptr, nullptr); },
      [&] { return GraphBuilderConnect(nullptr, nullptr, nullptr); },
      [&] { return GraphBuilderRenderFile(nullptr, u"a.mov"); },
      [&] { return FilterEnumPins(nullptr, nullptr); },
      [&] { return FilterQueryInfo(nullptr, &fi); },
      [&] { return PinConnectedTo(nullptr, &pin); },
      [&] { return PinConnectionMediaType(nullptr, &mt); },
      [&] { return PinQueryInfo(nullptr, &pi); },
      [&] { return PinQueryDirection(nullptr, &dir); },
      [&] { return PinEnumMediaTypes(nullptr, nullptr); },
      [&] { return EnumNext(static_cast<IEnumFilters*>(nullptr), nullptr, &fetched); },
      [&] { return EnumNext(static_cast<IEnumPins*>(nullptr), &pin, &fetched); },
      [&] { return EnumNext(static_cast<IEnumMediaTypes*>(nullptr), nullptr, &fetched); },
      [&] { return EnumReset(static_cast<IEnumFilters*>(nullptr)); },
      [&] { return EnumReset(static_cast<IEnumPins*>(nullptr)); },
      [&] { return EnumReset(static_cast<IEnumMediaTypes*>(nullptr)); },
      [&] { return EnumReset(static_cast<IEnumMoniker*>(nullptr)); },
      [&] { return DevEnumCreateClassEnumerator(nullptr, CLSID_VideoInputDeviceCategory, nullptr); },
      [&] { return MonikerGetDisplayName(nullptr, nullptr); },
      [&] { return PropertyBagReadFriendlyName(nullptr, nullptr); },
      [&] { return PersistStreamLoad(nullptr, nullptr); },
      [&] { return KsPropertyGetPinCategory(nullptr, nullptr, nullptr); },
  };
  // The index follows the order of the list from 0, so "call 4" is FilterGraphDisconnect.
  // Inserting an entry shifts the numbers after it.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_HR(E_INVALIDARG, calls[i]()) << "call " << i;
}

// Hands out one pin, then ends; records what it was asked.
struct OnePinEnum : CRefCounted<OnePinEnum, IEnumPins> {
  IPin* pin;
  ULONG asked = 0;
  int resets = 0;
  bool done = false;
  explicit OnePinEnum(IPin* p) : pin(p) {}
  void FinalRelease() override {}  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE Next(ULONG c, IPin** pins, ULONG* fetched) override {
    asked = c;
    if (fetched) *fetched = done ? 0 : 1;
    // At the end the count is already 0 and pins[0] is left alone, so the caller must go by the
    // result or the count, not by the pointer.
    if (done) return S_FALSE;
    // Handed out without AddRef, unlike a real enumerator: the test passes a made-up address that
    // must never be dereferenced.
    pins[0] = pin;
    done = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    ++resets;
    done = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins**) override { return E_NOTIMPL; }
};

TEST(DShowCalls, ForwardersPassResultsThrough) {
  IPin* const marker = reinterpret_cast<IPin*>(0x1000);
  OnePinEnum e(marker);
  IPin* pin = nullptr;
  // Starts at 9, a value the fake never reports, so a wrapper that drops the count is noticed.
  ULONG fetched = 9;
  EXPECT_HR(S_OK, EnumNext(&e, &pin, &fetched));
  // EnumNext takes no item count from its caller; it asks for one item at a time.
  EXPECT_EQ(1u, e.asked);
  EXPECT_EQ(marker, pin);
  EXPECT_EQ(1u, fetched);
  EXPECT_HR(S_FALSE, EnumNext(&e, &pin, &fetched));  // the end is the caller's to handle
  EXPECT_EQ(0u, fetched);
  EXPECT_HR(S_OK, EnumReset(&e));
  EXPECT_EQ(1, e.resets);
}

struct PinCategoryProps : CRefCounted<PinCategoryProps, IKsPropertySet> {
  GUID set{};
  // The starting values differ from what the test expects, such as 99 against 0 and this against
  // nullptr. A call that never arrives therefore cannot pass for a correct one.
  DWORD id = 99, cbInstance = 99, cbData = 0;
  void* instance = this;
  void FinalRelease() override {}  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Get(REFGUID g, DWORD prop, LPVOID inst, DWORD cbInst, LPVOID data, DWORD cb,
                                DWORD* returned) override {
    set = g;
    id = prop;
    instance = inst;
    cbInstance = cbInst;
    cbData = cb;
    std::memcpy(data, &CLSID_VideoInputDeviceCategory, sizeof(GUID));
    *returned = sizeof(GUID);
    // A success code other than S_OK shows that the wrapper hands the result on unchanged instead
    // of replacing it.
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }
};

TEST(DShowCalls, PinCategoryQuery) {
  PinCategoryProps props;
  GUID category{};
  DWORD returned = 0;
  EXPECT_HR(S_FALSE, KsPropertyGetPinCategory(&props, &category, &returned));
  EXPECT_TRUE(IsEqualGUID(AMPROPSETID_Pin, props.set));
  // Property 0 of AMPROPSETID_Pin is the pin category; it needs no instance data, hence the null
  // pointer and zero size below.
  EXPECT_EQ(0u, props.id);
  EXPECT_EQ(nullptr, props.instance);
  EXPECT_EQ(0u, props.cbInstance);
  EXPECT_EQ(16u, props.cbData);
  EXPECT_TRUE(IsEqualGUID(CLSID_VideoInputDeviceCategory, category));
  EXPECT_EQ(16u, returned);
}

TEST(DShowCalls, FilterStateNames) {
  struct Case {
    // A LONG rather than the enumeration, so that 3 and -1, just outside the valid 0 to 2, can be
    // passed as well.
    LONG state;
    const char16_t* name;
  } cases[] = {{State_Stopped, u"State_Stopped"}, {State_Paused, u"State_Paused"},
               {State_Running, u"State_Running"}, {3, u"STATE UNKNOWN"}, {-1, u"STATE UNKNOWN"}};
  for (const auto& c : cases) EXPECT_THAT(FilterStateName(c.state), U16Eq(c.name)) << c.state;
}

// The packed block: a count, then (from byte 8) the pointers, then the characters they point into.
std::vector<std::u16string> Unpack(const void* block, size_t* size = nullptr) {
  const auto* bytes = static_cast<const BYTE*>(block);
  const DWORD count = *reinterpret_cast<const DWORD*>(bytes);
  // The count is a DWORD, but the pointers start one pointer size into the block, which keeps them
  // aligned.
  const auto* const* pointers = reinterpret_cast<const char16_t* const*>(bytes + sizeof(void*));
  std::vector<std::u16string> out;
  // Copies up to the terminator, so the result stays valid after the block is freed.
  for (DWORD i = 0; i < count; ++i) out.emplace_back(pointers[i]);
  // Measures to just past the last string's terminator, which is the end of the block as long as
  // the strings are packed in order. With a count of 0 there is no last string and size stays as
  // it was.
  if (size && count) *size = reinterpret_cast<const BYTE*>(pointers[count - 1] + out.back().size() + 1) - bytes;
  return out;
}

TEST(DShowCalls, StringListPacksIntoOneBlock) {
  CoTaskStringList list;
  // An empty list still yields a real block holding a zero count, so null is left to mean failure
  // and the caller has a block to free.
  void* empty = list.Pack();
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, *static_cast<DWORD*>(empty));
  CoTaskMemFree(empty);

  EXPECT_TRUE(list.AddSz(u"Video Renderer"));
  // The length cuts the text after "AVI Splitter"; the source needs no terminator at that point.
  EXPECT_TRUE(list.Add(u"AVI Splitter and more", 12));
  EXPECT_TRUE(list.AddSz(u""));
  // Null is stored as an empty string and counted, so later indexes do not shift.
  EXPECT_TRUE(list.AddSz(nullptr));
  EXPECT_EQ(4u, list.Count());
  EXPECT_THAT(list.At(1), U16Eq(u"AVI Splitter"));
  EXPECT_EQ(nullptr, list.At(4));

  void* block = list.Pack();
  ASSERT_NE(nullptr, block);
  // With 8-byte pointers the size comes to 8 + 32 + 60 = 100 bytes: the count slot, four pointers
  // and 30 characters including terminators.
  size_t size = 0;
  const std::vector<std::u16string> expected = {u"Video Renderer", u"AVI Splitter", u"", u""};
  EXPECT_EQ(expected, Unpack(block, &size));
  // Every pointer lands inside the block itself: the caller frees it in one piece.
  EXPECT_EQ(8u + 4 * sizeof(void*) + (15 + 13 + 1 + 1) * sizeof(char16_t), size);
  list.Clear();
  EXPECT_EQ(0u, list.Count());
  EXPECT_EQ(expected, Unpack(block));  // independent of the list
  CoTaskMemFree(block);
}

TEST(DShowCalls, StringListGrowsPastItsBlocks) {
  // Enough strings to outgrow both the 8192-character and the 2048-byte index steps several times.
  CoTaskStringList list;
  std::vector<std::u16string> expected;
  for (int i = 0; i < 1000; ++i) {
    // Gives 0 to 60 equal letters, and the digit added next keeps the string from being empty: 62
    // gives "k2". Together the strings hold 30556 characters before terminators.
    std::u16string text(static_cast<size_t>(i % 61), static_cast<char16_t>(u'a' + i % 26));
    text += std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    ASSERT_TRUE(list.Add(text.data(), text.size()));
    expected.push_back(text);
  }
  void* block = list.Pack();
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(expected, Unpack(block));
  CoTaskMemFree(block);
}

class DShowRegistry : public corvane::test::PrivateEnvTest {};

TEST_F(DShowRegistry, FilterKeyValues) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\Test", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  BYTE data[kFilterDataSize];
  // Steps of 7 wrap at 256, so byte 37 is 259 - 256 = 3; a shifted or truncated copy would not
  // match.
  for (DWORD i = 0; i < kFilterDataSize; ++i) data[i] = static_cast<BYTE>(i * 7);
  EXPECT_EQ(ERROR_SUCCESS, FilterDataWrite(key, data));
  EXPECT_EQ(ERROR_SUCCESS, FilterClsidWrite(key, CLSID_FilterGraph));

  BYTE read[200] = {};
  DWORD type = 0, cb = sizeof(read);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"FilterData", nullptr, &type, read, &cb));
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
  ASSERT_EQ(kFilterDataSize, cb);
  EXPECT_EQ(0, std::memcmp(data, read, cb));

  char16_t text[64] = {};
  // The previous query left the FilterData size in cb, so it must be set to the room in text
  // again.
  cb = sizeof(text);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &cb));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_THAT(text, U16Eq(u"{E436EBB3-524F-11CE-9F53-0020AF0BA770}"));
  // 38 characters with the braces plus the terminator, which belongs to the stored size of a
  // REG_SZ value.
  EXPECT_EQ(39u * sizeof(char16_t), cb);
  EXPECT_EQ(E_INVALIDARG, FilterDataWrite(key, nullptr));
  RegCloseKey(key);
}

TEST(DShowCalls, CreationWithoutOuterObject) {
  // Starts as a non-null marker to show that a failed creation clears the output, leaving the
  // caller no stale pointer to release.
  IUnknown* unk = reinterpret_cast<IUnknown*>(0x1000);
  const CLSID unknownClass = corvane::com::GuidFromText("0D2C4F5E-1F07-4C35-9C7A-5B7A6E3B1D90");
  EXPECT_TRUE(FAILED(CoCreateInstanceNoOuter(unknownClass, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                             reinterpret_cast<void**>(&unk))));
  EXPECT_EQ(nullptr, unk);
}

}  // namespace
