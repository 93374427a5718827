#include "EngineScte.h"

#include "TEC.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

// Carriage returns and line feeds as spaces, so that a message stays on one line.
std::u16string OneLine(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c == u'\r' || c == u'\n') c = u' ';
  return out;
}

bool Blank(std::u16string_view text) { return text.find_first_not_of(u" \t\r\n") == std::u16string_view::npos; }

std::u16string StrGet(IQvFrame* frame, const char16_t* name) {
  CComBSTR text;
  CComBSTR key(name);
  if (FAILED(frame->QvStrGet(key, &text)) || !text.m_str) return {};
  return std::u16string(text.m_str);
}

}  // namespace

// ---- the registry's SCTE lists ----

void TEngineServer::SCTEOutboundAdd(int32_t id, ToTsSCTEMessage message) {
  const std::shared_ptr<TSCTEQueue> queue = m_playlists.oTsPlaylistSCTEMessage.Get(id);
  if (!queue) ThrowNoObject(eEngineKind::Playlist, id);
  std::lock_guard lock(queue->section);
  if (queue->messages.size() >= kSCTEOutboundMax)
    throw std::runtime_error("The SCTE queue of playlist " + std::to_string(id) + " is full");
  queue->messages.push_back(std::move(message));
}

bool TEngineServer::SCTEOutboundTake(int32_t id, ToTsSCTEMessage* message) {
  const std::shared_ptr<TSCTEQueue> queue = m_playlists.oTsPlaylistSCTEMessage.Get(id);
  if (!queue) return false;
  std::lock_guard lock(queue->section);
  if (queue->messages.empty()) return false;
  *message = std::move(queue->messages.front());
  queue->messages.pop_front();
  return true;
}

void TEngineServer::SCTEOutboundReturn(int32_t id, ToTsSCTEMessage message) {
  const std::shared_ptr<TSCTEQueue> queue = m_playlists.oTsPlaylistSCTEMessage.Get(id);
  if (!queue) return;
  std::lock_guard lock(queue->section);
  queue->messages.push_front(std::move(message));
}

void TEngineServer::SCTEInboundPush(std::u16string_view kind, std::u16string_view text) {
  if (Blank(kind) || Blank(text)) return;
  bool dropped = false;
  {
    std::lock_guard lock(m_scteInbound);
    if (m_oTsSCTEInbound.size() >= kSCTEInboundMax) {
      m_oTsSCTEInbound.pop_front();
      dropped = true;
    }
    m_oTsSCTEInbound.push_back({std::u16string(kind), OneLine(text)});
  }
  if (dropped) Log(u"WARNING !!! SCTE inbound list full: the oldest message was dropped");
}

std::u16string TEngineServer::EnginePopSCTEInbound() {
  std::deque<ToTsSCTEMessage> records;
  {
    std::lock_guard lock(m_scteInbound);
    records.swap(m_oTsSCTEInbound);
  }
  std::u16string out;
  for (const auto& r : records) out += r.SCTEHeader + u"\t" + r.SCTEMessage + u"\n";
  return out;
}

// ---- frames ----

std::u16string FrameTimeText(IUnknown* frame) {
  CComPtr<IQvFrame> qv;
  VX_TIME time{};
  if (!frame || FAILED(frame->QueryInterface(__uuidof(IQvFrame), reinterpret_cast<void**>(&qv))) || !qv ||
      FAILED(qv->QvTimeGet(&time)))
    return {};
  const LONGLONG rt = time.rtStartTime;
  const LONGLONG pts = rt > 0 ? rt * 9 / 1000 : 0;
  return u" frame_rt=" + win::ToUtf16(std::to_string(rt)) + u" frame_pts=" + win::ToUtf16(std::to_string(pts));
}

void SCTEOutboundAttach(TTEC& tec, int32_t id, IUnknown* frame) {
  TEngineServer& server = tec.Server();
  ToTsSCTEMessage message;
  if (!server.SCTEOutboundTake(id, &message)) return;
  CComPtr<IQvFrame> qv;
  CComBSTR name(message.SCTEHeader.c_str());
  CComBSTR text(message.SCTEMessage.c_str());
  if (!frame || FAILED(frame->QueryInterface(__uuidof(IQvFrame), reinterpret_cast<void**>(&qv))) || !qv ||
      FAILED(qv->QvStrSet(name, text))) {
    server.SCTEOutboundReturn(id, std::move(message));
    return;
  }
  const std::u16string channel = win::ToUtf16(std::to_string(tec.Logger().ChannelID()));
  tec.LogEvent(u"SCTE", u">> Ch" + channel + u" " + message.SCTEHeader, message.SCTEMessage);
}

void SCTEInboundCapture(TTEC& tec, TTextTable& last, int32_t id, IUnknown* frame, std::u16string_view source) {
  CComPtr<IQvFrame> qv = TEngineServer::Face<IQvFrame>(frame, "IQvFrame");
  std::u16string kind = u"SCTE-35";
  std::u16string text = StrGet(qv, u"SCTE-35");
  if (text.empty()) {
    kind = u"SCTE-104";
    text = StrGet(qv, u"SCTE-104");
  }
  TSlot<std::u16string>* lastSlot = last.At(id);
  if (text.empty()) {
    if (lastSlot && !lastSlot->Get().empty()) lastSlot->Set({});
    return;
  }
  text = OneLine(text);
  const std::u16string key = kind + u"\t" + text;
  if (lastSlot) {
    if (lastSlot->Get() == key) return;
    lastSlot->Set(key);
  }
  text += FrameTimeText(frame);
  tec.LogEvent(u"SCTE", std::u16string(source) + u" " + kind, text);
  tec.Server().SCTEInboundPush(kind, text);
}

}  // namespace corvane::engine
