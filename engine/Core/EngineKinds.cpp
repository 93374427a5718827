#include "EngineKinds.h"

#include "TypeLib/TESSALYLib.h"
#include "TypeLib/ZRCHARGENLib.h"

namespace corvane::engine {

using std::chrono::milliseconds;

const TKindTable& DefaultKinds() {
  static const TKindTable kinds = {{
      {eEngineKind::File, u"file-", u"engine-file-", u"file", CLSID_VxFile, true, false, milliseconds(100)},
      {eEngineKind::Playlist, u"playlist-", u"engine-playlist-", u"playlist", CLSID_VxPlaylist, true, true,
       milliseconds(100)},
      {eEngineKind::Renderer, u"renderer-", u"engine-renderer-", u"renderer", CLSID_VxRenderer, true, true,
       milliseconds(100)},
      {eEngineKind::CharGen, u"chargen-", u"engine-chargen-", u"character generator", CLSID_CoZrCharGen, false,
       false, milliseconds(100)},
      {eEngineKind::OverlayHTML, u"overlayhtml-", u"engine-overlayhtml-", u"HTML overlay", CLSID_QvOverlayHTML,
       false, false, milliseconds(300)},
      {eEngineKind::CCDisplay, u"ccdisplay-", u"engine-ccdisplay-", u"caption display", CLSID_VxCCDisplay, false,
       false, milliseconds(300)},
      {eEngineKind::Preview, u"preview-", u"engine-preview-", u"preview", CLSID_VxPreview, true, false,
       milliseconds(100)},
      {eEngineKind::Live, u"live-", u"engine-live-", u"live", CLSID_VxLive, true, true, milliseconds(0)},
      {eEngineKind::Mixer, u"mixer-", u"engine-mixer-", u"mixer", CLSID_VxMixer, true, false, milliseconds(0)},
      {eEngineKind::Writer, u"writer-", u"engine-writer-", u"writer", CLSID_VxWriter, true, true,
       milliseconds(100)},
  }};
  return kinds;
}

}  // namespace corvane::engine
