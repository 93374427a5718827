// Activation contexts: manifests read into contexts, the per-thread stack of active contexts, and
// how the active context comes before the executable's default one in class lookups.
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestComModule.h"
#include "objbase.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

namespace fs = std::filesystem;
using corvane::test::MakeTempDir;
using corvane::test::ProgramDir;
using corvane::test::U16Eq;

// No context but the tests' own supplies this class: with none of them active, creating it fails
// with REGDB_E_CLASSNOTREG, so a success shows that the active context was used. Manifests take
// this text while lookups take CLSID_TestComRegistered, so the two must name the same class.
constexpr char kRegisteredClass[] = "{6B1E0C53-2D7A-4E8B-9C3F-7A0D5E1B2C01}";
constexpr char kPlainClass[] = "{6B1E0C51-2D7A-4E8B-9C3F-7A0D5E1B2C01}";
// A class the test module does not have.
constexpr char kAbsentClass[] = "{6B1E0C5F-2D7A-4E8B-9C3F-7A0D5E1B2C01}";
CORVANE_CLASS_ID(AbsentFromModule, "6B1E0C5F-2D7A-4E8B-9C3F-7A0D5E1B2C01");

// Binary mode keeps line ends and byte order marks exactly as given. The temporary stream closes
// at the end of its statement, so the file is complete before the caller reads it.
fs::path WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The file elements go in verbatim, with no escaping, so callers must pass finished XML.
std::string Manifest(const std::string& files) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n" +
         files + "</assembly>\n";
}

// The module name is relative, so the folder that the context starts from decides whether the DLL
// is found: the `base` given to Create, or else the manifest's own folder.
std::string TestModuleFile(const std::string& classes) {
  return "  <file name=\"libs\\Corvane.TestCom.x64.dll\">\n" + classes + "  </file>\n";
}

// Both arguments are pasted into attributes as they are. A ProgID with an ampersand or a double
// quote would have to arrive already escaped.
std::string ComClass(const char* clsid, const char* progId) {
  return std::string("    <comClass clsid=\"") + clsid + "\" progid=\"" + progId + "\" threadingModel=\"Both\"/>\n";
}

// A context from a manifest file; `base`, when given, is the folder its file names start from.
HANDLE Create(const fs::path& manifest, const fs::path* base = nullptr) {
  // ACTCTXW holds bare pointers, so both strings are named locals that outlive the CreateActCtxW
  // call.
  const std::u16string source = corvane::win::ToUtf16(manifest.string());
  const std::u16string folder = base ? corvane::win::ToUtf16(base->string()) : u"";
  ACTCTXW act{};
  act.cbSize = sizeof act;
  act.lpSource = source.c_str();
  if (base) {
    // The folder pointer counts only with this flag set; without it, file names start from the
    // manifest's folder.
    act.dwFlags = ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID;
    act.lpAssemblyDirectory = folder.c_str();
  }
  return CreateActCtxW(&act);
}

// Returns a handle without a reference of its own, good for comparing while a frame or the test
// still holds the context. The starting INVALID_HANDLE_VALUE keeps a call that wrote nothing from
// looking like nullptr, which means that no context is active.
HANDLE Current() {
  HANDLE h = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(GetCurrentActCtx(&h));
  if (h) ReleaseActCtx(h);  // still held by the stack
  return h;
}

// The class that a ProgID names in the current lookup; GUID_NULL when none.
CLSID ClassOf(const char16_t* progId) {
  CLSID clsid;
  // The output is read on success alone, so it needs no starting value.
  return SUCCEEDED(CLSIDFromProgID(progId, &clsid)) ? clsid : GUID_NULL;
}

// Copies the text before freeing it, because the caller of ProgIDFromCLSID owns the returned
// string. The placeholder makes a failed lookup readable in a mismatch message.
std::u16string ProgIdOf(REFCLSID clsid) {
  LPWSTR text = nullptr;
  if (FAILED(ProgIDFromCLSID(clsid, &text))) return u"(none)";
  std::u16string s = text;
  CoTaskMemFree(text);
  return s;
}

// Creates an object, asks for its value and releases it before returning, so no object keeps the
// module in use afterwards. The classes answer differently (1 for the plain one, 3 for the
// registered one), which tells the caller which was created; -1 means that there was no object,
// and `hr` says why.
LONG ValueOfNew(REFCLSID clsid, HRESULT* hr) {
  ITestComValue* v = nullptr;
  *hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestComValue, reinterpret_cast<void**>(&v));
  LONG value = -1;
  if (v) {
    v->GetValue(&value);
    v->Release();
  }
  return value;
}

class ComActCtx : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir("actctx"); }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of TearDown. A
    // symbolic link in the folder is removed itself and not followed, which keeps the real libs
    // folder intact after the test that links to it.
    fs::remove_all(dir_, ec);
  }
  // A context that names the registry-only class, with `progId` for it.
  HANDLE RegisteredClassContext(const char* progId) {
    // The manifest is written to the temporary folder but the module lies under the program's
    // folder, so the base must be given explicitly.
    const fs::path base = ProgramDir();
    // The ProgID names the file as well, so two contexts in one test come from separate files:
    // "Test.A" gives Test.A.manifest.
    const fs::path file = WriteText(dir_ / (std::string(progId) + ".manifest"),
                                    Manifest(TestModuleFile(ComClass(kRegisteredClass, progId))));
    return Create(file, &base);
  }
  fs::path dir_;
};

TEST_F(ComActCtx, MissingOrUnreadableManifestIsRefused) {
  // A path that exists but is a folder gets past the not-found errors and fails as a manifest that
  // cannot be read.
  fs::create_directory(dir_ / "folder");
  const struct {
    fs::path path;
    DWORD error;
  } cases[] = {
      {dir_ / "none.manifest", ERROR_FILE_NOT_FOUND},
      {dir_ / "no-folder" / "x.manifest", ERROR_PATH_NOT_FOUND},
      {dir_ / "folder", ERROR_SXS_CANT_GEN_ACTCTX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Clearing the error first means that a code left by the previous case cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Create(c.path));
    EXPECT_EQ(c.error, GetLastError());
  }

  ACTCTXW act{};
  act.cbSize = sizeof act;
  SetLastError(0);
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateActCtxW(&act)) << "no source";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  act.cbSize = sizeof act - 8;
  act.lpSource = u"x.manifest";
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateActCtxW(&act)) << "wrong size";
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateActCtxW(nullptr));
}

TEST_F(ComActCtx, MalformedManifestIsRefused) {
  // The first ten texts break the XML itself or its root: no element, an unclosed or mismatched
  // tag, a wrong or second root, a repeated or unquoted attribute, an unknown entity, an open
  // comment. The last three are well-formed but lack a file name, a valid clsid or a clsid at all.
  const char* const texts[] = {
      "",
      "plain text",
      "<assembly>",
      "<assembly></assemblyX>",
      "<other/>",
      "<assembly/><assembly/>",
      "<assembly a=\"1\" a=\"2\"/>",
      "<assembly><file name=a.dll/></assembly>",
      "<assembly>&bogus;</assembly>",
      "<assembly><!-- open comment </assembly>",
      "<assembly><file><comClass clsid=\"{6B1E0C51-2D7A-4E8B-9C3F-7A0D5E1B2C01}\"/></file></assembly>",
      "<assembly><file name=\"a.dll\"><comClass clsid=\"not-a-guid\"/></file></assembly>",
      "<assembly><file name=\"a.dll\"><comClass progid=\"No.Clsid\"/></file></assembly>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    SetLastError(0);
    // One file is reused for all the texts; opening it for output truncates it, so nothing of a
    // longer earlier text remains.
    EXPECT_EQ(INVALID_HANDLE_VALUE, Create(WriteText(dir_ / "bad.manifest", text)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SXS_CANT_GEN_ACTCTX), GetLastError());
  }
}

TEST_F(ComActCtx, ReadsTheFormsOfWellFormedXml) {
  // A byte order mark, a declaration, comments, a namespace prefix, single quotes, character
  // references, elements of no interest and an empty manifest are all fine.
  const std::string text =
      "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- a comment -->\n"
      "<asmv1:assembly xmlns:asmv1='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>\n"
      "  <assemblyIdentity name='Test' version='1.0.0.0'/>\n"
      "  <file name='libs\\Corvane.TestCom.x64.dll'><!-- classes -->\n"
      "    <comClass clsid='" + std::string(kRegisteredClass) + "' progid='Test&amp;Co.&#x52;egistered'/>\n"
      "    <typelib tlbid='{00000000-0000-0000-0000-000000000000}'/>\n"
      "  </file>\n"
      "</asmv1:assembly>\n";
  const fs::path base = ProgramDir();
  HANDLE ctx = Create(WriteText(dir_ / "forms.manifest", text), &base);
  ASSERT_NE(INVALID_HANDLE_VALUE, ctx) << GetLastError();
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(ctx, &cookie));
  // The reader must decode both references: "&amp;" becomes "&" and "&#x52;" is code 0x52, "R",
  // which gives "Test&Co.Registered".
  EXPECT_EQ(CLSID_TestComRegistered, ClassOf(u"Test&Co.Registered"));
  EXPECT_EQ(CLSID_TestComRegistered, ClassOf(u"test&co.REGISTERED")) << "ProgIDs ignore ASCII case";
  // The reverse lookup gives the spelling of the manifest, whatever case was used to ask.
  EXPECT_THAT(ProgIdOf(CLSID_TestComRegistered), U16Eq(u"Test&Co.Registered"));
  HRESULT hr;
  EXPECT_EQ(3, ValueOfNew(CLSID_TestComRegistered, &hr));
  EXPECT_HR(S_OK, hr);
  EXPECT_TRUE(DeactivateActCtx(0, cookie));
  ReleaseActCtx(ctx);

  // This context is never activated, so the release below drops its creator's reference without a
  // deactivation.
  HANDLE empty = Create(WriteText(dir_ / "empty.manifest", "<assembly/>"));
  EXPECT_NE(INVALID_HANDLE_VALUE, empty);
  ReleaseActCtx(empty);
}

TEST_F(ComActCtx, ActivationIsAStackOfCookies) {
  HANDLE a = RegisteredClassContext("Test.A");
  HANDLE b = RegisteredClassContext("Test.B");
  ASSERT_NE(INVALID_HANDLE_VALUE, a);
  ASSERT_NE(INVALID_HANDLE_VALUE, b);
  EXPECT_EQ(nullptr, Current());

  // The frames are now pushed as a, then b, and must come off in the opposite order unless
  // deactivation is forced.
  ULONG_PTR ca = 0, cb = 0;
  ASSERT_TRUE(ActivateActCtx(a, &ca));
  ASSERT_TRUE(ActivateActCtx(b, &cb));
  EXPECT_NE(ca, cb);
  EXPECT_EQ(b, Current());
  EXPECT_EQ(CLSID_TestComRegistered, ClassOf(u"Test.B"));
  EXPECT_EQ(GUID_NULL, ClassOf(u"Test.A")) << "only the top context is looked at";

  SetLastError(0);
  EXPECT_FALSE(DeactivateActCtx(0, ca)) << "not the top frame";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(b, Current()) << "a refused deactivation changes nothing";

  EXPECT_TRUE(DeactivateActCtx(0, cb));
  EXPECT_EQ(a, Current());
  EXPECT_EQ(CLSID_TestComRegistered, ClassOf(u"Test.A"));
  // Frame a is still active here, so the refusal comes from the spent cookie and not from an empty
  // stack.
  EXPECT_FALSE(DeactivateActCtx(0, cb)) << "a cookie is used once";
  EXPECT_TRUE(DeactivateActCtx(0, ca));
  EXPECT_EQ(nullptr, Current());
  EXPECT_EQ(GUID_NULL, ClassOf(u"Test.A"));
  EXPECT_FALSE(DeactivateActCtx(0, 0));

  // Forced early deactivation pops the frames above the cookie's too.
  ASSERT_TRUE(ActivateActCtx(a, &ca));
  ASSERT_TRUE(ActivateActCtx(b, &cb));
  EXPECT_FALSE(DeactivateActCtx(0x2, ca)) << "unknown flag";
  // With the stack at a, b, the cookie of a removes both frames. The cookie of b is spent with
  // them and is not used again.
  EXPECT_TRUE(DeactivateActCtx(DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION, ca));
  EXPECT_EQ(nullptr, Current());

  // Activating no context is a frame too; the default context applies inside it.
  ULONG_PTR cn = 0;
  ASSERT_TRUE(ActivateActCtx(a, &ca));
  // The empty frame hides a: its ProgID is not found, while the plain class is still found through
  // the default context.
  ASSERT_TRUE(ActivateActCtx(nullptr, &cn));
  EXPECT_EQ(nullptr, Current());
  EXPECT_EQ(GUID_NULL, ClassOf(u"Test.A"));
  EXPECT_EQ(CLSID_TestComPlain, ClassOf(kTestComPlainProgId));
  EXPECT_TRUE(DeactivateActCtx(0, cn));
  EXPECT_TRUE(DeactivateActCtx(0, ca));

  // A null handle can be activated, as above, but INVALID_HANDLE_VALUE cannot, and the place for
  // the cookie is required.
  EXPECT_FALSE(ActivateActCtx(a, nullptr));
  EXPECT_FALSE(ActivateActCtx(INVALID_HANDLE_VALUE, &ca));
  // The frames are all gone by now, so these drop the references that creation gave the test.
  ReleaseActCtx(a);
  ReleaseActCtx(b);
}

TEST_F(ComActCtx, EachThreadHasItsOwnStack) {
  HANDLE a = RegisteredClassContext("Test.Threads");
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(a, &cookie));
  // The join comes before the cookie and the context are used again below, so the lambda may
  // capture both by reference.
  std::thread([&] {
    EXPECT_EQ(nullptr, Current());
    EXPECT_EQ(GUID_NULL, ClassOf(u"Test.Threads"));
    EXPECT_FALSE(DeactivateActCtx(0, cookie)) << "another thread's cookie";
    // A thread that ends with a context still active drops its reference.
    ULONG_PTR mine = 0;
    EXPECT_TRUE(ActivateActCtx(a, &mine));
  }).join();
  // The other thread's frame for the same context leaves this thread's stack as it was.
  EXPECT_EQ(a, Current());
  EXPECT_TRUE(DeactivateActCtx(0, cookie));
  ReleaseActCtx(a);
}

// Follows the references held: creation 1, AddRef 2, release 1, activation 2, the creator's
// release 1, GetCurrentActCtx 2, deactivation 1, last release 0. Changing the order of these steps
// changes which holder is being tested.
TEST_F(ComActCtx, ActiveContextHoldsItsReference) {
  HANDLE a = RegisteredClassContext("Test.Held");
  AddRefActCtx(a);
  ReleaseActCtx(a);  // back to the creator's reference
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(a, &cookie));
  ReleaseActCtx(a);  // the creator lets go; the frame keeps it
  EXPECT_EQ(CLSID_TestComRegistered, ClassOf(u"Test.Held"));
  HANDLE current = nullptr;
  // Called directly and not through Current(), which would give the reference back at once; this
  // one has to outlast the frame.
  ASSERT_TRUE(GetCurrentActCtx(&current));
  EXPECT_EQ(a, current);
  EXPECT_TRUE(DeactivateActCtx(0, cookie));
  EXPECT_EQ(nullptr, Current());
  ReleaseActCtx(current);  // GetCurrentActCtx's reference was the last one
  ReleaseActCtx(nullptr);
}

TEST_F(ComActCtx, ActiveContextComesBeforeTheDefaultOne) {
  // The Plain class under another ProgID, the registry-only class, and a class the module lacks.
  const std::string classes =
      ComClass(kPlainClass, "Test.Other.Plain") + ComClass(kRegisteredClass, "Test.Registered") +
      ComClass(kAbsentClass, "Test.Absent");
  const fs::path base = ProgramDir();
  HANDLE ctx = Create(WriteText(dir_ / "over.manifest", Manifest(TestModuleFile(classes))), &base);
  ASSERT_NE(INVALID_HANDLE_VALUE, ctx);
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(ctx, &cookie));
  HRESULT hr;
  EXPECT_EQ(3, ValueOfNew(CLSID_TestComRegistered, &hr));
  EXPECT_HR(S_OK, hr);
  // The manifest leads to a module that does exist, so the failure comes from asking it for the
  // class. That code reaches the caller unchanged, not replaced by REGDB_E_CLASSNOTREG.
  ValueOfNew(CLSID_AbsentFromModule, &hr);
  EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, hr) << "the module's own answer";
  EXPECT_THAT(ProgIdOf(CLSID_TestComPlain), U16Eq(u"Test.Other.Plain"));
  EXPECT_EQ(CLSID_TestComPlain, ClassOf(u"Test.Other.Plain"));
  EXPECT_EQ(CLSID_TestComPlain, ClassOf(kTestComPlainProgId)) << "not in the active context: the default one";
  // The class in the manifest is the same plain one under another ProgID, so its value stays 1.
  EXPECT_EQ(1, ValueOfNew(CLSID_TestComPlain, &hr));
  EXPECT_TRUE(DeactivateActCtx(0, cookie));
  ReleaseActCtx(ctx);

  // With the frame gone, the same calls fall back to the default context: the registry-only class
  // is unknown and the plain class has its usual ProgID again.
  ValueOfNew(CLSID_TestComRegistered, &hr);
  EXPECT_HR(REGDB_E_CLASSNOTREG, hr);
  EXPECT_THAT(ProgIdOf(CLSID_TestComPlain), U16Eq(kTestComPlainProgId));
  EXPECT_EQ(GUID_NULL, ClassOf(u"Test.Other.Plain"));
  // ValueOfNew has released its objects, so modules no longer in use can be unloaded before the
  // next test.
  CoFreeUnusedLibraries();
}

TEST_F(ComActCtx, FileNamesStartFromTheManifestsFolder) {
  // Without an assembly folder, "libs\..." is found beside the manifest (here a link to bin/libs).
  fs::create_directory_symlink(ProgramDir() / "libs", dir_ / "libs");
  HANDLE beside = Create(WriteText(dir_ / "beside.manifest",
                                   Manifest(TestModuleFile(ComClass(kRegisteredClass, "Test.Beside")))));
  // The same manifest in a folder without libs/ names a module that is not there.
  fs::create_directory(dir_ / "elsewhere");
  // Creating the context succeeds although its DLL is missing, because the file is needed only
  // when a class is created. That is why the failure is expected from CoCreateInstance below.
  HANDLE elsewhere = Create(WriteText(dir_ / "elsewhere" / "m.manifest",
                                      Manifest(TestModuleFile(ComClass(kRegisteredClass, "Test.Elsewhere")))));
  ASSERT_NE(INVALID_HANDLE_VALUE, beside);
  ASSERT_NE(INVALID_HANDLE_VALUE, elsewhere);
  const struct {
    HANDLE ctx;
    HRESULT expected;
  } cases[] = {{beside, S_OK}, {elsewhere, CO_E_DLLNOTFOUND}};
  for (const auto& c : cases) {
    ULONG_PTR cookie = 0;
    // Each pass pops its own frame, so the second context is tested without the first beneath it.
    // The module may still be loaded from the first pass, yet the other path must still fail.
    ASSERT_TRUE(ActivateActCtx(c.ctx, &cookie));
    HRESULT hr;
    ValueOfNew(CLSID_TestComRegistered, &hr);
    EXPECT_HR(c.expected, hr);
    EXPECT_TRUE(DeactivateActCtx(0, cookie));
    ReleaseActCtx(c.ctx);
  }
  CoFreeUnusedLibraries();
}

}  // namespace
