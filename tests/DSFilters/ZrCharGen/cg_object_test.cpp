// The generator object: the interfaces it answers (also inside an aggregating object), its default
// settings and the registry defaults, its start and stop for direct use, and its release.
#include <chrono>
#include <string>
#include <vector>

#include "CoZrCharGen.h"
#include "Flash/FlashShellObject.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "com/proppage.h"
#include "support/Support.h"
#include "win/registry.h"

namespace {

// The interfaces of the generator, in the order it answers them.
const IID* const kInterfaces[] = {
    &IID_IMediaFilter,  &IID_IBaseFilter,  &IID_IZrCharGen,          &IID_ISpecifyPropertyPages,
    &IID_IMarshal,      &IID_IConnectionPointContainer,              &IID_IFlashExternal,
    &IID_IPersistStream, &IID_IZrXMLPersist, &IID_IZrProperties,     &IID_IZrCharGenSchedule,
    &IID_IZrCGObject,   &IID_IZrCharGenEdit, &IID_IVxPlugin,         &IID_IQvProcess,
    &IID_IPersist,      &IID_IProvideClassInfo,
};

// Works in the base class's private environment, so tests can write registry defaults before they
// create a generator.
class CharGenObjectTest : public corvane::test::PrivateEnvTest {
 protected:
  // Creates the generator through its registered class, as a client would. A failure is recorded
  // but does not stop the test, and the result is then null, so callers that go on to use it may
  // want to check.
  static CComPtr<IZrCharGen> NewGenerator() {
    CComPtr<IZrCharGen> generator;
    EXPECT_HR(S_OK, generator.CoCreateInstance(CLSID_CoZrCharGen));
    return generator;
  }
  // The text "(failed)" keeps a refused request apart from a setting that is empty, which comes
  // back as an empty string.
  static std::u16string Setting(IUnknown* generator, const char16_t* name) {
    CComQIPtr<IZrProperties> props(generator);
    CComBSTR value;
    if (!props || FAILED(props->GetZrProps(CComBSTR(name), &value))) return u"(failed)";
    return value.m_str ? std::u16string(value.m_str, value.Length()) : std::u16string();
  }
  // The size is in bytes and, for text, includes the final zero character. The ASSERT leaves just
  // this helper, so the calling test goes on after a failed write.
  static void RegistryWrite(const char16_t* name, DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, name, type, data, bytes));
  }
  static void RegistryDword(const char16_t* name, DWORD value) { RegistryWrite(name, REG_DWORD, &value, 4); }
  // Type and text of a value of the defaults key (numbers in decimal); type REG_NONE when missing.
  static std::pair<DWORD, std::u16string> RegistryRead(const char16_t* name) {
    // The buffer is zeroed and its size is given as two bytes less, so text read from it ends in a
    // zero character even if the stored value lacks one.
    BYTE data[1024] = {};
    DWORD type = REG_NONE, bytes = sizeof data - 2;
    // Any type is accepted, since the type itself is part of what the tests compare. A value that
    // does not fit the buffer is reported like a missing one.
    if (RegGetValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, name, RRF_RT_ANY, &type, data, &bytes) != ERROR_SUCCESS)
      return {REG_NONE, u""};
    if (type == REG_DWORD) {
      const std::string text = std::to_string(*reinterpret_cast<DWORD*>(data));
      // Decimal digits are plain ASCII, so widening them one by one gives correct UTF-16.
      return {type, std::u16string(text.begin(), text.end())};
    }
    return {type, reinterpret_cast<const char16_t*>(data)};
  }
  static CG_VIDEO_PROPS Video1080() {
    // The returned structure carries a bare string pointer. Being static, the string stays valid
    // after the function returns and is shared by all copies, so callers must not free it.
    static CComBSTR uyvy(u"UYVY");
    return CG_VIDEO_PROPS{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
  }
};

TEST_F(CharGenObjectTest, AnswersEveryInterfaceOfItsList) {
  CComPtr<IZrCharGen> generator = NewGenerator();
  ASSERT_TRUE(generator);
  CComPtr<IUnknown> identity;
  // COM identifies an object by its IUnknown pointer, so asking any of its interfaces for IUnknown
  // must lead back to this very address.
  ASSERT_HR(S_OK, generator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
  for (const IID* iid : kInterfaces) {
    CComPtr<IUnknown> face;
    EXPECT_HR(S_OK, generator->QueryInterface(*iid, reinterpret_cast<void**>(&face.p))) << corvane::test::Narrow(GuidText(*iid));
    CComPtr<IUnknown> back;
    if (face) face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back.p));
    EXPECT_EQ(identity.p, back.p) << "one identity, " << corvane::test::Narrow(GuidText(*iid));
  }
  CComPtr<IUnknown> none;
  // The counter-check: an interface outside the list must be refused, otherwise an object that
  // says yes to everything would pass.
  EXPECT_HR(E_NOINTERFACE, generator->QueryInterface(IID_IVxObject, reinterpret_cast<void**>(&none.p)));
  CComQIPtr<ISpecifyPropertyPages> pages(generator);
  CAUUID list = {};
  ASSERT_HR(S_OK, pages->GetPages(&list));
  ASSERT_EQ(1u, list.cElems);
  EXPECT_TRUE(IsEqualGUID(CLSID_ZrCharGenPage, list.pElems[0]));
  // The page list is allocated by the callee and belongs to the caller, who frees it with the COM
  // allocator.
  CoTaskMemFree(list.pElems);
}

// An outer object that aggregates a generator and answers its interfaces through it.
class Outer final : public IUnknown {
 public:
  // When an outer object is passed, COM requires that IUnknown is asked for. What comes back is
  // the inner object's own IUnknown, which does not forward to the outer one and so controls its
  // lifetime.
  HRESULT Create() { return CoCreateInstance(CLSID_CoZrCharGen, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                             reinterpret_cast<void**>(&inner_)); }
  ~Outer() {
    if (inner_) inner_->Release();
  }
  // Answers IUnknown itself, which makes this object the identity, and passes all other requests
  // to the generator. Create must have succeeded first, as the inner pointer is used unchecked.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(riid, ppv);
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // Counts without deleting, because the object lives on the test's stack.
  STDMETHOD_(ULONG, Release)() override { return --refs_; }
  ULONG Refs() const { return refs_; }

 private:
  IUnknown* inner_ = nullptr;
  // The one stands for the test itself, so a count of 1 means that no interface pointer is
  // outstanding.
  ULONG refs_ = 1;
};

TEST_F(CharGenObjectTest, AggregatedEveryInterfaceLeadsBackToTheOuterObject) {
  Outer outer;
  ASSERT_HR(S_OK, outer.Create());
  for (const IID* iid : kInterfaces) {
    // Bare pointers with explicit releases keep the counting visible: each pointer obtained here
    // must be given back before the final check of the count.
    IUnknown* face = nullptr;
    ASSERT_HR(S_OK, outer.QueryInterface(*iid, reinterpret_cast<void**>(&face))) << corvane::test::Narrow(GuidText(*iid));
    IUnknown* back = nullptr;
    EXPECT_HR(S_OK, face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), back) << corvane::test::Narrow(GuidText(*iid));
    if (back) back->Release();
    face->Release();
  }
  // Interface pointers of an aggregated object count on the outer one. Any other number than 1
  // would mean a reference lost or released once too often.
  EXPECT_EQ(1u, outer.Refs()) << "the inner object counts on the outer one";
}

TEST_F(CharGenObjectTest, AFreshObjectWritesEveryDefaultIntoAnEmptyRegistryKey) {
  // The generator is a temporary and is gone after this statement; what the test reads afterwards
  // is what it left in the registry.
  ASSERT_TRUE(NewGenerator());
  struct Case {
    const char16_t* name;
    DWORD type;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"CheckFile.Sec", REG_DWORD, u"1"},           {u"checkfile.update_on_load", REG_DWORD, u"0"},
      {u"ExtraBuffer.Mode", REG_DWORD, u"1"},        {u"OnFrameEvent.MaxWait", REG_DWORD, u"0"},
      {u"OnFrameEvent.Enabled", REG_DWORD, u"1"},    {u"on_event.sync", REG_DWORD, u"0"},
      {u"Font.Default", REG_SZ, u""},                {u"RightToLeft.Default", REG_DWORD, u"0"},
      {u"ImageSeq.DynamicLoad", REG_DWORD, u"1"},    {u"CompatibleMode", REG_DWORD, u"1"},
      {u"ChangeResolution.UpdateCG", REG_DWORD, u"1"}, {u"OnStart.LoadProps", REG_DWORD, u"0"},
      {u"Ticker.UseSharpForLinks", REG_DWORD, u"0"}, {u"RSS.UseSharpForLinks", REG_DWORD, u"0"},
      {u"RSS.IgnoreImage", REG_DWORD, u"0"},         {u"Flash.ForceRewind", REG_DWORD, u"0"},
      {u"Ticker.LoopEOS", REG_DWORD, u"0"},          {u"Ticker.IgnoreBR", REG_DWORD, u"1"},
      {u"Image.IgnoreAR", REG_DWORD, u"0"},          {u"Overlay.Thread", REG_DWORD, u"1"},
      {u"Compositions.CorrectIDs", REG_DWORD, u"1"}, {u"Flash.ForceGetFrame", REG_DWORD, u"1"},
      {u"Items.keep-alive", REG_DWORD, u"0"},        {u"Items.fast-clone", REG_DWORD, u"1"},
      {u"Text.force_gdi", REG_DWORD, u"0"},          {u"output_rect.scaling_quality", REG_DWORD, u"2"},
      {u"media.external_process", REG_SZ, u"yes"},  {u"media.use_for_images", REG_SZ, u"no"},
      {u"media.use_for_sequences", REG_SZ, u"yes"}, {u"media.low_delay", REG_SZ, u"no"},
      {u"media.scaling_quality", REG_SZ, u"auto"},  {u"media.async_overlay", REG_SZ, u"no"},
      {u"gpu_pipeline.max_width", REG_DWORD, u"0"},  {u"Flash.preload", REG_SZ, u"no"},
  };
  for (const Case& c : cases) {
    // Type and text are both compared. Thus an empty "Font.Default" stored as text differs from a
    // missing value, which would read as REG_NONE.
    const auto [type, text] = RegistryRead(c.name);
    EXPECT_EQ(c.type, type) << corvane::test::Narrow(c.name);
    EXPECT_EQ(std::u16string(c.text), text) << corvane::test::Narrow(c.name);
  }
}

TEST_F(CharGenObjectTest, RegistryValuesOverrideTheDefaultsAndSettingsMatchWithoutCase) {
  // These values are written before the generator exists, since it takes them up while it is being
  // constructed.
  RegistryDword(u"Overlay.Thread", 0);
  // Twice 2 to the 32nd, or 8589934592. Its low 32 bits are zero, so a read cut down to 32 bits
  // would show "0".
  const ULONGLONG wide = 0x200000000ull;
  RegistryWrite(u"gpu_pipeline.max_width", REG_QWORD, &wide, 8);
  const char16_t font[] = u"DejaVu Sans";
  // The size of the array counts the final zero: 11 letters and the terminator make 24 bytes.
  RegistryWrite(u"Font.Default", REG_SZ, font, sizeof font);
  CComPtr<IZrCharGen> generator = NewGenerator();
  EXPECT_EQ(u"0", Setting(generator, u"Overlay.Thread"));
  EXPECT_EQ(u"0", Setting(generator, u"overlay.thread")) << "names match without case";
  EXPECT_EQ(u"8589934592", Setting(generator, u"gpu_pipeline.max_width")) << "a 64-bit value in decimal";
  EXPECT_EQ(u"DejaVu Sans", Setting(generator, u"FONT.DEFAULT"));
  EXPECT_EQ(u"1", Setting(generator, u"CheckFile.Sec")) << "what the registry lacks keeps its default";

  CComQIPtr<IZrProperties> props(generator);
  ASSERT_HR(S_OK, props->SetZrProps(CComBSTR(u"OVERLAY.THREAD"), CComBSTR(u"1")));
  // Read under the original spelling, so a second entry created beside the first one would leave
  // the old "0" here and fail.
  EXPECT_EQ(u"1", Setting(generator, u"Overlay.Thread")) << "a set in another case changes the one setting";
}

TEST_F(CharGenObjectTest, StartReloadsTheRegistryOnlyWhenAsked) {
  for (const DWORD reload : {0u, 1u}) {
    RegistryDword(u"OnStart.LoadProps", reload);
    RegistryDword(u"Overlay.Thread", 1);
    CComPtr<IZrCharGen> generator = NewGenerator();
    // Changed after construction: the object now holds 1 while the registry says 0. The value seen
    // after the start tells which of the two it used: 0 with a reload, 1 without.
    RegistryDword(u"Overlay.Thread", 0);
    CG_VIDEO_PROPS video = Video1080();
    // Starting needs a video format, so it has to be set first.
    ASSERT_HR(S_OK, generator->SetVideoProperties(&video));
    CComQIPtr<IZrCGObject> mixing(generator);
    ASSERT_HR(S_OK, mixing->MixingStart());
    EXPECT_EQ(reload ? u"0" : u"1", Setting(generator, u"Overlay.Thread")) << "OnStart.LoadProps " << reload;
    EXPECT_HR(S_OK, mixing->MixingStop());
  }
}

TEST_F(CharGenObjectTest, MixingStartNeedsAUsableVideoFormatAndRestartsAfterAStop) {
  CComPtr<IZrCharGen> generator = NewGenerator();
  CComQIPtr<IZrCGObject> mixing(generator);
  CComQIPtr<IBaseFilter> filter(generator);
  EXPECT_HR(VFW_E_INVALID_MEDIA_TYPE, mixing->MixingStart()) << "no video properties yet";
  CG_VIDEO_PROPS unknown = Video1080();
  CComBSTR nv12(u"NV12");
  // Replaces just the pointer in this copy; the shared static string of Video1080 is untouched,
  // and nv12 stays the owner of the new one.
  unknown.bsColorSpace = nv12;
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, generator->SetVideoProperties(&unknown))
      << "a colour space the generator does not name";
  // The refused format must not have been taken over: the object still behaves as if no properties
  // had been set.
  EXPECT_HR(VFW_E_INVALID_MEDIA_TYPE, mixing->MixingStart());

  CG_VIDEO_PROPS video = Video1080();
  ASSERT_HR(S_OK, generator->SetVideoProperties(&video));
  CG_VIDEO_PROPS read{};
  ASSERT_HR(S_OK, generator->GetVideoProperties(&read, nullptr));
  EXPECT_EQ(std::u16string(u"UYVY"), std::u16string(read.bsColorSpace));
  EXPECT_EQ(1920, read.nWidth);
  EXPECT_EQ(1080, read.nHeight);
  // The string in the filled structure belongs to the caller, so it is freed here once it has been
  // compared.
  SysFreeString(read.bsColorSpace);
  ASSERT_HR(S_OK, mixing->MixingStart());
  // Starts at the opposite of the expected answer, so a GetState that writes nothing cannot pass.
  // The second query works the same way, as the variable then holds State_Running.
  FILTER_STATE state = State_Stopped;
  ASSERT_HR(S_OK, filter->GetState(0, &state));
  EXPECT_EQ(State_Running, state);
  ASSERT_HR(S_OK, mixing->MixingStop());
  ASSERT_HR(S_OK, filter->GetState(0, &state));
  EXPECT_EQ(State_Stopped, state);
  // No new SetVideoProperties call in between: the format must survive a stop.
  EXPECT_HR(S_OK, mixing->MixingStart());
  EXPECT_HR(S_OK, mixing->MixingStop());
}

TEST_F(CharGenObjectTest, NoFrameIsRefusedAndEndAndFlushAnswerOk) {
  CComPtr<IZrCharGen> generator = NewGenerator();
  CComQIPtr<IVxPlugin> plugin(generator);
  // A made-up address that must be replaced by null, so that a caller does not release a pointer
  // it never received.
  IUnknown* result = reinterpret_cast<IUnknown*>(1);
  EXPECT_HR(E_INVALIDARG, plugin->OnMediaReceive(0, nullptr, nullptr, &result));
  EXPECT_EQ(nullptr, result);
  EXPECT_HR(S_OK, plugin->OnMediaEnd(0, nullptr, 0));
  EXPECT_HR(S_OK, plugin->OnMediaFlush(0, nullptr, 0));
}

TEST_F(CharGenObjectTest, ReleaseEndsTheTaskThread) {
  // Created as the C++ class and not through COM, because the thread id is asked of the class
  // itself.
  CComObject<CCoCharGen>* generator = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&generator));
  generator->AddRef();
  // Read while the object lives; after the Release the number is all that may still be used.
  const unsigned id = generator->TaskThreadId();
  ASSERT_NE(0u, id);
  EXPECT_TRUE(corvane::test::ThreadAlive(id));
  // Gives back the sole reference taken by the test, which destroys the object and has to end its
  // thread.
  generator->Release();
  EXPECT_TRUE(corvane::test::ThreadGone(id)) << "the task thread ends with the object";
}

// The shells made while the maker below is installed: real ones, kept for the test to look at.
std::vector<CComPtr<IFlashShell>>& MadeShells() {
  // The list holds counted references and lives until the program ends, so shells would stay alive
  // across tests unless it is cleared.
  static std::vector<CComPtr<IFlashShell>> shells;
  return shells;
}

HRESULT MakeKeptShell(IFlashShell** shell) {
  CComObject<CFlashShell>* made = nullptr;
  if (FAILED(CComObject<CFlashShell>::CreateInstance(&made))) return E_OUTOFMEMORY;
  // A new object has a count of zero. This reference holds it during the query and is dropped
  // right after, so a failed query destroys the shell, while a successful one leaves it to the
  // caller.
  made->AddRef();
  const HRESULT hr = made->QueryInterface(__uuidof(IFlashShell), reinterpret_cast<void**>(shell));
  made->Release();
  // The list takes a reference of its own besides the caller's, so the shell can be examined
  // whatever the generator does with its one.
  if (SUCCEEDED(hr)) MadeShells().emplace_back(*shell);
  return hr;
}

TEST_F(CharGenObjectTest, ConstructionPreloadsTheEmptyMovieWhenAskedRealClock) {
  // The maker is a global setting, so it is put back by a destructor, which also runs when an
  // ASSERT leaves the test early. Being declared before the generator, it is destroyed after it.
  struct MakerReset {
    ~MakerReset() {
      FlashShellMakerSetForTests(nullptr);
      MadeShells().clear();
    }
  } reset;
  // The generator of the library linked here, which calls the maker.
  auto construct = [] {
    CComObject<CCoCharGen>* made = nullptr;
    EXPECT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&made));
    // The smart pointer takes the first reference, so the object lives exactly as long as the
    // returned pointer is kept; it is null when creation failed.
    return CComPtr<IUnknown>(made ? made->GetUnknown() : nullptr);
  };
  FlashShellMakerSetForTests(&MakeKeptShell);
  // The result is dropped, so this generator is destroyed at once and cannot add a shell later.
  construct();
  EXPECT_TRUE(MadeShells().empty()) << "\"Flash.preload\" is off by default";

  // The default is stored as the text "no"; here a number takes its place, so the setting must be
  // understood in that form as well.
  RegistryDword(u"Flash.preload", 1);
  const auto start = std::chrono::steady_clock::now();
  CComPtr<IUnknown> generator = construct();
  // Covers the whole construction with the preload in it, measured on a clock that cannot be set
  // back.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  ASSERT_EQ(1u, MadeShells().size());
  // Begins as closed, so the check for the stopped state needs a real answer. There is no waiting:
  // the movie has to be loaded by the time construction returns.
  int state = FSTATE_Closed;
  ASSERT_HR(S_OK, MadeShells()[0]->GetState(&state));
  EXPECT_EQ(FSTATE_Stopped, state) << "the empty movie is loaded";
  int w = 0, h = 0;
  ASSERT_HR(S_OK, CComQIPtr<IFlashProperties>(MadeShells()[0])->GetSize(TRUE, &w, &h));
  EXPECT_EQ(550, w);
  EXPECT_EQ(400, h);
}

}  // namespace
