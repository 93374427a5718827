// GLDrawActive<T>: the composer's draw thread (its log lines name it "CVMCoreBase"). The thread
// owns the drawing context for the whole run: it makes the context and the drawing buffer, and
// then, back to back, makes an empty output frame in the output format, uploads the inputs' newest
// pictures (T::OnUploadInput_GL), draws one field (two for an interlaced output) into the drawing
// buffer, reads the picture back into the frame and hands it on (T::OnFrameReady_GL). The scene
// advances by one field duration per drawn field (the field counter), not by the clock.
//
// T answers: OutputPropsGet_I, ObjectNode_I, PropsRoot_I, StateRead, OnUploadInput_GL,
// OnFrameReady_GL, OnVMBackground, OnVMMixing, OnVMForeground, ChangesFreeze_I, InputsNextField_GL,
// InputsClose_GL, SceneClose_GL.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "Base/VxAverage.h"
#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "OpenGL/GLPreviewContext.h"
#include "OpenGL/OGLImageFlash.h"
#include "MixingBase_GPU.h"
#include "OpenGL/OGLMemoryM.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"

// The timing of one step of the draw cycle: Begin marks the step's start; End logs its "[CPERF]"
// line (the step's time, then the time since the cycle began) and writes the step's milliseconds
// to the statistics key under `root`.
class VxPerfStep {
 public:
  void Begin() { m_clock.MarkStep(); }
  LONGLONG End(const XMLNodePtr& root, LPCWSTR key, LONGLONG sinceCycle, const char* source, const char* method,
               LPCWSTR format, const void* object) {
    const LONGLONG step = m_clock.MarkStep();
    WCHAR stepText[40], cycleText[40];
    VX_TRACE_AT(source, eVxLL_Trace, method, format, static_cast<UINT>(reinterpret_cast<uintptr_t>(object)),
                RefTimeToStr(step, stepText), RefTimeToStr(sinceCycle, cycleText));
    const double ms = static_cast<double>(step) / VX_TIME_MS;
    XMLParse::PropsDoubleSet(root, key, &ms, true, false);
    return step;
  }

 private:
  VzUzaro m_clock;
};

template <class T>
class GLDrawActive {
 public:
  GLDrawActive() : m_hInitDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_hWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~GLDrawActive() {
    Stop();
    CloseHandle(m_hInitDone);
    CloseHandle(m_hWake);
  }
  GLDrawActive(const GLDrawActive&) = delete;
  GLDrawActive& operator=(const GLDrawActive&) = delete;

  // Starts the thread and waits for its GL initialisation: S_FALSE once it runs (also when it ran
  // already), the initialisation's failure, HRESULT_FROM_WIN32(ERROR_TIMEOUT) after 10 s.
  HRESULT Start() {
    m_nDownloadSteps = XMLParse::PropsIntGet(Self()->ObjectNode_I(), u"opengl.download_steps", m_nDownloadSteps);
    m_bMipmapImage = XMLParse::PropsBoolGet(Self()->ObjectNode_I(), u"opengl.mipmap_image", 1) != 0;
    ImageFilterSet();
    if (m_thread.joinable()) return S_FALSE;
    ResetEvent(m_hInitDone);
    m_hrAsyncInit = S_OK;
    m_bRun = true;
    m_thread = std::thread([this] { RunThread(); });
    if (WaitForSingleObject(m_hInitDone, 10000) != WAIT_OBJECT_0) return static_cast<HRESULT>(0x800705B4);
    if (SUCCEEDED(m_hrAsyncInit)) {
      SetEvent(m_hWake);
      return S_FALSE;
    }
    VX_TRACE_AT("GLDrawThread.h", eVxLL_Error, "CVMCoreBase::Start",
                u"CVMCoreBase::Start() - ASYNC GL INIT FAILED hr = 0x%08X\n", static_cast<UINT>(m_hrAsyncInit));
    Stop();
    return m_hrAsyncInit;
  }
  // Ends the thread; its GL objects go on the thread itself.
  HRESULT Stop() {
    m_bRun = false;
    SetEvent(m_hWake);
    if (m_thread.joinable()) {
      if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
      } else {
        m_thread.join();
      }
    }
    return S_OK;
  }
  bool DrawRunning() const { return m_thread.joinable(); }
  LONG FieldCounter() const { return m_nFieldCounter.load(); }
  // One drawn field of the current output format (100 ns).
  double FieldDurationGet() const { return m_dblFieldDuration; }
  INT DownloadSteps() const { return m_nDownloadSteps; }
  // Drawn pictures a second over the latest ones; -1 before two were drawn.
  double DrawRate() const { return m_drawRate.Rate(); }
  // The texture the scene finds for the stream `name` at position `index` (a lookup safe from any
  // thread; the texture itself belongs to the draw thread).
  GLTexArray* VideoInputGet(LPCWSTR name, int index) { return m_images.GetVideoInput(false, name, index); }
  // The time since the current cycle began (100 ns).
  LONGLONG CycleTimeGet() { return m_cycleClock.TimeFromMark(false); }
  // Whether the drawing may build mipmaps and multisample: not on a renderer that draws on the
  // processor, where they cost more than a frame's time.
  bool GpuExtrasAllowed() const { return !m_bSoftware.load(); }
  // The scene time of the field counter, `offset` fields on (seconds, not below 0).
  double SceneTimeGet(int offset = 0) const {
    return std::max(0.0, (m_nFieldCounter.load() + offset) * m_dblFieldDuration / 1e7);
  }

 protected:
  T* Self() { return static_cast<T*>(this); }
  // The pictures and live textures the scene draws from (draw thread only).
  GLImageStore& ImageStore() { return m_images; }
  // What the scene drawing draws with (draw thread only).
  GLSceneDrawContext SceneContext_GL() {
    return {&m_host.Context(), &m_lists,  &m_images, &m_pictureFx, &m_maskFx, &m_maskPasses,
            &DrawBuffer(),     &m_fonts, m_dblFieldDuration / 1e7};
  }

 private:
  void RunThread() {
    m_hrAsyncInit = Init_GL();
    if (FAILED(m_hrAsyncInit)) {
      Close_GL();
      SetEvent(m_hInitDone);
      return;
    }
    SetEvent(m_hInitDone);
    VX_VID_PROPS previous{};
    double d = 0, s = 0;
    bool failing = false;  // the buffers of the output format could not be made
    while (m_bRun) {
      // A failed buffer update is tried again after one field, not left until the next start.
      WaitForSingleObject(m_hWake, failing ? static_cast<DWORD>(std::max(1.0, m_dblFieldDuration / 10000)) : INFINITE);
      if (!m_bRun) break;
      m_cycleClock.MarkStep();
      const VX_AV_PROPS output = Self()->OutputPropsGet_I();
      if (const HRESULT hr = UpdateBuffers_GL(output.vidProps); FAILED(hr)) {
        if (!failing)
          VX_TRACE_AT("GLDrawThread.h", eVxLL_Error, "CVMCoreBase::InitContext",
                      u"CVMCoreBase::InitContext() - UpdateBuffers_GL(%d x %d) FAILED hr = 0x%08X\n",
                      static_cast<int>(output.vidProps.nWidth), static_cast<int>(output.vidProps.nHeight),
                      static_cast<UINT>(hr));
        failing = true;
        continue;
      }
      failing = false;
      VX_TIME time{};
      if (memcmp(&previous, &output.vidProps, sizeof previous) != 0 || d <= 0) {
        previous = output.vidProps;
        d = output.vidProps.dblRate > 0 ? 1e7 / output.vidProps.dblRate : 333666.6666;
        s = 0;
        time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags | eQvF_Break) & ~0x30);
        m_drawRate.Reset();
      }
      time.rtStartTime = std::llround(s);
      s += d;
      time.rtEndTime = std::llround(s);
      CComPtr<IUnknown> frame;
      VX_AV_PROPS av = output;
      if (IQvFactory* factory = QvFactory_Get()) factory->QvFrameCreateFromMem(&av, 0, 0, 0, &frame, nullptr);
      DoMixing_Int(output.vidProps, frame, time);
      SetEvent(m_hWake);
    }
    Close_GL();
  }

  HRESULT Init_GL() {
    const VX_AV_PROPS output = Self()->OutputPropsGet_I();
    HRESULT hr = m_host.CreateDrawContext();
    if (SUCCEEDED(hr)) hr = m_host.Context().MakeCurrent();
    if (SUCCEEDED(hr)) {
      m_bSoftware = GLContextBase::SoftwareRenderer();
      ImageFilterSet();
    }
    if (FAILED(hr)) {
      VX_TRACE_AT("GLDrawThread.h", eVxLL_Error, "CVMCoreBase::InitContext",
                  u"CVMCoreBase::InitContext() - m_glDrawContext.Init(%d x %d: TOP) FAILED hr = 0x%08X\n",
                  static_cast<int>(output.vidProps.nWidth), static_cast<int>(output.vidProps.nHeight),
                  static_cast<UINT>(hr));
      return hr;
    }
    hr = UpdateBuffers_GL(output.vidProps);
    if (FAILED(hr)) {
      VX_TRACE_AT("GLDrawThread.h", eVxLL_Error, "CVMCoreBase::InitContext",
                  u"CVMCoreBase::InitContext() - UpdateBuffers_GL(%d x %d) FAILED hr = 0x%08X\n",
                  static_cast<int>(output.vidProps.nWidth), static_cast<int>(output.vidProps.nHeight),
                  static_cast<UINT>(hr));
      return hr;
    }
    return S_OK;
  }

  HRESULT UpdateBuffers_GL(const VX_VID_PROPS& props) {
    const bool interlaced = props.eInterlace != eVxI_Progressive && props.eInterlace != eVxI_Default;
    m_dblFieldDuration = props.dblRate > 0 ? 1e7 / props.dblRate / (interlaced ? 2 : 1) : 166777.77777;
    const int width = props.nWidth, height = std::abs(props.nHeight);
    GLFBuffer& draw = DrawBuffer();
    if (draw.IsInit() && draw.GetWidth() == width && draw.GetHeight() == height) return S_FALSE;
    draw.Close();
    const HRESULT hr = DrawBufferInit_GL(width, height);
    if (FAILED(hr)) {
      VX_TRACE_AT("GLDrawThread.h", eVxLL_Error, "CVMCoreBase::InitContext",
                  u"CVMCoreBase::InitContext() - m_glDrawBuffer.Init(%d x %d: TOP) FAILED hr = 0x%08X\n", width, height,
                  static_cast<UINT>(hr));
      return hr;
    }
    const double aspect = props.nAspectX > 0 && props.nAspectY > 0 ? static_cast<double>(props.nAspectX) / props.nAspectY
                          : height > 0                              ? static_cast<double>(width) / height
                                                                    : 16.0 / 9.0;
    draw.SetAspect(aspect);
    m_host.Context().SetAspect(aspect);
    return S_OK;
  }

  // The buffer every field is drawn into: multisampled ("opengl.FSAA"), or, where the renderer
  // draws on the processor, a plain one with depth that needs no resolve pass (unsized, so that it
  // keeps the BGRA order of the pictures drawn into it and read from it).
  GLFBuffer& DrawBuffer() { return GpuExtrasAllowed() ? static_cast<GLFBuffer&>(m_draw) : m_drawPlain; }
  HRESULT DrawBufferInit_GL(int width, int height) {
    XMLParse::CoXMLNode* props = Self()->ObjectNode_I().Peek();
    return GpuExtrasAllowed() ? m_draw.Init(width, height, props) : m_drawPlain.Init(width, height, GL_NEAREST, GL_RGBA, props);
  }

  void Close_GL() {
    Self()->InputsClose_GL();
    Self()->SceneClose_GL();
    m_pictureFx.Close();
    m_maskFx.Close();
    m_maskPasses.Close();
    m_fonts.Close();
    m_images.Close();
    m_lists.Close();
    m_download.Close();
    m_draw.Close();
    m_drawPlain.Close();
    m_host.CloseDrawContext();
  }

  // The image store's filter: mipmapped by "opengl.mipmap_image" where the renderer allows it.
  void ImageFilterSet() {
    m_images.SetFilter(m_bMipmapImage && GpuExtrasAllowed() ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  }

  // The pause rule: "pause_changes" 0 runs the scene always, 1 holds it while paused, 2 always.
  void FieldCount() {
    const INT rule = XMLParse::PropsIntGet(Self()->PropsRoot_I(), u"pause_changes", 1);
    if ((Self()->StateRead() == eVxS_Paused && rule != 0) || rule >= 2) return;
    ++m_nFieldCounter;
  }

  // A one-shot "stop_changes" freezes every running change of the scene where it stands now; the
  // key goes once the changes are frozen, so a caller that sees it gone sees them frozen.
  void StopChanges() {
    const XMLNodePtr node = Self()->PropsRoot_I();
    if (!XMLParse::PropsBoolGet(node, u"stop_changes", 0)) return;
    Self()->ChangesFreeze_I(SceneTimeGet());
    if (!node.IsEmpty()) node.Peek()->AttrRemove(std::array<LPCWSTR, 2>{u"stop_changes", nullptr}.data());
  }

  // After each field: the image store's step (its upload budget set again after the last field of
  // a frame, "opengl.upload_limit" n allowing n uploads, 0 none), then the inputs drop the field.
  void FieldEnd_GL(bool last) {
    int limit = -1;
    if (last) {
      limit = XMLParse::PropsIntGet(Self()->ObjectNode_I(), u"opengl.upload_limit", 0);
      if (limit > 0) ++limit;
    }
    m_images.OnNextTimeGL(SceneTimeGet(), limit);
    Self()->InputsNextField_GL();
  }

  HRESULT DrawOneField_GL() {
    m_drawRate.Update(1);
    GLFBuffer& draw = DrawBuffer();
    draw.BindBuffer(true, false);
    const HRESULT hr = DrawPasses_GL();
    m_host.Context().SetOrtho(false);
    draw.BindBuffer(false, true);
    if (FAILED(hr)) return hr;
    FieldDone();
    m_host.Context().SetSwapInterval(0);
    return S_OK;
  }

  // The trace line of a drawn field: its counter and its place on the scene's time line.
  void FieldDone() {
    const LONG field = m_nFieldCounter.load();
    WCHAR text[40];
    VX_TRACE_AT("GLDrawThread.h", eVxLL_Trace, "CVMCoreBase::DrawOneField_GL",
                u"CVMCoreBase::DrawOneField_GL() - Mixing(%d, %s) DONE\n", static_cast<int>(field),
                RefTimeToStr(static_cast<LONGLONG>(std::round(field * m_dblFieldDuration)), text));
  }

  // The background pass, the 3D pass under the perspective projection and the foreground pass,
  // each switched by its "opengl.draw_*" key; the first failure ends the field.
  HRESULT DrawPasses_GL() {
    const XMLNodePtr node = Self()->ObjectNode_I();
    const int field = static_cast<int>(m_nFieldCounter.load());
    HRESULT hr = S_OK;
    if (XMLParse::PropsBoolGet(node, u"opengl.draw_bg", 1)) {
      m_host.Context().SetOrtho(true);
      if (FAILED(hr = Self()->OnVMBackground())) return PassFailed(u"OnVMBackground", field, hr);
    }
    if (XMLParse::PropsBoolGet(node, u"opengl.draw_3d", 1)) {
      GLContextBase& context = m_host.Context();
      context.SetPerspective(XMLParse::PropsDoubleGet(node, u"opengl.view_angle", 45),
                             XMLParse::PropsDoubleGet(node, u"opengl.view_near", 0.1),
                             XMLParse::PropsDoubleGet(node, u"opengl.view_far", 100));
      context.SetLight(static_cast<float>(XMLParse::PropsDoubleGet(node, u"opengl.light_diffuse", 0.8)),
                       static_cast<float>(XMLParse::PropsDoubleGet(node, u"opengl.light_specular", 0.1)),
                       static_cast<float>(XMLParse::PropsDoubleGet(node, u"opengl.light_ambient", 0.2)));
      glClearDepth(1.0);
      glClear(GL_DEPTH_BUFFER_BIT);
      if (FAILED(hr = Self()->OnVMMixing(0))) return PassFailed(u"OnVMMixing", field, hr);
    }
    if (XMLParse::PropsBoolGet(node, u"opengl.draw_fg", 1)) {
      m_host.Context().SetOrtho(true);
      if (FAILED(hr = Self()->OnVMForeground(field, 0))) return PassFailed(u"OnVMForeground", field, hr);
    }
    return S_OK;
  }

  static HRESULT PassFailed(LPCWSTR pass, int field, HRESULT hr) {
    VX_TRACE_AT("GLDrawThread.h", eVxLL_Error, "CVMCoreBase::DrawOneField_GL",
                u"###Err### CVMCoreBase::DrawOneField_GL() - pT->%s(%d) FAILED hr = 0x%08X\n", pass, field,
                static_cast<UINT>(hr));
    return hr;
  }

  // With one cycle of lag the last cycle's picture is read once this cycle's inputs are up (into
  // the output frame's picture, none when the cycle has no picture): the renderer, told to start on
  // each field at its end, draws the last cycle while the inputs of this one upload.
  struct LastCycleRead {
    void* into;
    VX_TIME* delivered;
  };

  // The picture in the drawing buffer read now (its read started and taken), into `into` when
  // given.
  void ReadDrawn(const VX_VID_PROPS& props, void* into, VX_TIME* delivered) {
    m_download.ReadBack(&props, nullptr, nullptr);
    if (into) m_download.ReadBack(&props, into, delivered);
  }

  // One field drawn into the buffer and read out of it: field -1 the whole frame.
  HRESULT FieldDraw_GL(const VX_VID_PROPS& props, VX_TIME& time, int field, bool last, bool copy,
                       const LastCycleRead* lastCycle = nullptr) {
    Self()->OnUploadInput_GL(props, &time);
    if (lastCycle) ReadDrawn(props, lastCycle->into, lastCycle->delivered);
    DrawOneField_GL();
    FieldCount();
    StopChanges();
    FieldEnd_GL(last);
    if (!copy) return S_OK;
    const HRESULT hr = m_download.CopyFromGLMemory(&DrawBuffer(), &props, field, &time);
    glFlush();
    if (FAILED(hr))
      VX_TRACE_AT("GLDrawThread.h", eVxLL_Error, "CVMCoreBase::DoMixing",
                  u"###Err### CVMCoreBase::DoMixing() - CopyFromGLMemory(%d) FAILED hr = 0x%08X\n",
                  static_cast<int>(m_nFieldCounter.load()), static_cast<UINT>(hr));
    return hr;
  }

  HRESULT DoMixing_Int(const VX_VID_PROPS& props, IUnknown* frame, VX_TIME time) {
    m_perfCycle.Begin();
    const HRESULT hr = DoMixingSteps_Int(props, frame, time);
    m_perfCycle.End(Self()->PropsRoot_I(), u"stat::mix.cycle", CycleTimeGet(), "GLDrawThread.h", "CVMCoreBase::DoMixing",
                    u"CVMCoreBase(%08X)::DoMixing() [CPERF] Step:%s Time:%s\n", this);
    return hr;
  }

  HRESULT DoMixingSteps_Int(const VX_VID_PROPS& props, IUnknown* frame, VX_TIME time) {
    const int F = props.eInterlace == eVxI_Field2First ? 1 : props.eInterlace == eVxI_Field1First ? 0 : -1;
    CComQIPtr<IVxFrame_I> out(frame);
    LONG bytes = 0;
    LONGLONG buffer = 0;
    if (out) out->FrameVideoGetBytes(&bytes, &buffer);
    void* picture = buffer ? reinterpret_cast<void*>(buffer) : nullptr;
    VX_TIME delivered{};
    if (picture && m_nDownloadSteps > 1) m_download.ReadBack(&props, picture, &delivered);
    if (picture && m_nDownloadSteps > 1) m_download.ReadBack(&props, nullptr, nullptr);
    const LastCycleRead lastCycle{picture, &delivered};
    if (FAILED(FieldDraw_GL(props, time, F, F < 0, picture != nullptr, m_nDownloadSteps == 1 ? &lastCycle : nullptr)))
      return E_FAIL;
    if (F >= 0 && FAILED(FieldDraw_GL(props, time, (F + 1) % 2, true, picture != nullptr))) return E_FAIL;
    if (picture && m_nDownloadSteps == 0) ReadDrawn(props, picture, &delivered);
    if (out) out->FrameTimeSet(&delivered);
    return Self()->OnFrameReady_GL(frame);
  }

  GLPreviewContext m_host;
  GLFBufferFSAA m_draw;
  GLFBuffer m_drawPlain{eGLFBufferForm::WithDepth};  // in place of m_draw on a processor renderer
  GLImageDownload m_download;
  GLImageStore m_images;
  GLLists m_lists;  // the compiled pieces of the scene's shapes
  GLTextFontCache m_fonts{&m_host.Context()};
  GLEffectBuffer m_pictureFx;   // picture changes
  GLEffectBuffer m_maskFx;      // mask changes
  GLEffectPasses m_maskPasses;  // the mask pass
  VxRateCalculator m_drawRate;  // one tick a drawn picture
  VzUzaro m_cycleClock;         // marked as each cycle begins
  VxPerfStep m_perfCycle;
  double m_dblFieldDuration = 0;
  std::atomic<LONG> m_nFieldCounter{0};
  INT m_nDownloadSteps = 1;
  HRESULT m_hrAsyncInit = S_OK;
  HANDLE m_hInitDone = nullptr;
  HANDLE m_hWake = nullptr;
  std::atomic<bool> m_bRun{false};
  std::atomic<bool> m_bSoftware{false};  // the context draws on the processor
  bool m_bMipmapImage = true;
  std::thread m_thread;
};
