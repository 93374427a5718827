// Finding the frame factory: through the program's manifest, and, for a program whose manifest does
// not name the class, by loading the runtime module file beside the program.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "RuntimeTest.h"
#include "win/utf.h"

namespace {

namespace fs = std::filesystem;
using corvane::test::Factory;

// The file of the module whose code implements the object's first interface.
fs::path ImplementingFile(IUnknown* object) {
  // Works on any COM pointer: the object's first word points to its vtable, whose first slot holds
  // the address of its QueryInterface code. dladdr maps that address to the module it was loaded
  // from. On failure the path stays empty and so matches no expected file.
  Dl_info info{};
  void* vtable = *reinterpret_cast<void**>(object);
  if (!dladdr(*reinterpret_cast<void**>(vtable), &info) || !info.dli_fname) return {};
  // Canonical form, as in the expected paths, so a symlink or a relative spelling can't make equal
  // files differ.
  return fs::weakly_canonical(info.dli_fname);
}

TEST(FactoryAccess, ManifestGivesOneFactoryForTheWholeProcess) {
  IQvFactory* factory = QvFactory_Get();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(QvFactory_Get(), factory);
  EXPECT_EQ(ImplementingFile(factory), fs::weakly_canonical(corvane::test::ProgramDir() / "libs" / "Corvane.Runtime.so"));

  // Every creation of the class hands out the same object; aggregation is refused.
  CComPtr<IQvFactory> created;
  ASSERT_HR(S_OK, created.CoCreateInstance(CLSID_QvFactory, nullptr, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(created.p, factory);
  CComPtr<IUnknown> outer;
  // This IUnknown serves twice: as the outer object for the aggregation attempt and as the
  // identity that each face is compared with below.
  ASSERT_HR(S_OK, created->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer)));
  IUnknown* aggregated = nullptr;
  // COM lets an aggregating caller ask only for IUnknown, so asking for it here leaves the outer
  // object as the reason for the refusal.
  EXPECT_HR(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_QvFactory, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                    reinterpret_cast<void**>(&aggregated)));

  // The factory's interfaces are faces of one object.
  const IID* iids[] = {&IID_IQvBuffersAllocator, &IID_IQvSideData, &IID_IVxFrames_I, &IID_IQvProps, &IID_IVxProps};
  for (const IID* iid : iids) {
    CComPtr<IUnknown> face;
    ASSERT_HR(S_OK, factory->QueryInterface(*iid, reinterpret_cast<void**>(&face)));
    CComPtr<IUnknown> identity;
    face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    // Face pointers may differ from one another; by COM's identity rule only the IUnknown pointers
    // tell whether two interfaces belong to one object.
    EXPECT_EQ(identity, outer);
  }
  CComPtr<IUnknown> none;
  EXPECT_HR(E_NOINTERFACE, factory->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&none)));
}

TEST(FactoryAccess, CoreHelpersUseTheFactory) {
  VX_AV_PROPS props = corvane::test::AVProps(eQvCC_Default, 0, 0, 2);
  IUnknown* frame = nullptr;
  ASSERT_HR(S_OK, FrameCreateFromMem(&props, 1920, 0, &frame));
  CComPtr<IQvFrame> qv;
  // Attach takes over the reference the call returned without adding one, so qv releases the
  // frame.
  qv.Attach(static_cast<IQvFrame*>(frame));
  LONG samples = 0;
  VX_AV_PROPS got{};
  ASSERT_HR(S_OK, qv->QvAVPropsGet(&got, &samples));
  EXPECT_EQ(samples, 1920);
  EXPECT_EQ(got.audProps.nChannels, 2);

  VX_STREAM_INFO stream{};
  stream.eMediaType = eQvMT_Video;
  VX_PACKET_INFO packet{};
  IQvPacket* made = nullptr;
  ASSERT_HR(S_OK, FactoryPacketAlloc(&stream, &packet, &made));
  ASSERT_NE(made, nullptr);
  made->Release();
}

// Runs only in a copy of this program whose manifest does not name the factory class.
TEST(FactoryAccess, DISABLED_ChildFindsTheRuntimeFileBesideTheProgram) {
  CComPtr<IQvFactory> created;
  // Guards the premise: if the class could be created here, the factory obtained next would prove
  // nothing about the fallback.
  EXPECT_TRUE(FAILED(created.CoCreateInstance(CLSID_QvFactory, nullptr, CLSCTX_INPROC_SERVER)));
  IQvFactory* factory = QvFactory_Get();
  ASSERT_NE(factory, nullptr);
  char16_t exe[1040] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, 1040), 0u);
  const fs::path folder = fs::weakly_canonical(fs::path(corvane::win::ToUtf8(exe)).parent_path());
  // Directly beside the program, not in its libs folder, which is where the manifest route finds
  // it.
  EXPECT_EQ(ImplementingFile(factory), folder / "Corvane.Runtime.so");
  EXPECT_NE(corvane::test::MakeFrame(corvane::test::AVProps(eQvCC_UYVY, 16, 8)), nullptr);
}

// Runs the disabled test above in a child process, since the manifest belongs to a whole program
// and can't be swapped in this one.
TEST(FactoryAccess, WithoutTheClassInTheManifestTheRuntimeFileIsLoaded) {
  char16_t exe[1040] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, 1040), 0u);
  const fs::path dir = corvane::test::MakeTempDir("fallback");
  const fs::path copy = dir / "copy_of_runtime_test";
  fs::copy_file(corvane::win::ToUtf8(exe), copy);
  fs::copy_file(corvane::test::ProgramDir() / "libs" / "Corvane.Runtime.so", dir / "Corvane.Runtime.so");
  // The temporary stream closes at the end of this statement, so the manifest is fully written
  // before the child starts.
  std::ofstream(dir / "copy_of_runtime_test.manifest")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\n";
  const fs::path log = dir / "child.log";
  const std::string command = "LD_LIBRARY_PATH='" + corvane::test::ProgramDir().string() + "' '" + copy.string() +
                              "' --gtest_also_run_disabled_tests"
                              " --gtest_filter=FactoryAccess.DISABLED_ChildFindsTheRuntimeFileBesideTheProgram >'" +
                              log.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exit code is not enough: a filter that matches no test also ends with 0. The log must show
  // that one test ran and passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
