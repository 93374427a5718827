// The composer's draw side of its inputs. GLInput is the hand-off of one input stream: a
// one-frame slot that the stream's thread fills (PutVideo) and the draw thread empties
// (UploadFrames_GL): the frame is split into the fields or frames of the output cadence, its
// picture uploaded into the stream's input textures, and the fields stepped through as the output
// is drawn (NextBuffer_GL). The draw thread never waits here: every look at the events is a poll.
//
// Lock: one lock over the frame slots and the field queue; events carry the wake-ups.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "Base/VxFrameComparer.h"
#include "OpenGL/OGLMemoryM.h"
#include "TypeLib/TESSALYLib.h"
#include "Video/VxConverterRC.h"
#include "atlbase.h"

class GLInput {
 public:
  GLInput();
  virtual ~GLInput();
  GLInput(const GLInput&) = delete;
  GLInput& operator=(const GLInput&) = delete;

  // ---- the stream side ----
  // Hands the frame over: 0 when it fills the slot, 1 when it is skipped (no video, flushed, at the
  // end, or a live frame that found no free slot within one frame duration: the next frame that
  // gets through then starts with a break), E_POINTER without a frame.
  HRESULT PutVideo(IUnknown* frame, LPCWSTR name);
  // Drops the pending fields and frame; frames are refused until one flagged break arrives.
  void Flush();
  void EndOfStream();
  void Pause(bool on);
  // The next frame split starts with a break (a frame was held back before it).
  void BreakPend();
  bool BreakPending();

  // ---- the draw side ----
  // 1: nothing new (fields pending, at the end, or paused without a frame); 0: a frame was split
  // and uploaded; E_ABORT when flushed; HRESULT_FROM_WIN32(ERROR_TIMEOUT) when no frame is ready.
  HRESULT UploadFrames_GL(const VX_VID_PROPS& output, bool mipmap);
  // Drops the drawn field; true while fields of the current frame remain.
  bool NextBuffer_GL();
  // The input texture of the current field (the last drawn frame while none is pending), and the
  // frame it comes from when asked.
  GLTexArray* GetTexture(int index, CComPtr<IUnknown>* frame = nullptr);
  bool HasFields();
  HANDLE FrameReadyEvent() const { return m_hFrameReady; }
  bool FirstFrameReceived() const { return m_bFirstFrame; }
  GLImageUpload& InputPool() { return m_pool; }
  bool HasSecondFieldTexture() const { return false; }
  // Releases the input textures (draw thread, before the context goes).
  void Close_GL();
  // The pictures uploaded so far (a picture repeated as it was is not uploaded again).
  int Uploads() const { return m_nUploads.load(); }

 protected:
  static bool IsSet(HANDLE event);

 private:
  // The frame taken from the slot for splitting, or none; E_ABORT, 1 or the timeout as for
  // UploadFrames_GL.
  HRESULT FrameTake_GL(CComPtr<IUnknown>& frame);
  // Splits the frame into the field queue; false when it gives no field (the frame is dropped).
  bool FrameSplit_GL(IUnknown* frame, const VX_VID_PROPS& output);
  void PictureUpload_GL(IUnknown* frame, bool mipmap);

  std::mutex m_lock;  // the slots and the field queue
  VxConverterRC m_splitter;
  GLImageUpload m_pool;
  VX_FRC_FIELDS m_deqFields;
  CComPtr<IUnknown> m_cpInputFrame;
  CComPtr<IUnknown> m_cpPrevFrame;
  HANDLE m_hFrameReady = nullptr;
  HANDLE m_hPause = nullptr;
  HANDLE m_hSlotFree = nullptr;
  HANDLE m_hFlush = nullptr;
  HANDLE m_hEndOfStream = nullptr;
  bool m_bFirstFrame = false;
  bool m_bBreakPending = true;
  std::u16string m_name;
  VxFrameComparer m_same;
  std::atomic<int> m_nUploads{0};  // counted on the draw thread, read by any
};
