// The registry store file: values surviving a restart of the process, several processes sharing
// the file, a corrupt file, where the file is kept and its text form.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"

using namespace std::literals;
using corvane::test::ChildProcess;
using corvane::test::Narrow;

namespace {

// Checks what the registry keeps in its file, and how processes that share the file see each
// other's changes. WriteSamples and CheckSamples work from the one list in Samples, so that a
// child process can write what the test reads, or the reverse. The child entry points report by
// exit code and by lines of text, and some wait for a line from the test before they act. Other
// tests put text into the file with ReplaceFile, make registry calls, and read the result with
// ReadFile. RegistryFile of the fixture names the file in use.
std::vector<BYTE> Units(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

std::vector<BYTE> Le(uint64_t v, size_t n) {
  std::vector<BYTE> out;
  // Lowest byte first: Le(7, 4) gives 07 00 00 00. n may be at most 8, the bytes of v.
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
  return out;
}

std::vector<BYTE> AllBytes() {
  std::vector<BYTE> out;
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<BYTE>(i));
  return out;
}

struct Sample {
  std::u16string key;  // under HKEY_CURRENT_USER
  std::u16string name;
  DWORD type;
  // Stored exactly as given. A terminator is there only when the sample spells it out, so texts
  // without one, or with an odd number of bytes, can be tested.
  std::vector<BYTE> data;
};

constexpr std::u16string_view kDefaults = u"Software\\Corvane\\Quorvel\\QvLive\\DT";

// Values of every type, data that is not what its type suggests, and names that the file must escape.
const std::vector<Sample>& Samples() {
  // Built once for each process. The order counts: CheckSamples expects the values of a key to be
  // enumerated as they are listed here.
  static const std::vector<Sample> samples = {
      {std::u16string(kDefaults), u"", REG_SZ, Units(u"default\0"sv)},
      {std::u16string(kDefaults), u"Text", REG_SZ, Units(u"Gr\u00fc\u00dfe \U0001F3AC \"q\" back\\slash %TEMP%\0"sv)},
      {std::u16string(kDefaults), u"Unterminated", REG_SZ, Units(u"no terminator"sv)},
      {std::u16string(kDefaults), u"OddSize", REG_SZ, {0x41, 0x00, 0x42}},
      {std::u16string(kDefaults), u"Embedded", REG_SZ, Units(u"a\0b\0"sv)},
      {std::u16string(kDefaults), u"Expand", REG_EXPAND_SZ, Units(u"%TEMP%\\clips\0"sv)},
      {std::u16string(kDefaults), u"Multi", REG_MULTI_SZ, Units(u"one\0two\0\0"sv)},
      {std::u16string(kDefaults), u"Binary", REG_BINARY, AllBytes()},
      {std::u16string(kDefaults), u"EmptyBinary", REG_BINARY, {}},
      {std::u16string(kDefaults), u"None", REG_NONE, {}},
      {std::u16string(kDefaults), u"NoneWithData", REG_NONE, {1, 2, 3}},
      {std::u16string(kDefaults), u"Dword", REG_DWORD, Le(0xDEADBEEF, 4)},
      {std::u16string(kDefaults), u"ShortDword", REG_DWORD, {1, 2}},
      {std::u16string(kDefaults), u"Qword", REG_QWORD, Le(0xFEDCBA9876543210ull, 8)},
      {std::u16string(kDefaults), u"BigEndian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
      {std::u16string(kDefaults), u"Custom", 0x12345, {9}},
      {std::u16string(kDefaults), u"Controls\n\t\r\x01\x7f \"=@;[]% end ", REG_SZ,
       Units(u"line1\nline2\r\t\x01\x7f\0"sv)},
      {std::u16string(kDefaults), u"@", REG_DWORD, Le(1, 4)},
      {std::u16string(kDefaults), u"Lone\xD800Surrogate", REG_SZ, Units(u"\xDC00\0"sv)},
      {u"Software\\Corvane\\%41 ]odd[ \x01 \u00e9\U0001F3AC\\Leaf ", u"V", REG_DWORD, Le(7, 4)},
  };
  return samples;
}

LONG WriteSamples() {
  for (const Sample& s : Samples()) {
    // Makes the key when it is missing, so no sample needs a key created beforehand. Samples
    // without data pass a size of 0.
    const LONG r = RegSetKeyValueW(HKEY_CURRENT_USER, s.key.c_str(), s.name.c_str(), s.type, s.data.data(),
                                   static_cast<DWORD>(s.data.size()));
    if (r != ERROR_SUCCESS) return r;
  }
  return ERROR_SUCCESS;
}

// Empty when every sample reads back as written, and in the order written; else what differs.
std::string CheckSamples() {
  for (const Sample& s : Samples()) {
    HKEY key;
    if (const LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, s.key.c_str(), 0, KEY_READ, &key))
      return "open " + Narrow(s.key) + ": " + std::to_string(r);
    DWORD type = 0, size = 0;
    // The first call has no buffer and only fetches the size; the second reads into a vector of
    // that size. The type and the exact bytes are then compared.
    LONG r = RegQueryValueExW(key, s.name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (r == ERROR_SUCCESS) r = RegQueryValueExW(key, s.name.c_str(), nullptr, &type, data.data(), &size);
    // Closed before the result is looked at, so the handle is released on the failing path too.
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return "query " + Narrow(s.name) + ": " + std::to_string(r);
    if (type != s.type || data != s.data) return "value " + Narrow(s.name) + " differs";
  }
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, std::u16string(kDefaults).c_str(), 0, KEY_READ, &key)) return "open";
  // Counts only the samples under kDefaults. The one under another key is skipped and must not
  // move the index.
  size_t index = 0;
  for (const Sample& s : Samples()) {
    if (s.key != kDefaults) continue;
    char16_t name[256];
    DWORD chars = 256;
    const LONG r = RegEnumValueW(key, static_cast<DWORD>(index++), name, &chars, nullptr, nullptr, nullptr, nullptr);
    // Compares by the returned length, so trailing spaces and control characters in a name count.
    if (r != ERROR_SUCCESS || std::u16string_view(name, chars) != s.name) {
      RegCloseKey(key);
      // The index has already moved on, hence the minus one.
      return "enumeration order at " + std::to_string(index - 1);
    }
  }
  RegCloseKey(key);
  return std::string();
}

CORVANE_CHILD_MAIN(registryWriteSamples) { return WriteSamples() == ERROR_SUCCESS ? 0 : 1; }

CORVANE_CHILD_MAIN(registryCheckSamples) {
  const std::string problem = CheckSamples();
  // Sent before the exit, so the parent can show which sample differed and not just a failed exit
  // code.
  corvane::test::ChildSend(problem.empty() ? "ok" : problem);
  return problem.empty() ? 0 : 1;
}

// Writes `count` values "<prefix><i>" (and a subkey for every tenth) once told to go.
CORVANE_CHILD_MAIN(registryWriteMany) {
  const std::string prefix = args.at(0);
  const int count = std::stoi(args.at(1));
  std::string line;
  // The handshake lets the parent release several writers together. An exit code of 2 means no
  // line came; 1 means a registry call failed.
  corvane::test::ChildSend("ready");
  if (!corvane::test::ChildReceive(&line)) return 2;
  for (int i = 0; i < count; ++i) {
    const std::u16string name = corvane::win::ToUtf16(prefix + std::to_string(i));
    const DWORD v = static_cast<DWORD>(i);
    if (RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Race", name.c_str(), REG_DWORD, &v, 4)) return 1;
    // With a count of 60 this holds for 0, 10 and so on up to 50, which makes 6 subkeys. The 4
    // bytes are "k" and its terminator.
    if (i % 10 == 0 && RegSetKeyValueW(HKEY_CURRENT_USER, (u"Software\\Race\\" + name).c_str(), nullptr, REG_SZ,
                                       u"k", 4))
      return 1;
  }
  return 0;
}

// Carries out one registry step per line from the parent, answering with the result code.
CORVANE_CHILD_MAIN(registrySteps) {
  std::string line;
  // Runs until the parent closes its end, which is the normal way out.
  while (corvane::test::ChildReceive(&line)) {
    // Stays the answer for a line that matches no step, so a mistyped step cannot pass for a
    // success.
    LONG r = ERROR_INVALID_FUNCTION;
    const DWORD two = 2;
    if (line == "set") r = RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Shared", u"v", REG_DWORD, &two, 4);
    if (line == "subkey") r = RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Shared\\Sub", nullptr, REG_DWORD, &two, 4);
    if (line == "delete") r = RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Shared");
    corvane::test::ChildSend(std::to_string(r));
  }
  return 0;
}

std::string ReadFile(const std::filesystem::path& p) {
  // Binary, so that line endings and bytes arrive unchanged. A file that cannot be opened gives an
  // empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces a file the way the store does, so that the change shows in its inode.
void ReplaceFile(const std::filesystem::path& p, const std::string& text) {
  // Beside the target, so the rename stays within one file system and swaps the file in a single
  // step.
  const auto tmp = p.string() + ".test";
  // The stream is a temporary and closes at the end of this statement, so the text is written out
  // before the rename.
  std::ofstream(tmp, std::ios::binary) << text;
  std::filesystem::rename(tmp, p);
}

// The number alone does not tell a stored 0 from a failed query, so callers that care look at the
// result as well.
DWORD QueryDword(HKEY key, const char16_t* sub, const char16_t* name, LONG* result) {
  DWORD v = 0, size = sizeof v;
  *result = RegGetValueW(key, sub, name, RRF_RT_REG_DWORD, nullptr, &v, &size);
  return v;
}

class RegistryStore : public corvane::test::PrivateEnvTest {};

TEST_F(RegistryStore, ValuesOfEveryTypeSurviveARestartWrittenByAChild) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("registryWriteSamples"));
  // The child has ended before the test makes its own first registry call, so the samples checked
  // next can only come from the file.
  ASSERT_EQ(0, child.Wait());
  EXPECT_EQ("", CheckSamples());
}

TEST_F(RegistryStore, ValuesOfEveryTypeSurviveARestartReadByAChild) {
  ASSERT_EQ(ERROR_SUCCESS, WriteSamples());
  ChildProcess child;
  ASSERT_TRUE(child.Start("registryCheckSamples"));
  std::string answer;
  ASSERT_TRUE(child.ReadLine(&answer));
  // On a mismatch the failure message shows the text from CheckSamples.
  EXPECT_EQ("ok", answer);
  EXPECT_EQ(0, child.Wait());
}

TEST_F(RegistryStore, ProcessesWritingAtOnceAllKeepTheirValues) {
  // A multiple of ten, on which the expected number of subkeys below relies.
  constexpr int kPerWriter = 60;
  ChildProcess a, b;
  ASSERT_TRUE(a.Start("registryWriteMany", {"a", std::to_string(kPerWriter)}));
  ASSERT_TRUE(b.Start("registryWriteMany", {"b", std::to_string(kPerWriter)}));
  std::string line;
  // Both children must be ready before either is released, or one could be done before the other
  // begins.
  ASSERT_TRUE(a.ReadLine(&line));
  ASSERT_TRUE(b.ReadLine(&line));
  a.WriteLine("go");
  b.WriteLine("go");
  // The test's own process is the third writer, with names from "p0" to "p59" and no subkeys.
  for (int i = 0; i < kPerWriter; ++i) {
    const std::u16string name = u"p" + corvane::win::ToUtf16(std::to_string(i));
    const DWORD v = static_cast<DWORD>(i);
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Race", name.c_str(), REG_DWORD, &v, 4));
  }
  ASSERT_EQ(0, a.Wait());
  ASSERT_EQ(0, b.Wait());

  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Race", 0, KEY_READ, &key));
  DWORD values = 0, subkeys = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  // Three writers of 60 give 180 values. Only the two children make subkeys, 6 each, so 12. A
  // writer that saved over another's change would leave fewer.
  EXPECT_EQ(3u * kPerWriter, values);
  EXPECT_EQ(2u * kPerWriter / 10, subkeys);
  for (const char* prefix : {"a", "b", "p"})
    for (int i = 0; i < kPerWriter; ++i) {
      LONG r;
      const std::u16string name = corvane::win::ToUtf16(prefix + std::to_string(i));
      // The number in the name is also the data, so a value mixed up between writers shows.
      EXPECT_EQ(static_cast<DWORD>(i), QueryDword(key, nullptr, name.c_str(), &r)) << prefix << i;
      EXPECT_EQ(ERROR_SUCCESS, r);
    }
  RegCloseKey(key);
}

TEST_F(RegistryStore, AnOpenHandleFollowsChangesMadeByAnotherProcess) {
  const DWORD one = 1;
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Shared", u"v", REG_DWORD, &one, 4));
  // Opened before the child changes anything and kept to the end; each check below goes through
  // this handle without opening it again.
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_READ, &key));
  LONG r;
  EXPECT_EQ(1u, QueryDword(key, nullptr, u"v", &r));

  ChildProcess child;
  ASSERT_TRUE(child.Start("registrySteps"));
  // Waits for the child's answer, so its change is complete before the next check. The answer "0"
  // is ERROR_SUCCESS as text.
  auto step = [&](const char* what) {
    std::string answer;
    child.WriteLine(what);
    return child.ReadLine(&answer) ? answer : std::string("no answer");
  };
  ASSERT_EQ("0", step("set"));
  EXPECT_EQ(2u, QueryDword(key, nullptr, u"v", &r));
  ASSERT_EQ("0", step("subkey"));
  char16_t name[16];
  DWORD chars = 16;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
  EXPECT_THAT(name, corvane::test::U16Eq(u"Sub"));

  ASSERT_EQ("0", step("delete"));
  EXPECT_EQ(0u, QueryDword(key, nullptr, u"v", &r));
  EXPECT_EQ(ERROR_KEY_DELETED, r);
  // Ends the child's loop; without it the child would go on waiting for a line and Wait would not
  // see it exit.
  child.CloseInput();
  EXPECT_EQ(0, child.Wait());
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST_F(RegistryStore, ACorruptFileIsReportedAndLeftAlone) {
  // The rows built on this header have a good first line, so they are refused for what follows it.
  // Two less obvious ones: 4294967296 is one more than a DWORD can hold, and "V" repeats "v"
  // because names match without case.
  const std::string header = "CORVANE-REGISTRY 1\n";
  const std::string corrupt[] = {
      "not a registry\n",
      header + "\"v\"=dword:1\n",                                  // a value outside any key
      header + "[HKEY_NOWHERE\\Software]\n",                        // not a root
      header + "[HKEY_CURRENT_USER\\Bad%zz]\n",                     // a bad escape in a key name
      header + "[HKEY_CURRENT_USER\\a\\\\b]\n",                     // an empty key name
      header + "[HKEY_CURRENT_USER]\n\"v\"=sz:\"\\q\"\n",           // a bad escape in a text
      header + "[HKEY_CURRENT_USER]\n\"v\"=sz:\"open\n",            // an unterminated text
      header + "[HKEY_CURRENT_USER]\n\"v\"=binary:hex 0g\n",        // a bad byte
      header + "[HKEY_CURRENT_USER]\n\"v\"=float:1\n",              // an unknown type
      header + "[HKEY_CURRENT_USER]\n\"v\"=dword:4294967296\n",     // a dword out of range
      header + "[HKEY_CURRENT_USER]\n\"v\"=binary:12\n",            // a number for bytes
      header + "[HKEY_CURRENT_USER]\n\"v\"=dword:1\n\"V\"=dword:2\n",  // a value twice
      header + "[HKEY_CURRENT_USER]\nstray line\n",
  };
  const DWORD one = 1;
  // Opened while the file is good, to see how an existing handle fares during the damage and after
  // the repair.
  HKEY early;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &early, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(early, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
  // Kept for the repair at the end.
  const std::string good = ReadFile(RegistryFile());

  for (const std::string& text : corrupt) {
    SCOPED_TRACE(text);
    ReplaceFile(RegistryFile(), text);
    // Not null at first, so the check below shows that the failed open cleared it.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0,
                                                      KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The create and the set would both save the store. They have to fail before writing, or the
    // damaged text, which someone might still mend by hand, would be replaced.
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software", u"x", REG_DWORD, &one, 4));
    LONG r;
    QueryDword(early, nullptr, u"v", &r);
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, r);
    EXPECT_EQ(text, ReadFile(RegistryFile()));
  }

  ReplaceFile(RegistryFile(), good);  // once repaired, the earlier handle works again
  LONG r;
  EXPECT_EQ(1u, QueryDword(early, nullptr, u"v", &r));
  EXPECT_EQ(ERROR_SUCCESS, r);
  RegCloseKey(early);
}

// Key names that the file spells with escapes, among them a '\\' inside a name that no call can
// make but a hand-edited file can: a write saves the store again, and the saved file reads back
// with every name as it was.
TEST_F(RegistryStore, AwkwardKeyNamesReadBackAfterTheStoreIsSavedAgain) {
  // Pairs of spelling in the file and name in the registry. An escape is a percent sign and four
  // hex digits for one UTF-16 unit, in either case. So "%00255C" is %0025 followed by a plain "5C"
  // and reads as "%5C", while "%D83D%DE00" is one character made of two units.
  const std::pair<std::string, std::u16string> names[] = {
      {"%005C", u"\\"},          {"a%005Cb%005c", u"a\\b\\"}, {"%0025", u"%"},      {"%00255C", u"%5C"},
      {"%0001%000A%007F", u"\x01\n\x7f"}, {"%D800", u"\xD800"},  {"%D83D%DE00", u"\U0001F600"},
      {"]x[", u"]x["},             {";\"@= ", u";\"@= "},          {"\u00e9", u"\u00e9"},
  };
  std::string text = "CORVANE-REGISTRY 1\n";
  for (const auto& [spelt, name] : names) text += "[HKEY_CURRENT_USER\\Software\\Awkward\\" + spelt + "]\n\"v\"=dword:1\n";
  ReplaceFile(RegistryFile(), text);
  const DWORD one = 1;
  // Any write will do: it makes the store save all its keys in its own spelling, which is what the
  // rest of the test reads.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Awkward", u"w", REG_DWORD, &one, 4));
  // The saved text, changed by a comment so that it is parsed again, not taken from the cache.
  ReplaceFile(RegistryFile(), ReadFile(RegistryFile()) + "; read again\n");

  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Awkward", 0, KEY_READ, &key));
  // The keys come back in the order they had in the first text, so the index serves for both
  // lists.
  for (DWORD i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i].first);
    char16_t name[64];
    DWORD chars = 64;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(names[i].second, std::u16string_view(name, chars));
  }
  char16_t name[64];
  DWORD chars = 64;
  // No further subkey: no name was split at its backslash into extra keys, and none was doubled.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, static_cast<DWORD>(std::size(names)), name, &chars, nullptr,
                                               nullptr, nullptr, nullptr));
  LONG r;
  EXPECT_EQ(1u, QueryDword(key, nullptr, u"w", &r));
  EXPECT_EQ(ERROR_SUCCESS, r);
  RegCloseKey(key);
}

TEST_F(RegistryStore, TheFileIsChosenByTheEnvironmentOnEveryCall) {
  const DWORD one = 1;
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Where", u"v", REG_DWORD, &one, 4));
  HKEY inFirst;
  // Opened before the environment changes, so it belongs to the first file.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Where", 0, KEY_READ, &inFirst));
  const std::string first = RegistryFile().string();

  const std::filesystem::path other = Dir() / "other" / "registry";
  // Takes effect at the next call in the same process; the value written above is therefore not
  // found below.
  setenv("CORVANE_REGISTRY", other.c_str(), 1);
  LONG r;
  QueryDword(HKEY_CURRENT_USER, u"Software\\Where", u"v", &r);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, r);
  EXPECT_EQ(1u, QueryDword(inFirst, nullptr, u"v", &r)) << "a handle stays with the store it was opened in";
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Where", u"v", REG_DWORD, &one, 4));
  EXPECT_TRUE(std::filesystem::exists(other)) << "missing folders are made";
  RegCloseKey(inFirst);

  // Without CORVANE_REGISTRY: ${XDG_CONFIG_HOME:-$HOME/.config}/corvane/registry.
  const char* savedHome = std::getenv("HOME");
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  // Copied now, because the setenv calls below may overwrite what getenv pointed to. Afterwards
  // the pointers only tell whether a variable was set.
  const std::string home = savedHome ? savedHome : "", xdg = savedXdg ? savedXdg : "";
  unsetenv("CORVANE_REGISTRY");
  // CORVANE_REGISTRY goes first because it outranks the folders; XDG_CONFIG_HOME is tried before
  // HOME because it outranks that in turn.
  setenv("XDG_CONFIG_HOME", (Dir() / "xdg").c_str(), 1);
  EXPECT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Where", u"v", REG_DWORD, &one, 4));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "xdg" / "corvane" / "registry"));
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", (Dir() / "home").c_str(), 1);
  EXPECT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Where", u"v", REG_DWORD, &one, 4));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "home" / ".config" / "corvane" / "registry"));
  // The environment is shared by the whole process, so folders that were set before are put back.
  if (savedHome) setenv("HOME", home.c_str(), 1);
  if (savedXdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  setenv("CORVANE_REGISTRY", first.c_str(), 1);
  // The first file still has its value after the writes that went to three other places.
  EXPECT_EQ(1u, QueryDword(HKEY_CURRENT_USER, u"Software\\Where", u"v", &r));
}

TEST_F(RegistryStore, TheFileIsTextThatPeopleCanReadAndEdit) {
  // Written as an editor on Windows might leave it, with CR LF line ends, a comment and an empty
  // line, all of which the parser has to accept.
  ReplaceFile(RegistryFile(),
              "CORVANE-REGISTRY 1\r\n"
              "; edited by hand\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Corvane\\Quorvel\\QvLive\\DT]\r\n"
              "@=sz:\"Corvane\\0\"\r\n"
              "\"Count\"=dword:42\r\n"
              "\"Size\"=qword:1099511627776\r\n"
              "\"Blob\"=binary:hex 00 ff\r\n"
              "\"Names\"=multi_sz:\"a\\0\u00e9\\0\\0\"\r\n");
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, std::u16string(kDefaults).c_str(), 0, KEY_ALL_ACCESS, &key));
  char16_t text[16];
  DWORD size = sizeof text;
  // The null name asks for the default value, which the file spells as "@".
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, text, &size));
  EXPECT_THAT(text, corvane::test::U16Eq(u"Corvane"));
  LONG r;
  EXPECT_EQ(42u, QueryDword(key, nullptr, u"Count", &r));
  ULONGLONG big = 0;
  size = sizeof big;
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(key, nullptr, u"Size", RRF_RT_QWORD, nullptr, &big, &size));
  // The file's 1099511627776 is 2 to the power of 40, too large for 32 bits.
  EXPECT_EQ(1ull << 40, big);
  BYTE blob[2] = {};
  size = sizeof blob;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Blob", nullptr, nullptr, blob, &size));
  EXPECT_EQ(0x00, blob[0]);
  EXPECT_EQ(0xFF, blob[1]);
  char16_t names[8];
  size = sizeof names;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Names", nullptr, nullptr, reinterpret_cast<BYTE*>(names), &size));
  // The size is in bytes: ten here, so five units, with the inner and the two closing terminators
  // among them.
  EXPECT_EQ(u"a\0\u00e9\0\0"sv, std::u16string_view(names, size / 2));

  // Written back in the same form; HKEY_CLASSES_ROOT lands under the user's Software\Classes.
  const DWORD seven = 7;
  // Changes one value, which makes the store write the file again; the values around it should
  // keep their place and spelling.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4));
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, u"CLSID\\{0A1B}", nullptr, REG_SZ, u"Clip", 10));
  RegCloseKey(key);
  const std::string file = ReadFile(RegistryFile());
  EXPECT_THAT(file, testing::StartsWith("CORVANE-REGISTRY 1\n"));
  // One unbroken stretch of text, so it also checks the order of the values, the new Count of 7,
  // and that lines now end in a plain newline.
  EXPECT_THAT(file, testing::HasSubstr("\n[HKEY_CURRENT_USER\\Software\\Corvane\\Quorvel\\QvLive\\DT]\n"
                                       "@=sz:\"Corvane\\0\"\n\"Count\"=dword:7\n\"Size\"=qword:1099511627776\n"
                                       "\"Blob\"=binary:hex 00 ff\n\"Names\"=multi_sz:\"a\\0\u00e9\\0\\0\"\n"));
  EXPECT_THAT(file, testing::HasSubstr("\n[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{0A1B}]\n@=sz:\"Clip\\0\"\n"));
  EXPECT_THAT(file, testing::Not(testing::HasSubstr("HARDWARE")));
  // The saving must leave no temporary file beside the store.
  EXPECT_FALSE(std::filesystem::exists(RegistryFile().string() + ".tmp"));
}

}  // namespace
