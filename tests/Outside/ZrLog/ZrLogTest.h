// The trace module loaded by file name from bin/libs, its thirteen entry points, and a fixture
// that gives each test a private folder and reads back the files written there.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "P7_Client.h"
#include "support/Support.h"
#include "win/utf.h"
#include "windows.h"

namespace corvane::test {

// Looks up the trace module's entry points once per process and gives tests the means to run it
// and read back its output. Api() fills this table, and the fixture's SetUp stops a test when the
// table is not complete. A test then builds an argument text with Args(), opens a Session with it,
// and reads the files through AllLines(), which chains LogFiles(), ReadFile() and SplitLines().
struct P7Api {
  fnP7_Set_Crash_Handler setCrashHandler = nullptr;
  fnP7_Client_Get_Shared clientGetShared = nullptr;
  fnP7_Client_Create clientCreate = nullptr;
  fnP7_Client_Share clientShare = nullptr;
  fnP7_Trace_Get_Shared traceGetShared = nullptr;
  fnP7_Trace_Create traceCreate = nullptr;
  fnP7_Trace_Share traceShare = nullptr;
  fnP7_Trace_Register_Thread registerThread = nullptr;
  fnP7_Trace_Register_Module registerModule = nullptr;
  fnP7_Trace_Add add = nullptr;
  fnP7_Trace_Unregister_Thread unregisterThread = nullptr;
  fnP7_Trace_Release traceRelease = nullptr;
  fnP7_Client_Release clientRelease = nullptr;
  bool complete = false;
};

inline const P7Api& Api() {
  // Initialised on the first call only, so a failed load is not tried again. The module handle is
  // never freed, which keeps these pointers valid for later tests.
  static const P7Api api = [] {
    P7Api a;
    const std::u16string path = win::ToUtf16((ProgramDir() / "libs" / "Corvane.ZrLog.x64.so").string());
    HMODULE m = LoadLibraryW(path.c_str());
    if (!m) return a;
    // decltype(fn) is a reference type here, and the reference must be stripped before the cast. A
    // name that is not found leaves a null pointer, which the check below turns into complete ==
    // false.
    auto get = [m](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(m, name)); };
    get(a.setCrashHandler, "P7_Set_Crash_Handler");
    get(a.clientGetShared, "P7_Client_Get_Shared");
    get(a.clientCreate, "P7_Client_Create");
    get(a.clientShare, "P7_Client_Share");
    get(a.traceGetShared, "P7_Trace_Get_Shared");
    get(a.traceCreate, "P7_Trace_Create");
    get(a.traceShare, "P7_Trace_Share");
    get(a.registerThread, "P7_Trace_Register_Thread");
    get(a.registerModule, "P7_Trace_Register_Module");
    get(a.add, "P7_Trace_Add");
    get(a.unregisterThread, "P7_Trace_Unregister_Thread");
    get(a.traceRelease, "P7_Trace_Release");
    get(a.clientRelease, "P7_Client_Release");
    a.complete = a.setCrashHandler && a.clientGetShared && a.clientCreate && a.clientShare && a.traceGetShared &&
                 a.traceCreate && a.traceShare && a.registerThread && a.registerModule && a.add &&
                 a.unregisterThread && a.traceRelease && a.clientRelease;
    return a;
  }();
  return api;
}

// The files of a folder whose names start with `prefix`, oldest first (time stamp, then the
// sequence number after it).
inline std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error code overload a folder that does not exist gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
      files.push_back(e.path());
  }
  // The number is compared as a number, so _10 sorts after _9. After the prefix, 19 characters are
  // the stamp, index 19 is the separator and the digits start at 20; a name without a number
  // counts as 0 and comes first among equal stamps.
  auto key = [&](const std::filesystem::path& p) {
    std::string stem = p.stem().string().substr(prefix.size());  // stamp[_n]
    const std::string stamp = stem.substr(0, 19);
    const int64_t n = stem.size() > 20 ? std::atoll(stem.c_str() + 20) : 0;
    return std::make_pair(stamp, n);
  };
  std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return files;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class ZrLogTest : public PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_TRUE(Api().complete) << "the trace module or one of its entry points is missing";
    // Only the path is set here; the folder is not created.
    folder_ = Dir() / "out";
  }

  const P7Api& P7() const { return Api(); }
  const std::filesystem::path& Folder() const { return folder_; }

  // An argument text writing into Folder() with the file name prefix and the extra options.
  std::u16string Args(const std::string& fileName, const std::string& extra = "") const {
    // The folder is quoted, the file name is not.
    return win::ToUtf16("/P7.Pool=16384 /P7.Trc.Verb=0 /P7.Dir=\"" + folder_.string() + "\" /P7.FileName=" + fileName +
                        " " + extra);
  }

  // Every line of every file of the prefix, oldest file first.
  std::vector<std::string> AllLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    // The added underscore keeps prefix "run" from also matching files of "run2".
    for (const auto& f : LogFiles(folder_, prefix + "_")) {
      auto part = SplitLines(ReadFile(f));
      lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
  }

  // A client and a channel with a module, released together.
  struct Session {
    const P7Api* api = nullptr;
    hP7_Client client = nullptr;
    hP7_Trace channel = nullptr;
    hP7_Trace_Module module = nullptr;
    // The channel goes before the client it was created on. Clearing both handles makes a second
    // call harmless, such as the destructor's after an explicit Release().
    void Release() {
      if (channel) api->traceRelease(channel);
      if (client) api->clientRelease(client);
      channel = client = nullptr;
    }
    ~Session() { Release(); }
  };

  // Expects a session that holds no handles, since it overwrites them without releasing. A failed
  // ASSERT returns from Open() only, not from the calling test.
  void Open(Session& s, const std::u16string& args, const char16_t* moduleName = u"Mod.x64") const {
    // Set first because Release() calls through it: if a later step fails, the session's
    // destructor still releases what was created.
    s.api = &P7();
    s.client = P7().clientCreate(args.c_str());
    ASSERT_NE(nullptr, s.client);
    s.channel = P7().traceCreate(s.client, u"TraceCH_test", nullptr);
    ASSERT_NE(nullptr, s.channel);
    ASSERT_EQ(1, P7().registerModule(s.channel, moduleName, &s.module));
    ASSERT_NE(nullptr, s.module);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace corvane::test
