/*
 * Plays clips into recorders and turns what comes out into values a test can compare. SetUp joins
 * the event log and the frame log to a fresh playlist, AddFile then appends clips such as those
 * from MakeClip, and each received frame is stored with its times and a hash of its picture. Both
 * logs guard their lists with a lock and hand out copies, so a test can read them while frames
 * still arrive.
 */
#include "PlayingPlaylist.h"

#include <cstdio>

#include "Base/VxFrameHelpers.h"
#include "support/FrameMd5.h"

namespace play_test {

std::vector<std::u16string> EventLog::Named(const std::u16string& name) {
  std::vector<std::u16string> out;
  for (const Event& e : Events())
    if (name.empty() || e.name == name) out.push_back(e.Text());
  return out;
}

STDMETHODIMP FrameLog::MediaReceive(BSTR, IUnknown*, IUnknown* in) {
  CComQIPtr<IQvFrame> frame(in);
  if (!frame) return E_NOINTERFACE;
  Frame f;
  frame->QvTimeGet(&f.time);
  LONG size = -1;
  // The block counts only when it is exactly 8 bytes, one LONGLONG; otherwise listTime stays -1.
  if (const auto* plrt = static_cast<const LONGLONG*>(SideDataDataGet(frame, u"PLRT", &size)); plrt && size == 8)
    f.listTime = *plrt;
  f.md5 = corvane::test::FrameMd5OfI420(frame);
  std::lock_guard lock(m_lock);
  m_frames.push_back(std::move(f));
  return S_OK;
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
  // The pointer is null when SetUp stopped before the playlist was made.
  if (playlist) playlist->ObjectClose();
  playlist.Release();
  PrivateEnvTest::TearDown();
}

CComPtr<CCoVxItem> PlayingPlaylist::AddFile(const std::string& clip, LPCWSTR param) {
  CCoVxItem* made = nullptr;
  const std::u16string path(clip.begin(), clip.end());
  EXPECT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(path.c_str()), param ? CComBSTR(param) : nullptr, false, &made));
  CComPtr<CCoVxItem> item;
  // Attach takes over the reference that CreateVxItem returned; a plain assignment would add a
  // second one that nothing here releases.
  item.Attach(made);
  LONG at = -1;
  EXPECT_HR(S_OK, playlist->PlaylistAdd_I(item, &at));
  return item;
}

}  // namespace play_test
