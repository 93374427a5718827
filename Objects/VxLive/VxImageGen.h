// The no-signal picture generator: a still picture (a picture file, a bitmap resource of the
// module, a frozen copy of a frame, or a colour with an optional caption) made once in the wanted
// format, then handed out as a stream of frames with a moving bar that shows the picture is live
// and silent audio in the wanted audio format. A thread of its own clones the picture for every
// frame and gives it to a callback, or to a one-frame mailbox that ImageGen_Get empties.
#pragma once
#include <atomic>
#include <mutex>

#include "Audio/VxAudioBase.h"
#include "Base/VxRateTimer.h"
#include "Base/VxThreads.h"
#include "TypeLib/Quorvel.h"
#include "win/bitmap.h"

// The picture's validity rules: a format other than disabled, and a named one or a size with a
// pixel format; 1 to 128 channels, more than 800 samples per second, 16, 20, 24, 32 or float bits.
bool ImageGenVideoValid(const VX_VID_PROPS& video);
bool ImageGenAudioValid(const VX_AUD_PROPS& audio);

// Whether the bitmap header describes a picture of the shared pixel-format table (its biSizeImage
// corrected to the picture's size).
bool BitmapInfoHeaderCheck(BITMAPINFOHEADER* header);

// The moving bar on a frame: the columns from `left`, `width` pixels wide, over the whole height
// and cut at the right edge; opaque grey on a GPU frame, white at half strength on a picture in
// memory.
void ImageGenBarDraw(IQvFrame* frame, LONG left, LONG width);

class VxImageGen {
 public:
  using Callback = void (*)(void* user, IQvFrame* frame);

  VxImageGen();
  ~VxImageGen();
  VxImageGen(const VxImageGen&) = delete;
  VxImageGen& operator=(const VxImageGen&) = delete;

  // Starts making frames of the picture in the wanted format (either part may be missing or
  // invalid: the picture's, else 1080 59.94i; rate 0: 29.97). `picture`: a file path or URL (file,
  // http and https), a resource number, a colour name or "last"; `caption` is drawn on a colour
  // picture only; `animation` -1 leaves the bar to the caption rule, 0 off, 1 on. Frames go to the
  // callback, or without one to the mailbox; with a rate timer they come at its pace, without one
  // one per ImageGen_Get.
  HRESULT ImageGen_Start(VxRateTimer* timer, const VX_AV_PROPS* wanted, BSTR picture, BSTR caption, void* user,
                         Callback callback, INT animation);
  // Freezes the frame (its first field, deinterlaced) as the picture.
  HRESULT ImageGen_StartFromFrame(IUnknown* frame);
  // Restarts when the wanted video format or the caption (null: the current one) changed; true
  // when it restarted.
  bool ImageGen_Update(VX_AV_PROPS* outProps, BSTR caption);
  // The next frame, waiting up to `wait` (100-ns units; below 1: 5 s). E_ABORT when none came.
  HRESULT ImageGen_Get(IQvFrame** frame, LONGLONG wait);
  // Delivery into the mailbox: a frame put over one not taken carries a break.
  void PutImage(IQvFrame* frame);
  void ImageGen_Stop();

  // The format of the frames made.
  VX_AV_PROPS OutputPropsGet();
  // The thread.
  DWORD RunThread();

 private:
  HRESULT PictureFrame(BSTR picture, CComPtr<IQvFrame>& frame);
  VX_AV_PROPS OutputFormat(IQvFrame* pictureFrame, const VX_AV_PROPS* wanted);
  HRESULT BaseFrameMake(IQvFrame* pictureFrame, BSTR picture, BSTR caption, const VX_AV_PROPS& out);
  void BarDraw(IQvFrame* frame, const VX_AV_PROPS& out);
  // Silent audio of frame `index` (frames `duration` long, in 100-ns units).
  void SilenceAdd(IQvFrame* frame, const VX_AV_PROPS& out, LONGLONG index, double duration);
  bool Pace(IQvFrame* frame, bool first);
  CComPtr<VxRateTimer> RateTimerGet();
  void RateTimerSet(VxRateTimer* timer);
  void MailboxMake();
  void ThreadStart();

  CSimpleThreadBase<VxImageGen> m_thread;
  std::mutex m_lockImage;  // the mailbox, its events and the restart check
  VX_AV_PROPS m_avOut{};
  CComPtr<IQvFrame> m_cpBaseFrame;
  void* m_pUser = nullptr;
  Callback m_pfnCallback = nullptr;
  HANDLE m_hReady = nullptr;
  CComPtr<IQvFrame> m_cpMailbox;
  HANDLE m_hTimer = nullptr;
  INT m_nBarPos = 0;
  std::atomic<INT> m_nMade{0};  // frames made since the start, for the log
  CComBSTR m_bsPicture;
  CComBSTR m_bsCaption;
  CComPtr<IUnknown> m_cpFrozen;
  std::atomic<bool> m_bAnimation{true};
  SRWLOCK m_lockTimer = SRWLOCK_INIT;
  CComPtr<VxRateTimer> m_cpRateTimer;
};
