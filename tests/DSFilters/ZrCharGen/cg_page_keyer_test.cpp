// The property page's keying switch on a graph whose renderer offers the DeckLink keyer: the
// generator between an ffmpeg clip's decoder and a recording sink that also answers the keyer
// interface and notes its calls.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoZrCharGen.h"
#include "DShowTestSupport.h"
#include "Interfaces/DeckLinkKeyer.h"
#include "com/apartment.h"
#include "support/Support.h"
#include "win/uidriver.h"
#include "win/utf.h"

namespace {

namespace ui = corvane::uidriver;
using corvane::test::dshow::CTestSink;

// A sink that keys: each keyer call is noted.
class CKeyerSink : public CTestSink, public IDeckLinkKeyer {
 public:
  BEGIN_COM_MAP(CKeyerSink)
  COM_INTERFACE_ENTRY(IDeckLinkKeyer)
  COM_INTERFACE_ENTRY_CHAIN(CTestSink)
  END_COM_MAP()

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
    // Returning S_FALSE refuses a type, so ConnectDirect below can only settle on UYVY between the
    // generator and this sink.
    return IsEqualGUID(pmt->subtype, MEDIASUBTYPE_UYVY) ? S_OK : S_FALSE;
  }
  STDMETHOD(KeyingOn)(LONG bExternal) override { return Note("on " + std::to_string(bExternal)); }
  STDMETHOD(KeyingOff)() override { return Note("off"); }
  STDMETHOD(AlphaLevelSet)(ULONG nLevel) override { return Note("alpha " + std::to_string(nLevel)); }
  STDMETHOD(Reserved4)() override { return Note("4"); }
  STDMETHOD(Reserved5)() override { return Note("5"); }
  STDMETHOD(Reserved6)() override { return Note("6"); }
  STDMETHOD(KeyingSupported)() override { return S_OK; }

  // Hands out a copy made under the lock, so a comparison in the test works on a fixed list even
  // if another keyer call arrives meanwhile.
  std::vector<std::string> Calls() {
    std::lock_guard lock(m_lock);
    return m_calls;
  }

 private:
  // The recording keyer methods end here. The lock is needed because the page runs on a different
  // thread from the one reading Calls(), and S_OK tells the caller that the renderer obeyed.
  HRESULT Note(std::string call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
    return S_OK;
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

class CharGenPageKeyerTest : public corvane::test::PrivateEnvTest {};

TEST_F(CharGenPageKeyerTest, TheKeyingBoxSwitchesTheRendererFoundDownstream) {
  CComObject<CCoCharGen>* cg = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg));
  // CreateInstance returns the object with a reference count of zero. This reference keeps it
  // alive until the end of the test, whatever the graph adds and releases.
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
  // The cast names the path through CTestSink, since the class has two COM bases, and picks the
  // IBaseFilter that the graph is to hold.
  CComPtr<IBaseFilter> sink(static_cast<IBaseFilter*>(static_cast<CTestSink*>(keyer)));
  ASSERT_HR(S_OK, graph->AddFilter(sink, u"keyer"));
  ASSERT_HR(S_OK, graph->ConnectDirect(cg->OutputPin(), keyer->InputPin(), nullptr));

  // The property frame occupies its thread until it is closed, so it runs beside the test thread,
  // which drives it.
  std::thread frame([cg] {
    corvane::com::ApartmentScope apartment(COINIT_APARTMENTTHREADED);
    EXPECT_HR(S_OK, cg->ShowPropertiesPage(0));
  });
  const HWND page = ui::WaitForDialogResource(107);
  ASSERT_NE(nullptr, page);
  EXPECT_TRUE(ui::Enabled(page, 356));
  ASSERT_TRUE(ui::Click(page, 356));
  // Switching on sets full alpha before keying starts, and the 0 is the bExternal argument. The
  // order of the two entries is part of the check.
  EXPECT_EQ((std::vector<std::string>{"alpha 255", "on 0"}), keyer->Calls());
  ASSERT_TRUE(ui::Click(page, 356));
  // The list accumulates over the test, so the second click must add just "off".
  EXPECT_EQ((std::vector<std::string>{"alpha 255", "on 0", "off"}), keyer->Calls());
  ui::Click(GetParent(page), IDCANCEL);
  // The thread uses the raw cg pointer, so it has to finish before the graph is taken apart.
  frame.join();
  graph->RemoveFilter(sink);
  graph->RemoveFilter(cg);
}

}  // namespace
