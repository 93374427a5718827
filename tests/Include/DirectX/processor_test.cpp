// The video processor object: initialisation once per device and frame format, the deinterlacing
// format it picks, the stream rectangles it sets and the output textures it makes.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "Base/VxModule.h"
#include "DXTestDevices.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXTexture.h"
#include "LogCapture.h"
#include "d3d11cpu.h"

namespace {
using corvane::test::FactoryDevice;
using corvane::test::Desc;
using corvane::test::MakeDevice;

// Drives DXV11Processor on test devices and reads its state back through its own getters and the
// video context. A content description goes into _Init, which has to succeed before the rectangle
// setter works or the context and processor have state worth reading. The later tests also use
// state shared by the whole process: the map of named processors with its background collector,
// and a property on the factory. They reset the map or put the property back, because what they
// leave there reaches the tests that follow.
D3D11_VIDEO_PROCESSOR_CONTENT_DESC Content(D3D11_VIDEO_FRAME_FORMAT format, UINT w, UINT h) {
  // Input and output take the same size and a rate of 1/1, so a test varies just the frame format
  // and the size.
  return {format, {1, 1}, w, h, {1, 1}, w, h, D3D11_VIDEO_USAGE_OPTIMAL_QUALITY};
}

// RECT is a plain C struct without an equality operator, so the four sides are compared by hand.
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// The return code tells the two outcomes apart: S_OK when the processor was built or rebuilt,
// S_FALSE when the existing one was kept. The logged pair is the old and the new frame format, so
// the three builds read 0->0, 0->1 and 1->1.
TEST(DXV11Processor, InitialisesOncePerDeviceAndFrameFormat) {
  auto device = MakeDevice();
  CComPtr<DXV11Processor> processor(new DXV11Processor);
  EXPECT_FALSE(processor->_IsInit());
  EXPECT_EQ(processor->_Init(nullptr, nullptr), E_INVALIDARG);

  corvane::test::LogCapture log;
  auto content = Content(D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, 1920, 1080);
  ASSERT_EQ(processor->_Init(device, &content), S_OK);
  EXPECT_TRUE(processor->_IsInit());
  // Holding a reference keeps the first enumerator alive, so a later one cannot reuse its address
  // and the pointer comparisons below stay meaningful.
  CComPtr<ID3D11VideoProcessorEnumerator> first = processor->EnumeratorGet();

  // Another size: the same processor.
  content = Content(D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, 720, 576);
  EXPECT_EQ(processor->_Init(device, &content), S_FALSE);
  EXPECT_EQ(processor->EnumeratorGet(), first.p);

  // Top field first: made anew.
  content = Content(D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST, 720, 576);
  EXPECT_EQ(processor->_Init(device, &content), S_OK);
  EXPECT_NE(processor->EnumeratorGet(), first.p);
  // One match also shows that the change of size logged nothing, since it too would have read
  // 0->0.
  EXPECT_EQ(log.Matching(u"INIT/REINIT: FrameFormat:0->0").size(), 1u);
  EXPECT_EQ(log.Matching(u"INIT/REINIT: FrameFormat:0->1").size(), 1u);

  // Another device with the same format: made anew too.
  auto other = MakeDevice();
  EXPECT_EQ(processor->_Init(other, &content), S_OK);
  // The frame format is 1 on both sides, which leaves the device as the reason for this rebuild.
  EXPECT_EQ(log.Matching(u"INIT/REINIT: FrameFormat:1->1").size(), 1u);

  // The colour spaces are applied: BT.709 input on stream 0.
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE cs{};
  // Context and processor are asked for after the last _Init, so the state read belongs to the
  // pair built for the second device.
  processor->ContextGet()->VideoProcessorGetStreamColorSpace(processor->ProcessorGet(), 0, &cs);
  EXPECT_EQ(cs.YCbCr_Matrix, 1u);
  EXPECT_EQ(cs.Nominal_Range, 1u);
  D3D11_VIDEO_FRAME_FORMAT format{};
  processor->ContextGet()->VideoProcessorGetStreamFrameFormat(processor->ProcessorGet(), 0, &format);
  EXPECT_EQ(format, D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST);
}

// Support is a bit mask, 1 for input and 2 for output, and a candidate needs both. With YUY2 at 1
// and NV12 at 3, YUY2 is skipped with one warning and NV12 is chosen.
TEST(DXV11Processor, DeinterlaceFormatIsTheFirstTakenBothWays) {
  struct Case {
    const char* name;
    UINT yuy2, nv12;
    DXGI_FORMAT chosen;
    size_t warnings;
  };
  const Case cases[] = {
      {"YUY2 both ways", 3, 3, DXGI_FORMAT_YUY2, 0},
      {"YUY2 input only", 1, 3, DXGI_FORMAT_NV12, 1},
  };
  for (const Case& c : cases) {
    // Format support is changed on the device itself, so a device shared between cases would carry
    // one case's masks into the next.
    auto device = MakeDevice();
    D3D11Cpu_VideoFormatSupportSet(device, DXGI_FORMAT_YUY2, c.yuy2);
    D3D11Cpu_VideoFormatSupportSet(device, DXGI_FORMAT_NV12, c.nv12);
    CComPtr<DXV11Processor> processor(new DXV11Processor);
    corvane::test::LogCapture log;
    const auto content = Content(D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, 64, 64);
    ASSERT_EQ(processor->_Init(device, &content), S_OK) << c.name;
    EXPECT_EQ(processor->FormatDIGet(), c.chosen) << c.name;
    const auto skipped = log.Matching(u"SKIP for DI");
    // This must be an ASSERT, because the first element is indexed below and an empty result would
    // be read out of bounds.
    ASSERT_EQ(skipped.size(), c.warnings) << c.name;
    if (c.warnings) {
      // 107 is the DXGI number of YUY2. Its mask has the input bit, so OUTPUT alone is named; the
      // two spaces before it are part of the logged text.
      EXPECT_NE(skipped[0].find(u"(107) Format NOT supported for  OUTPUT - SKIP"), std::u16string::npos);
    }
    EXPECT_EQ(log.Matching(u"use for DI").size(), 1u) << c.name;
  }

  // No candidate: none is chosen, and the processor is still usable.
  auto device = MakeDevice();
  // With both bits cleared on all five formats, the search ends without a choice, yet _Init still
  // has to return S_OK.
  for (const DXGI_FORMAT f : {DXGI_FORMAT_YUY2, DXGI_FORMAT_NV12, DXGI_FORMAT_AYUV, DXGI_FORMAT_P010, DXGI_FORMAT_P016})
    D3D11Cpu_VideoFormatSupportSet(device, f, 0);
  CComPtr<DXV11Processor> processor(new DXV11Processor);
  const auto content = Content(D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, 64, 64);
  ASSERT_EQ(processor->_Init(device, &content), S_OK);
  EXPECT_EQ(processor->FormatDIGet(), DXGI_FORMAT_UNKNOWN);
  EXPECT_TRUE(processor->_IsInit());
}

// The output target rectangle is switched on when there is a usable destination and the fill flag
// is false, which keeps drawing inside the destination. With the flag true it is off, so the area
// around the destination is written as well.
TEST(DXV11Processor, RectanglesAreNormalisedAndTheTargetFollowsTheFillFlag) {
  auto device = MakeDevice();
  CComPtr<DXV11Processor> processor(new DXV11Processor);
  // The reversed rectangle has left 1920 and right 0; swapping the sides gives 0 to 1920, which is
  // what the whole rectangle holds.
  const RECT reversed{1920, 0, 0, 1080}, whole{0, 0, 1920, 1080};
  // Before _Init there is no processor to take rectangles, and the setter reports that with false.
  EXPECT_FALSE(processor->_RectsSet(nullptr, &reversed, false));
  const auto content = Content(D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, 1920, 1080);
  ASSERT_EQ(processor->_Init(device, &content), S_OK);
  ID3D11VideoContext* context = processor->ContextGet();
  ID3D11VideoProcessor* vp = processor->ProcessorGet();

  struct Case {
    const RECT* destination;
    bool fillOutside;
    BOOL destinationOn, targetOn;
  };
  // The width is 5 - 5 = 0, so this counts as no destination although the height is 4.
  const RECT empty{5, 5, 5, 9};
  // The cases run on one processor, so their order matters: the second must switch off the target
  // rectangle that the first switched on, and the third the destination left by the second.
  for (const Case& c : {Case{&reversed, false, TRUE, TRUE}, Case{&reversed, true, TRUE, FALSE},
                        Case{&empty, false, FALSE, FALSE}, Case{nullptr, true, FALSE, FALSE}}) {
    ASSERT_TRUE(processor->_RectsSet(&reversed, c.destination, c.fillOutside));
    BOOL on = FALSE;
    RECT r{};
    context->VideoProcessorGetStreamSourceRect(vp, 0, &on, &r);
    EXPECT_TRUE(on);
    EXPECT_TRUE(Same(r, whole));
    context->VideoProcessorGetStreamDestRect(vp, 0, &on, &r);
    EXPECT_EQ(on, c.destinationOn);
    // The coordinates are compared when the rectangle is enabled; for a disabled one just the flag
    // counts.
    if (on) {
      EXPECT_TRUE(Same(r, whole));
    }
    context->VideoProcessorGetOutputTargetRect(vp, &on, &r);
    EXPECT_EQ(on, c.targetOn);
    if (on) {
      EXPECT_TRUE(Same(r, whole));
    }
  }
}

TEST(DXV11Processor, OutputTextureIsMadeOnceForItsDescription) {
  auto device = FactoryDevice();
  ASSERT_TRUE(device);
  CComPtr<ID3D11Texture2D> input;
  const D3D11_TEXTURE2D_DESC desc = Desc(64, 32, DXGI_FORMAT_NV12);
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &input), S_OK);
  CComPtr<DXV11Processor> processor(new DXV11Processor);
  // The same holder is passed to all the calls, so the texture it already has is what a call can
  // keep or replace.
  CAutoObj<DX11Texture> out;
  ASSERT_EQ(processor->_CreateOutputTex(input, out, 1280, -720, DXGI_FORMAT_B8G8R8A8_UNORM), S_OK);
  CComPtr<ID3D11Texture2D> first = DX11TextureTexGet(out);
  ASSERT_TRUE(first);
  D3D11_TEXTURE2D_DESC made{};
  first->GetDesc(&made);
  EXPECT_EQ(made.Width, 1280u);
  // A negative height gives its absolute value: -720 becomes 720.
  EXPECT_EQ(made.Height, 720u);
  EXPECT_EQ(made.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  // 0x28 is 0x20 for render target plus 0x08 for shader resource, so the texture can be drawn into
  // and then sampled.
  EXPECT_EQ(made.BindFlags, 0x28u);
  EXPECT_EQ(made.MiscFlags, UINT(D3D11_RESOURCE_MISC_SHARED));
  ASSERT_EQ(processor->_CreateOutputTex(input, out, 1280, -720, DXGI_FORMAT_B8G8R8A8_UNORM), S_OK);
  // The first texture is still referenced here, so an equal pointer means it was kept and not made
  // again at the same address.
  EXPECT_EQ(DX11TextureTexGet(out).p, first.p);

  // No size and no format: the input's.
  ASSERT_EQ(processor->_CreateOutputTex(input, out, 0, std::numeric_limits<LONG>::min(), DXGI_FORMAT_UNKNOWN), S_OK);
  // The height passed was the lowest LONG, whose positive counterpart does not fit in a LONG, so
  // plain negation as for -720 would overflow.
  DX11TextureTexGet(out)->GetDesc(&made);
  EXPECT_EQ(made.Width, 64u);
  EXPECT_EQ(made.Format, DXGI_FORMAT_NV12);
  EXPECT_EQ(processor->_CreateOutputTex(nullptr, out, 8, 8, DXGI_FORMAT_UNKNOWN), E_UNEXPECTED);
}

TEST(DXV11Processor, EachThreadHasItsOwnProcessorAndTheCollectorKeepsThree) {
  CAutoObj<DXV11Processor> mine = DXV11ProcessorThreadGet();
  ASSERT_TRUE(mine.Peek());
  EXPECT_EQ(DXV11ProcessorThreadGet().Peek(), mine.Peek());
  DXV11Processor* theirs = nullptr;
  // The pointer leaves the thread without a reference, so it may be compared but not dereferenced.
  // The comparison holds because this thread's own processor is still referenced.
  std::thread([&] { theirs = DXV11ProcessorThreadGet().Peek(); }).join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine.Peek());
  EXPECT_FALSE(DXV11ProcessorGet(u"").Peek());
  EXPECT_FALSE(DXV11ProcessorGet(nullptr).Peek());
  EXPECT_EQ(DXV11ProcessorGet(u"named").Peek(), DXV11ProcessorGet(u"named").Peek());
  DXV11Processor* out = nullptr;
  EXPECT_EQ(DXV11ProcessorCreate(nullptr), E_POINTER);
  ASSERT_EQ(DXV11ProcessorCreate(&out), S_OK);
  // DXV11ProcessorCreate hands the caller a reference in a raw pointer, which has to be released
  // by hand.
  out->Release();

  // Idle entries go down to three; a processor still held outlives the idle time.
  mine.Release();
  // The returned holder is a temporary that lets go at the end of the statement, which leaves the
  // entry idle in the map.
  DXV11ProcessorGet(u"idle 1");
  CAutoObj<DXV11Processor> held = DXV11ProcessorGet(u"held");
  auto& map = DXV11ProcessorMap();
  // The map has at least five entries by now: two from the threads, "named", "idle 1" and "held".
  // An idle time of 0 makes the unreferenced ones eligible at once, and the minimum of 3 stops the
  // pass.
  map.Collect(3, 16, 0, 0);
  // The entries are read under the map's lock, since the collector thread works on the same map.
  CRWSynchroLock read(map.m_Lock, false);
  EXPECT_EQ(map.m_Entries.GetSize(), 3);
  EXPECT_NE(map.m_Entries.FindIndexSz(u"held"), -1);
}

// The usage is fixed when a processor is constructed: one made before the setting changes keeps
// optimal quality, one made after gets optimal speed.
TEST(DXV11Processor, UsageFollowsTheHighQualityScalingSetting) {
  CComQIPtr<IVxProps> props(QvFactory_Get());
  ASSERT_TRUE(props);
  CComPtr<DXV11Processor> before(new DXV11Processor);
  EXPECT_EQ(before->UsageGet(), D3D11_VIDEO_USAGE_OPTIMAL_QUALITY);
  ASSERT_EQ(props->PropsSet(CComBSTR(u"gpu.high_quality_scaling"), CComBSTR(u"false")), S_OK);
  CComPtr<DXV11Processor> after(new DXV11Processor);
  EXPECT_EQ(after->UsageGet(), D3D11_VIDEO_USAGE_OPTIMAL_SPEED);
  EXPECT_EQ(before->UsageGet(), D3D11_VIDEO_USAGE_OPTIMAL_QUALITY);
  // The property lives on the shared factory, so it is put back for later tests. The checks above
  // are EXPECTs, which do not leave the test early, so a failure there still reaches this line.
  props->PropsSet(CComBSTR(u"gpu.high_quality_scaling"), CComBSTR(u"true"));
}

TEST(DXV11Processor, KeepsItsShadersInAStoreOfItsOwnPerDevice) {
  auto device = FactoryDevice();
  ASSERT_TRUE(device);
  CComPtr<DXV11Processor> processor(new DXV11Processor);
  // This reference keeps the old store alive to the end, so that the new store after the device
  // change must have another address.
  CComPtr<IQvSideData> store = processor->ShaderContextGet();
  ASSERT_TRUE(store);
  CComPtr<DXV11Processor> other(new DXV11Processor);
  EXPECT_NE(other->ShaderContextGet(), store.p);

  // A mirror draws with the transform shader, which lands in the processor's store.
  auto source = corvane::test::Numbered(device, Desc(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM));
  auto target = corvane::test::TextureOf(device, Desc(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM), nullptr, 0);
  ASSERT_EQ(processor->DXV_Mirror(1, source, target), S_OK);
  CComBSTR name;
  CComPtr<IUnknown> shader;
  // Finding an object at index 0 is enough: it shows the draw left something in this store.
  EXPECT_EQ(store->QvObjGetByIndex(0, &name, &shader, FALSE), S_OK);

  // A new device lets the old device's shaders go with their store; the processor gets a new one.
  const auto content = Content(D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, 64, 64);
  ASSERT_EQ(processor->_Init(MakeDevice(), &content), S_OK);
  EXPECT_TRUE(processor->ShaderContextGet());
  EXPECT_NE(processor->ShaderContextGet(), store.p);
}

TEST(DXV11Processor, CollectorKeepsTheMinimumAndTheYoungest) {
  // The limits passed are a minimum of 3 and a maximum of 16. Four entries with idle time 0 drop
  // to the minimum; seventeen with an idle time of 3 seconds, not yet reached, lose the one above
  // the maximum.
  struct Case {
    int count;
    LONGLONG idle;  // 100-ns units
    int left;
  };
  // Four idle for longer than the idle time: one goes. Seventeen in use: only the oldest goes.
  for (const Case c : {Case{4, 0, 3}, Case{17, 30000000, 16}}) {
    // The map may hold entries from earlier tests, and the expected counts hold just when it
    // starts out empty.
    DXV11ProcessorMapReset(true);
    auto& map = DXV11ProcessorMap();
    for (int i = 0; i < c.count; ++i) {
      // Seventeen entries get the names "pa" to "pq", in order of age.
      const std::u16string name = u"p" + std::u16string(1, char16_t(u'a' + i));
      DXV11ProcessorGet(name.c_str());
    }
    map.m_Collector.StopThread(INFINITE, false);  // the background pass must not run alongside
    map.Collect(3, 16, c.idle, 0);
    CRWSynchroLock read(map.m_Lock, false);
    EXPECT_EQ(map.m_Entries.GetSize(), c.left) << c.count;
    if (c.count == 17) {
      // "pa" was registered first, so it is the oldest and has to be the one dropped.
      EXPECT_EQ(map.m_Entries.FindIndexSz(u"pa"), -1);
    }
  }
  DXV11ProcessorMapReset(false);  // entries made at one instant would tie in later passes
}

TEST(DXV11Processor, ResetEmptiesTheMapWhileHeldProcessorsLive) {
  // The holder has its own reference, so the reset takes away the map's share and the processor
  // lives on.
  CAutoObj<DXV11Processor> held = DXV11ProcessorGet(u"held across reset");
  DXV11ProcessorGet(u"other");
  DXV11ProcessorMapReset(true);
  auto& map = DXV11ProcessorMap();
  {
    // The braces end the lock before the request further down, which adds an entry to the same
    // map.
    CRWSynchroLock read(map.m_Lock, false);
    EXPECT_EQ(map.m_Entries.GetSize(), 0);
  }
  // Fetching the map does not start the collector; a request for a processor does.
  EXPECT_EQ(map.ThreadState(), eVxTS_None);
  ASSERT_TRUE(held.Peek());
  EXPECT_TRUE(held.Peek()->ShaderContextGet());
  // The next request registers anew and starts the collector again.
  EXPECT_NE(DXV11ProcessorGet(u"held across reset").Peek(), held.Peek());
  EXPECT_EQ(map.ThreadState(), eVxTS_Running);
  DXV11ProcessorMapReset(false);
}
