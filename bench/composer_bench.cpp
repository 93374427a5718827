// The composer's cycle on llvmpipe against libavfilter doing the same work: four 1080p25 UYVY
// inputs with stereo sound handed to a running composer as live frames, each input from a thread of
// its own (upload, one field, read-back, audio mix, hand-off), with the cycle's own step times from
// its statistics. Each cycle waits for a new picture of every input ("file.wait_limit" 0), and the
// input pictures uploaded a drawn frame are printed (4 when no cycle drew an old one again).
//  - The empty scene, against libavfilter taking the same four pictures to rgba and back to
//    uyvy422 and mixing the four sounds with amix.
//  - The four inputs drawn as quadrants at alpha 0.9 under two blocks at alpha 0.5, with the
//    defaults (multisampling, mipmaps) and with "opengl.FSAA" 0 and both mipmap keys false, against
//    libavfilter scaling the four to quadrants, overlaying them at the same alpha on black and
//    drawing the two boxes (with the same amix), and against the CPU mixer's step over four clips
//    as the same quadrants (its blocks draw nothing of their own).
//  - The full scene: the four quadrants with a three-line `text` and a `crawl` along the bottom in
//    "DejaVu Sans", with the defaults and without multisampling and mipmaps, against libavfilter's
//    quadrants with two drawtext of the same face file (the crawl moved by an x expression).
// Milliseconds a frame of each and their ratios.
//   build/bin/composer_bench [--frames N]
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Classes/Schemes/VxSceneSchemes.h"
#include "CoVxComposer.h"
#include "OpenGL/GLPreviewContext.h"
#include "OpenGL/OGLTextM.h"
#include "ComposerBench.h"
#include "RunFolder.h"
#include "com/refcounted.h"
#include "win/names.h"

namespace {
using namespace composer_bench;

constexpr char16_t kKey[] = u"Software\\Corvane\\Tessaly\\VxComposer";

// The run's object namespace.
std::string BenchNamespace() { return "composer-bench-" + std::to_string(getpid()); }

// A private registry, log folder and object namespace in the temporary folder, so that a run
// touches no settings.
std::string PrivateEnvironment() {
  const std::string base = TempFolderMake("composer_bench");
  setenv("CORVANE_REGISTRY", (base + "/registry").c_str(), 1);
  setenv("CORVANE_LOGDIR", base.c_str(), 1);
  setenv("CORVANE_NAMESPACE", BenchNamespace().c_str(), 1);
  const char16_t off[] = u"false";
  RegSetKeyValueW(HKEY_CURRENT_USER, kKey, u"last_scene.save", REG_SZ, off, sizeof off);
  return base;
}

// The run's folder, and its names' folder: the names that objects still hold at the end.
void PrivateEnvironmentRemove(const std::string& dir) {
  for (const std::string& folder : {corvane::win::NamespaceFolder(BenchNamespace()), dir}) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) std::fprintf(stderr, "composer_bench: %s left behind\n", folder.c_str());
  }
}

// ---- the composer ----

// The frames' stereo sound: a tone a little different on each input.
std::vector<short> Tone(int k) {
  std::vector<short> s(2 * kSamples);
  for (int i = 0; i < kSamples; ++i) s[2 * i] = s[2 * i + 1] = static_cast<short>(3000 * ((i * (k + 1) / 24) % 2 ? 1 : -1));
  return s;
}

// Two frames an input, taken in turn, so that no picture repeats the one before it.
std::vector<CComPtr<IUnknown>> FramePool(const VX_VID_PROPS& video) {
  std::vector<CComPtr<IUnknown>> pool;
  for (int k = 0; k < kInputs; ++k) {
    const std::vector<short> sound = Tone(k);
    for (int c = 0; c < 2; ++c) {
      VX_AV_PROPS av{};
      av.vidProps = video;
      av.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
      CComPtr<IUnknown> frame;
      QvFactory_Get()->QvFrameCreateFromMem(&av, 0, kSamples, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())),
                                            &frame, nullptr);
      CComQIPtr<IQvFrame> f(frame);
      LONG bytes = 0;
      LONGLONG picture = 0;
      f->QvVideoGetBytes(&bytes, &picture);
      std::memset(reinterpret_cast<void*>(picture), 40 + 60 * k + c, static_cast<size_t>(bytes));
      pool.push_back(frame);
    }
  }
  return pool;
}

// The items' own inputs are closed: the bench hands the frames over in their place.
void InputsTakenOver(const std::vector<CComPtr<IVxItem>>& items) {
  for (const auto& item : items) {
    CComPtr<IUnknown> inner;
    item->ItemInnerGet(&inner.p);
    const auto stream = CCoVxComposer::ItemStreamGet(CAutoObj<CCoVxItem>(static_cast<CCoVxItem*>(item.p)), false);
    stream.Peek()->Stream_Flush(true);  // an input waiting for the slot gives up
    CComQIPtr<IVxObject>(inner)->ObjectClose();
    stream.Peek()->Stream_Flush(false);
  }
}

// The four streams "s0" to "s3", made of colour sources.
std::vector<CComPtr<IVxItem>> Streams(CCoVxComposer* object) {
  std::vector<CComPtr<IVxItem>> items(kInputs);
  for (int k = 0; k < kInputs; ++k) {
    const char16_t id[] = {u's', static_cast<char16_t>(u'0' + k), 0};
    if (FAILED(object->StreamsAdd(CComBSTR(id), nullptr, CComBSTR(u"black"), nullptr, &items[k].p, 0.0)))
      Fail("stream", k);
  }
  return items;
}

// Frame n of input k of the pool, live, stamped n.
IUnknown* PoolFrame(const std::vector<CComPtr<IUnknown>>& pool, int k, int n) {
  IUnknown* frame = pool[static_cast<size_t>(2 * k + (n & 1))];
  VX_TIME t{n * kFrame, (n + 1) * kFrame, {}, static_cast<eVxFrameFlags>(eQvF_Live | (n == 0 ? eQvF_Break : 0))};
  CComQIPtr<IQvFrame>(frame)->QvTimeSet(&t);
  return frame;
}


// The output frames: the first `warm` ones only counted, the rest timed with the cycle's steps.
class Counter : public CRefCounted<Counter, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override {
    const int n = ++count;
    if (n <= warm) return S_OK;
    if (n == warm + 1) first = Clock::now();
    last = Clock::now();
    // Read once: the main thread lets go of the composer between two frames.
    if (CCoVxComposer* watched = composer.load()) {
      static const LPCWSTR keys[4] = {u"stat::mix.cycle", u"stat::mix.upload_input", u"stat::mix.output",
                                      u"stat::mix.audio"};
      for (int i = 0; i < 4; ++i) {
        CComBSTR value;
        watched->PropsGet(CComBSTR(keys[i]), &value.m_str);
        if (value.Length()) sums[i] += std::strtod(std::string(value.m_str, value.m_str + value.Length()).c_str(), nullptr);
      }
    }
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::atomic<int> count{0};
  int warm = 0;
  Clock::time_point first, last;
  double sums[4] = {};
  std::atomic<CCoVxComposer*> composer{nullptr};
};

// The pictures the four inputs have uploaded so far.
int Uploads(const std::vector<CComPtr<IVxItem>>& items) {
  int uploads = 0;
  for (const auto& item : items) {
    const auto stream = CCoVxComposer::ItemStreamGet(CAutoObj<CCoVxItem>(static_cast<CCoVxItem*>(item.p)), false);
    if (!stream.IsEmpty()) uploads += stream.Peek()->Uploads();
  }
  return uploads;
}

struct ComposerResult {
  double msFrame = 0;
  double steps[4] = {};
  int frames = 0;
  double uploads = 0;  // input pictures uploaded a frame (4: every input's every frame)
};

// The composer's settings of a run, as the registry gives them to a new composer.
void Setting(LPCWSTR name, LPCWSTR text) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_SZ, text,
                  static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t)));
}

// The four inputs as quadrants at alpha 0.9, two half-transparent blocks over them.
constexpr char16_t kQuadrants[] =
    u"<m_scene><foreground>"
    u"<video stream_id='s0' pos='top-left' x='0' y='0' w='0.5' h='0.5' alpha='0.9'/>"
    u"<video stream_id='s1' pos='top-left' x='0.5' y='0' w='0.5' h='0.5' alpha='0.9'/>"
    u"<video stream_id='s2' pos='top-left' x='0' y='0.5' w='0.5' h='0.5' alpha='0.9'/>"
    u"<video stream_id='s3' pos='top-left' x='0.5' y='0.5' w='0.5' h='0.5' alpha='0.9'/>"
    u"<block pos='top-left' x='0.104167' y='0.092593' w='0.3125' h='0.185185' border='0' bg_color='red' alpha='0.5'/>"
    u"<block pos='top-left' x='0.572917' y='0.648148' w='0.3125' h='0.185185' border='0' bg_color='blue' alpha='0.5'/>"
    u"</foreground></m_scene>";

// The four as quadrants with a three-line title and a crawl along the bottom.
constexpr char16_t kFullScene[] =
    u"<m_scene><foreground>"
    u"<video stream_id='s0' pos='top-left' x='0' y='0' w='0.5' h='0.5' alpha='0.9'/>"
    u"<video stream_id='s1' pos='top-left' x='0.5' y='0' w='0.5' h='0.5' alpha='0.9'/>"
    u"<video stream_id='s2' pos='top-left' x='0' y='0.5' w='0.5' h='0.5' alpha='0.9'/>"
    u"<video stream_id='s3' pos='top-left' x='0.5' y='0.5' w='0.5' h='0.5' alpha='0.9'/>"
    u"<text pos='top-left' x='0.05' y='0.05' w='0.6' h='0.25' face='DejaVu Sans'>"
    u"Evening news<br/>Weather and traffic<br/>Sports at ten</text>"
    u"<crawl pos='bottom-left' x='0' y='0' w='1' h='0.06' face='DejaVu Sans' speed='1'>"
    u"Markets close higher +++ Storm warning for the coast +++ Final score 3:2</crawl>"
    u"</foreground></m_scene>";

// The face file fontconfig gives "DejaVu Sans", as libavfilter's drawtext takes it.
std::string FaceFile() {
  FILE* pipe = popen("fc-match -f '%{file}' 'DejaVu Sans'", "r");
  if (!pipe) Fail("fc-match", 0);
  char path[1024] = {};
  const size_t n = fread(path, 1, sizeof path - 1, pipe);
  pclose(pipe);
  if (n == 0) Fail("DejaVu Sans", 0);
  return std::string(path, n);
}

// Milliseconds to build the 256 lists of "DejaVu Sans" in `style`, on a context of its own; -1 when
// no context or font could be had.
double FontBuildMs(DWORD style) {
  GLPreviewContext host;
  if (FAILED(host.CreateDrawContext()) || FAILED(host.Context().MakeCurrent())) return -1;
  GLTextFontCache fonts(&host.Context());
  const auto start = Clock::now();
  const GLTextFont* font = fonts.GetFont(u"DejaVu Sans", style, true);
  const double ms = Ms(Clock::now() - start);
  fonts.Close();
  host.CloseDrawContext();
  return font ? ms : -1;
}

// The renderer the draw thread gets and the rasterizer threads llvmpipe is given ("LP_NUM_THREADS",
// else one a processor), on a context of its own.
std::string RendererLine() {
  GLPreviewContext host;
  if (FAILED(host.CreateDrawContext()) || FAILED(host.Context().MakeCurrent())) return "no GL context";
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::string line = renderer ? renderer : "unknown renderer";
  host.CloseDrawContext();
  const char* threads = std::getenv("LP_NUM_THREADS");
  line += std::string(", LP_NUM_THREADS ") + (threads ? threads : "unset (one a processor)");
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) line += ", on " + std::to_string(CPU_COUNT(&cores)) + " processors";
  return line;
}

// `scene` null: the composer's empty scene.
ComposerResult ComposerRun(int frames, const char16_t* scene) {
  VxScenes::SceneModuleEnter(VxScenes::kComposerSceneTraits, vxcomposer_attributes, vxcomposer_attributes_size);
  CComObject<CCoVxComposer>* made = nullptr;
  if (FAILED(CComObject<CCoVxComposer>::CreateInstance(&made))) Fail("composer", 0);
  CComPtr<CComObject<CCoVxComposer>> composer(made);
  VX_VID_PROPS video = Hd();
  if (FAILED(composer->FormatVideoSet(eVxFT_Output, &video))) Fail("output format", 0);
  // The frames leave as they are made: a cycle faster than the output rate is not held to the clock.
  composer->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"0"));
  // Each cycle waits for a new picture of every input: a cycle that drew an input's last picture
  // again would be timed for work it did not do.
  composer->PropsSet(CComBSTR(u"file.wait_limit"), CComBSTR(u"0"));
  CComPtr<Counter> counter = Counter::Make();
  INT sending = 0;
  CComQIPtr<IVxSender_I>(composer->GetUnknown())
      ->SenderChannelAdd(counter, CComBSTR(u"bench"), CComBSTR(u"rate_control=0"), &sending);
  const std::vector<CComPtr<IVxItem>> items = Streams(composer.p);
  if (scene) {
    CComBSTR id;
    if (FAILED(composer->ScenesAdd(CComBSTR(scene), &id.m_str, nullptr)) || FAILED(composer->ScenesActiveSet(id, nullptr)))
      Fail("scene", 0);
  }
  if (FAILED(composer->FilePlayStart())) Fail("start", 0);
  InputsTakenOver(items);
  const std::vector<CComPtr<IUnknown>> pool = FramePool(video);
  const int warm = 10;
  counter->warm = warm;
  counter->composer = composer.p;
  // Each input hands its frames over from a thread of its own, as a composer's streams do.
  CComQIPtr<IVxReceiver_I> receiver(composer->GetUnknown());
  std::vector<std::thread> feeders;
  for (int k = 0; k < kInputs; ++k)
    feeders.emplace_back([&, k] {
      for (int n = 0; n < warm + frames; ++n) receiver->MediaReceive(nullptr, items[k], PoolFrame(pool, k, n));
    });
  for (std::thread& feeder : feeders) feeder.join();
  // The last frames out: until none came for a quarter of a second (a live frame that found no
  // free slot in time was dropped, so the last cycle may wait for a frame that never comes).
  for (int seen = -1; seen != counter->count.load();) {
    seen = counter->count.load();
    usleep(250000);
  }
  counter->composer = nullptr;
  const int uploads = Uploads(items);
  const int drawn = counter->count.load();
  const double span = Ms(counter->last - counter->first);  // before the close lets a last cycle run
  composer->ObjectClose();
  ComposerResult r;
  r.frames = std::max(0, drawn - warm);
  if (r.frames > 1) r.msFrame = span / (r.frames - 1);
  for (int i = 0; i < 4; ++i) r.steps[i] = r.frames ? counter->sums[i] / r.frames : 0;
  r.uploads = drawn > 0 ? static_cast<double>(uploads) / drawn : 0;
  return r;
}

// ---- libavfilter ----

// What libavfilter does with the four pictures: each to rgba and back on its own, the quadrants
// under two boxes, or the quadrants with the title and the crawl of the full scene.
enum class eAvScene { Separate, Quadrants, Full };

// The title and the crawl as two drawtext with the face file; their texts from files in `dir`.
std::string TitleAndCrawl(const std::string& dir) {
  const std::string title = dir + "/title.txt", crawl = dir + "/crawl.txt";
  if (FILE* f = fopen(title.c_str(), "w")) {
    std::fputs("Evening news\nWeather and traffic\nSports at ten", f);
    fclose(f);
  }
  if (FILE* f = fopen(crawl.c_str(), "w")) {
    std::fputs("Markets close higher +++ Storm warning for the coast +++ Final score 3:2", f);
    fclose(f);
  }
  const std::string face = FaceFile();
  return ",drawtext=fontfile='" + face + "':textfile='" + title + "':fontsize=64:fontcolor=white:x=96:y=54" +
         ",drawtext=fontfile='" + face + "':textfile='" + crawl +
         "':fontsize=48:fontcolor=white:y=h-60:x='w-mod(t*480,w+tw)'";
}

double AvfilterRun(int frames, eAvScene mode, const std::string& dir = {}) {
  const bool scene = mode != eAvScene::Separate;
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* vsrc[kInputs] = {};
  AVFilterContext* asrc[kInputs] = {};
  AVFilterContext* vsink[kInputs] = {};
  const int sinks = scene ? 1 : kInputs;
  AVFilterContext* asink = nullptr;
  AVFilterInOut* outputs = nullptr;
  AVFilterInOut* inputs = nullptr;
  const auto link = [](AVFilterInOut*& list, const std::string& name, AVFilterContext* ctx) {
    AVFilterInOut* io = avfilter_inout_alloc();
    io->name = av_strdup(name.c_str());
    io->filter_ctx = ctx;
    io->next = list;
    list = io;
  };
  char args[256];
  std::string d;
  for (int k = 0; k < kInputs; ++k) {
    const std::string n = std::to_string(k);
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                  AV_PIX_FMT_UYVY422);
    if (avfilter_graph_create_filter(&vsrc[k], avfilter_get_by_name("buffer"), ("v" + n).c_str(), args, nullptr, graph) < 0)
      Fail("buffer", k);
    if (avfilter_graph_create_filter(&asrc[k], avfilter_get_by_name("abuffer"), ("a" + n).c_str(),
                                     "sample_rate=48000:sample_fmt=s16:channel_layout=stereo:time_base=1/48000", nullptr,
                                     graph) < 0)
      Fail("abuffer", k);
    link(outputs, "v" + n, vsrc[k]);
    link(outputs, "a" + n, asrc[k]);
    if (k >= sinks) continue;
    if (avfilter_graph_create_filter(&vsink[k], avfilter_get_by_name("buffersink"), ("vo" + n).c_str(), nullptr, nullptr,
                                     graph) < 0)
      Fail("buffersink", k);
    link(inputs, "vo" + n, vsink[k]);
  }
  if (scene) {
    d += "color=c=black:s=1920x1080:r=25,format=yuv422p[o0];";
    for (int k = 0; k < kInputs; ++k) {
      const std::string n = std::to_string(k);
      d += "[v" + n + "]scale=960:540,format=yuva422p,lutyuv=a=val*0.9[q" + n + "];";
      d += "[o" + n + "][q" + n + "]overlay=" + std::to_string(960 * (k % 2)) + ":" + std::to_string(540 * (k / 2)) +
           ":format=yuv422" + (k + 1 < kInputs ? "[o" + std::to_string(k + 1) + "];" : "");
    }
    if (mode == eAvScene::Quadrants)
      d += ",drawbox=x=200:y=100:w=600:h=200:color=red@0.5:t=fill,drawbox=x=1100:y=700:w=600:h=200:color=blue@0.5:t=fill";
    else
      d += TitleAndCrawl(dir);
    d += ",format=uyvy422[vo0];";
  } else {
    for (int k = 0; k < kInputs; ++k) d += "[v" + std::to_string(k) + "]format=rgba,format=uyvy422[vo" + std::to_string(k) + "];";
  }
  if (avfilter_graph_create_filter(&asink, avfilter_get_by_name("abuffersink"), "ao", nullptr, nullptr, graph) < 0)
    Fail("abuffersink", 0);
  link(inputs, "ao", asink);
  for (int k = 0; k < kInputs; ++k) d += "[a" + std::to_string(k) + "]";
  d += "amix=inputs=4:normalize=0[ao]";
  if (avfilter_graph_parse_ptr(graph, d.c_str(), &inputs, &outputs, nullptr) < 0) Fail("parse", 0);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (avfilter_graph_config(graph, nullptr) < 0) Fail("config", 0);
  AVFrame* pictures[kInputs][2];
  AVFrame* sounds[kInputs];
  for (int k = 0; k < kInputs; ++k) {
    for (int c = 0; c < 2; ++c) {
      AVFrame* f = pictures[k][c] = av_frame_alloc();
      f->format = AV_PIX_FMT_UYVY422, f->width = kW, f->height = kH;
      av_frame_get_buffer(f, 64);
      for (int y = 0; y < kH; ++y) std::memset(f->data[0] + y * f->linesize[0], 40 + 60 * k + c, kW * 2);
    }
    AVFrame* a = sounds[k] = av_frame_alloc();
    a->format = AV_SAMPLE_FMT_S16, a->sample_rate = 48000, a->nb_samples = kSamples;
    av_channel_layout_default(&a->ch_layout, 2);
    av_frame_get_buffer(a, 0);
    const std::vector<short> tone = Tone(k);
    std::memcpy(a->data[0], tone.data(), tone.size() * sizeof(short));
  }
  AVFrame* got = av_frame_alloc();
  const auto step = [&](int n) {
    for (int k = 0; k < kInputs; ++k) {
      pictures[k][n & 1]->pts = n;
      sounds[k]->pts = static_cast<int64_t>(n) * kSamples;
      if (av_buffersrc_add_frame_flags(vsrc[k], pictures[k][n & 1], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) Fail("push", k);
      if (av_buffersrc_add_frame_flags(asrc[k], sounds[k], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) Fail("push sound", k);
    }
    for (int k = 0; k < sinks; ++k)
      while (av_buffersink_get_frame(vsink[k], got) >= 0) av_frame_unref(got);
    while (av_buffersink_get_frame(asink, got) >= 0) av_frame_unref(got);
  };
  for (int n = 0; n < 5; ++n) step(n);
  const auto start = Clock::now();
  for (int n = 5; n < 5 + frames; ++n) step(n);
  const double ms = Ms(Clock::now() - start) / frames;
  av_frame_free(&got);
  for (int k = 0; k < kInputs; ++k) {
    av_frame_free(&pictures[k][0]);
    av_frame_free(&pictures[k][1]);
    av_frame_free(&sounds[k]);
  }
  avfilter_graph_free(&graph);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 100;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(10, std::atoi(argv[i + 1]));
  if (!QvFactory_Get()) Fail("frame factory", 0);
  const std::string dir = PrivateEnvironment();
  std::printf("renderer: %s\n", RendererLine().c_str());
  const ComposerResult composer = ComposerRun(frames, nullptr);
  const double avfilter = AvfilterRun(frames, eAvScene::Separate);
  std::printf("four 1080p25 UYVY inputs with stereo sound, %d frames (%d drawn, %.2f input pictures uploaded a frame)\n",
              frames, composer.frames, composer.uploads);
  std::printf("  composer cycle : %8.3f ms/frame  (steps: cycle %.3f, upload_input %.3f, output %.3f, audio %.3f)\n",
              composer.msFrame, composer.steps[0], composer.steps[1], composer.steps[2], composer.steps[3]);
  std::printf("  besides the GL work (upload, field, read-back): %.3f ms/frame (output and audio)\n",
              composer.steps[2] + composer.steps[3]);
  std::printf("  libavfilter    : %8.3f ms/frame  (composer %.2fx its time)\n", avfilter,
              avfilter > 0 ? composer.msFrame / avfilter : 0.0);

  const ComposerResult defaults = ComposerRun(frames, kQuadrants);
  for (LPCWSTR key : {u"opengl.mipmap_video", u"opengl.mipmap_image"}) Setting(key, u"false");
  Setting(u"opengl.FSAA", u"0");
  const ComposerResult lean = ComposerRun(frames, kQuadrants);
  const double quadrants = AvfilterRun(frames, eAvScene::Quadrants);
  const auto ratio = [&](double ms) { return quadrants > 0 ? ms / quadrants : 0.0; };
  std::printf("the four as quadrants at alpha 0.9 under two blocks at 0.5, %d frames\n", frames);
  const auto row = [&](const char* name, const ComposerResult& r) {
    std::printf("  composer, %-24s: %8.3f ms/frame  (%.2fx libavfilter; %d drawn, %.2f uploads each; steps: cycle %.3f, "
                "upload_input %.3f)\n",
                name, r.msFrame, ratio(r.msFrame), r.frames, r.uploads, r.steps[0], r.steps[1]);
  };
  row("defaults (FSAA, mipmaps)", defaults);
  row("FSAA 0, no mipmaps", lean);
  std::printf("  libavfilter (scale, overlay, drawbox): %8.3f ms/frame\n", quadrants);
  const double mixer = MixerRun(frames);
  std::printf("  VxMixer (CPU, the quadrants alone)   : %8.3f ms/frame  (%.2fx libavfilter)\n", mixer, ratio(mixer));

  const ComposerResult fullLean = ComposerRun(frames, kFullScene);
  // Back to the defaults.
  for (LPCWSTR key : {u"opengl.mipmap_video", u"opengl.mipmap_image"}) Setting(key, u"true");
  Setting(u"opengl.FSAA", u"8");
  const ComposerResult full = ComposerRun(frames, kFullScene);
  const double fullAv = AvfilterRun(frames, eAvScene::Full, dir);
  std::printf("the full scene: the quadrants, a three-line text and a crawl in DejaVu Sans, %d frames\n", frames);
  const auto fullRow = [&](const char* name, const ComposerResult& r) {
    std::printf("  composer, %-24s: %8.3f ms/frame  (%.2fx libavfilter; %d drawn, %.2f uploads each; steps: cycle %.3f, "
                "upload_input %.3f)\n",
                name, r.msFrame, fullAv > 0 ? r.msFrame / fullAv : 0.0, r.frames, r.uploads, r.steps[0], r.steps[1]);
  };
  fullRow("defaults (FSAA, mipmaps)", full);
  fullRow("FSAA 0, no mipmaps", fullLean);
  std::printf("  libavfilter (scale, overlay, drawtext): %7.3f ms/frame\n", fullAv);
  std::printf("  VxMixer (CPU, the video part alone)  : %8.3f ms/frame  (%.2fx libavfilter)\n", mixer,
              fullAv > 0 ? mixer / fullAv : 0.0);
  std::printf("  font build, DejaVu Sans: %.1f ms, bold %.1f ms, extruded %.1f ms\n", FontBuildMs(0),
              FontBuildMs(eGLTS_Bold), FontBuildMs(eGLTS_Extruded));
  PrivateEnvironmentRemove(dir);
  return 0;
}
