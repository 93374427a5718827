/*
 * A producer's thread and the test's thread meet here over one mutex and one condition variable:
 * the Media calls change the recorded state and notify, and the Wait calls sleep until their
 * condition holds or time runs out. The named sender supplies the other end, building a small
 * frame and passing it to its receivers and readers. Its push and pull faces can be switched off
 * one by one, so that queries for them fail. The last helpers read pixels and run ffmpeg for
 * reference pictures.
 */
#include "SourcesHost.h"

#include <chrono>
#include <cstdlib>

#include "../../Include/Base/FramesTest.h"

namespace sourcestest {

CComPtr<HostReceiver> HostReceiver::Make(size_t limit) {
  CComPtr<HostReceiver> r;
  r.Attach(new HostReceiver(limit));
  return r;
}

STDMETHODIMP HostReceiver::MediaReceive(BSTR channel, IUnknown* sender, IUnknown* frame) {
  Got g;
  g.frame = CComQIPtr<IVxFrame_I>(frame);
  g.channel = channel ? channel : u"";
  g.sender = sender != nullptr;
  BYTE* audio = nullptr;
  LONG cbAudio = 0;
  if (g.frame) g.frame->FrameAllGet_I(&g.time, &g.props, &audio, &cbAudio, &g.video, &g.cbVideo);
  // The sound is copied, while the picture stays a pointer into the frame that g.frame keeps
  // alive.
  if (audio && cbAudio > 0) g.audio.assign(audio, audio + cbAudio);
  CComPtr<IUnknown> held;
  std::unique_lock lock(m_mutex);
  // This comes before the limit check, so a sender can be held even when the list is full; a call
  // without a sender leaves the hold armed for the next one.
  if (m_eHold == eHold::Next && sender) {
    held = sender;
    m_eHold = eHold::Held;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_eHold == eHold::Go; });
    m_eHold = eHold::None;
    // The last release runs the sender's teardown on this thread, and a call from it back into
    // this receiver would deadlock on the mutex.
    lock.unlock();
    held.Release();  // may be the sender's last reference
    lock.lock();
  }
  const auto free = [&] { return m_frames.size() < m_limit || m_bFlushing; };
  if (!free()) {
    ++m_nBlocked;
    m_cv.notify_all();
    m_cv.wait(lock, free);
    --m_nBlocked;
  }
  // A frame that arrives or was waiting during a flush is dropped, not recorded.
  if (m_bFlushing) return S_FALSE;
  m_frames.push_back(std::move(g));
  m_cv.notify_all();
  return m_hrReceive;
}

STDMETHODIMP HostReceiver::MediaEnd(BSTR, IUnknown*, INT) {
  std::lock_guard lock(m_mutex);
  ++m_nEnds;
  m_cv.notify_all();
  return S_OK;
}

STDMETHODIMP HostReceiver::MediaFlush(BSTR, IUnknown*, INT flags) {
  std::lock_guard lock(m_mutex);
  m_flushes.push_back(flags);
  // Nonzero flags start the flush and zero ends it; until then the limit blocks nobody.
  m_bFlushing = flags != 0;
  m_cv.notify_all();
  return S_OK;
}

bool HostReceiver::WaitFrames(size_t count, DWORD ms) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_frames.size() >= count; });
}

bool HostReceiver::WaitEnds(int count, DWORD ms) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_nEnds >= count; });
}

std::vector<Got> HostReceiver::Frames() {
  std::lock_guard lock(m_mutex);
  return m_frames;
}
int HostReceiver::Ends() {
  std::lock_guard lock(m_mutex);
  return m_nEnds;
}
std::vector<INT> HostReceiver::Flushes() {
  std::lock_guard lock(m_mutex);
  return m_flushes;
}
void HostReceiver::Allow(size_t more) {
  std::lock_guard lock(m_mutex);
  // Counted from the frames held now, not from the old limit: with 3 held, Allow(2) sets the limit
  // to 5.
  m_limit = m_frames.size() + more;
  m_cv.notify_all();
}
bool HostReceiver::WaitBlocked(DWORD ms) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_nBlocked > 0; });
}
void HostReceiver::HoldNextSender() {
  std::lock_guard lock(m_mutex);
  m_eHold = eHold::Next;
}
bool HostReceiver::SenderHeld(DWORD ms) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_eHold == eHold::Held; });
}
void HostReceiver::LetSenderGo() {
  std::lock_guard lock(m_mutex);
  // Call it once SenderHeld has returned true; set earlier, Go overwrites Next and no sender is
  // held.
  m_eHold = eHold::Go;
  m_cv.notify_all();
}
void HostReceiver::Clear() {
  std::lock_guard lock(m_mutex);
  // Keeps only the unused allowance: limit 5 with 3 held becomes 2, and a full list leaves 0, so
  // the producer stays blocked until Allow or a flush.
  m_limit = m_limit > m_frames.size() ? m_limit - m_frames.size() : 0;
  m_frames.clear();
  m_nEnds = 0;
  m_cv.notify_all();
}

STDMETHODIMP CNamedSender::SenderFormatGet(VX_VID_PROPS* video, VX_AUD_PROPS* audio) {
  const VX_AV_PROPS av = corvane::test::frames::AVProps(eQvCC_UYVY, 16, 8, 2);
  if (video) *video = av.vidProps;
  if (audio) *audio = av.audProps;
  return S_OK;
}

void CNamedSender::FinalRelease() {
  RegisterObject(false, false);
  SenderClearMap();
  Source_CloseAll();
}

HRESULT WINAPI CNamedSender::PushEntry(void* self, REFIID, void** ppv, DWORD_PTR) {
  auto* sender = static_cast<CNamedSender*>(self);
  if (!sender->m_bPush) return E_NOINTERFACE;
  *ppv = static_cast<IVxSender_I*>(sender);
  // ATL adds no reference for a function entry, so the entry must do it.
  sender->GetUnknown()->AddRef();
  return S_OK;
}

HRESULT WINAPI CNamedSender::PullEntry(void* self, REFIID riid, void** ppv, DWORD_PTR) {
  auto* sender = static_cast<CNamedSender*>(self);
  if (!sender->m_bPull) return E_NOINTERFACE;
  *ppv = IsEqualIID(riid, IID_IVxSource_I) ? static_cast<void*>(static_cast<IVxSource_I*>(sender))
                                           : static_cast<void*>(static_cast<IVxSource*>(static_cast<IVxSource_I*>(sender)));
  sender->GetUnknown()->AddRef();
  return S_OK;
}

CComPtr<CComObject<CNamedSender>> CNamedSender::Make(const char16_t* name, bool push, bool pull, bool registered) {
  CComObject<CNamedSender>* made = nullptr;
  CComObject<CNamedSender>::CreateInstance(&made);
  // CreateInstance returns the object with a count of zero; this pointer takes the first
  // reference.
  CComPtr<CComObject<CNamedSender>> sender(made);
  sender->m_bPush = push;
  sender->m_bPull = pull;
  sender->PropsSet(CComBSTR(u"object_name"), CComBSTR(name));
  if (registered) sender->RegisterObject(true, false);
  return sender;
}

HRESULT CNamedSender::Send(LONGLONG start, LONG flags) {
  namespace frames = corvane::test::frames;
  CComPtr<IQvFrame> frame = frames::MakeFrame(frames::AVProps(eQvCC_UYVY, 16, 8, 2), 1920);
  if (!frame) return E_UNEXPECTED;
  VX_TIME t{};
  t.rtStartTime = start;
  // In units of 100 ns, 400000 is 40 ms, so frames sent from 0 and 400000 adjoin.
  t.rtEndTime = start + 400000;
  t.eFFlags = static_cast<eVxFrameFlags>(flags);
  frame->QvTimeSet(&t);
  return Sender_SendMedia(GetUnknown(), frame, eVxSP_Normal, eVxIM_Ordinary);
}

Pixel PixelAt(const Got& got, LONG x, LONG y) {
  const LONG row = got.props.vidProps.nRowBytes;
  // With rows of 64 bytes, pixel (3, 2) starts at 2 * 64 + 3 * 4 = 140; x and y must lie inside
  // the picture.
  const BYTE* p = got.video + size_t(y) * row + size_t(x) * 4;
  return {p[2], p[1], p[0], p[3]};
}

bool Ffmpeg(const std::string& args) {
  return corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y " + args);
}

std::vector<BYTE> FfmpegBgra(const std::string& path) {
  std::string out;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -i '" + path + "' -f rawvideo -pix_fmt bgra -", &out))
    return {};
  return std::vector<BYTE>(out.begin(), out.end());
}

}  // namespace sourcestest
