// The registered name of an object reachable from other processes: built once from the name the
// object had at its first registration, made unique by its named event, and its entry in the
// Running Object Table.
#include <string>

#include "Base/VxNames.h"
#include "Base/VxROTHelpers.h"
#include "Devices/VxRegisteredObject.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

class CRegistered : public CComObjectRootEx<CComMultiThreadModel>,
                    public IVxPropsImpl<CRegistered, IVxProps>,
                    public QvRegisteredObject<CRegistered> {
 public:
  BEGIN_COM_MAP(CRegistered)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()
};

// A new object holding one reference, named `name` in its tree.
CComPtr<IVxProps> MakeObject(LPCWSTR name, CComObject<CRegistered>** object) {
  CComObject<CRegistered>* made = nullptr;
  EXPECT_HR(S_OK, CComObject<CRegistered>::CreateInstance(&made));
  CComPtr<IVxProps> held(made);
  if (name) {
    EXPECT_HR(S_OK, held->PropsSet(CComBSTR(u"object_name"), CComBSTR(name)));
  }
  *object = made;
  return held;
}

std::u16string Prop(IVxProps* props, LPCWSTR key) {
  CComBSTR value;
  props->PropsGet(CComBSTR(key), &value);
  return value ? std::u16string(value) : std::u16string(u"(none)");
}

// "<executable> PID:%08X(%d)" of this process.
std::u16string ProcessSuffix() {
  char16_t path[2048] = {};
  GetModuleFileNameW(nullptr, path, 2048);
  std::u16string file(path);
  file = file.substr(file.find_last_of(u"/\\") + 1);
  char16_t text[2100];
  swprintf_s(text, 2100, u"%ws PID:%08X(%d)", file.c_str(), GetCurrentProcessId(),
             static_cast<INT>(GetCurrentProcessId()));
  return text;
}

class RegisteredName : public corvane::test::PrivateEnvTest {};

TEST_F(RegisteredName, IsBuiltFromTheBaseOnceAndMadeUnique) {
  CComObject<CRegistered>* a = nullptr;
  CComPtr<IVxProps> first = MakeObject(u"clip", &a);
  const std::u16string display = u"clip [" + ProcessSuffix() + u"]";

  CComBSTR name;
  ASSERT_HR(S_OK, a->RegisteredNameUpdate(&name, nullptr));
  EXPECT_THAT(name.m_str, U16Eq(display.c_str()));
  EXPECT_EQ(display, Prop(first, u"object_name"));
  EXPECT_EQ(u"clip", Prop(first, u"object_name.base"));
  EXPECT_THAT(a->RegisteredNameGet(), U16Eq(display.c_str()));

  // Again: the name comes from the base, so the suffix is not appended twice, and the object's own
  // earlier reservation does not push it to "-001".
  name.Empty();
  ASSERT_HR(S_OK, a->RegisteredNameUpdate(&name, nullptr));
  EXPECT_THAT(name.m_str, U16Eq(display.c_str()));
  EXPECT_EQ(u"clip", Prop(first, u"object_name.base"));

  // A second object of the same base gets the numbered name while the first holds it.
  CComObject<CRegistered>* b = nullptr;
  CComPtr<IVxProps> second = MakeObject(u"clip", &b);
  name.Empty();
  ASSERT_HR(S_OK, b->RegisteredNameUpdate(&name, nullptr));
  EXPECT_THAT(name.m_str, U16Eq((display + u"-001").c_str()));
  // Renaming it keeps the base; a given suffix replaces the process one.
  name.Empty();
  ASSERT_HR(S_OK, b->RegisteredNameUpdate(&name, u"output 2"));
  EXPECT_THAT(name.m_str, U16Eq(u"clip [output 2]"));
  name.Empty();
  ASSERT_HR(S_OK, b->RegisteredNameUpdate(&name, u""));  // an empty suffix: the base alone
  EXPECT_THAT(name.m_str, U16Eq(u"clip"));
  EXPECT_EQ(u"clip", Prop(second, u"object_name.base"));

  // The first object's name is free once it is destroyed with its entry.
  first.Release();
  CComObject<CRegistered>* c = nullptr;
  CComPtr<IVxProps> third = MakeObject(u"clip", &c);
  name.Empty();
  ASSERT_HR(S_OK, c->RegisteredNameUpdate(&name, nullptr));
  EXPECT_THAT(name.m_str, U16Eq(display.c_str()));
}

TEST_F(RegisteredName, AnObjectWithoutANameUsesTheDefaultAndObjectNameOfReadsIt) {
  CComObject<CRegistered>* a = nullptr;
  CComPtr<IVxProps> object = MakeObject(nullptr, &a);
  CComBSTR name;
  ASSERT_HR(S_OK, a->RegisteredNameUpdate(&name, u""));
  EXPECT_THAT(name.m_str, U16Eq(u"VxObject"));
  EXPECT_EQ(u"(none)", Prop(object, u"object_name.base"));  // it had no name: an empty base, read as none
  EXPECT_HR(E_POINTER, a->RegisteredNameUpdate(nullptr, u""));

  // The base stays empty, so registering again does not take the suffixed name for the base.
  CComObject<CRegistered>* b = nullptr;
  CComPtr<IVxProps> other = MakeObject(nullptr, &b);
  CComBSTR first, again;
  ASSERT_HR(S_OK, b->RegisteredNameUpdate(&first, u"tail"));
  ASSERT_HR(S_OK, b->RegisteredNameUpdate(&again, u"tail"));
  EXPECT_THAT(again.m_str, U16Eq(first.m_str));
  EXPECT_EQ(std::u16string(again.m_str).find(u"tail"), std::u16string(again.m_str).rfind(u"tail"));

  CComBSTR read;
  EXPECT_THAT(ObjectNameOf(read, object), U16Eq(u"VxObject"));
  EXPECT_EQ(nullptr, ObjectNameOf(read, nullptr));
  EXPECT_EQ(nullptr, read.m_str);
}

TEST_F(RegisteredName, RegisteringEntersTheObjectInTheRunningObjectTable) {
  CComObject<CRegistered>* a = nullptr;
  CComPtr<IVxProps> object = MakeObject(u"feed", &a);
  ASSERT_HR(S_OK, object->PropsSet(CComBSTR(u"external_access.prefix"), CComBSTR(u"NamesTest")));
  ASSERT_HR(S_OK, a->RegisterObject(true, true));
  EXPECT_NE(0u, a->CookieGet());
  EXPECT_EQ(u"feed [" + ProcessSuffix() + u"]", Prop(object, u"object_name"));

  CSimpleArray<CComBSTR> names;
  ASSERT_HR(S_OK, ROTHelpers::GetAllObjects(names, u"NamesTest"));
  ASSERT_EQ(1, names.GetSize());
  char16_t expected[128];
  swprintf_s(expected, 128, u"NamesTestCorvane_VxSender [PID=0x%08X, Ptr=0x%08X]", GetCurrentProcessId(),
             static_cast<DWORD>(reinterpret_cast<uintptr_t>(a->GetUnknown())));
  EXPECT_THAT(names[0].m_str, U16Eq(expected));
  CComPtr<IUnknown> found;
  ASSERT_HR(S_OK, ROTHelpers::GetObjectW(expected, &found));
  EXPECT_EQ(a->GetUnknown(), found.p);
  found.Release();

  // Registering again replaces the entry.
  ASSERT_HR(S_OK, a->RegisterObject(true, false));
  CSimpleArray<CComBSTR> again;
  ASSERT_HR(S_OK, ROTHelpers::GetAllObjects(again, u"NamesTest"));
  EXPECT_EQ(1, again.GetSize());

  ASSERT_HR(S_OK, a->RegisterObject(false, false));
  EXPECT_EQ(0u, a->CookieGet());
  CSimpleArray<CComBSTR> none;
  EXPECT_HR(S_FALSE, ROTHelpers::GetAllObjects(none, u"NamesTest"));
  EXPECT_HR(S_OK, a->RegisterObject(false, false));  // never registered: nothing to do
}

}  // namespace
