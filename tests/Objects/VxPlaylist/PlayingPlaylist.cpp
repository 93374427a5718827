#include "PlayingPlaylist.h"

#include <cstdio>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "Base/VxFrameHelpers.h"

namespace play_test {

std::vector<std::u16string> EventLog::Named(const std::u16string& name) {
  std::vector<std::u16string> out;
  for (const Event& e : Events())
    if (name.empty() || e.name == name) out.push_back(e.Text());
  return out;
}

namespace {
std::string Md5I420(IQvFrame* frame) {
  QV_VID_PTR ptr{};
  if (frame->QvVideoGetBytesEx(&ptr) != S_OK) return {};
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int plane = 0; plane < 3; ++plane) {
    const auto* row = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[plane]));
    for (LONG y = 0; y < ptr.szVideoPlanes[plane].cy; ++y, row += ptr.cbVideoRowBytes[plane])
      av_md5_update(md5, row, ptr.szVideoPlanes[plane].cx);
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  return hex;
}
}  // namespace

STDMETHODIMP FrameLog::MediaReceive(BSTR, IUnknown*, IUnknown* in) {
  CComQIPtr<IQvFrame> frame(in);
  if (!frame) return E_NOINTERFACE;
  Frame f;
  frame->QvTimeGet(&f.time);
  LONG size = -1;
  if (const auto* plrt = static_cast<const LONGLONG*>(SideDataDataGet(frame, u"PLRT", &size)); plrt && size == 8)
    f.listTime = *plrt;
  f.md5 = Md5I420(frame);
  std::lock_guard lock(m_lock);
  m_frames.push_back(std::move(f));
  return S_OK;
}

std::vector<std::string> FfmpegMd5s(const std::string& clip) {
  std::string text;
  std::vector<std::string> out;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:v:0 -pix_fmt yuv420p -f framemd5 -", &text))
    return out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::string last = line.substr(line.rfind(',') + 1);
    out.push_back(last.substr(last.find_first_not_of(' ')));
  }
  return out;
}

bool MakeClip(const std::string& path, double seconds, const char* size) {
  return corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::string(size) +
                                   ":rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t " +
                                   std::to_string(seconds) +
                                   " -pix_fmt yuv420p -c:v libx264 -g 25 -c:a pcm_s16le -ac 2 '" + path + "'");
}

void PlayingPlaylist::SetUp() {
  PrivateEnvTest::SetUp();
  CComObject<CCoVxPlaylist>* made = nullptr;
  ASSERT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
  playlist = made;
  Set(u"object::on_event.sync", u"true");
  Set(u"rate_control", u"0");
  Set(u"active_frc", u"0");
  ASSERT_HR(S_OK, playlist->ObjectCallbackSet(events, 0));
  INT sending = 0;
  ASSERT_HR(S_OK, playlist->SenderChannelAdd(output, CComBSTR(u"out"), CComBSTR(u"rate_control=0"), &sending));
}

void PlayingPlaylist::TearDown() {
  if (playlist) playlist->ObjectClose();
  playlist.Release();
  PrivateEnvTest::TearDown();
}

CComPtr<CCoVxItem> PlayingPlaylist::AddFile(const std::string& clip, LPCWSTR param) {
  CCoVxItem* made = nullptr;
  const std::u16string path(clip.begin(), clip.end());
  EXPECT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(path.c_str()), param ? CComBSTR(param) : nullptr, false, &made));
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  LONG at = -1;
  EXPECT_HR(S_OK, playlist->PlaylistAdd_I(item, &at));
  return item;
}

}  // namespace play_test
