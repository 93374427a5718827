// The simulated control as a component: its registration, its creation by class (and the creation
// fault of the script table), and loading and saving it through a property bag and its saved state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Flash/FlashControl.h"
#include "Flash/FlashState.h"
#include "SwfFixture.h"
#include "atlbase.h"
#include "com/oleembed.h"
#include "com/oletimer.h"
#include "ddraw.h"
#include "wingdi.h"
#include "Flash/GeneratedPicture.h"
#include "com/persistinit.h"
#include "com/refcounted.h"
#include "objbase.h"
#include "support/ModuleEntry.h"
#include "support/Support.h"

namespace {

// A bag of texts and 16-bit numbers, as a container hands a control its properties.
class TestBag : public CRefCounted<TestBag, IPropertyBag> {
 public:
  // Keyed by the exact property name, case included. A test fills it before Load, and a name it
  // leaves out reads as E_INVALIDARG.
  std::map<std::u16string, CComVariant> values;
  STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    const auto it = values.find(name);
    if (it == values.end()) return E_INVALIDARG;
    return VariantCopy(value, &it->second);
  }
  STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) override {
    values[name] = *value;
    return S_OK;
  }
};

// A timer that the test ticks by hand: it keeps the one sink advised and its interval.
class TestTimer : public CRefCounted<TestTimer, ITimer, ITimerService> {
 public:
  CComPtr<ITimerSink> sink;
  // Stays -1 until a sink is advised, so a test can tell "never advised" from an interval of 0.
  LONG interval = -1;
  int unadvised = 0;
  STDMETHOD(Advise)(VARIANT, VARIANT, VARIANT every, DWORD, ITimerSink* s, DWORD* cookie) override {
    // A second sink is refused while one is held, so a control that advises twice without Unadvise
    // gets E_FAIL instead of quietly replacing its sink.
    if (!s || !cookie || sink) return E_FAIL;
    sink = s;
    // Taken straight from lVal without a look at the variant's type, so the number is meaningful
    // only when the control passes a 32-bit integer.
    interval = every.lVal;
    *cookie = 1;
    return S_OK;
  }
  STDMETHOD(Unadvise)(DWORD cookie) override {
    // A foreign cookie neither drops the sink nor counts, so unadvised counts only calls that
    // carry the cookie Advise gave out.
    if (cookie != 1) return S_FALSE;
    sink.Release();
    ++unadvised;
    return S_OK;
  }
  STDMETHOD(Freeze)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetTime)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(CreateTimer)(ITimer* reference, ITimer** timer) override {
    // Only a timer without a reference timer is granted; a control that passes one sees
    // E_INVALIDARG.
    if (reference || !timer) return E_INVALIDARG;
    *timer = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD(GetNamedTimer)(REFGUID, ITimer**) override { return E_NOTIMPL; }
  STDMETHOD(SetNamedTimerReference)(REFGUID, ITimer*) override { return E_NOTIMPL; }
  // One tick; false when nothing is advised.
  bool Tick() {
    if (!sink) return false;
    VARIANT now;
    VariantInit(&now);
    // A sink that returns a failure also makes this false, so a true result means that the tick
    // was delivered and accepted.
    return SUCCEEDED(sink->OnTimer(now));
  }
};

// A 32-bit top-down bitmap in a memory device context, found from that context and locked by
// rectangle, as a site hands its drawing surface out.
class TestSurface : public CRefCounted<TestSurface, DirectDrawSurfaceBase> {
 public:
  static constexpr LONG kWidth = 64, kHeight = 32;
  // Initialised before the constructor body runs, which needs the context to create the bitmap and
  // select it.
  HDC dc = CreateCompatibleDC(nullptr);
  uint32_t* pixels = nullptr;
  int locks = 0, unlocks = 0;
  TestSurface() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = kWidth;
    // The negative height puts the top row first in memory, so the pixel at x, y is pixels[y *
    // kWidth + x].
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(dc, &info, 0, &bits, nullptr, 0);
    pixels = static_cast<uint32_t*>(bits);
    SelectObject(dc, m_bitmap);
  }
  ~TestSurface() {
    // The context goes first, so that the bitmap is no longer selected anywhere when it is
    // deleted.
    DeleteDC(dc);
    DeleteObject(m_bitmap);
  }
  STDMETHOD(Lock)(RECT* rect, DDSURFACEDESC* desc, DWORD, HANDLE) override {
    ++locks;
    // The pitch is in bytes: 64 pixels of 4 bytes make 256. It stays the full row even when only a
    // part is locked, so a writer must step by it and not by the width of the rectangle.
    desc->lPitch = kWidth * 4;
    // Points at the top left pixel of the rectangle, or at the first pixel for a null one. A lock
    // at left 8, top 4 starts 4 * 64 + 8 = 264 pixels in. The rectangle is not checked against the
    // bitmap.
    desc->lpSurface = pixels + (rect ? rect->top * kWidth + rect->left : 0);
    return S_OK;
  }
  STDMETHOD(Unlock)(LPVOID) override {
    ++unlocks;
    return S_OK;
  }

 private:
  HBITMAP m_bitmap = nullptr;
};

class TestDirectDraw : public CRefCounted<TestDirectDraw, DirectDraw3Base> {
 public:
  CComPtr<TestSurface> surface = TestSurface::Make();
  STDMETHOD(GetSurfaceFromDC)(HDC dc, IDirectDrawSurface** out) override {
    // Just the surface's own context is known here; any other gets E_FAIL, which the drawing test
    // uses for a context with no surface behind it.
    if (dc != surface->dc) return E_FAIL;
    return surface->QueryInterface(IID_IDirectDrawSurface, reinterpret_cast<void**>(out));
  }
};

// Prints the first two fields of an identifier, such as 618F8AD4-8B7A, which is enough to compare
// the services in a test's expected list.
std::string ServiceName(REFGUID id) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X", static_cast<unsigned>(id.Data1), id.Data2);
  return text;
}

// A windowless in-place site that records what the control asks of it, by operation name, and
// hands out a timer service when it has one.
class TestSite : public CRefCounted<TestSite, IOleClientSite, IOleInPlaceSiteWindowless, IServiceProvider> {
 public:
  // Holds only the operations that go through Record, in call order. GetWindow, OnShowWindow and
  // the invalidations, for example, leave no entry, so expected lists must not name them.
  std::vector<std::string> calls;
  std::vector<std::string> services;  // the services asked for, by the start of their identifier
  std::vector<RECT> invalidated;
  HRESULT windowless = S_OK;  // the answer to CanWindowlessActivate
  RECT rect{0, 0, 640, 480};  // the position and clip rectangles it hands out
  CComPtr<TestTimer> timer;
  CComPtr<TestDirectDraw> directDraw;

  // IServiceProvider
  STDMETHOD(QueryService)(REFGUID service, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Logged before the service is looked up, so refused requests appear too. A request whose
    // service and interface identifiers differ is logged under a text that matches no expected
    // identifier and so fails the comparison.
    services.push_back(IsEqualGUID(service, riid) ? ServiceName(service) : "differing ids");
    if (timer && IsEqualGUID(service, IID_ITimerService)) return timer->QueryInterface(riid, object);
    if (directDraw && IsEqualGUID(service, IID_IDirectDraw3)) return directDraw->QueryInterface(riid, object);
    return E_NOTIMPL;
  }

  // IOleClientSite
  STDMETHOD(SaveObject)() override { return E_NOTIMPL; }
  STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(GetContainer)(IOleContainer**) override { return E_NOINTERFACE; }
  STDMETHOD(ShowObject)() override { return Record("ShowObject", S_OK); }
  STDMETHOD(OnShowWindow)(BOOL) override { return S_OK; }
  STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }
  // IOleWindow
  STDMETHOD(GetWindow)(HWND*) override { return E_FAIL; }
  STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }
  // IOleInPlaceSite
  STDMETHOD(CanInPlaceActivate)() override { return Record("CanInPlaceActivate", S_OK); }
  STDMETHOD(OnInPlaceActivate)() override { return Record("OnInPlaceActivate", S_OK); }
  STDMETHOD(OnUIActivate)() override { return Record("OnUIActivate", E_UNEXPECTED); }
  STDMETHOD(GetWindowContext)(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT position, LPRECT clip,
                              LPOLEINPLACEFRAMEINFO info) override {
    // The five pointers are checked before anything is written, and the refusal is recorded under
    // the plain name, so a test sees the call either way.
    if (!frame || !doc || !position || !clip || !info) return Record("GetWindowContext", E_POINTER);
    *frame = nullptr;
    *doc = nullptr;
    *position = *clip = rect;
    // The caller must fill in cb beforehand. With 8-byte handles the structure takes 4 + 4 + 8 + 8
    // + 4 bytes, padded to 32; another value shows up in the log as a differing name while the
    // call still succeeds.
    return Record(info->cb == 32 ? "GetWindowContext" : "GetWindowContext(bad size)", S_OK);
  }
  STDMETHOD(Scroll)(SIZE) override { return E_NOTIMPL; }
  STDMETHOD(OnUIDeactivate)(BOOL) override { return Record("OnUIDeactivate", S_OK); }
  STDMETHOD(OnInPlaceDeactivate)() override { return Record("OnInPlaceDeactivate", S_OK); }
  STDMETHOD(DiscardUndoState)() override { return E_NOTIMPL; }
  STDMETHOD(DeactivateAndUndo)() override { return E_NOTIMPL; }
  STDMETHOD(OnPosRectChange)(LPCRECT) override { return E_NOTIMPL; }
  // IOleInPlaceSiteEx
  STDMETHOD(OnInPlaceActivateEx)(BOOL* noRedraw, DWORD flags) override {
    if (noRedraw) *noRedraw = FALSE;
    // The flag goes into the recorded name, so comparing the call list also checks that activation
    // was announced as windowless.
    return Record(flags == ACTIVATE_WINDOWLESS ? "OnInPlaceActivateEx(windowless)" : "OnInPlaceActivateEx", S_OK);
  }
  STDMETHOD(OnInPlaceDeactivateEx)(BOOL) override { return Record("OnInPlaceDeactivateEx", S_OK); }
  STDMETHOD(RequestUIActivate)() override { return E_NOTIMPL; }
  // IOleInPlaceSiteWindowless
  STDMETHOD(CanWindowlessActivate)() override { return Record("CanWindowlessActivate", windowless); }
  STDMETHOD(GetCapture)() override { return S_FALSE; }
  STDMETHOD(SetCapture)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetFocus)() override { return S_FALSE; }
  STDMETHOD(SetFocus)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetDC)(LPCRECT, DWORD, HDC*) override { return E_FAIL; }
  STDMETHOD(ReleaseDC)(HDC) override { return E_FAIL; }
  STDMETHOD(InvalidateRect)(LPCRECT r, BOOL) override {
    // A null rectangle is not stored, so the size of this list counts only invalidations that name
    // an area.
    if (r) invalidated.push_back(*r);
    return S_OK;
  }
  STDMETHOD(InvalidateRgn)(HRGN, BOOL) override { return S_OK; }
  STDMETHOD(ScrollRect)(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
  STDMETHOD(AdjustRect)(LPRECT) override { return E_NOTIMPL; }
  STDMETHOD(OnDefWindowMessage)(UINT, WPARAM, LPARAM, LRESULT*) override { return S_FALSE; }

 private:
  // Logs the name and passes the answer through, which lets each recorded method stay a single
  // return; refusals are logged just like successes.
  HRESULT Record(const char* name, HRESULT hr) {
    calls.emplace_back(name);
    return hr;
  }
};

// Does not fail the test itself: on failure the pointer is null and the code goes to hr if one is
// given, so that the fault test can expect a failed creation.
CComPtr<IUnknown> NewControl(HRESULT* hr = nullptr) {
  CComPtr<IUnknown> control;
  const HRESULT got = CoCreateInstance(CLSID_ShockwaveFlash, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                       reinterpret_cast<void**>(&control));
  if (hr) *hr = got;
  return control;
}

// Saves the control into a memory stream and reads it back. On the way it holds GetSizeMax to the
// exact number of bytes written, not merely to an upper bound.
std::vector<uint8_t> SavedBytes(IUnknown* control) {
  CComQIPtr<IPersistStreamInit> persist(control);
  CComPtr<IStream> stream;
  EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_HR(S_OK, persist->Save(stream, FALSE));
  ULARGE_INTEGER size{};
  EXPECT_HR(S_OK, persist->GetSizeMax(&size));
  ULARGE_INTEGER end{};
  // The stream began empty at position 0, so the current position after Save is the length
  // written. It must be taken before the seek back to the start.
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
  EXPECT_EQ(size.QuadPart, end.QuadPart);
  std::vector<uint8_t> bytes(static_cast<size_t>(end.QuadPart));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

HRESULT LoadBytes(IUnknown* control, const std::vector<uint8_t>& bytes) {
  CComPtr<IStream> stream;
  EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  // Writing leaves the position at the end; without this seek, Load would find nothing to read.
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  CComQIPtr<IPersistStreamInit> persist(control);
  return persist->Load(stream);
}

class FlashControl : public corvane::test::PrivateEnvTest {};

TEST_F(FlashControl, RegistersItsOwnFileAsTheServer) {
  corvane::test::ModuleRef module(u"Flash.dll");
  ASSERT_TRUE(module.Loaded());
  ASSERT_HR(S_OK, module.Call("DllRegisterServer"));
  // An entry reads as key, bar, value name, equals sign, data; "@" is the key's default value. It
  // must carry this module's own path, and it must be gone again after unregistering.
  const std::u16string key = u"CLSID\\{D27CDB6E-AE6D-11CF-96B8-444553540000}";
  const auto root = corvane::test::ClassesRoot();
  EXPECT_TRUE(root.count(key + u"\\InprocServer32|@=" + module.Path())) << corvane::test::Narrow(module.Path());
  EXPECT_HR(S_OK, module.Call("DllUnregisterServer"));
  EXPECT_FALSE(corvane::test::ClassesRoot().count(key + u"\\InprocServer32|@=" + module.Path()));
}

TEST_F(FlashControl, PlaceholderStateTakesASplicedMovie) {
  CComPtr<IUnknown> control = NewControl();
  ASSERT_TRUE(control);
  CComQIPtr<IPersistPropertyBag> bagLoad(control);
  ASSERT_TRUE(bagLoad);
  CComPtr<TestBag> bag;
  bag.Attach(new TestBag);
  bag->values[u"Movie"] = CComVariant(u"C:\\Temp\\{14F0CD10-376D-4EED-BD27-E87FFE96C2FB}\\dummy_flash_file.swf");
  // A 16-bit -1, the value of VARIANT_TRUE, passed as a plain short and not as a boolean variant.
  bag->values[u"Loop"] = CComVariant(static_cast<short>(-1));
  bag->values[u"WMode"] = CComVariant(u"transparent");
  // A movie name that does not open leaves the control without a movie, and loads.
  ASSERT_HR(S_OK, bagLoad->Load(bag, nullptr));
  CLSID clsid{};
  EXPECT_HR(S_OK, bagLoad->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualGUID(CLSID_ShockwaveFlash, clsid));

  const std::vector<uint8_t> saved = SavedBytes(control);
  // The splice below takes bytes 1 to 3 and everything from byte 4 on, so a shorter state must
  // stop the test here.
  ASSERT_GE(saved.size(), 8u);
  const std::vector<uint8_t> movie = corvane::test::HandMadeMovie();
  // Turns the state without a movie into one that has it: a new first byte, the three bytes after
  // it kept, the movie's length as four bytes with the lowest first, the movie, then the rest of
  // the saved state. The hand-made movie has 53 bytes, so the length reads 35 00 00 00 in hex and
  // the result is 57 bytes longer than the saved state.
  std::vector<uint8_t> spliced = {0x66, saved[1], saved[2], saved[3]};
  for (int i = 0; i < 4; ++i) spliced.push_back(static_cast<uint8_t>(movie.size() >> (8 * i)));
  spliced.insert(spliced.end(), movie.begin(), movie.end());
  spliced.insert(spliced.end(), saved.begin() + 4, saved.end());

  CComPtr<IUnknown> second = NewControl();
  ASSERT_HR(S_OK, LoadBytes(second, spliced));
  // Saving must give back the same bytes, so the movie and the properties both survive the round
  // trip unchanged.
  EXPECT_EQ(spliced, SavedBytes(second));

  // Not a state, and a state whose movie does not read.
  EXPECT_HR(E_FAIL, LoadBytes(second, {1, 2, 3, 4, 5, 6, 7, 8}));
  auto badMovie = spliced;
  // The movie starts after the 4 leading bytes and its 4 length bytes, so index 8 is the "F" of
  // its "FWS" signature.
  badMovie[8] = 'X';
  EXPECT_HR(E_FAIL, LoadBytes(second, badMovie));
}

// A control holding the hand-made movie (3 frames, labels "intro" and "loop", background 0x123456).
CComPtr<IShockwaveFlash> ControlWithMovie() {
  CComPtr<IUnknown> control = NewControl();
  corvane::flash::FlashSavedState saved;
  saved.hasMovie = true;
  saved.movie = corvane::test::HandMadeMovie();
  // Tests depend on both values: the interface test reads them back, and with "Loop" at 0 the
  // timer test sees the movie stay on its last frame.
  saved.properties = {{"Loop", "0"}, {"Scale", "3"}};
  const std::vector<uint8_t> state = corvane::flash::FlashStateSave(saved);
  EXPECT_HR(S_OK, LoadBytes(control, state));
  return CComQIPtr<IShockwaveFlash>(control);
}

TEST_F(FlashControl, PlayheadAndPropertiesThroughTheInterface) {
  CComPtr<IShockwaveFlash> flash = ControlWithMovie();
  ASSERT_TRUE(flash);
  LONG n = -1;
  EXPECT_HR(S_OK, flash->get_TotalFrames(&n));
  EXPECT_EQ(3, n);
  auto frame = [&] {
    // Starts at -1, which is no frame number, so a call that writes nothing cannot pass for frame
    // 0.
    LONG f = -1;
    EXPECT_HR(S_OK, flash->get_FrameNum(&f));
    return f;
  };
  EXPECT_EQ(0, frame());
  // The steps share one control and run in order, so each frame expected after a failure is the
  // one left by the step before: the unknown label fails and the playhead stays on 0. A frame past
  // the end is clamped, so 7 becomes 2 in a movie of frames 0 to 2.
  struct Step {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
    LONG frame;
  } steps[] = {
      {"label loop", [&] { return flash->TGotoLabel(CComBSTR(u"/"), CComBSTR(u"loop")); }, S_OK, 2},
      {"label intro on _root", [&] { return flash->TGotoLabel(CComBSTR(u"_root"), CComBSTR(u"intro")); }, S_OK, 0},
      {"unknown label", [&] { return flash->TGotoLabel(CComBSTR(u"/"), CComBSTR(u"outro")); }, E_FAIL, 0},
      {"label of a clip", [&] { return flash->TGotoLabel(CComBSTR(u"/clip"), CComBSTR(u"loop")); }, E_FAIL, 0},
      {"null label", [&] { return flash->TGotoLabel(CComBSTR(u"/"), nullptr); }, E_INVALIDARG, 0},
      {"frame 1", [&] { return flash->TGotoFrame(CComBSTR(u"/"), 1); }, S_OK, 1},
      {"frame past the end", [&] { return flash->put_FrameNum(7); }, S_OK, 2},
      {"rewind", [&] { return flash->Rewind(); }, S_OK, 0},
      {"goto 2", [&] { return flash->GotoFrame(2); }, S_OK, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_HR(s.hr, s.call());
    EXPECT_EQ(s.frame, frame());
  }

  // The jumps above must not have stopped playback; the flag is still set after the last GotoFrame
  // and clears with Stop.
  VARIANT_BOOL playing = VARIANT_FALSE;
  EXPECT_HR(S_OK, flash->IsPlaying(&playing));
  EXPECT_EQ(VARIANT_TRUE, playing);
  EXPECT_HR(S_OK, flash->Stop());
  EXPECT_HR(S_OK, flash->IsPlaying(&playing));
  EXPECT_EQ(VARIANT_FALSE, playing);

  // Preset to the opposite of the expected answer, so a getter that succeeds without writing would
  // be noticed.
  VARIANT_BOOL loop = VARIANT_TRUE;
  EXPECT_HR(S_OK, flash->get_Loop(&loop));
  EXPECT_EQ(VARIANT_FALSE, loop);  // from the saved "Loop" "0"
  int scale = 0;
  EXPECT_HR(S_OK, flash->get_ScaleMode(&scale));
  EXPECT_EQ(3, scale);
  LONG colour = 0;
  EXPECT_HR(S_OK, flash->get_BackgroundColor(&colour));
  // The background tag holds the bytes 12 34 56 in hex, and the first of them ends up as the
  // highest of the three.
  EXPECT_EQ(0x123456, colour);
  EXPECT_HR(S_OK, flash->put_AlignMode(5));
  int align = 0;
  EXPECT_HR(S_OK, flash->get_AlignMode(&align));
  EXPECT_EQ(5, align);
}

TEST_F(FlashControl, VariablesAndCallsThroughTheInterface) {
  CComPtr<IShockwaveFlash> flash = ControlWithMovie();
  ASSERT_TRUE(flash);
  EXPECT_HR(S_OK, flash->SetVariable(CComBSTR(u"title"), CComBSTR(u"Nachrichten \u00e4")));
  CComBSTR value;
  EXPECT_HR(S_OK, flash->GetVariable(CComBSTR(u"title"), &value));
  EXPECT_EQ(std::u16string(u"Nachrichten \u00e4"), std::u16string(value.m_str));
  // A pointer that is not null shows that a failed lookup really writes null, instead of leaving
  // the caller with a value it might free.
  BSTR missing = reinterpret_cast<BSTR>(1);
  EXPECT_HR(E_FAIL, flash->GetVariable(CComBSTR(u"none"), &missing));
  EXPECT_EQ(nullptr, missing);
  EXPECT_HR(E_INVALIDARG, flash->GetVariable(nullptr, &missing));
  EXPECT_HR(E_POINTER, flash->GetVariable(CComBSTR(u"title"), nullptr));
  BSTR response = nullptr;
  EXPECT_HR(E_FAIL, flash->CallFunction(CComBSTR(u"<invoke name=\"f\"/>"), &response));
  EXPECT_EQ(nullptr, response);
  // No external call is being made: a return value lands nowhere.
  EXPECT_HR(S_OK, flash->SetReturnValue(CComBSTR(u"x")));

  // A control without a movie answers no playhead or variable call.
  CComPtr<IUnknown> empty = NewControl();
  CComQIPtr<IShockwaveFlash> none(empty);
  LONG frame = 0;
  EXPECT_HR(E_FAIL, none->get_FrameNum(&frame));
  EXPECT_HR(E_FAIL, none->Play());
  EXPECT_HR(E_FAIL, none->SetVariable(CComBSTR(u"a"), CComBSTR(u"b")));
}

TEST_F(FlashControl, BagNamingAFileThatIsNoMovieFails) {
  const auto path = Dir() / "not-a-movie.swf";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // control opens the file.
  std::ofstream(path) << "plain text";
  CComPtr<TestBag> bag;
  bag.Attach(new TestBag);
  bag->values[u"Movie"] = CComVariant(path.u16string().c_str());
  CComQIPtr<IPersistPropertyBag> persist(NewControl());
  ASSERT_TRUE(persist);
  // Unlike a name that does not open, which still loads, a file that opens but does not read as a
  // movie makes Load fail.
  EXPECT_HR(E_FAIL, persist->Load(bag, nullptr));
  EXPECT_HR(E_POINTER, persist->Load(nullptr, nullptr));
}

TEST_F(FlashControl, ActivatesWindowlessInPlaceThroughItsSite) {
  CComPtr<IUnknown> control = NewControl();
  ASSERT_TRUE(control);
  CComPtr<TestSite> site = TestSite::Make();
  CComQIPtr<IQuickActivate> quick(control);
  CComQIPtr<IOleObject> object(control);
  CComQIPtr<IOleInPlaceObjectWindowless> inPlace(control);
  CComQIPtr<IOleControl> oleControl(control);
  ASSERT_TRUE(quick && object && inPlace && oleControl && CComQIPtr<IViewObject>(control));

  QACONTAINER container{};
  container.cbSize = sizeof container;
  container.pClientSite = site;
  QACONTROL answer{};
  EXPECT_HR(E_INVALIDARG, quick->QuickActivate(&container, &answer));  // the control record's size is unset
  answer.cbSize = sizeof answer;
  ASSERT_HR(S_OK, quick->QuickActivate(&container, &answer));
  EXPECT_EQ(sizeof(QACONTROL), answer.cbSize);
  CComPtr<IOleClientSite> held;
  ASSERT_HR(S_OK, object->GetClientSite(&held));
  EXPECT_EQ(static_cast<IOleClientSite*>(site), held.p);
  // Emptied because the pointer is passed by address again after Close, and CComPtr expects to be
  // empty when its address is taken.
  held.Release();

  EXPECT_HR(S_OK, oleControl->FreezeEvents(TRUE));
  ASSERT_HR(S_OK, object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, nullptr, nullptr));
  // Succeeds without another word to the site: the call list checked next holds a single
  // activation sequence.
  EXPECT_HR(S_OK, object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, nullptr, nullptr));  // already active
  EXPECT_EQ((std::vector<std::string>{"CanWindowlessActivate", "OnInPlaceActivateEx(windowless)", "GetWindowContext"}),
            site->calls);
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_HR(E_FAIL, inPlace->GetWindow(&window));  // windowless: no window of its own
  EXPECT_EQ(nullptr, window);
  const RECT position{0, 0, 320, 240};
  EXPECT_HR(S_OK, inPlace->SetObjectRects(&position, &position));
  EXPECT_HR(E_POINTER, inPlace->SetObjectRects(nullptr, &position));
  EXPECT_HR(S_OK, oleControl->FreezeEvents(FALSE));

  // Clears the activation entries, so that the next list shows deactivation alone.
  site->calls.clear();
  EXPECT_HR(S_OK, inPlace->InPlaceDeactivate());
  EXPECT_HR(S_OK, inPlace->InPlaceDeactivate());  // a second time tells the site nothing
  EXPECT_EQ(std::vector<std::string>{"OnInPlaceDeactivate"}, site->calls);
  EXPECT_HR(S_OK, object->Close(OLECLOSE_NOSAVE));
  EXPECT_HR(S_OK, object->GetClientSite(&held));
  // Close must drop the control's hold on the site, so asking for it still succeeds but yields
  // null.
  EXPECT_EQ(nullptr, held.p);
}

TEST_F(FlashControl, ActivationRefusals) {
  // The verb is run with no active site argument, so the control has only the client site set
  // beforehand to work with. That is why the case without one expects E_UNEXPECTED, while
  // OLEIVERB_SHOW with a willing site activates.
  struct Case {
    const char* name;
    bool giveSite;
    HRESULT windowless;
    LONG verb;
    HRESULT hr;
  } cases[] = {
      {"no site", false, S_OK, OLEIVERB_INPLACEACTIVATE, E_UNEXPECTED},
      {"site refuses windowless", true, S_FALSE, OLEIVERB_INPLACEACTIVATE, E_FAIL},
      {"unknown verb", true, S_OK, 7, OLEOBJ_E_INVALIDVERB},
      {"show activates", true, S_OK, OLEIVERB_SHOW, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IUnknown> control = NewControl();
    ASSERT_TRUE(control);
    CComQIPtr<IOleObject> object(control);
    CComPtr<TestSite> site = TestSite::Make();
    site->windowless = c.windowless;
    if (c.giveSite) {
      ASSERT_HR(S_OK, object->SetClientSite(site));
    }
    EXPECT_HR(c.hr, object->DoVerb(c.verb, nullptr, nullptr, 0, nullptr, nullptr));
    // Closing has to succeed even after a refused activation, when there is nothing in place to
    // undo.
    EXPECT_HR(S_OK, object->Close(OLECLOSE_NOSAVE));
  }
}


TEST_F(FlashControl, TicksOfTheSiteTimerStepTheMovie) {
  CComPtr<IShockwaveFlash> flash = ControlWithMovie();  // 550 x 400, 12.5 fps, 3 frames, no loop
  ASSERT_TRUE(flash);
  CComPtr<TestSite> site = TestSite::Make();
  site->timer = TestTimer::Make();
  CComQIPtr<IOleObject> object(flash);
  ASSERT_HR(S_OK, object->SetClientSite(site));
  const RECT position{0, 0, 550, 400};
  ASSERT_HR(S_OK, object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, nullptr, &position));
  // The order counts as well as the set: these are the services requested up to the end of
  // activation, each with the same identifier for service and interface.
  EXPECT_EQ((std::vector<std::string>{"618F8AD4-8B7A", "332C4427-26CB", "0002DF05-0000", "3050F35F-98B5"}),
            site->services);
  // At 12.5 frames a second one frame lasts 1000 / 12.5 = 80 milliseconds.
  EXPECT_EQ(80, site->timer->interval);

  auto frame = [&] {
    LONG f = -1;
    EXPECT_HR(S_OK, flash->get_FrameNum(&f));
    return f;
  };
  // Each step ticks once, and both numbers carry over from the step before. The third tick finds
  // the movie on its last frame with looping off, so neither changes. GotoFrame(0) and Stop add no
  // invalidation either, which keeps the count at 2 until Play lets a tick step to frame 1 and
  // raises it to 3.
  struct Step {
    const char* name;
    std::function<void()> before;
    LONG frame;
    size_t invalidations;  // counted since activation
  } steps[] = {
      {"first tick", [] {}, 1, 1},
      {"second tick", [] {}, 2, 2},
      {"stopped at the last frame", [] {}, 2, 2},
      {"stopped by the caller", [&] { flash->GotoFrame(0); flash->Stop(); }, 0, 2},
      {"playing again", [&] { flash->Play(); }, 1, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    ASSERT_TRUE(site->timer->Tick());
    EXPECT_EQ(step.frame, frame());
    EXPECT_EQ(step.invalidations, site->invalidated.size());
  }
  for (const RECT& r : site->invalidated) {  // the whole movie each time, with the edge margin
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    // The movie is 550 x 400, and the margin adds 2 to the right and the bottom only.
    EXPECT_EQ(552, r.right);
    EXPECT_EQ(402, r.bottom);
  }

  CComQIPtr<IOleInPlaceObjectWindowless> inPlace(flash);
  EXPECT_HR(S_OK, inPlace->InPlaceDeactivate());
  EXPECT_EQ(1, site->timer->unadvised);
  // Deactivation withdrew the sink, so a late tick reaches nobody.
  EXPECT_FALSE(site->timer->Tick());
  EXPECT_HR(S_OK, object->Close(OLECLOSE_NOSAVE));
}


TEST_F(FlashControl, DrawsTheFrameIntoALockOfTheClipBox) {
  CComPtr<IShockwaveFlash> flash = ControlWithMovie();  // a generated picture
  ASSERT_TRUE(flash);
  CComPtr<TestSite> site = TestSite::Make();
  site->directDraw = TestDirectDraw::Make();
  // A plain reference is enough, because the site holds the DirectDraw object, which holds the
  // surface for the whole test.
  TestSurface& surface = *site->directDraw->surface;
  CComQIPtr<IOleObject> object(flash);
  ASSERT_HR(S_OK, object->SetClientSite(site));
  const RECT position{0, 0, TestSurface::kWidth, TestSurface::kHeight};
  ASSERT_HR(S_OK, object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, nullptr, &position));
  CComQIPtr<IViewObject> view(flash);
  // Moves off the starting frame, so that the picture compared below, made for frame 1, also
  // proves that drawing follows the playhead.
  ASSERT_HR(S_OK, flash->GotoFrame(1));

  // Right and bottom are exclusive: columns 8 to 39 and rows 4 to 19, which makes 32 x 16 = 512
  // pixels to be drawn.
  HRGN clip = CreateRectRgn(8, 4, 40, 20);
  ASSERT_EQ(SIMPLEREGION, SelectClipRgn(surface.dc, clip));
  // SelectClipRgn works on a copy of the region, so the handle can be deleted before drawing.
  DeleteObject(clip);
  ASSERT_HR(S_OK, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, surface.dc, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(1, surface.locks);
  EXPECT_EQ(1, surface.unlocks);
  // Mismatches are counted and checked once, so a wrong picture gives one failure instead of up to
  // 64 * 32 = 2048.
  int wrong = 0;
  for (LONG y = 0; y < TestSurface::kHeight; ++y)
    for (LONG x = 0; x < TestSurface::kWidth; ++x) {
      uint32_t want = 0;  // untouched outside the clip box
      if (x >= 8 && x < 40 && y >= 4 && y < 20) {
        const corvane::flash::GeneratedPixel p = corvane::flash::GeneratedPictureAt(1, x, y);
        // Blue sits in the lowest byte and alpha in the highest: b 1, g 2, r 3, a 255 gives
        // 0xFF030201. Alpha is widened to unsigned first, since 255 shifted by 24 does not fit a
        // signed int.
        want = p.b | p.g << 8 | p.r << 16 | static_cast<uint32_t>(p.a) << 24;
      }
      wrong += surface.pixels[y * TestSurface::kWidth + x] != want;
    }
  EXPECT_EQ(0, wrong);

  struct Refusal {
    const char* name;
    DWORD aspect;
    HDC dc;
    HRESULT hr;
  } refusals[] = {
      {"another aspect", 2, surface.dc, DV_E_DVASPECT},
      {"unknown device context", DVASPECT_CONTENT, reinterpret_cast<HDC>(0x7), E_INVALIDARG},
  };
  for (const Refusal& r : refusals)
    EXPECT_HR(r.hr, view->Draw(r.aspect, -1, nullptr, nullptr, nullptr, r.dc, nullptr, nullptr, nullptr, 0)) << r.name;
  // A valid context this time, so the draw gets a different answer from the one for the made-up
  // handle above: E_FAIL, not E_INVALIDARG.
  HDC foreign = CreateCompatibleDC(nullptr);  // a bitmap of its own, no surface behind it
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
  SelectObject(foreign, bitmap);
  EXPECT_HR(E_FAIL, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, foreign, nullptr, nullptr, nullptr, 0));
  DeleteDC(foreign);
  DeleteObject(bitmap);
  // Still the one lock of the successful draw: none of the refused draws touched the surface.
  EXPECT_EQ(1, surface.locks);
  EXPECT_HR(S_OK, object->Close(OLECLOSE_NOSAVE));
}


// In a fresh process, which reads the script table on its first creation: exits with 0 when only the
// second creation fails.
void CreateThreeUnderTheCreationFault() {
  const auto config = corvane::test::MakeTempDir("fault") / "flash.json";
  std::ofstream(config) << R"({"faults": {"create": 2}})";
  // Has to be set before the first NewControl, because the script table is read then; a later
  // change would have no effect on this process.
  setenv("CORVANE_FLASH_CONFIG", config.c_str(), 1);
  HRESULT first = E_UNEXPECTED, second = E_UNEXPECTED, third = E_UNEXPECTED;
  // The returned control is dropped at once, so the fault goes by the number of creations and not
  // by how many controls are alive.
  NewControl(&first);
  NewControl(&second);
  NewControl(&third);
  // The exit code is the only result the parent test looks at, so the three outcomes are folded
  // into it: success, E_FAIL, success gives 0, anything else 1.
  std::exit(first == S_OK && second == E_FAIL && third == S_OK ? 0 : 1);
}

TEST(FlashControlFault, CreationFailsWhenTheScriptSaysSo) {
  // This style runs the test binary anew for the child, so the script table is still unread there.
  // A plain fork would inherit whatever earlier tests in this process had already loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern matches any error output, so the exit code alone decides.
  EXPECT_EXIT(CreateThreeUnderTheCreationFault(), testing::ExitedWithCode(0), "");
}

}  // namespace
