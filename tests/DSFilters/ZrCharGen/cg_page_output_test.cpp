// The property page over a generator of this program: the composition commands as the generator's
// trace shows them, the keying switch on a graph whose renderer offers the DeckLink keyer (a
// recording sink that also answers the keyer interface and notes its calls), and an item
// moved with "Apply Changes" drawn at its new place on a file object's frames.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoZrCharGen.h"
#include "TitlesCheck.h"
#include "DShowTestSupport.h"
#include "Interfaces/DeckLinkKeyer.h"
#include "LogCapture.h"
#include "com/apartment.h"
#include "support/Support.h"
#include "win/uidriver.h"
#include "win/utf.h"

namespace {

namespace ui = corvane::uidriver;
using corvane::test::Narrow;
using corvane::test::dshow::CTestSink;

// A sink that keys: each keyer call is noted.
class CKeyerSink : public CTestSink, public IDeckLinkKeyer {
 public:
  BEGIN_COM_MAP(CKeyerSink)
  COM_INTERFACE_ENTRY(IDeckLinkKeyer)
  COM_INTERFACE_ENTRY_CHAIN(CTestSink)
  END_COM_MAP()

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
    // S_FALSE turns a type down, which leaves UYVY as the one format the generator can deliver to
    // this sink.
    return IsEqualGUID(pmt->subtype, MEDIASUBTYPE_UYVY) ? S_OK : S_FALSE;
  }
  STDMETHOD(KeyingOn)(LONG bExternal) override { return Note("on " + std::to_string(bExternal)); }
  STDMETHOD(KeyingOff)() override { return Note("off"); }
  STDMETHOD(AlphaLevelSet)(ULONG nLevel) override { return Note("alpha " + std::to_string(nLevel)); }
  STDMETHOD(Reserved4)() override { return Note("4"); }
  STDMETHOD(Reserved5)() override { return Note("5"); }
  STDMETHOD(Reserved6)() override { return Note("6"); }
  STDMETHOD(KeyingSupported)() override { return S_OK; }

  // The copy is taken under the lock, because keyer calls may come from the page's thread while
  // the test thread compares.
  std::vector<std::string> Calls() {
    std::lock_guard lock(m_lock);
    return m_calls;
  }

 private:
  HRESULT Note(std::string call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
    return S_OK;
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

class CharGenPageOutputTest : public corvane::test::PrivateEnvTest {};

TEST_F(CharGenPageOutputTest, TheKeyingBoxSwitchesTheRendererFoundDownstream) {
  CComObject<CCoCharGen>* cg = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg));
  // A fresh CComObject has a reference count of zero, so this pointer must exist before anything
  // else can add and release a reference.
  CComPtr<IUnknown> hold(cg->GetUnknown());
  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  CComPtr<IBaseFilter> source;
  const std::filesystem::path clip = corvane::test::dshow::Media("h264_aac.mp4");
  ASSERT_HR(S_OK, graph->AddSourceFilter(corvane::win::ToUtf16(clip.string()).c_str(), u"source", &source));
  ASSERT_HR(S_OK, graph->AddFilter(cg, u"generator"));
  CComPtr<IPin> out = corvane::test::dshow::OutputPin(source, MEDIATYPE_Video);
  ASSERT_TRUE(out);
  ASSERT_HR(S_OK, graph->Connect(out, cg->InputPin()));
  CComObject<CKeyerSink>* keyer = nullptr;
  ASSERT_HR(S_OK, CComObject<CKeyerSink>::CreateInstance(&keyer));
  CComPtr<IBaseFilter> sink(static_cast<IBaseFilter*>(static_cast<CTestSink*>(keyer)));
  ASSERT_HR(S_OK, graph->AddFilter(sink, u"keyer"));
  // ConnectDirect puts no other filter in between, so the keyer is the generator's immediate
  // neighbour downstream.
  ASSERT_HR(S_OK, graph->ConnectDirect(cg->OutputPin(), keyer->InputPin(), nullptr));

  std::thread frame([cg] {
    corvane::com::ApartmentScope apartment(COINIT_APARTMENTTHREADED);
    EXPECT_HR(S_OK, cg->ShowPropertiesPage(0));
  });
  const HWND page = ui::WaitForDialogResource(107);
  ASSERT_NE(nullptr, page);
  EXPECT_TRUE(ui::Enabled(page, 356));
  ASSERT_TRUE(ui::Click(page, 356));
  // Two calls come from one click, alpha first and then keying with bExternal 0. The list is never
  // cleared, so the next check repeats these entries and adds "off".
  EXPECT_EQ((std::vector<std::string>{"alpha 255", "on 0"}), keyer->Calls());
  ASSERT_TRUE(ui::Click(page, 356));
  EXPECT_EQ((std::vector<std::string>{"alpha 255", "on 0", "off"}), keyer->Calls());
  ui::Click(GetParent(page), IDCANCEL);
  // The page's thread holds cg as a plain pointer, so it is joined before the filters leave the
  // graph.
  frame.join();
  graph->RemoveFilter(sink);
  graph->RemoveFilter(cg);
}

// The file object's output: the pictures of the frames it gets.
class Pictures : public CRefCounted<Pictures, IVxReceiver_I> {
 public:
  // Stores the bytes of each frame as it comes, under the lock that the test takes before it looks
  // at the list.
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    std::lock_guard lock(m_lock);
    m_pictures.push_back(cgtitles::Bytes(frame));
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override {
    // The flag is atomic because the test polls it without taking the lock.
    m_ended = true;
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::atomic<bool> m_ended{false};
  std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_pictures;
};

TEST_F(CharGenPageOutputTest, AnItemMovedWithApplyChangesIsDrawnAtItsNewPlace) {
  CComObject<CCoCharGen>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&made));
  CComPtr<CComObject<CCoCharGen>> cg(made);
  CComQIPtr<IZrProperties> props(cg->GetUnknown());
  props->SetZrProps(CComBSTR(u"Overlay.Thread"), CComBSTR(u"0"));
  CComBSTR id(u"box");
  // The square covers x and y from 0 to 63, so its centre is (32, 32). Moved to (400, 300) it
  // covers 400 to 463 and 300 to 363, with its centre at (432, 332). Those two points are probed
  // at the end.
  ASSERT_HR(S_OK, cg->AddNewItem(CComBSTR(u"<graphics type='rect' color='red' width='64' height='64' smooth='0'/>"), 0, 0, 0,
                                 1, &id));
  std::thread frame([&] {
    corvane::com::ApartmentScope apartment(COINIT_APARTMENTTHREADED);
    EXPECT_HR(S_OK, cg->ShowPropertiesPage(0));
  });
  const HWND page = ui::WaitForDialogResource(107);
  ASSERT_NE(nullptr, page);
  ASSERT_TRUE(ui::ClickRow(page, 232, 0));
  ASSERT_TRUE(ui::Type(page, 204, u"400"));
  ASSERT_TRUE(ui::Type(page, 205, u"300"));
  // With a change time of 0 the move is not spread over time, so the short clip cannot show the
  // square on its way.
  ASSERT_TRUE(ui::Type(page, 221, u"0"));
  // This click writes the fields to the generator. The cancel that follows merely closes the
  // frame, and the move has to survive it.
  ASSERT_TRUE(ui::Click(page, 220));
  ui::Click(GetParent(page), IDCANCEL);
  frame.join();

  // A black clip of three frames through a file object with the generator as its plug-in.
  const std::string clip = (Dir() / "black.nut").string();
  // The clip is plain black, so a red pixel in the output can only have been drawn by the
  // generator.
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=black:s=1920x1080:r=25 -frames:v 3 "
                                        "-c:v rawvideo -pix_fmt bgra '" + clip + "'"));
  CComPtr<IVxFile> file;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VxFile, nullptr, CLSCTX_INPROC_SERVER, IID_IVxFile, reinterpret_cast<void**>(&file)));
  CComQIPtr<IVxProps> fileProps(file);
  for (const auto& [key, value] : {std::pair{u"internal_receiver", u"0"}, {u"rate_control", u"0"}, {u"active_frc", u"0"}})
    ASSERT_HR(S_OK, fileProps->PropsSet(CComBSTR(key), CComBSTR(value)));
  VX_VID_PROPS convert{};
  convert.fccType = eQvCC_ARGB32;
  convert.nWidth = 1920;
  // The negative height asks for rows from the top down, which the pixel offsets in red() below
  // rely on.
  convert.nHeight = -1080;
  ASSERT_HR(S_OK, CComQIPtr<IVxFormat>(file)->FormatVideoSet(eVxFT_Convert, &convert));
  // The plug-in is the same generator object the page has just changed, so its moved item is what
  // gets drawn.
  ASSERT_HR(S_OK, CComQIPtr<IVxPlugins>(file)->PluginsAdd(cg->GetUnknown(), 0));
  CComPtr<Pictures> output = Pictures::Make();
  INT sending = 0;
  // The receiver is attached before playback starts, so that it is there for the first frame and
  // for the end notice.
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(file)->SenderChannelAdd(output, CComBSTR(u"out"), nullptr, &sending));
  const std::u16string clipName = corvane::win::ToUtf16(clip);
  ASSERT_HR(S_OK, file->FileNameSet(CComBSTR(clipName.c_str()), nullptr));
  ASSERT_HR(S_OK, file->FilePlayStart());
  // Playback runs on its own, so the test waits for the end notice. The object is then closed
  // before the pictures are read.
  ASSERT_TRUE(corvane::test::Eventually([&] { return output->m_ended.load(); }));
  CComQIPtr<IVxObject>(file)->ObjectClose();
  std::lock_guard lock(output->m_lock);
  ASSERT_FALSE(output->m_pictures.empty());
  const std::vector<uint8_t>& last = output->m_pictures.back();
  // The size must be asserted before red() indexes the buffer without a bounds check. For (432,
  // 332) the offset is (332 * 1920 + 432) * 4 = 2551488, inside the 8294400 bytes.
  ASSERT_EQ(size_t(1920 * 1080 * 4), last.size());
  // The bytes of a pixel lie in the order blue, green, red, alpha, so p[2] is red. The thresholds
  // leave room for small colour deviations.
  const auto red = [&](int x, int y) {
    const uint8_t* p = &last[(size_t(y) * 1920 + size_t(x)) * 4];
    return p[2] > 200 && p[1] < 50 && p[0] < 50;
  };
  EXPECT_TRUE(red(432, 332)) << "drawn at its new place";
  EXPECT_FALSE(red(32, 32)) << "gone from the old one";
}

}  // namespace

// Display and Exit pass the composition to the generator with the layer taken from the item list's
// selection and the times of the fields; the generator's trace of each call shows what it got.
TEST_F(CharGenPageOutputTest, DisplayAndExitPassTheSelectedLayerAndTheFieldsTimes) {
  CComObject<CCoCharGen>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&made));
  CComPtr<CComObject<CCoCharGen>> cg(made);
  CComBSTR a(u"a"), layer(u"Lower-Layer"), name(u"lower");
  ASSERT_HR(S_OK, cg->AddNewItem(CComBSTR(u"<graphics type='rect' color='red'/>"), 0, 0, 0, 1, &a));
  ASSERT_HR(S_OK, cg->AddNewItem(CComBSTR(u"<layer/>"), 0, 0, 0, 1, &layer));
  // This is the one composition in the generator, which is why the loop below selects row 0 of
  // list 246.
  ASSERT_HR(S_OK, cg->CompositionsAddItems(a, FALSE, nullptr, &name));
  // Capturing begins after the setup, so the count of three at the end concerns the page's clicks.
  corvane::test::LogCapture log;
  std::thread frame([&] {
    corvane::com::ApartmentScope apartment(COINIT_APARTMENTTHREADED);
    EXPECT_HR(S_OK, cg->ShowPropertiesPage(0));
  });
  const HWND page = ui::WaitForDialogResource(107);
  ASSERT_NE(nullptr, page);
  const std::vector<std::u16string> rows = ui::ListColumn(page, 232, 0);
  // The rows were read once and no item is added or removed later, so the indices stay valid for
  // all cases. An unknown identifier gives -1.
  const auto rowOf = [&](const BSTR id) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == id) return static_cast<INT>(i);
    return -1;
  };
  ASSERT_TRUE(ui::ClickRow(page, 232, rowOf(a)));  // the change time is an item editor
  ASSERT_TRUE(ui::Type(page, 221, u"500"));
  ASSERT_TRUE(ui::Type(page, 269, u"250"));
  ASSERT_TRUE(ui::Type(page, 270, u"3000"));
  ASSERT_TRUE(ui::Type(page, 271, u"750"));
  // The fields hold milliseconds and the trace shows seconds: 250, 3000 and 750 become 0.250,
  // 3.000 and 0.750.
  const std::string shown = "Delay:0.000 Time:0.250->3.000->0.750 Param:";
  const struct {
    BSTR select;
    INT button;
    // A selected graphics item leaves the layer empty, while a selected layer item passes its
    // identifier with its capitals kept. Exit, button 256, ignores the three display times and
    // shows the 500 of field 221 negated, as -0.500.
    std::string passed;
  } cases[] = {{a, 248, "Layer: " + shown},
               {layer, 248, "Layer:" + Narrow(layer.m_str) + " " + shown},
               {a, 256, "Layer: Delay:0.000 Time:-0.500->0.000->0.000 Param:"}};
  for (const auto& c : cases) {
    // The command draws on two lists at once, the layer from the item list and the composition
    // from list 246, so both rows are selected before the click.
    ASSERT_TRUE(ui::ClickRow(page, 232, rowOf(c.select)));
    ASSERT_TRUE(ui::ClickRow(page, 246, 0));
    ASSERT_TRUE(ui::Click(page, c.button));
    // Matching returns the calls captured since the start, so the last one belongs to the click
    // just made.
    const std::vector<std::u16string> calls = log.Matching(u" - Layer:");
    ASSERT_FALSE(calls.empty()) << c.passed;
    EXPECT_NE(std::string::npos, Narrow(calls.back()).find(c.passed)) << Narrow(calls.back());
  }
  EXPECT_EQ(3u, log.Matching(u" - Layer:").size()) << "one call each";
  ui::Click(GetParent(page), IDCANCEL);
  frame.join();
}
