// Corvane.EngineFakes.x64: recording stand-ins for the objects that the engine creates, in the
// manifests of the test programs only. Every fake writes each call it gets into one journal of
// the process, "<name>.<method>(<arguments>)" a line (the name is the one given by ObjectNameSet,
// else "<class>#<serial>"), and answers as the script says: a method (or "<name>.<method>") may
// be given a result and a delay. The families' tests add their fakes on the recorder.
#pragma once
#include "TypeLib/TESSALYLib.h"

// Media objects: IVxObject, IVxProps and IVxDevice (for kinds held as IVxObject or IVxDevice).
CORVANE_CLASS_ID(EngineFakeObjectA, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C01");
CORVANE_CLASS_ID(EngineFakeObjectB, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C02");
// The frame factory: IQvFactory (nothing made) and IVxProps.
CORVANE_CLASS_ID(EngineFakeFactory, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C03");
// An event sink that records the events and frames it is given.
CORVANE_CLASS_ID(EngineFakeSink, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C04");
// The playlist (IVxPlaylist, IVxFile, IVxObject, IVxProps, IVxFormat) with its items, and the
// file object (IVxFile, IVxObject, IVxProps, IVxFormat): working state, see FakePlaylist.cpp.
CORVANE_CLASS_ID(EngineFakePlaylist, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C06");
CORVANE_CLASS_ID(EngineFakeFile, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C07");
// The live source (IVxObject, IVxProps, IVxFormat, IVxDevice): device lists per type, see FakeLive.cpp.
CORVANE_CLASS_ID(EngineFakeLive, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C08");
// The mixer (IVxObject, IVxProps, IVxFormat) and the writer (those and IVxWriter), see
// FakeMixerWriter.cpp.
CORVANE_CLASS_ID(EngineFakeMixer, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C09");
CORVANE_CLASS_ID(EngineFakeWriter, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C0A");
// The renderer (IVxDevice, IVxObject, IVxProps, IVxFormat): device lists of its three types and
// an output format list, see FakeRenderer.cpp.
CORVANE_CLASS_ID(EngineFakeRenderer, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C0B");
// The plug-ins (each also IVxPlugin) and the preview, see FakeCharGen.cpp and FakeOverlays.cpp:
// the character generator (IZrCharGen, IZrProperties) with its items, the HTML overlay
// (IQvBrowser, IVxProps), the caption display (IVxCCDisplay, IVxProps), and the preview
// (IVxPreview, IVxObject, IVxProps, IVxPlugins). The playlist, mixer, writer and preview journal
// their plug-in lists' changes.
CORVANE_CLASS_ID(EngineFakeCharGen, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C0C");
CORVANE_CLASS_ID(EngineFakeBrowser, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C0D");
CORVANE_CLASS_ID(EngineFakeCCDisplay, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C0E");
CORVANE_CLASS_ID(EngineFakePreview, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C0F");
// The journal and the script.
CORVANE_CLASS_ID(EngineFakeJournal, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C05");

struct IEngineFakeJournal : IUnknown {
  // The lines recorded since the last reset, each ended by "\n".
  STDMETHOD(JournalGet)(BSTR* _pbsLines) PURE;
  // Forgets the lines, the script and the serial numbers.
  STDMETHOD(JournalReset)() PURE;
  // From now on the method (or "<name>.<method>") sleeps `_nDelayMs` and then answers `_hr`.
  STDMETHOD(ScriptSet)(BSTR _bsMethod, HRESULT _hr, LONG _nDelayMs) PURE;
  // The calls of the method (or "<name>.<method>") running now.
  STDMETHOD(RunningGet)(BSTR _bsMethod, LONG* _pnRunning) PURE;
};
CORVANE_INTERFACE_ID(IEngineFakeJournal, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C10");

// The fake switcher library's control, on its discovery object: fires `eventType` at the
// callbacks of the last connected switcher's object (`target` 0 the switcher, 1 block `index`,
// 2 downstream key `index`, 3 upstream key `index` of the first block), from `threads` threads
// of its own at once. `value` is the block's new input or transition position (with `flag` the
// preview-only flag), or the key's on-air state.
struct IEngineFakeSwitcher : IUnknown {
  STDMETHOD(Fire)(LONG target, LONG index, LONG eventType, DOUBLE value, LONG flag, LONG threads) PURE;
};
CORVANE_INTERFACE_ID(IEngineFakeSwitcher, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C11");
