// The preparation of a playlist item.
#include "Classes/VxItemPrepare.h"

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "Base/VxPropsXML.h"

namespace {
constexpr const char* kSource = "Include\\Classes\\VxPlaylistImpl";
}  // namespace

// The list is passed on without a count, so the closing null has to stay last.
const LPCWSTR g_aItemSettings[] = {u"object::scaling_quality",
                                   u"object::scaling_deinterlace_first",
                                   u"object::format.set_default_pixelformat",
                                   u"object::audio.variable_rate",
                                   u"object::experimental.exact_duration",
                                   u"object::audio.stretching",
                                   u"file::qvreader.convert_format",
                                   u"file::decoder.convert_planar",
                                   u"mixer_item",
                                   nullptr};

HRESULT ItemFormatUpdate(XMLNodePtr settings, const VX_VID_PROPS& video, const VX_AUD_PROPS& audio, IUnknown* item) {
  CComQIPtr<IVxFormat> format(item);
  if (!format) return E_NOINTERFACE;
  // The settings go first, so the item already has them, the default pixel format among them, when
  // it receives the formats.
  if (!settings.IsEmpty()) XMLCopyVxProps(settings, item, g_aItemSettings, nullptr, false);
  // The setters take non-const pointers and get copies; the trace below therefore shows the
  // formats asked for, whatever the item does to its copies.
  VX_VID_PROPS v = video;
  VX_AUD_PROPS a = audio;
  const HRESULT hrVideo = format->FormatVideoSet(eVxFT_Convert, &v);
  // Audio is offered even when video was refused. A refusal ends in S_FALSE, which passes
  // SUCCEEDED, so a caller that cares has to compare with S_OK.
  const HRESULT hrAudio = format->FormatAudioSet(eVxFT_Convert, &a);
  WCHAR videoText[256], audioText[128];
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxPlaylistImpl2::_UpdateItemFormat",
              u"Update formats (eQvT_Convert). Video:%ws (hr=%08X), Audio:%ws (hr=%08X)",
              VidPropsToStr2(&video, videoText), hrVideo, VxFormatText::AudPropsToStr(&audio, audioText), hrAudio);
  return SUCCEEDED(hrVideo) && SUCCEEDED(hrAudio) ? S_OK : S_FALSE;
}

// `*target` is written only when the result is true.
bool ItemStartSeek(IVxFile* file, bool seek, double position, double* target) {
  if (!file) return false;
  CComBSTR name;
  file->FileNameGet(&name);
  const bool link = UrlSplitScheme(name.m_str, u"ts", nullptr, nullptr);
  if (!(seek && position >= 0) && !link) return false;
  double in = 0, out = 0, duration = 0;
  // The position counts from the in point, not from the start of the file: in 10 and position 2.5
  // give 12.5.
  file->FileInOutGet(&in, &out, &duration);
  *target = in + position;
  return true;
}
