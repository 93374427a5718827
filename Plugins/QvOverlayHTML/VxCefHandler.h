// VxCefHandler: the client of the one off-screen browser of a browser object. It keeps its browsers,
// answers the framework's life-span, display, load, render and dialog callbacks, turns the
// object's requests (load an address, a file or HTML text, run a script, add a style sheet, send an
// event to the page) into framework calls, and holds scripts back while a page is loading.
//
// One reference count serves both owners: the browser object holds it as a component object, the
// framework through its counted base; both reach the same count.
#pragma once
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "Audio/VxAudioBase.h"
#include "Base/VxClock.h"
#include "Cef.h"
#include "DirectX/DX11VideoProcessor.h"
#include "VxCefScheme.h"
#include "Helpers/VxStat.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "com/refcounted.h"
#include "objbase.h"

// Where the handler's events go (the browser object, which hands them to the overlay).
class IVxCefEventSink {
 public:
  virtual void CefEventSend(LPCWSTR name, LPCWSTR eventName, LPCWSTR param) = 0;

 protected:
  ~IVxCefEventSink() = default;
};

// How LoadContent reads its text.
enum class eCefContent : BYTE { Url = 0, LocalFile = 1, Html = 2 };

class VxCefHandler : public CRefCounted<VxCefHandler, IUnknown>,
                     public CefClient,
                     public CefDisplayHandler,
                     public CefLifeSpanHandler,
                     public CefLoadHandler,
                     public CefRenderHandler,
                     public CefRequestHandler,
                     public CefJSDialogHandler {
  using Com = CRefCounted<VxCefHandler, IUnknown>;

 public:
  VxCefHandler(XMLNodePtr props, IVxCefEventSink* sink);
  ~VxCefHandler() override;

  // The one count, whichever owner counts.
  STDMETHOD_(ULONG, AddRef)() override { return Com::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return Com::Release(); }
  void AddRef() const override { const_cast<VxCefHandler*>(this)->Com::AddRef(); }
  bool Release() const override { return const_cast<VxCefHandler*>(this)->Com::Release() == 0; }
  bool HasOneRef() const override { return Refs() == 1; }

  // ---- CefClient ----
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  // ---- CefDisplayHandler ----
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override;

  // ---- CefLifeSpanHandler ----
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                     const CefString& target_frame_name, bool user_gesture) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // ---- CefLoadHandler ----
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_transition_type_t type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;

  // ---- CefRenderHandler ----
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  // A CPU paint becomes a frame (cropped, stamped, one field at a time in field mode).
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
               const void* buffer, int width, int height) override;
  // A shared-texture paint becomes a GPU frame wrapping the texture (cropped, stamped, its fields
  // combined on the GPU in field mode).
  void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                          void* sharedHandle) override;

  // ---- CefJSDialogHandler ----
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, cef_jsdialog_type_t dialog_type,
                  const CefString& message_text, const CefString& default_prompt_text,
                  CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) override;
  bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                            CefRefPtr<CefJSDialogCallback> callback) override;
  void OnResetDialogState(CefRefPtr<CefBrowser> browser) override;
  void OnDialogClosed(CefRefPtr<CefBrowser> browser) override;

  // ---- the browser object's operations ----
  CefRefPtr<CefBrowser> _GetBrowser();
  CefRefPtr<CefBrowserHost> GetBrowserHost();
  std::u16string DummyPagePath();
  // The address is the dummy page (as a path or as its file address).
  bool IsDummyPageURL(const std::u16string& url);
  static bool IsLocalPath(const std::u16string& text, bool* isFolder = nullptr);
  INT ReadTransparency();
  HRESULT LoadContent(LPCWSTR text, eCefContent mode);
  HRESULT ExecJavascript(const std::u16string& script);
  HRESULT InjectScriptFile(const std::u16string& address, bool localFile);
  static std::u16string BuildCssScript(LPCWSTR sheet, eCefContent kind);
  HRESULT CallPageFunction(const std::u16string& name, const std::u16string& argument, bool pluginPrefix);
  HRESULT SendEventToJS(LPCWSTR sender, LPCWSTR eventName, LPCWSTR param, IUnknown* eventObject);
  // Registers the frame in the pseudo-host's image slot and asks the page to fetch it; S_FALSE
  // (the frame dropped) while the slot is busy, E_UNEXPECTED without the pseudo-host.
  HRESULT SendFrameToJS(LPCWSTR imageName, IUnknown* frame);
  // The page's fetch request for an image name: backslashes doubled, apostrophes escaped.
  static std::u16string RequestImageScript(LPCWSTR imageName);
  std::u16string GetMainFrameURL();
  POINT RelativeToViewPoint(double rx, double ry);
  // The pull of the frame pacing: waits up to `maxWait` (100-ns units; 0 no wait, negative without
  // limit) for a paint, adapts the view, zoom and paint rate to the wanted output, calls the page's
  // frame function (and, for interlaced CPU output in field mode, its second field half a frame
  // later), hands out the oldest painted frame not handed out yet, else the last one again, and
  // lets the held paint go. S_FALSE before the first paint or without browser host.
  HRESULT GetFrame(IQvFrame** frame, const VX_AV_PROPS* props, const VX_TIME* time, LONGLONG maxWait);
  // The browser view for a wanted output (the "crop", "width", "height" and limit settings); the
  // crop margins in view pixels go to the crop rectangle.
  SIZE ComputeViewSize(const VX_AV_PROPS& props);
  // S_FALSE when size and zoom are unchanged, E_UNEXPECTED without browser host.
  HRESULT SetViewSizeAndZoom(SIZE size, double zoom);
  // The text a page's frame function receives: time, timecode and video properties.
  static std::u16string FrameInfoText(const VX_AV_PROPS& props, const VX_TIME& time);
  // The page asked for the frame information: its frame function gets the current one.
  void FrameInfoAnswer();
  RECT CropGet();
  SIZE ViewSizeGet();
  // Closes every browser on the framework's UI thread (posting itself there when called elsewhere).
  void CloseAllBrowsers();

  // Set by the browser object before the browser exists.
  void DirectorySet(const std::u16string& directory) { m_sDirectory = directory; }
  void SchemeFactorySet(CefRefPtr<VxCefSchemeHandlerFactory> factory);
  // Empties the pseudo-host's image slot (loads and browser commands).
  void SchemeImageDrop();
  void DefaultCssSet(const std::u16string& sheet);
  void TransparencySet(INT value) { m_nTransparency.store(value); }
  INT Transparency() const { return m_nTransparency.load(); }
  XMLNodePtr PropsNode();
  // Waits until the first page of the browser has loaded (or failed); false after `ms`.
  bool WaitReady(DWORD ms);
  // The browser object leaves: no more events to it.
  void EventSinkDetach();
  // The page's sound: whether the sound thread runs, and the samples per channel it holds for the
  // frames (-1: no sound buffer, the sound is off).
  bool AudioThreadRunning();
  LONG AudioSamplesBuffered();
  // Whether a pipe block is kept: fewer than 90 per cent of the `count` values silent (a magnitude
  // of at most the smallest float, or not a number); the share in `percent`.
  static bool AudioBlockKept(const float* values, LONG count, double* percent = nullptr);

 private:
  struct SecondFieldItem;
  // What a paint reads of the pacing's state, copied at its start.
  struct PaintView {
    SIZE view;
    RECT crop;
    VX_AV_PROPS output;
  };
  bool FrameReadyWait(LONGLONG maxWait, LONGLONG step);
  HRESULT OutputApply(const VX_AV_PROPS& props, bool* secondField);
  INT PaintRateChoose(const VX_AV_PROPS& props, bool* secondField);
  void PaintRateSet(const CefRefPtr<CefBrowserHost>& host, INT rate);
  void ScrollStep();
  bool PageFrameCall(bool secondField);
  bool PagePaces();
  void SecondFieldQueue(const std::u16string& text);
  static DWORD WINAPI SecondField_Callback(LPVOID item);
  void SecondFieldRun(const std::u16string& text);
  PaintView PaintViewGet();
  bool FieldMode(const VX_AV_PROPS& output);
  void PaintTake(const CefRefPtr<CefBrowser>& browser, const void* buffer, int width, int height, int paintRate);
  CComPtr<IQvFrame> PaintFrameCreate(int width, int height, const RECT& crop, const VX_AV_PROPS& output,
                                     bool fieldMode, double rate);
  CComPtr<IQvFrame> PaintCentreCut(CComPtr<IQvFrame> frame, int width, int height, const PaintView& view);
  VX_TIME PaintTime(LONGLONG n, double rate, double defaultDuration);
  // The time of this paint's frame (the paint count since the load).
  VX_TIME PaintTimeNext(double rate, double defaultDuration);
  void PaintStatsWrite(const CComPtr<IQvFrame>& frame, const CefRefPtr<CefBrowser>& browser);
  void PaintCountUp();
  void PaintPublish(CComPtr<IQvFrame> frame, CefRefPtr<CefBrowser> browser, double rate, double defaultDuration);
  // The GPU paint's steps: the shared texture as a frame, its crop, its fields.
  CComPtr<IQvFrame> TextureFrameCreate(void* sharedHandle);
  CComPtr<IQvFrame> TextureCrop(CComPtr<IQvFrame> frame, const PaintView& view, VX_AV_PROPS& props);
  CComPtr<IQvFrame> TextureFieldsCombine(CComPtr<IQvFrame> frame, const VX_AV_PROPS& output);
  void FramePublish(const CComPtr<IQvFrame>& frame);
  CComPtr<IQvFrame> FrameHandOut(bool newest);
  // The sound thread (VxCefHandlerAudio.cpp): the mix format of the default playback endpoint,
  // the pipe's name from "CefZrID", the pipe's blocks kept unless mostly silent, the oldest beyond
  // a second dropped, and the sound of one frame moved into the frame GetFrame hands out once the
  // buffer holds its lead.
  void AudioThreadStart();
  void AudioThreadStop();
  static DWORD WINAPI AudioThread_Entry(LPVOID handler);
  void RunThread();
  bool AudioRunning();
  bool AudioWait(DWORD ms);
  void AudioFormatRead(VX_AUD_PROPS* props);
  std::u16string AudioPipeIdWait();
  bool AudioPipeWait(const std::u16string& name);
  HANDLE AudioPipeOpen(const std::u16string& name);
  void AudioPipeRead(const std::u16string& name);
  DWORD AudioBlockTake(const BYTE* data, DWORD bytes);
  void AudioOverloadTrim();
  void AudioBufferEmpty();
  CAutoObj<VxAudioBuffer2> AudioBuffer();
  void AudioAttach(IQvFrame* frame);
  static void AudioSilence(IQvFrame* frame);
  void EventSend(LPCWSTR name, LPCWSTR eventName, LPCWSTR param);
  CefRefPtr<VxCefSchemeHandlerFactory> SchemeFactory();
  void ReadySet();
  std::u16string OnEventFunction();
  void ShownPageSetAside(LONGLONG paints);
  void ShownPageForget();
  void ShownPageRestore();
  HRESULT RunScriptLocked(const CefRefPtr<CefFrame>& frame, const std::u16string& script, const CefString& url);
  void ScriptsDrain(const CefRefPtr<CefFrame>& frame);

  std::list<CefRefPtr<CefBrowser>> m_listBrowsers;
  std::mutex m_csFrame;  // the pacing's state below, the published frame
  VX_AV_PROPS m_avProps{};
  VX_TIME m_tmFrame{};
  std::shared_mutex m_lockFrame;  // m_cpFrame's and m_qFrames' own lock
  CComPtr<IQvFrame> m_cpFrame;    // the frame handed out last
  std::deque<CComPtr<IQvFrame>> m_qFrames;  // painted frames not handed out yet, oldest first
  CComPtr<IQvFrame> m_cpFieldFrame;  // CPU field mode: the frame holding the first field
  CAutoObj<DXV11Processor> m_apDXVProcessor;  // GPU field mode: pairs the fields (paint thread)
  // Manual-reset events: a GetFrame since the last paint, a paint since the last GetFrame, the
  // first field painted.
  HANDLE m_shFrameGot = nullptr;
  HANDLE m_shFrameReady = nullptr;
  HANDLE m_shFieldReady = nullptr;
  HANDLE m_htWait = nullptr;
  HANDLE m_htField = nullptr;
  VzUzaro m_clkGet, m_clkWait, m_clkFieldDue, m_clkPaint;
  double m_dblScrollH = 0.0, m_dblScrollV = 0.0;
  VxStat m_stat;
  std::mutex m_csBrowsers;
  LONGLONG m_nPaintCount = 0;
  SIZE m_szView{1920, 1080};
  RECT m_rcCrop{0, 0, 0, 0};
  double m_dblZoom = 0.0;
  bool m_bResetZoom = false;
  std::mutex m_csPageFunctions;  // m_sOnFrame, m_sOnEvent, m_shownPage
  std::u16string m_sOnFrame;
  std::u16string m_sOnEvent;
  // What the page shown had when a load began; given back when the load fails, as the page stays.
  struct ShownPage {
    std::u16string onFrame, onEvent;
    LONGLONG paints = 0;
    bool kept = false;  // a load is under way
  };
  ShownPage m_shownPage;
  std::u16string m_sDefaultCSS;
  std::deque<std::u16string> m_qScripts;
  std::recursive_mutex m_csScripts;  // m_qScripts, m_sLoadURL
  std::u16string m_sLoadURL;
  std::u16string m_sDirectory;
  std::shared_mutex m_lockProps;
  XMLNodePtr m_pXMLProps;
  std::atomic<INT> m_nTransparency{-1};
  std::mutex m_csSink;
  IVxCefEventSink* m_pEventSink;
  std::mutex m_csScheme;
  CefRefPtr<VxCefSchemeHandlerFactory> m_apSchemeFactory;
  std::mutex m_csReady;
  std::condition_variable m_cvReady;
  bool m_bReady = false;
  // The sound thread: its handle, wake event (auto-reset: stop requests) and running flag.
  HANDLE m_thAudio = nullptr;
  HANDLE m_hAudioWake = nullptr;
  std::atomic<bool> m_bAudioRun{false};
  std::mutex m_csAudio;  // the buffer's contents
  CAutoObj<VxAudioBuffer2> m_pCEFAudioBuffer;  // swapped under its holder's own lock
  bool m_bSoundFlowing = false;  // under m_csAudio: the frames take the buffer's sound (the lead was reached)
};
