// A playlist that plays into a recording output channel: its events (with their channels) and
// every frame that leaves it (times, "PLRT" list time, timecode, flags, picture MD5).
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "CoVxPlaylist.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace play_test {

struct Event {
  std::u16string channel, name, param;
  std::u16string Text() const { return name + u"(" + param + u")"; }
};

class EventLog : public CRefCounted<EventLog, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR channel, BSTR name, BSTR param, IUnknown*) override {
    std::lock_guard lock(m_lock);
    m_events.push_back({channel ? channel : u"", name ? name : u"", param ? param : u"(null)"});
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  std::vector<Event> Events() {
    std::lock_guard lock(m_lock);
    return m_events;
  }
  // "name(param)" of the events called `name` (every event for an empty name).
  std::vector<std::u16string> Named(const std::u16string& name = {});
  bool Has(const std::u16string& text) {
    for (const std::u16string& e : Named())
      if (e == text) return true;
    return false;
  }

 private:
  std::mutex m_lock;
  std::vector<Event> m_events;
};

struct Frame {
  VX_TIME time{};
  LONGLONG listTime = -1;  // "PLRT", -1 without
  std::string md5;         // the I420 planes
};

class FrameLog : public CRefCounted<FrameLog, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override;
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override {
    ++m_nEnds;
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<Frame> Frames() {
    std::lock_guard lock(m_lock);
    return m_frames;
  }
  size_t Count() {
    std::lock_guard lock(m_lock);
    return m_frames.size();
  }
  std::atomic<int> m_nEnds{0};

 private:
  std::mutex m_lock;
  std::vector<Frame> m_frames;
};

// A clip of testsrc2 and a tone (PCM) at 25 frames per second, `seconds` long.
bool MakeClip(const std::string& path, double seconds, const char* size = "320x240");

class PlayingPlaylist : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A file item on the clip, appended to the list.
  CComPtr<CCoVxItem> AddFile(const std::string& clip, LPCWSTR param = nullptr);
  void Set(LPCWSTR key, LPCWSTR value) { ASSERT_HR(S_OK, playlist->PropsSet(CComBSTR(key), CComBSTR(value))); }
  eVxState State() {
    eVxState state = eVxS_Error;
    playlist->FileStateGet_I(&state, nullptr);
    return state;
  }

  CComPtr<CCoVxPlaylist> playlist;
  CComPtr<EventLog> events = EventLog::Make();
  CComPtr<FrameLog> output = FrameLog::Make();
};

}  // namespace play_test
