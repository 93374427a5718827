// Corvane.TestBrowser.x64: a recording browser object under the browser class's identifier for the
// media item tests. It is in no manifest: a test names it for the class in an activation context of
// its own. Its calls are written, one a line, into the file CORVANE_TEST_BROWSER_LOG names; its
// frames are black pictures of the size asked for, numbered in the timecode's extra counter.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Base/VxModule.h"
#include "TypeLib/QvOverlayHTMLLib.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"
#include "com/module.h"
#include "win/utf.h"

namespace {

// The file is opened, appended to and closed for each line, so a test can read a call's line as
// soon as the call has returned. The static mutex is shared by all objects of the module and keeps
// lines from different threads whole. Without the variable, or if the file cannot be opened, the
// line is dropped and the caller's result does not change.
void Record(const std::string& line) {
  static std::mutex lock;
  const char* path = std::getenv("CORVANE_TEST_BROWSER_LOG");
  if (!path) return;
  std::lock_guard<std::mutex> guard(lock);
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Only page loads, closing, the source's properties and converted frames by number are answered.
// Everything else returns E_NOTIMPL and leaves no line in the log.
class ATL_NO_VTABLE CRecordingBrowser : public CComObjectRootEx<CComMultiThreadModel>,
                                        public CComCoClass<CRecordingBrowser, &CLSID_CoCEFObject>,
                                        public IQvBrowser,
                                        public IQvSource {
 public:
  DECLARE_NOT_AGGREGATABLE(CRecordingBrowser)
  BEGIN_COM_MAP(CRecordingBrowser)
  COM_INTERFACE_ENTRY(IQvBrowser)
  COM_INTERFACE_ENTRY(IQvSource)
  END_COM_MAP()

  // ---- IQvBrowser ----
  STDMETHOD(BrowserPageLoad)(BSTR url) override {
    // A null address is logged as empty text, leaving the name and its trailing space.
    Record("BrowserPageLoad " + corvane::win::ToUtf8(url ? url : u""));
    return S_OK;
  }
  STDMETHOD(BrowserHtmlDisplay)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(BrowserCSSSet)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(BrowserJavascriptExecute)(BSTR) override { return E_NOTIMPL; }
  // Closing succeeds but is not recorded, so a test cannot look for it in the log.
  STDMETHOD(BrowserClose)() override { return S_OK; }
  STDMETHOD(BrowserCommand)(eQvBrowserCommand, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(BrowserMouseClick)(QV_MOUSE_EVENT*, eQvMouseButtons, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(BrowserMouseMove)(QV_MOUSE_EVENT*, LONG) override { return E_NOTIMPL; }
  STDMETHOD(BrowserMouseWheel)(QV_MOUSE_EVENT*, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(BrowserKeyEvent)(QV_KEY_EVENT*) override { return E_NOTIMPL; }

  // ---- IQvSource: a 1280 x 720 page at 25 frames a second ----
  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS* props) override {
    if (!props) return E_POINTER;
    *props = VX_AV_PROPS{};
    props->vidProps.fccType = eQvCC_ARGB32;
    props->vidProps.nWidth = 1280;
    // The negative height marks the page as top-down.
    props->vidProps.nHeight = -720;
    props->vidProps.dblRate = 25.0;
    return S_OK;
  }
  STDMETHOD(SourceFrameGet)(LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameConvertedGet)(VX_AV_PROPS*, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByTime)(DOUBLE, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByNumber)(LONG, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameConvertedGetByTime)(VX_AV_PROPS*, DOUBLE, LONGLONG, IQvFrame**, BSTR) override {
    return E_NOTIMPL;
  }
  STDMETHOD(SourceFrameConvertedGetByNumber)(VX_AV_PROPS* wanted, LONG number, LONGLONG, IQvFrame** frame,
                                             BSTR hints) override {
    if (!frame || !wanted) return E_POINTER;
    *frame = nullptr;
    // The line is written before the frame is made, so a request that fails later still shows. The
    // height loses its sign: number 5 at 640 by -360 without hints reads "Frame 5 640x360 " with a
    // space at the end.
    Record("Frame " + std::to_string(number) + " " + std::to_string(wanted->vidProps.nWidth) + "x" +
           std::to_string(std::abs(wanted->vidProps.nHeight)) + " " + corvane::win::ToUtf8(hints ? hints : u""));
    VX_AV_PROPS props{};
    props.vidProps = wanted->vidProps;
    // The size and rate follow the request, but the format is ARGB32 whatever was asked for; the
    // audio part stays zero.
    props.vidProps.fccType = eQvCC_ARGB32;
    IQvFactory* factory = QvFactory_Get();
    CComPtr<IUnknown> made;
    if (!factory || FAILED(factory->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr))) return E_FAIL;
    CComQIPtr<IQvFrame> out(made);
    if (!out) return E_NOINTERFACE;
    VX_TIME time{};
    // The time is read first so that only the extra counter changes and the frame's other time
    // fields go back as they were.
    out->QvTimeGet(&time);
    // The count moves on only after a frame has been made, so failed requests leave no gap in the
    // numbers.
    time.tcFrame.nExtraCounter = m_nFrames++;
    // The time has to be set before Detach, which empties out and passes its reference to the
    // caller.
    out->QvTimeSet(&time);
    *frame = out.Detach();
    return S_OK;
  }

 private:
  // Counts the frames this object has made, from 0, independent of the frame number requested; a
  // new object starts again at 0.
  LONG m_nFrames = 0;
};

OBJECT_ENTRY_AUTO(CLSID_CoCEFObject, CRecordingBrowser)

}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()
