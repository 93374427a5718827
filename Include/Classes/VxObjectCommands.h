// Object commands and frame access of the object shell: ObjectCommandRun turns a short text
// command ("seek", "skip", "loop", "gain", "audio-track", ...) into calls on the object's own
// public interfaces; CVxLastFrame keeps an object's newest frame and hands it to clients
// (ObjectFrameGet), waiting for one when necessary and converting it on request.
//
// Result codes callers rely on: 0x80040203 when a command moved the play position (the playlist's
// command items do not advance after it), 0x00040268 after "pause_last".
#pragma once
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The command moved the play position.
inline constexpr HRESULT kVxCmdPositionMoved = static_cast<HRESULT>(0x80040203);
// "pause_last" was executed: paused on the last frame.
inline constexpr HRESULT kVxCmdPausedLast = static_cast<HRESULT>(0x00040268);
// A frame request that found no frame within its wait.
inline constexpr HRESULT kVxFrameTimeout = static_cast<HRESULT>(0x800705B4);

// What a command needs of the object beyond its public interfaces.
class IVxObjectCommandSite {
 public:
  // The character-generator command with the keyed parameters.
  virtual HRESULT CommandCG(CoXMLNode* params) = 0;

 protected:
  ~IVxObjectCommandSite() = default;
};

// Runs one command on `self` (the object's IUnknown): the table of commands, compared without
// regard to case. E_INVALIDARG for a null or empty command; E_NOINTERFACE where the object lacks
// what the command needs; otherwise the called method's result or the command's fixed code.
HRESULT ObjectCommandRun(IUnknown* self, LPCWSTR command, LPCWSTR param, IUnknown* paramUnk,
                         IVxObjectCommandSite& site);
// Whether a parameter text has a '=' outside single or double quotes (the keyed form).
bool CommandParamIsKeyed(LPCWSTR param);
// The eVxAudioTrackMode of a mode text ("disabled" ... "disabled-add", any case); 2 otherwise.
eVxAudioTrackMode AudioTrackModeFromText(LPCWSTR text);

// The frame factory's clone of `frame` with the clone type and pixel format, as IVxFrame;
// 0x80080001 without a frame factory.
HRESULT QvFrameCloneToVx(IUnknown* frame, IVxFrame** out, eVxFrameClone clone, eQvCC fourcc);
using PFNVxFrameClone = HRESULT (*)(IUnknown* frame, IVxFrame** out, eVxFrameClone clone, eQvCC fourcc);

// The newest frame of an object: a counted IQvFrame under a slim lock and a manual-reset event
// that is signalled when a frame is stored.
class CVxLastFrame {
 public:
  CVxLastFrame();
  ~CVxLastFrame();
  CVxLastFrame(const CVxLastFrame&) = delete;
  CVxLastFrame& operator=(const CVxLastFrame&) = delete;

  // Object_OnFrame: stores the frame when it answers IQvFrame and is not the one held, and sets
  // the event. S_OK; E_POINTER for null, S_FALSE for an object that is not a frame.
  HRESULT Put(IUnknown* frame);
  // Empties the slot (the reference is released outside the lock); with `resetEvent` also resets
  // the event.
  void Clear(bool resetEvent);
  bool IsEmpty();
  // ObjectFrameGet: the parameter line's "max_wait" (ms, 1000), "once", "direct", "gpu",
  // "pixel_format" and "field". E_POINTER, 0x800705B4 after the wait, else the query or clone.
  HRESULT FrameGet(IVxFrame** out, LPCWSTR param);

  HANDLE Event() const { return m_hEvent; }

  // How FrameGet makes its converted copies (tests watch the requests here).
  PFNVxFrameClone m_pfnClone = &QvFrameCloneToVx;

 private:
  // A reference to the frame (taken out of the slot with `take`).
  CComPtr<IQvFrame> Look(bool take);

  SRWLOCK m_lock = SRWLOCK_INIT;
  IQvFrame* m_pFrame = nullptr;  // counted
  HANDLE m_hEvent = nullptr;
};

