// The event sinks of the engine's media objects: registered as each playlist's, renderer's and
// live source's callback (and the stream object's that feeds a live source) with the object's ID
// as user value. On every frame they replace the object's status text (audio levels, tally) and
// run the SCTE relay; the playlist sink also logs the playlist's events. They answer S_OK always.
#pragma once
#include <locale>
#include <string>

#include "EngineServer.h"

namespace corvane::engine {

// " Out-i=<peak> OutVU-i=<vu> OutRMS-i=<rms>" for each valid channel whose RMS lies in [-200, 100),
// the values at two decimals (ties to even) in the locale's form; " Out-i=-120 OutVU-i=-120
// OutRMS-i=-120" for the others.
std::u16string AudioLevelText(const VX_AUDIO_LOUDNESS& levels, const std::locale& locale);

// " NDITallyProgramm=<stat::ndi_on_program> NDITallyPreview=<stat::ndi_on_preview>".
std::u16string TallyText(IVxProps* renderer);

// "Live<id>", or "Live<n>" when the live source's name is "tr-live-input-<n>" (any letter case)
// with n a decimal number above 0.
std::u16string SourceNameGet(TEngineServer& server, int32_t id);

// The sink of a new object of a kind that has one (playlist, renderer, live); null for the others.
CComPtr<IVxCallback> MakeEngineSink(eEngineKind kind, int32_t id);
// The sink of the network-stream object that feeds a live source.
CComPtr<IVxCallback> MakeLiveNestSink();

}  // namespace corvane::engine
