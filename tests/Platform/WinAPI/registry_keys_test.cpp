// Registry keys and their handles: creating and opening, names, enumeration, deletion, access
// rights and handles to deleted keys.
#include <fstream>
#include <functional>

#include "support/Support.h"
#include "win/registry.h"

using corvane::test::U16Eq;

namespace {

// Exercises registry keys through their handles and compares the result code of each call with the
// expected one. The fixture's Create and Open record a failure unless the call succeeds and hand
// back the handle, which the test then has to close; SubkeyNames lists a key's children in the
// order the enumeration gives them. Tests build their own small tree, mostly under Software of the
// current user, then open, rename by case, enumerate or delete parts of it. Several hold two or
// more handles to one key, to show what a change through one means for the others.
class RegistryKeys : public corvane::test::PrivateEnvTest {
 protected:
  HKEY Create(HKEY parent, const char16_t* sub, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    // An EXPECT is used because gtest's ASSERT macros need a void function; a failed call is
    // recorded and the test goes on with whatever is in key.
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, sub, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key,
                                             disposition))
        << corvane::test::Narrow(sub);
    return key;
  }
  HKEY Open(HKEY parent, const char16_t* sub, REGSAM sam = KEY_READ) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(parent, sub, 0, sam, &key)) << corvane::test::Narrow(sub);
    return key;
  }
  static LONG SetDword(HKEY key, const char16_t* name, DWORD v) {
    // Stores the four bytes as they lie in memory, which is the form QueryValue hands back.
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  static std::vector<std::u16string> SubkeyNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      char16_t name[64];
      // In and out: the room in the buffer on entry, the length without terminator on return. It
      // must be set anew for each key, or a short name would leave too little room for the next.
      DWORD chars = 64;
      const LONG r = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      // The list ends at the first result that is not success. Only ERROR_NO_MORE_ITEMS is a
      // proper end; another code fails the test, and the names read so far are still returned.
      if (r != ERROR_SUCCESS) {
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, r);
        return names;
      }
      names.emplace_back(name, chars);
    }
  }
};

TEST_F(RegistryKeys, CreateMakesMissingParentsAndTellsWhetherTheKeyWasNew) {
  DWORD disposition = 0;
  // One call makes the whole path. The disposition speaks of the last key, DT.
  HKEY dt = Create(HKEY_CURRENT_USER, u"Software\\Corvane\\Quorvel\\QvLive\\DT", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  // The trailing separator does not make another key: the same DT is found and reported as
  // existing.
  HKEY again = Create(HKEY_CURRENT_USER, u"Software\\Corvane\\Quorvel\\QvLive\\DT\\", KEY_READ, &disposition);
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  EXPECT_NE(dt, again) << "each open gives a handle of its own";
  HKEY parent = Open(HKEY_CURRENT_USER, u"Software\\Corvane\\Quorvel");
  EXPECT_EQ(std::vector<std::u16string>{u"QvLive"}, SubkeyNames(parent));

  // The Windows forms without options open the same handle again for an empty subkey.
  HKEY same = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyW(dt, u"", &same));
  EXPECT_EQ(dt, same);
  // A null subkey counts as an empty one here.
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyW(dt, nullptr, &same));
  EXPECT_EQ(dt, same);
  HKEY made = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyW(dt, u"Child", &made));
  EXPECT_EQ(ERROR_SUCCESS, SetDword(made, u"v", 1));
  // same is left out because it equals dt; closing one handle twice gives ERROR_INVALID_HANDLE the
  // second time.
  for (HKEY k : {dt, again, parent, made}) EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
}

TEST_F(RegistryKeys, OpeningFailsForMissingKeysBadPathsAndBadHandles) {
  // Serves twice: as a handle that is no longer valid, and as a key that does exist for the path
  // cases.
  HKEY closed = Create(HKEY_CURRENT_USER, u"Software\\Closed");
  RegCloseKey(closed);
  struct Case {
    HKEY parent;
    const char16_t* sub;
    LONG expected;
  } cases[] = {
      {HKEY_CURRENT_USER, u"Software\\Missing", ERROR_FILE_NOT_FOUND},
      {HKEY_CURRENT_USER, u"\\Software", ERROR_BAD_PATHNAME},
      {HKEY_CURRENT_USER, u"Software\\\\Closed", ERROR_BAD_PATHNAME},
      {nullptr, u"Software", ERROR_INVALID_HANDLE},
      {closed, u"", ERROR_INVALID_HANDLE},
      {reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x4321)), u"Software", ERROR_INVALID_HANDLE},
      {CORVANE_PREDEFINED_HKEY(0x80000004u), u"", ERROR_INVALID_HANDLE},
  };
  // Software and Software\Closed both exist, so the two ERROR_BAD_PATHNAME rows fail for the form
  // of the path, a leading or a doubled separator, and not for a missing key.
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.sub));
    // Starts as something other than null, so the check below proves that a failed open clears the
    // handle.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(c.expected, RegOpenKeyExW(c.parent, c.sub, 0, KEY_READ, &key));
    EXPECT_EQ(nullptr, key);
  }
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(closed));
  EXPECT_EQ(ERROR_INVALID_HANDLE, SetDword(closed, u"v", 1));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER)) << "predefined keys close quietly";
  HKEY fine = Open(HKEY_CURRENT_USER, u"Software\\Closed\\");  // a trailing separator is allowed
  RegCloseKey(fine);
}

TEST_F(RegistryKeys, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\MixedCase\\Inner");
  HKEY upper = Open(HKEY_CURRENT_USER, u"SOFTWARE\\mixedcase\\INNER", KEY_ALL_ACCESS);
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"Volume", 1));
  // Both handles name one key and both spellings one value, so this replaces the data 1 by 2 while
  // the name stays "Volume".
  ASSERT_EQ(ERROR_SUCCESS, SetDword(upper, u"VOLUME", 2));  // the same value
  char16_t name[32];
  DWORD chars = 32, v = 0, size = sizeof v;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
  EXPECT_THAT(name, U16Eq(u"Volume"));
  EXPECT_EQ(2u, v);
  // Nothing at index 1 shows that the second spelling did not add a value of its own.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr));
  HKEY parent = Open(HKEY_CURRENT_USER, u"software");
  EXPECT_THAT(SubkeyNames(parent), testing::Contains(u"MixedCase"));
  DWORD disposition = 0;
  HKEY created = Create(HKEY_CURRENT_USER, u"Software\\MIXEDCASE", KEY_READ, &disposition);
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  for (HKEY k : {key, upper, parent, created}) RegCloseKey(k);
}

TEST_F(RegistryKeys, ClassesRootIsTheUsersSoftwareClasses) {
  HKEY clsid = Create(HKEY_CLASSES_ROOT, u"CLSID\\{5A1B2C3D-0000-4000-8000-00AA00BB00CC}\\InprocServer32");
  // Twelve bytes: five characters and the terminator, two bytes each. The null name stands for the
  // default value, which is read back below under an empty name.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(clsid, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"x.dll"), 12));
  HKEY viaUser = Open(HKEY_CURRENT_USER,
                      u"Software\\Classes\\CLSID\\{5A1B2C3D-0000-4000-8000-00AA00BB00CC}\\InprocServer32");
  char16_t text[16];
  DWORD size = sizeof text;
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(viaUser, nullptr, u"", RRF_RT_REG_SZ, nullptr, text, &size));
  EXPECT_THAT(text, U16Eq(u"x.dll"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID"));
  HKEY gone;
  // The tree was deleted through the classes root, and it is gone from the user's path too.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID", 0, KEY_READ, &gone));
  // The root of the classes is there even when the user's Software\Classes was removed.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes"));
  // Makes the missing parent again along with ".mxf". Ten bytes are "Clip" and its terminator.
  EXPECT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, u".mxf", nullptr, REG_SZ, u"Clip", 10));
  // Both handles outlived their keys and still have to be closed.
  RegCloseKey(clsid);
  RegCloseKey(viaUser);
}

TEST_F(RegistryKeys, EnumerationKeepsTheOrderOfCreationAndReportsSmallBuffers) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Enum");
  // Creation order differs from alphabetical order here, with or without regard to case, so a
  // sorted enumeration would fail the comparison below. Each handle is closed at once because only
  // the key is needed.
  for (const char16_t* sub : {u"Zulu", u"alpha", u"Mike-with-a-longer-name"}) RegCloseKey(Create(key, sub));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"b", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"a-longer-value-name", 2));
  EXPECT_EQ((std::vector<std::u16string>{u"Zulu", u"alpha", u"Mike-with-a-longer-name"}), SubkeyNames(key));

  char16_t name[8];
  DWORD chars = 4;  // "Zulu" needs 5 with its terminator
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
  // Exactly enough for four characters and the terminator; on success the count comes back as 4,
  // without the terminator.
  chars = 5;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(4u, chars);
  // Even "b" needs two units, one for its terminator.
  chars = 1;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumKeyExW(key, 0, nullptr, &chars, nullptr, nullptr, nullptr, nullptr));

  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME written{};
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values,
                                            &maxName, &maxData, nullptr, &written));
  EXPECT_EQ(3u, subkeys);
  // Lengths count characters without a terminator: "Mike-with-a-longer-name" has 23, and
  // "a-longer-value-name" below has 19. The data length is in bytes, 4 for a DWORD.
  EXPECT_EQ(23u, maxSubkey);
  EXPECT_EQ(2u, values);
  EXPECT_EQ(19u, maxName);
  EXPECT_EQ(4u, maxData);
  EXPECT_NE(0u, written.dwHighDateTime);
  RegCloseKey(key);
}

TEST_F(RegistryKeys, DeletingAKeyNeedsItToHaveNoSubkeysAndTreesGoWhole) {
  HKEY top = Create(HKEY_CURRENT_USER, u"Software\\Del");
  RegCloseKey(Create(top, u"Branch\\Leaf"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(top, u"v", 1));
  // Branch still holds Leaf, so it is refused; it can go only after Leaf has been deleted further
  // down.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(top, u"Branch"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(top, u"Branch\\Nothing"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(top, u"Nowhere\\Leaf"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyW(top, nullptr));
  // A path deletes only its last key: Leaf goes, Branch stays for the next line.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(top, u"BRANCH\\leaf"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(top, u"Branch"));
  EXPECT_TRUE(SubkeyNames(top).empty());
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u"")) << "a root stays";

  // By view: both views name the one key; other access bits are refused.
  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
    RegCloseKey(Create(top, u"Viewed"));
    // The refused call must leave the key in place, since the next line deletes it successfully.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyExW(top, u"Viewed", view | KEY_READ, 0));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyExW(top, u"Viewed", view, 0));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyExW(top, u"Viewed", view, 0));
  }

  RegCloseKey(Create(top, u"A\\B\\C"));
  RegCloseKey(Create(top, u"D"));
  // Takes B and C along with A; the sibling D is not touched.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(top, u"A"));
  EXPECT_EQ(std::vector<std::u16string>{u"D"}, SubkeyNames(top));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(top, u"A"));

  // Without a subkey the tree call empties the key itself and keeps it.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(top, nullptr));
  // Both start at 9, so the zeros below must have been written by the query. The value "v" set at
  // the start is gone as well as D.
  DWORD subkeys = 9, values = 9;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(top, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, subkeys);
  EXPECT_EQ(0u, values);

  // A key can delete itself through its own handle when it was opened with DELETE.
  HKEY self = Create(top, u"Self");
  // The empty subkey means the key of the handle itself. Create asked for KEY_ALL_ACCESS, which
  // includes DELETE.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(self, u""));
  EXPECT_TRUE(SubkeyNames(top).empty());
  RegCloseKey(self);
  RegCloseKey(top);
}

TEST_F(RegistryKeys, AHandleToADeletedKeyReportsItUntilClosed) {
  // The keys come from the file, read for the first time here.
  std::ofstream(RegistryFile()) << "CORVANE-REGISTRY 1\n[HKEY_CURRENT_USER\\Software\\Doomed\\Child]\n";
  DWORD disposition = 0;
  // Found, not created: the file has a line for Child only, and that is enough for its parent
  // Doomed to exist.
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Doomed", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  HKEY child = Create(key, u"Child");
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"v", 1));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Doomed"));
  // Must come after the deletion. From here the path exists again, so a handle that merely looked
  // its path up anew would wrongly reach this key.
  HKEY remade = Create(HKEY_CURRENT_USER, u"Software\\Doomed\\Child");  // a new key of the same name

  struct Op {
    const char* what;
    std::function<LONG(HKEY)> run;
    // The order of the rows matters: the query finds no "v", then "set" makes it and "delete
    // value" removes it, and "enumerate" sees no subkey because "create" comes later.
    LONG onNewKey;  // the same call on the new key, in this order
  } ops[] = {
      {"query", [](HKEY k) { DWORD size = 0; return RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &size); },
       ERROR_FILE_NOT_FOUND},
      {"set", [](HKEY k) { return SetDword(k, u"v", 2); }, ERROR_SUCCESS},
      {"delete value", [](HKEY k) { return RegDeleteValueW(k, u"v"); }, ERROR_SUCCESS},
      {"enumerate", [](HKEY k) { char16_t n[8]; DWORD c = 8; return RegEnumKeyExW(k, 0, n, &c, nullptr, nullptr, nullptr, nullptr); },
       ERROR_NO_MORE_ITEMS},
      {"info", [](HKEY k) { return RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       ERROR_SUCCESS},
      {"open", [](HKEY k) { HKEY s; const LONG r = RegOpenKeyExW(k, u"", 0, KEY_READ, &s); if (!r) RegCloseKey(s); return r; },
       ERROR_SUCCESS},
      {"create", [](HKEY k) { HKEY s; const LONG r = RegCreateKeyExW(k, u"New", 0, nullptr, 0, KEY_READ, nullptr, &s, nullptr); if (!r) RegCloseKey(s); return r; },
       ERROR_SUCCESS},
      {"flush", [](HKEY k) { return RegFlushKey(k); }, ERROR_SUCCESS},
  };
  for (const Op& op : ops) {
    // The old handles stay tied to the deleted keys, whether they named the top of the deleted
    // tree or a key inside it.
    EXPECT_EQ(ERROR_KEY_DELETED, op.run(key)) << op.what;
    EXPECT_EQ(ERROR_KEY_DELETED, op.run(child)) << op.what;
    EXPECT_EQ(op.onNewKey, op.run(remade)) << op.what;
  }
  // Closing is the one call in this test that still succeeds on a handle to a deleted key.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
  RegCloseKey(remade);
}

TEST_F(RegistryKeys, AHandleOnlyDoesWhatItWasOpenedFor) {
  HKEY setup = Create(HKEY_CURRENT_USER, u"Software\\Rights");
  ASSERT_EQ(ERROR_SUCCESS, SetDword(setup, u"v", 1));
  RegCloseKey(Create(setup, u"Sub"));
  // The view bit is accepted beside the access bits.
  HKEY reader = Open(HKEY_CURRENT_USER, u"Software\\Rights", KEY_READ | KEY_WOW64_64KEY);
  HKEY writer = Open(HKEY_CURRENT_USER, u"Software\\Rights", KEY_WRITE);

  const DWORD one = 1;
  const std::pair<const char*, std::function<LONG(HKEY)>> writes[] = {
      {"set", [](HKEY k) { return SetDword(k, u"v", 2); }},
      {"set key value", [&](HKEY k) { return RegSetKeyValueW(k, nullptr, u"v", REG_DWORD, &one, 4); }},
      {"delete value", [](HKEY k) { return RegDeleteValueW(k, u"v"); }},
      {"create subkey", [](HKEY k) { HKEY s; return RegCreateKeyExW(k, u"New", 0, nullptr, 0, KEY_READ, nullptr, &s, nullptr); }},
      {"empty tree", [](HKEY k) { return RegDeleteTreeW(k, nullptr); }},
  };
  // Each write must be refused without effect: the reads below still need the value "v" and the
  // subkey "Sub", which two of these calls would have removed.
  for (const auto& [what, op] : writes) EXPECT_EQ(ERROR_ACCESS_DENIED, op(reader)) << what;
  const std::pair<const char*, std::function<LONG(HKEY)>> reads[] = {
      {"query", [](HKEY k) { DWORD size = 0; return RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &size); }},
      {"get", [](HKEY k) { DWORD size = 0; return RegGetValueW(k, nullptr, u"v", RRF_RT_ANY, nullptr, nullptr, &size); }},
      {"enumerate values", [](HKEY k) { char16_t n[8]; DWORD c = 8; return RegEnumValueW(k, 0, n, &c, nullptr, nullptr, nullptr, nullptr); }},
      {"enumerate keys", [](HKEY k) { char16_t n[8]; DWORD c = 8; return RegEnumKeyExW(k, 0, n, &c, nullptr, nullptr, nullptr, nullptr); }},
  };
  for (const auto& [what, op] : reads) {
    // The query and the get pass no buffer, only a size, and that counts as a successful read.
    EXPECT_EQ(ERROR_SUCCESS, op(reader)) << what;
    EXPECT_EQ(ERROR_ACCESS_DENIED, op(writer)) << what;
  }
  EXPECT_EQ(ERROR_SUCCESS, SetDword(writer, u"v", 3));
  // Opening an existing key for reading, or a subkey through a read-only handle, is allowed.
  HKEY sub = nullptr;
  // The create call finds "Sub" and only opens it, so the parent handle needs no right to create.
  // Making the new key "New" through the same handle was refused above.
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(reader, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, SetDword(sub, u"v", 1)) << "the new handle has the rights it asked for";
  for (HKEY k : {setup, reader, writer, sub}) RegCloseKey(k);
}

}  // namespace
