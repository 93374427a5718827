// The scan: opens the input with the scan object and fills the clip record from what it publishes,
// and adds the subtitle files that lie beside a local file.
#pragma once
#include <string_view>

#include "AppFlags.h"
#include "ClipProps.h"
#include "TypeLib/TESSALYLib.h"

namespace corvane::scan {

enum class eInputKind { LocalFile, Stream, WebAddress };

// Web address: "http" and "://" in a text longer than 9; stream: ":/"; else a local file.
eInputKind InputKindOf(std::u16string_view input);
// The extension (with its point, any case) is one the scan opens.
bool IsKnownExtension(std::u16string_view extension);
// The parameter line the scan object opens the input with.
std::u16string OpenParameters(eInputKind kind, bool accurateDuration);

// Starts the scan object and reads what it publishes into `clip` (tracks, metadata, duration, bit
// rate); false, with nothing read, when it cannot start: a new object opens its file as it starts.
bool ScanObjectRead(IVxFile* file, eInputKind kind, TClipProps& clip);

class TELC {
 public:
  // Fills `clip`; false when the input could not be opened (the message is printed).
  bool ScanFile(const TAppFlags& flags, TClipProps& clip);
  // Side-car subtitles of the input: "B*.srt", "Subs/B*.srt", "Subtitles/B*.srt", then the first
  // of "B.scc", "B.mcc", "B.anc".
  static void AddExternalSubtitles(std::u16string_view input, TClipProps& clip);
};

}  // namespace corvane::scan
