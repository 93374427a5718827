// The client handler's frames over a recording browser and host: the view, crop and paint rate it
// chooses for an output, scrolling, zoom, the page's frame function with its second field, and
// the CPU paint's frames (size, format, crop, time stamps, field mode).
#include <gtest/gtest.h>

#include <chrono>

#include "Base/VxModule.h"
#include "CefFakes.h"
#include "DirectX/DXBase.h"
#include "XML/XMLProps.h"
#include "d3d11.h"

namespace {

using namespace corvane::test::cef;

VX_AV_PROPS Output(LONG width, LONG height, double rate, eVxInterlace interlace = eVxI_Progressive) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = height;
  props.vidProps.nRowBytes = width * 2;
  props.vidProps.dblRate = rate;
  props.vidProps.eInterlace = interlace;
  return props;
}

// A BGRA picture whose pixel (x, y) holds x in its first two bytes and y in the next two.
std::vector<uint32_t> Picture(int width, int height, uint32_t add = 0) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = (x | (y << 16)) + add;
  return pixels;
}

class CefFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    props = XMLParse::XMLNodeNew(u"m-props");
    handler = VxCefHandler::Make(props, &sink);
    frame = new FakeFrame(calls);
    host = new FakeHost;
    browser = new FakeBrowser(frame, host);
    handler->OnAfterCreated(browser);
  }
  void TearDown() override { handler->OnBeforeClose(browser); }
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(props, key, value, true, false); }
  void Paint(int width, int height, uint32_t add = 0) {
    const std::vector<uint32_t> pixels = Picture(width, height, add);
    handler->OnPaint(browser, PET_VIEW, RectList{CefRect(0, 0, width, height)}, pixels.data(), width, height);
  }
  CComPtr<IQvFrame> Get(const VX_AV_PROPS* output, LONGLONG wait = 0, HRESULT* result = nullptr) {
    CComPtr<IQvFrame> got;
    const HRESULT hr = handler->GetFrame(&got.p, output, nullptr, wait);
    if (result) *result = hr;
    return got;
  }
  void Subscribe(const char* function) { corvane::test::cef::Subscribe(handler, browser, frame, "frame", function); }
  std::vector<std::string> Codes() {
    std::lock_guard hold(frame->log.lock);
    std::vector<std::string> out;
    for (const auto& s : calls.scripts) out.push_back(s.first);
    return out;
  }
  std::string Text(LPCWSTR key) {
    CComBSTR value;
    return Narrow(XMLParse::PropsGetStr(props, key, value).m_str);
  }

  XMLNodePtr props;
  Sink sink;
  CComPtr<VxCefHandler> handler;
  Calls calls;
  CefRefPtr<FakeFrame> frame;
  CefRefPtr<FakeHost> host;
  CefRefPtr<FakeBrowser> browser;
};

// The view, its crop margins and the paint rate for an output and the settings.
TEST_F(CefFrames, ViewCropAndPaintRateFollowTheOutput) {
  struct Case {
    const char* name;
    VX_AV_PROPS output;
    std::vector<std::pair<LPCWSTR, LPCWSTR>> settings;
    SIZE view;
    RECT crop;
    int rate;
  };
  const Case cases[] = {
      {"1080p25", Output(1920, 1080, 25), {}, {1920, 1080}, {0, 0, 0, 0}, 25},
      {"1080i50", Output(1920, 1080, 25, eVxI_Field1First), {}, {1920, 1080}, {0, 0, 0, 0}, 50},
      {"interlacing off", Output(1920, 1080, 25, eVxI_Field1First), {{u"interlacing", u"false"}}, {1920, 1080},
       {0, 0, 0, 0}, 25},
      {"forced 250", Output(1920, 1080, 25), {{u"force_framerate", u"250"}}, {1920, 1080}, {0, 0, 0, 0}, 30},
      {"forced 60 interlaced", Output(1920, 1080, 25, eVxI_Field1First), {{u"force_framerate", u"60"}}, {1920, 1080},
       {0, 0, 0, 0}, 60},
      {"rate 0", Output(1920, 1080, 0), {}, {1920, 1080}, {0, 0, 0, 0}, 30},
      {"crop 10%", Output(1920, 1080, 25), {{u"crop", u"10%"}}, {2400, 1350}, {240, 135, 240, 135}, 25},
      {"UHD above the width limit", Output(3840, -2160, 50), {}, {1920, 1080}, {0, 0, 0, 0}, 50},
      {"explicit size and pixel crop", Output(1920, 1080, 25), {{u"crop", u"10 0 11 0"}, {u"width", u"1920"},
       {u"height", u"1080"}}, {1920, 1080}, {10, 0, 11, 0}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    props = XMLParse::XMLNodeNew(u"m-props");
    handler = VxCefHandler::Make(props, &sink);
    handler->OnAfterCreated(browser);
    for (const auto& [key, value] : c.settings) Set(key, value);
    const SIZE view = handler->ComputeViewSize(c.output);
    EXPECT_EQ(c.view.cx, view.cx);
    EXPECT_EQ(c.view.cy, view.cy);
    const RECT crop = handler->CropGet();
    EXPECT_EQ(c.crop.left, crop.left);
    EXPECT_EQ(c.crop.top, crop.top);
    EXPECT_EQ(c.crop.right, crop.right);
    EXPECT_EQ(c.crop.bottom, crop.bottom);
    Get(&c.output);
    EXPECT_EQ(c.rate, host->rate);
    EXPECT_EQ(c.rate, XMLParse::PropsIntGet(props, u"stat::fps.required", -1));
    handler->OnBeforeClose(browser);
  }
}

// The rate goes to the browser only when it changes; the view only once the page has painted.
TEST_F(CefFrames, TheViewWaitsForAPaintAndTheRateIsSetOnce) {
  const VX_AV_PROPS hd = Output(1280, 720, 25);
  Get(&hd);
  Get(&hd);
  EXPECT_EQ(1, host->rateSets);
  EXPECT_EQ(0, host->resized);
  Paint(1920, 1080);
  Get(&hd);
  EXPECT_EQ(1, host->resized);
  EXPECT_EQ(1280, handler->ViewSizeGet().cx);
  EXPECT_EQ("1280, 720", Text(u"stat::size"));
  Get(&hd);
  EXPECT_EQ(1, host->resized);
}

// Zoom 1.0 is applied again after every load, also when the browser reports that level already.
TEST_F(CefFrames, ZoomIsAppliedAgainAfterALoad) {
  const VX_AV_PROPS hd = Output(1920, 1080, 25);
  Get(&hd);
  EXPECT_EQ(1, host->zoomSets);
  Get(&hd);
  EXPECT_EQ(1, host->zoomSets);
  handler->LoadContent(u"http://next/", eCefContent::Url);
  handler->OnLoadEnd(browser, frame, 200);
  Get(&hd);
  EXPECT_EQ(2, host->zoomSets);
  Set(u"zoom", u"1.44");
  Get(&hd);
  EXPECT_NEAR(2.0, host->level, 1e-9);
  EXPECT_DOUBLE_EQ(1.44, XMLParse::PropsDoubleGet(props, u"stat::zoom", 0));
}

TEST_F(CefFrames, ScrollingCarriesFractionsOver) {
  Set(u"scroll.speed_v", u"0.5");
  Set(u"scroll.speed_h", u"-1.5");
  for (int i = 0; i < 4; ++i) Get(nullptr);
  const std::vector<std::string> want = {
      "document.body.scrollTop += 0; document.body.scrollLeft += -1;('');",
      "document.body.scrollTop += 1; document.body.scrollLeft += -2;('');",
      "document.body.scrollTop += 0; document.body.scrollLeft += -1;('');",
      "document.body.scrollTop += 1; document.body.scrollLeft += -2;('');",
  };
  EXPECT_EQ(want, Codes());
}

// Frames of CPU paints: format by transparency, the crop cut off, invalid crops give no frame.
TEST_F(CefFrames, CpuPaintsBecomeCroppedFrames) {
  struct Case {
    const char* name;
    LPCWSTR crop;
    INT transparency;
    bool made;
    eQvCC fcc;
    LONG width, height, rowBytes;
  };
  const Case cases[] = {
      {"whole, opaque", u"0", 0, true, eQvCC_RGB32, 1920, -1080, 7680},
      {"whole, auto", u"0", -1, true, eQvCC_ARGB32, 1920, -1080, 7680},
      {"left 10 right 11", u"10 0 11 0", 0, true, eQvCC_RGB32, 1899, -1080, 7600},
      {"top 540 bottom 530", u"0 540 0 530", 0, false, eQvCC_RGB32, 0, 0, 0},
  };
  const VX_AV_PROPS hd = Output(1920, 1080, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    props = XMLParse::XMLNodeNew(u"m-props");
    handler = VxCefHandler::Make(props, &sink);
    handler->OnAfterCreated(browser);
    Set(u"crop", c.crop);
    Set(u"width", u"1920");
    Set(u"height", u"1080");
    handler->TransparencySet(c.transparency);
    Get(&hd);
    Paint(1920, 1080);
    HRESULT hr;
    CComPtr<IQvFrame> got = Get(&hd, 0, &hr);
    ASSERT_EQ(c.made, got != nullptr);
    EXPECT_EQ(c.made ? S_OK : S_FALSE, hr);
    if (!got) {
      handler->OnBeforeClose(browser);
      continue;
    }
    VX_AV_PROPS av{};
    got->QvAVPropsGet(&av, nullptr);
    EXPECT_EQ(c.fcc, av.vidProps.fccType);
    EXPECT_EQ(c.width, av.vidProps.nWidth);
    EXPECT_EQ(c.height, av.vidProps.nHeight);
    EXPECT_EQ(c.rowBytes, av.vidProps.nRowBytes);
    EXPECT_EQ(eVxI_Progressive, av.vidProps.eInterlace);
    LONG bytes = 0;
    LONGLONG address = 0;
    got->QvVideoGetBytes(&bytes, &address);
    const auto* pixels = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
    ASSERT_NE(nullptr, pixels);
    const RECT crop = handler->CropGet();
    // Row 7, last column of the cropped picture: the source pixel beside the right margin.
    EXPECT_EQ(static_cast<uint32_t>((crop.left + c.width - 1) | (7 << 16)), pixels[7 * c.rowBytes / 4 + c.width - 1]);
    EXPECT_EQ(static_cast<uint32_t>(crop.left), pixels[0]);
    EXPECT_EQ("CPU", Text(u"stat::mode"));
    handler->OnBeforeClose(browser);
  }
}

// Times count paints since the load: the first starts at 0 with the break flag, the 25th at 25
// frames a second at 9600000. Without a newer paint, a wait of 0 hands out the same frame again.
TEST_F(CefFrames, PaintTimesAndTheLastFrameAgain) {
  HRESULT hr;
  EXPECT_EQ(nullptr, Get(nullptr, 0, &hr));
  EXPECT_EQ(S_FALSE, hr);
  const VX_AV_PROPS hd = Output(64, 36, 25);
  Get(&hd);
  ASSERT_EQ(25, host->rate);
  Paint(1920, 1080);  // the view follows only after this first paint
  Get(&hd);
  VX_TIME times[25];
  for (int i = 0; i < 25; ++i) {
    Paint(64, 36);
    CComPtr<IQvFrame> got = Get(&hd);
    ASSERT_TRUE(got);
    got->QvTimeGet(&times[i]);
  }
  EXPECT_EQ(400000, times[0].rtStartTime);  // the 1920 x 1080 paint was frame 0
  EXPECT_EQ(9600000 + 400000, times[24].rtStartTime);
  handler->LoadContent(u"http://next/", eCefContent::Url);
  Paint(64, 36);
  CComPtr<IQvFrame> first = Get(&hd);
  VX_TIME t{};
  first->QvTimeGet(&t);
  EXPECT_EQ(0, t.rtStartTime);
  EXPECT_EQ(400000, t.rtEndTime);
  EXPECT_EQ(eQvF_Live | eQvF_Break, t.eFFlags);
  for (int i = 1; i < 24; ++i) Paint(64, 36), Get(&hd);
  Paint(64, 36);
  CComPtr<IQvFrame> last = Get(&hd);
  last->QvTimeGet(&t);
  EXPECT_EQ(9600000, t.rtStartTime);
  EXPECT_EQ(eQvF_Live, t.eFFlags);
  const auto started = std::chrono::steady_clock::now();
  CComPtr<IQvFrame> again = Get(&hd, 0, &hr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(last.p, again.p);
}

// A still page: its one paint after a load is handed out first with the break flag, then again
// as the same picture continuing (no new break each time). A load that fails leaves the page
// shown with its paints counted, so that a new output size reaches the view without a new paint.
TEST_F(CefFrames, AStillPageBreaksOnceAndAFailedLoadKeepsItsPaints) {
  const VX_AV_PROPS hd = Output(64, 36, 25);
  Get(&hd);
  Paint(1920, 1080);
  Get(&hd);
  handler->LoadContent(u"http://next/", eCefContent::Url);
  Paint(64, 36);
  handler->OnLoadEnd(browser, frame, 200);
  LONGLONG picture = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    CComPtr<IQvFrame> got = Get(&hd);
    ASSERT_TRUE(got);
    VX_TIME t{};
    got->QvTimeGet(&t);
    EXPECT_EQ(0, t.rtStartTime);
    EXPECT_EQ(i == 0 ? eQvF_Live | eQvF_Break : eQvF_Live, t.eFFlags);
    LONG bytes = 0;
    LONGLONG address = 0;
    got->QvVideoGetBytes(&bytes, &address);
    if (i == 0) picture = address;
    EXPECT_EQ(picture, address);
  }

  handler->LoadContent(u"http://refused/", eCefContent::Url);
  handler->OnLoadError(browser, frame, ERR_CONNECTION_REFUSED, "refused", "http://refused/");
  const int resized = host->resized;
  const VX_AV_PROPS smaller = Output(32, 18, 25);
  Get(&smaller);
  EXPECT_EQ(resized + 1, host->resized);
  EXPECT_EQ(32, handler->ViewSizeGet().cx);
}

// The frame information text: apostrophes of the time become backquotes, the timecode carries
// its field.
TEST_F(CefFrames, FrameInfoText) {
  VX_TIME time{};
  time.rtStartTime = 166667;
  time.rtEndTime = 333333;
  time.tcFrame.nSeconds = 1;
  time.tcFrame.nFrames = 2;
  time.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>(0x200);
  time.eFFlags = eQvF_Live;
  const std::string text = Narrow(VxCefHandler::FrameInfoText(Output(1920, 1080, 25), time).c_str());
  EXPECT_EQ(0u, text.find("time = '0.016`6667..0.033`3333(00:00:01:02.1)F00100' timecode = '00:00:01:02.1' "
                          "vid_props = '1920(3840)x1080(UYVY)@25.000"))
      << text;
  EXPECT_EQ(text.size() - 1, text.find('\'', text.find("vid_props = '") + 13)) << text;
}

// Interlaced CPU output: the page function gets the first field, then the second half a frame
// later from the work queue; each paint fills one field of the frame, which goes out complete.
TEST_F(CefFrames, InterlacedOutputCallsTheSecondFieldAndCombinesPaintsRealClock) {
  Set(u"interlacing", u"true");
  Subscribe("onFrame");
  VX_AV_PROPS i50 = Output(64, 36, 25, eVxI_Field1First);
  VX_TIME time{};
  time.tcFrame.nFrames = 3;
  const auto started = std::chrono::steady_clock::now();
  handler->GetFrame(nullptr, &i50, &time, 0);
  ASSERT_TRUE(frame->WaitScripts([](const auto& s) { return s.size() >= 2; }, 5000));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::milliseconds(19));
  const std::vector<std::string> codes = Codes();
  EXPECT_NE(std::string::npos, codes[0].find("timecode = \\'00:00:00:03.0\\'")) << codes[0];
  EXPECT_NE(std::string::npos, codes[1].find("timecode = \\'00:00:00:03.1\\'")) << codes[1];
  EXPECT_EQ(0u, codes[1].find("onFrame('time = \\'"));
  EXPECT_EQ(50, host->rate);

  Paint(1920, 1080);  // the view follows from the next call on
  handler->GetFrame(nullptr, &i50, nullptr, 0);
  Paint(64, 36, 0);     // first field
  EXPECT_EQ(nullptr, Get(nullptr)) << "a first field alone is no frame";
  Paint(64, 36, 0x100);  // second field
  CComPtr<IQvFrame> got = Get(nullptr);
  ASSERT_TRUE(got);
  VX_AV_PROPS av{};
  got->QvAVPropsGet(&av, nullptr);
  EXPECT_EQ(eVxI_Field1First, av.vidProps.eInterlace);
  EXPECT_DOUBLE_EQ(25.0, av.vidProps.dblRate);
  LONG bytes = 0;
  LONGLONG address = 0;
  got->QvVideoGetBytes(&bytes, &address);
  const auto* pixels = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
  const LONG stride = av.vidProps.nRowBytes / 4;
  EXPECT_EQ(5u | (4u << 16), pixels[4 * stride + 5]);          // row 4 from the first paint
  EXPECT_EQ((5u | (5u << 16)) + 0x100, pixels[5 * stride + 5]);  // row 5 from the second
  // The second field of the second call comes from the work queue still.
  EXPECT_TRUE(frame->WaitScripts([](const auto& s) { return s.size() >= 6; }, 5000));
}

}  // namespace

namespace {

using namespace corvane::test::cef;

// The GPU pipeline on: paints come as shared keyed-mutex textures of the frame factory's device,
// made and handed over as the browser framework does (released under key 1).
class CefGpuFrames : public CefFrames {
 protected:
  void SetUp() override {
    CefFrames::SetUp();
    QvFactory_Get()->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&factoryProps));
    ASSERT_TRUE(factoryProps);
    factoryProps->PropsSet(CComBSTR(u"gpu_pipeline"), CComBSTR(u"true"));
    ASSERT_HR(S_OK, DX_DeviceGetDefault(&device));
  }
  void TearDown() override {
    factoryProps->PropsRemove(CComBSTR(u"gpu_pipeline"));
    CefFrames::TearDown();
  }
  CComPtr<ID3D11Texture2D> SharedPaint(int width, int height, uint32_t add = 0) {
    const std::vector<uint32_t> pixels = Picture(width, height, add);
    const D3D11_TEXTURE2D_DESC desc{UINT(width), UINT(height), 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0},
                                    D3D11_USAGE_DEFAULT, 0x28, 0, D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX};
    const D3D11_SUBRESOURCE_DATA data{pixels.data(), UINT(width) * 4, 0};
    CComPtr<ID3D11Texture2D> texture;
    EXPECT_HR(S_OK, device->CreateTexture2D(&desc, &data, &texture));
    HANDLE handle = nullptr;
    CComQIPtr<IDXGIResource>(texture)->GetSharedHandle(&handle);
    CComQIPtr<IDXGIKeyedMutex> keyed(texture);
    EXPECT_HR(S_OK, keyed->AcquireSync(0, 0));
    EXPECT_HR(S_OK, keyed->ReleaseSync(1));
    handler->OnAcceleratedPaint(browser, PET_VIEW, RectList{CefRect(0, 0, width, height)}, handle);
    return texture;
  }
  // The picture of a GPU frame, read through its lock: `stride` pixels a row.
  static std::vector<uint32_t> Pixels(IQvFrame* frame, LONG* stride) {
    CComQIPtr<IQvFrameGPU> gpu(frame);
    QV_VID_PTR locked{};
    VX_VID_PROPS props{};
    if (!gpu || FAILED(gpu->QvVideoLock(eQvLT_Read, 0, &props, &locked, nullptr))) return {};
    *stride = locked.cbVideoRowBytes[0] / 4;
    const auto* at = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(locked.lpVideoPlanes[0]));
    std::vector<uint32_t> out(at, at + static_cast<size_t>(*stride) * std::abs(props.nHeight));
    gpu->QvVideoUnlock();
    return out;
  }
  CComPtr<IQvProps> factoryProps;
  CComPtr<ID3D11Device> device;
};

// Shared-texture paints are GPU frames of the page in ARGB32, cut to the crop when the paint
// has the view's size (a paint of another size stays whole), stamped at the paint rate; the
// texture goes back to the browser under key 0.
TEST_F(CefGpuFrames, SharedTexturePaintsBecomeCroppedGpuFrames) {
  struct Case {
    const char* name;
    LPCWSTR crop;
    int paintWidth, paintHeight;
    LONG width, height;
    LONG left;  // the first column taken
  };
  const Case cases[] = {
      {"whole", u"0", 64, 36, 64, -36, 0},
      {"left 10 right 12", u"10 0 12 0", 64, 36, 42, -36, 10},
      {"top 4 bottom 6", u"0 4 0 6", 64, 36, 64, -26, 0},
      {"a paint of another size is not cut", u"10 0 12 0", 80, 40, 80, -40, 0},
  };
  const VX_AV_PROPS out = Output(64, 36, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    props = XMLParse::XMLNodeNew(u"m-props");
    handler = VxCefHandler::Make(props, &sink);
    handler->OnAfterCreated(browser);
    Set(u"crop", c.crop);
    Set(u"width", u"64");
    Set(u"height", u"36");
    Get(&out);
    SharedPaint(1920, 1080);  // the view follows from the next call on
    Get(&out);
    ASSERT_EQ(64, handler->ViewSizeGet().cx);
    CComPtr<ID3D11Texture2D> texture = SharedPaint(c.paintWidth, c.paintHeight);
    CComPtr<IQvFrame> got = Get(&out);
    ASSERT_TRUE(got);
    EXPECT_TRUE(CComQIPtr<IQvFrameGPU>(got));
    VX_AV_PROPS av{};
    got->QvAVPropsGet(&av, nullptr);
    EXPECT_EQ(eQvCC_ARGB32, av.vidProps.fccType);
    EXPECT_EQ(c.width, av.vidProps.nWidth);
    EXPECT_EQ(c.height, av.vidProps.nHeight);
    EXPECT_EQ(eVxI_Progressive, av.vidProps.eInterlace);
    EXPECT_DOUBLE_EQ(25.0, av.vidProps.dblRate);
    VX_TIME t{};
    got->QvTimeGet(&t);
    EXPECT_EQ(400000, t.rtStartTime);  // the load's second paint
    EXPECT_EQ(800000, t.rtEndTime);
    EXPECT_EQ(eQvF_Live, t.eFFlags);
    LONG stride = 0;
    const std::vector<uint32_t> pixels = Pixels(got, &stride);
    ASSERT_GE(pixels.size(), static_cast<size_t>(stride) * 8);
    const RECT crop = handler->CropGet();
    const LONG top = c.paintWidth == 64 ? crop.top : 0;
    EXPECT_EQ(static_cast<uint32_t>(c.left | (top << 16)), pixels[0]);
    EXPECT_EQ(static_cast<uint32_t>((c.left + c.width - 1) | ((top + 7) << 16)), pixels[7 * stride + c.width - 1]);
    EXPECT_EQ("GPU", Text(u"stat::mode"));
    EXPECT_HR(S_OK, CComQIPtr<IDXGIKeyedMutex>(texture)->AcquireSync(0, 0)) << "handed back under key 0";
    handler->OnBeforeClose(browser);
  }
}

// With the GPU pipeline on a CPU paint only logs; a handle that does not open publishes nothing
// and is not counted, so the next paint is still the load's first (time 0, the break flag).
TEST_F(CefGpuFrames, CpuPaintsAndUnopenedTexturesGiveNoFrame) {
  const VX_AV_PROPS out = Output(64, 36, 25);
  Get(&out);
  Paint(1920, 1080);
  HRESULT hr;
  EXPECT_EQ(nullptr, Get(nullptr, 0, &hr));
  EXPECT_EQ(S_FALSE, hr);
  handler->OnAcceleratedPaint(browser, PET_VIEW, RectList{}, reinterpret_cast<void*>(uintptr_t{0x7770}));
  EXPECT_EQ(nullptr, Get(nullptr));
  CComPtr<ID3D11Texture2D> texture = SharedPaint(1920, 1080);
  CComPtr<IQvFrame> got = Get(nullptr);
  ASSERT_TRUE(got);
  VX_TIME t{};
  got->QvTimeGet(&t);
  EXPECT_EQ(0, t.rtStartTime);
  EXPECT_EQ(eQvF_Live | eQvF_Break, t.eFFlags);
}

// Interlaced output: the paint rate doubles and two paints are combined on the GPU into one frame of both fields at the output's rate.
TEST_F(CefGpuFrames, InterlacedOutputCombinesTwoPaintsOnTheGpu) {
  Set(u"interlacing", u"true");
  Set(u"width", u"64");
  Set(u"height", u"36");
  const VX_AV_PROPS i50 = Output(64, 36, 25, eVxI_Field1First);
  Get(&i50);
  EXPECT_EQ(50, host->rate);
  CComPtr<ID3D11Texture2D> first = SharedPaint(64, 36, 0);
  EXPECT_EQ(nullptr, Get(nullptr)) << "a first field alone is no frame";
  CComPtr<ID3D11Texture2D> second = SharedPaint(64, 36, 0x100);
  CComPtr<IQvFrame> got = Get(nullptr);
  ASSERT_TRUE(got);
  EXPECT_TRUE(CComQIPtr<IQvFrameGPU>(got));
  VX_AV_PROPS av{};
  got->QvAVPropsGet(&av, nullptr);
  EXPECT_EQ(eVxI_Field1First, av.vidProps.eInterlace);
  EXPECT_DOUBLE_EQ(25.0, av.vidProps.dblRate);
  EXPECT_EQ(64, av.vidProps.nWidth);
  EXPECT_EQ(36, std::abs(av.vidProps.nHeight));
  LONG stride = 0;
  const std::vector<uint32_t> pixels = Pixels(got, &stride);
  ASSERT_GE(pixels.size(), static_cast<size_t>(stride) * 36);
  EXPECT_EQ(5u | (4u << 16), pixels[4 * stride + 5]);          // row 4 from the first paint
  EXPECT_EQ((5u | (5u << 16)) + 0x100, pixels[5 * stride + 5]);  // row 5 from the second
}

}  // namespace
