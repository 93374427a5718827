#include "LiveObjectTest.h"

#include <chrono>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "Base/VxFrameHelpers.h"

namespace corvane::test::liveobject {

std::string KitConfig() {
  auto input = [](int index, const std::string& video, const std::string& audio) {
    return "{\"index\":" + std::to_string(index) + ",\"port\":" + std::to_string(index + 1) +
           ",\"in\":true,\"input\":{\"standard\":" + std::to_string(kStandard1080p25) +
           ",\"source\":\"lavfi\",\"audio_services\":1,\"video\":\"" + video + "\",\"audio\":\"" + audio + "\"}}";
  };
  return "{\"clock\":\"virtual\",\"cards\":[{\"category\":0,\"serial\":" + std::to_string(kSerial) +
         ",\"type\":2154,\"subtype\":0,\"channels\":[" + input(0, kPictures, kTone) + "," + input(1, kBars, kTone) +
         "]}]}";
}

namespace {
std::string Hex(const uint8_t* digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) (out += digits[digest[i] >> 4]) += digits[digest[i] & 15];
  return out;
}
}  // namespace

std::string PictureMd5(IUnknown* frame) {
  VX_AV_PROPS props{};
  QV_VID_PTR planes{};
  FrameInfoGet(&props, frame);
  FrameVidPtrGet(&planes, frame);
  if (!planes.lpVideoPlanes[0]) return "none";
  const LONG w = props.vidProps.nWidth, h = std::abs(props.vidProps.nHeight);
  const bool planar = props.vidProps.fccType == eQvCC_I420 || props.vidProps.fccType == eQvCC_YV12;
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const int count = planar ? 3 : 1;
  for (int p = 0; p < count; ++p) {
    const int plane = planar && props.vidProps.fccType == eQvCC_YV12 && p > 0 ? 3 - p : p;
    const LONG rows = p == 0 ? h : h / 2;
    const size_t bytes = planar ? static_cast<size_t>(p == 0 ? w : w / 2) : static_cast<size_t>(w) * 2;
    const auto* base = reinterpret_cast<const uint8_t*>(planes.lpVideoPlanes[plane]);
    for (LONG y = 0; y < rows; ++y) av_md5_update(md5, base + static_cast<ptrdiff_t>(y) * planes.cbVideoRowBytes[plane], bytes);
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  return Hex(digest);
}

std::vector<std::string> FfmpegMd5s(const std::string& input, const std::string& pixfmt, int frames, bool lavfi) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error " + std::string(lavfi ? "-f lavfi " : "") + "-i '" + input + "' -pix_fmt " +
                 pixfmt + " -frames:v " + std::to_string(frames) + " -f framemd5 -",
             &out);
  std::vector<std::string> hashes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#')
      hashes.push_back(line.substr(line.find_last_of(", ") + 1));
  return hashes;
}

VX_TIME TimeOf(IUnknown* frame) {
  VX_TIME time{};
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvTimeGet(&time);
  return time;
}

STDMETHODIMP FrameSink::MediaReceive(BSTR, IUnknown*, IUnknown* frame) {
  ++total;
  {
    std::lock_guard lock(m_mutex);
    if (m_frames.size() < limit) m_frames.emplace_back(frame);
    m_cpLast = frame;
  }
  m_delivered.notify_all();
  return S_OK;
}

bool FrameSink::WaitUntil(const std::function<bool(size_t kept, IUnknown* last)>& done, int seconds) {
  std::unique_lock lock(m_mutex);
  return m_delivered.wait_for(lock, std::chrono::seconds(seconds), [&] { return done(m_frames.size(), m_cpLast); });
}

std::vector<CComPtr<IUnknown>> FrameSink::Frames() {
  std::lock_guard lock(m_mutex);
  return m_frames;
}

size_t FrameSink::Count() {
  std::lock_guard lock(m_mutex);
  return m_frames.size();
}

void FrameSink::Clear() {
  std::lock_guard lock(m_mutex);
  m_frames.clear();
  m_cpLast.Release();
}

void LiveObjectTest::SetUp() {
  AudioEndpointsTest::SetUp();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EndpointsSet(u"tone|Tone In|440,0.5");
  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure(KitConfig(), &error)) << error;
}

void LiveObjectTest::TearDown() {
  DtKit::DtKitConfigure("");
  CoUninitialize();
  AudioEndpointsTest::TearDown();
}

CComPtr<IVxDevice> LiveObjectTest::MakeLive() {
  CComPtr<IVxDevice> live;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_VxLive, nullptr, CLSCTX_INPROC_SERVER, IID_IVxDevice,
                                   reinterpret_cast<void**>(&live.p)));
  if (live) {
    Set(live, u"devices.enabled", u"DeckTek");
    Set(live, u"no_signal.enabled", u"false");
  }
  return live;
}

std::vector<std::u16string> LiveObjectTest::Names(IVxDevice* live, LPCWSTR type) {
  std::vector<std::u16string> names;
  LONG count = 0;
  live->DeviceGetCount(0, CComBSTR(type), &count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, description;
    live->DeviceGetByIndex(0, CComBSTR(type), i, &name, &description);
    names.emplace_back(name.m_str ? name.m_str : u"");
  }
  return names;
}

std::u16string LiveObjectTest::Get(IUnknown* object, LPCWSTR key) {
  CComQIPtr<IVxProps> props{object};
  CComBSTR value;
  if (!props || FAILED(props->PropsGet(CComBSTR(key), &value))) return u"(none)";
  return value.m_str ? value.m_str : u"";
}

HRESULT LiveObjectTest::Set(IUnknown* object, LPCWSTR key, LPCWSTR value) {
  CComQIPtr<IVxProps> props{object};
  return props ? props->PropsSet(CComBSTR(key), CComBSTR(value)) : E_NOINTERFACE;
}

std::u16string LiveObjectTest::Chosen(IVxDevice* live, LPCWSTR type, LONG* index) {
  CComBSTR name, param;
  LONG at = -1;
  if (FAILED(live->DeviceGet(CComBSTR(type), &name, &param, &at))) return u"(none)";
  if (index) *index = at;
  return name.m_str ? name.m_str : u"";
}

void LiveObjectHere::SetUp() {
  LiveObjectTest::SetUp();
  ASSERT_HR(S_OK, CComObject<CCoVxLiveQv>::CreateInstance(&live));
  hold = live->GetUnknown();
  Set(hold, u"devices.enabled", u"DeckTek");
}

void LiveObjectHere::TearDown() {
  if (live) live->ObjectClose();
  hold.Release();
  LiveObjectTest::TearDown();
}

}  // namespace corvane::test::liveobject
