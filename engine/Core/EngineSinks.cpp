/*
 * Turns the callbacks of playlists, renderers, live sources and writers into status text in the
 * registry, SCTE traffic and log lines. Handlers with work to do pass it to Guarded, which finds
 * the running engine and its server, takes the object ID from the cookie and keeps exceptions away
 * from the caller. The sinks hold no media object: they look it up by ID on every call, and an ID
 * outside its table is dropped.
 */
#include "EngineSinks.h"

#include <cfenv>
#include <cmath>

#include "EngineScte.h"
#include "EngineText.h"
#include "TEC.h"
#include "com/refcounted.h"
#include "win/text.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

std::u16string Number(int64_t n) { return win::ToUtf16(std::to_string(n)); }
std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

// A level at two decimals, a tie going to the even neighbour.
std::u16string Level(float value, const std::locale& locale) {
  // nearbyint follows the calling thread's rounding mode, so the mode is set for this one call and
  // then put back. 0.125 becomes 12.5, then 12, and gives 0.12; 0.375 becomes 37.5, then 38, and
  // gives 0.38.
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(static_cast<double>(value) * 100.0) / 100.0;
  std::fesetround(mode);
  return FloatToStrLocal(rounded, locale);
}

// Throws when the frame is null or has no IVxFrame. The structure starts zeroed, so a call that
// fills nothing in leaves 0 channels and AudioLevelText returns an empty text.
VX_AUDIO_LOUDNESS OutputLevels(IUnknown* frame) {
  CComPtr<IVxFrame> vx = TEngineServer::Face<IVxFrame>(frame, "IVxFrame");
  VX_AV_PROPS props{};
  vx->FrameAVPropsGet(&props);
  return props.ancData.audOutput;
}

// Runs a sink's work when the engine runs, with its exception line under the object's tag.
template <class Work>
void Guarded(eEngineKind kind, LONGLONG cookie, const char16_t* failure, Work work) {
  // The local shared_ptr keeps the engine object alive until the work ends, even if its other
  // owners let go meanwhile.
  const std::shared_ptr<TTEC> tec = EngineControl();
  if (!tec) return;
  TEngineServer* server = nullptr;
  try {
    server = &tec->Server();
  } catch (...) {
    return;
  }
  const auto id = static_cast<int32_t>(cookie);
  try {
    work(*tec, *server, id);
  } catch (...) {
    // Building the tag or writing the line can throw too, and that must not escape into the sink's
    // caller either.
    try {
      tec->LogMessage(failure, server->ObjectTag(kind, id));
    } catch (...) {
    }
  }
}

// What every sink answers; a kind's sink overrides the calls it handles.
template <class Self>
class TEngineSink : public CRefCounted<Self, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return S_OK; }
};

class TEventsPlaylist final : public TEngineSink<TEventsPlaylist> {
 public:
  STDMETHOD(OnEvent)(LONGLONG cookie, BSTR channel, BSTR name, BSTR param, IUnknown* object) override {
    Guarded(eEngineKind::Playlist, cookie, u"OnEvent Playlist: Exception", [&](TTEC& tec, TEngineServer& s, int32_t id) {
      // Tested before the tag is built: ObjectTag is empty for an ID outside the table, which
      // would send the lines to the engine's own log.
      if (id < 0 || id >= s.Playlists().Length()) return;
      const std::u16string event = Text(name), parameter = Text(param), channelId = Text(channel);
      if (event.empty() || parameter.empty()) return;
      const std::u16string tag = s.ObjectTag(eEngineKind::Playlist, id);
      if (event == u"switch" && parameter == u"to") tec.LogMessage(u"Start Playback: " + channelId, tag);
      tec.LogMessage(u"OnEvent Playlist: " + event + u" " + parameter + u" " + channelId +
                         u" pEventObject=" + (object ? u"exists" : u"nil"),
                     tag);
    });
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG cookie, BSTR, IUnknown* frame) override {
    Guarded(eEngineKind::Playlist, cookie, u"OnFrame Playlist: Exception", [&](TTEC& tec, TEngineServer& s, int32_t id) {
      TPlaylistTables& tables = s.Playlists();
      TSlot<std::u16string>* text = tables.oTsPlaylistFrame.At(id);
      if (id >= tables.Length() || !text) return;
      // Cleared first, so a null frame or a throw while reading the levels does not leave an
      // earlier frame's levels standing.
      text->Set({});
      if (!frame) return;
      text->Set(AudioLevelText(OutputLevels(frame), tec.Locale()));
      // The levels are stored by now, so a throw in this capture costs only the outbound attach
      // below. On channel 2 the label is "<< Ch2".
      SCTEInboundCapture(tec, tables.oTsPlaylistSCTELast, id, frame,
                         u"<< Ch" + Number(tec.Logger().ChannelID()));
      SCTEOutboundAttach(tec, id, frame);
    });
    return S_OK;
  }
};

class TEventsRenderer final : public TEngineSink<TEventsRenderer> {
 public:
  STDMETHOD(OnFrame)(LONGLONG cookie, BSTR, IUnknown* frame) override {
    Guarded(eEngineKind::Renderer, cookie, u"OnFrame Renderer: Exception", [&](TTEC&, TEngineServer& s, int32_t id) {
      TRendererTables& tables = s.Renderers();
      CComPtr<IVxDevice> renderer = tables.oTsRenderer.Get(id);
      TSlot<std::u16string>* text = tables.oTsRendererFrame.At(id);
      if (!renderer || !text) return;
      text->Set({});
      // The pointer that Face returns lives until this statement ends, so the raw pointer handed
      // to TallyText stays valid during the call.
      if (frame) text->Set(TallyText(TEngineServer::Face<IVxProps>(renderer, "IVxProps")));
    });
    return S_OK;
  }
};

// A writer's events in its log: a recording that fails once it runs (a stream whose server refused
// it, a full disk) ends with the writer's own event, long after the start answered.
class TEventsWriter final : public TEngineSink<TEventsWriter> {
 public:
  STDMETHOD(OnEvent)(LONGLONG cookie, BSTR, BSTR name, BSTR param, IUnknown*) override {
    Guarded(eEngineKind::Writer, cookie, u"OnEvent Writer: Exception", [&](TTEC& tec, TEngineServer& s, int32_t id) {
      if (!s.Writers().oTsWriter.At(id)) return;
      const std::u16string event = Text(name);
      const bool failed = event == u"error-abort" || event == u"disk-full";
      // Masked after joining, so that the event name and the parameter both pass through the
      // masking. "disk-full" with "x" gives "###Err### OnEvent Writer: disk-full x".
      tec.LogMessage(MaskLogLine(std::u16string(failed ? u"###Err### " : u"") + u"OnEvent Writer: " + event + u" " +
                                 Text(param)),
                     s.ObjectTag(eEngineKind::Writer, id));
    });
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
};

// The live sink and the stream sink: they differ in the table their guard tests and in their
// table of last SCTE messages.
class TEventsLive final : public TEngineSink<TEventsLive> {
 public:
  explicit TEventsLive(bool nest) : m_nest(nest) {}
  STDMETHOD(OnFrame)(LONGLONG cookie, BSTR, IUnknown* frame) override {
    Guarded(eEngineKind::Live, cookie, m_nest ? u"OnFrame Nest: Exception" : u"OnFrame Live: Exception",
            [&](TTEC& tec, TEngineServer& s, int32_t id) {
              TLiveTables& tables = s.Lives();
              // Both sinks write the same oTsLiveFrame slot, but each works only while its own
              // object is in its table. A null frame leaves the text as it was.
              const bool present = m_nest ? static_cast<bool>(tables.oTsLiveNestFile.Get(id))
                                          : static_cast<bool>(tables.oTsLive.Get(id));
              if (!present || !frame) return;
              if (TSlot<std::u16string>* text = tables.oTsLiveFrame.At(id)) {
                std::u16string levels;
                // Caught here and not in Guarded: a frame without readable levels gets an empty
                // text but still goes on to the SCTE capture.
                try {
                  levels = AudioLevelText(OutputLevels(frame), tec.Locale());
                } catch (...) {
                }
                text->Set(std::move(levels));
              }
              SCTEInboundCapture(tec, m_nest ? tables.oTsLiveNestSCTELast : tables.oTsLiveSCTELast, id, frame,
                                 u"<< " + SourceNameGet(s, id));
            });
    return S_OK;
  }

 private:
  const bool m_nest;
};

}  // namespace

std::u16string AudioLevelText(const VX_AUDIO_LOUDNESS& levels, const std::locale& locale) {
  std::u16string out;
  const int channels = std::min<int>(levels.nValidChannels, 32);
  for (int i = 0; i < channels; ++i) {
    const std::u16string n = Number(i);
    const float rms = levels.arrRMS[i];
    // The RMS alone decides for all three values of a channel, and NaN fails the test too. An RMS
    // of -20.456 prints as -20.46, with the locale's separator.
    if (rms >= -200.0f && rms < 100.0f) {
      out += u" Out-" + n + u"=" + Level(levels.arrVUPeaks[i], locale);
      out += u" OutVU-" + n + u"=" + Level(levels.arrVUMeter[i], locale);
      out += u" OutRMS-" + n + u"=" + Level(rms, locale);
    } else {
      out += u" Out-" + n + u"=-120 OutVU-" + n + u"=-120 OutRMS-" + n + u"=-120";
    }
  }
  return out;
}

std::u16string TallyText(IVxProps* renderer) {
  return u" NDITallyProgramm=" + TEngineServer::PropGet(renderer, u"stat::ndi_on_program") + u" NDITallyPreview=" +
         TEngineServer::PropGet(renderer, u"stat::ndi_on_preview");
}

std::u16string SourceNameGet(TEngineServer& server, int32_t id) {
  std::u16string shown = u"Live" + Number(id);
  CComPtr<IVxDevice> live = server.Lives().oTsLive.Get(id);
  CComPtr<IVxObject> shell;
  CComBSTR name;
  if (!live || FAILED(live->QueryInterface(__uuidof(IVxObject), reinterpret_cast<void**>(&shell))) || !shell ||
      FAILED(shell->ObjectNameGet(&name)) || !name.m_str)
    return shown;
  const std::u16string_view text(name.m_str);
  const std::u16string_view prefix = u"tr-live-input-";
  if (text.size() <= prefix.size() || win::AsciiCaseCompare(text.substr(0, prefix.size()), prefix) != 0) return shown;
  const std::u16string_view rest = text.substr(prefix.size());
  // Nine digits fit even a 32-bit long, so stol cannot overflow. "TR-Live-Input-012" gives
  // "Live12", while "tr-live-input-0" falls back to the ID.
  if (rest.size() > 9 || rest.find_first_not_of(u"0123456789") != std::u16string_view::npos) return shown;
  const long n = std::stol(win::ToUtf8(rest));
  return n > 0 ? u"Live" + Number(n) : shown;
}

// The ID goes unused because each call brings it as the cookie. Writers get a sink too. A CComPtr
// built from a raw pointer takes its own reference.
CComPtr<IVxCallback> MakeEngineSink(eEngineKind kind, int32_t) {
  switch (kind) {
    case eEngineKind::Playlist: return CComPtr<IVxCallback>(TEventsPlaylist::Make().p);
    case eEngineKind::Renderer: return CComPtr<IVxCallback>(TEventsRenderer::Make().p);
    case eEngineKind::Live: return CComPtr<IVxCallback>(TEventsLive::Make(false).p);
    case eEngineKind::Writer: return CComPtr<IVxCallback>(TEventsWriter::Make().p);
    default: return nullptr;
  }
}

// Kept apart from MakeEngineSink, whose Live sink tests oTsLive; this one tests oTsLiveNestFile.
CComPtr<IVxCallback> MakeLiveNestSink() { return CComPtr<IVxCallback>(TEventsLive::Make(true).p); }

}  // namespace corvane::engine
