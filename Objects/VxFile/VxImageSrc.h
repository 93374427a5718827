// The picture source of the image file source object: one picture (a picture file, a built-in
// colour-bar picture or a plain colour by name) loaded once, converted to the owner's format and
// sent as an endless stream of frames, each a reference clone of the picture, by a thread of its
// own into a receiver (the owner's packer input), which sets the pace by blocking. Frames carry a
// time line that follows the rate (forward, still, backward), end flags past the length, a
// timecode and, with an audio format or "file::img.tone", a block of audio that may hold a tone.
#pragma once
#include "Base/VxAudioCalc.h"
#include "Base/VxThreads.h"
#include "TypeLib/Internal.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

namespace VxImageSource {
// A usable video format: not disabled, and a standard format or a width, height and pixel format.
bool VideoIsUsable(const VX_VID_PROPS* props);
// Usable audio: 1 to 128 channels, above 800 samples per second, 16, 20, 24, 32 or -32 bits.
bool AudioIsUsable(const VX_AUD_PROPS* props);
// A picture file name: at most 2600 characters, none of ? * " < > |, and a URL or an extension.
bool IsFileName(LPCWSTR name);
// The built-in picture of a colour-bar name (any case), or null.
struct BuiltInPicture {
  LPCWSTR name;
  WORD resource;
  SHORT aspectX, aspectY;
  double rate;
  eVxInterlace interlace;
};
const BuiltInPicture* BuiltInFind(LPCWSTR name);
// Enters the module's colour-bar bitmaps (resources 107 to 112) into its resource table.
void BuiltInResourcesEnter();
}  // namespace VxImageSource

class CImageSrc : public CSimpleThreadBase<CImageSrc> {
 public:
  CImageSrc();
  ~CImageSrc();
  CImageSrc(const CImageSrc&) = delete;
  CImageSrc& operator=(const CImageSrc&) = delete;

  // The property tree shared with the owner ("file::img.tone", "file::img.tone_level",
  // "file::img.full_transparent").
  void PropsSet(const XMLNodePtr& props);
  // The object that holds this source. As receiver it is linked without a reference: it outlives
  // the thread (its last release stops the source), and a reference would keep it alive forever.
  void OwnerSet(IUnknown* owner) { m_pOwner = owner; }

  // Loads the picture and starts the thread: S_FALSE when it already runs, E_NOINTERFACE for a
  // receiver object without IVxReceiver_I, a load failure unchanged. `start` below 0 starts at 0, or
  // at the length while the rate is below 0.
  HRESULT StubStart(IUnknown* receiver, LPCWSTR file, const VX_AV_PROPS* requested, double start, double length,
                    INT scaleType, LPCWSTR owner);
  void StubStop();
  // A change of the owner's format: restarts the picture unless the merged format is the same.
  HRESULT SetFormat(const VX_AV_PROPS* format);
  // 0 or more seeks; a negative position only marks a break.
  HRESULT SetPos(double position);
  HRESULT SetRate(double rate);
  void Wake() { WakeThread(); }
  // One ARGB32 picture frame for a position.
  HRESULT FrameGet(double position, IVxFrame** frame);
  // Reloads the picture with the current picture format, position and length.
  HRESULT ReloadImage();

  // The thread's body.
  DWORD RunThread();

  // ---- state, for the owner ----
  double LengthGet();
  VX_AV_PROPS PictureFormatGet();
  VX_AV_PROPS LoadedFormatGet();
  bool HasPicture();

 private:
  // What one pass of the thread takes under the main lock.
  struct Pass;
  // The receiver with a reference of its own, unless it is the owner.
  struct ReceiverLink {
    IVxReceiver_I* p = nullptr;
    CComPtr<IVxReceiver_I> held;
    explicit operator bool() const { return p != nullptr; }
    IVxReceiver_I* operator->() const { return p; }
  };

  HRESULT _UpdateImage(LPCWSTR name, const VX_AV_PROPS* requested, double start, double length, INT scaleType);
  HRESULT _LoadOriginalImage(LPCWSTR name, const VX_AV_PROPS* requested);
  HRESULT _ConvertImage(LPCWSTR name, const VX_AV_PROPS* requested, INT scaleType);
  // The crop, border colour, mirror and turn of the "file" node, when the tree has one.
  HRESULT Transform(const VX_AV_PROPS* requested);
  static void _FixZeroAlpha(BYTE* pixels, LONG width, LONG rows, LONG rowBytes);
  // Makes the picture frame in the given format from pixels (rows of `srcRowBytes`, bottom-up or
  // top-down), or filled with `colour` when there are none.
  HRESULT PictureMake(VX_VID_PROPS props, const BYTE* pixels, LONG srcRowBytes, bool bottomUp, DWORD colour);
  HRESULT CloneInto(DWORD fcc);
  HRESULT ConvertTo(const VX_VID_PROPS& target);
  bool GpuPipeline();
  XMLNodePtr Props();
  ReceiverLink ReceiverGet();
  ReceiverLink ReceiverLinkMake(IUnknown* receiver);

  enum class eStep { Send, Wait, ReverseEnd, Stop };
  eStep PassPrepare(Pass& pass);
  void TimeAdvance(Pass& pass);
  void TimecodeSet(Pass& pass);
  void AudioAdd(Pass& pass, DWORD* phase);
  bool Deliver(Pass& pass);

  CRITICAL_SECTION m_cs;  // everything below but the receiver and the tree
  VxAudioCalc m_audCalc;
  VX_TIME m_time{};
  double m_dblRate = 0;
  SRWLOCK m_lockReceiver = SRWLOCK_INIT;
  ReceiverLink m_qpVxReceiver;
  IUnknown* m_pOwner = nullptr;  // not counted: the owner holds this source
  CComPtr<IVxFrame_I> m_cpImageFrame;
  CComBSTR m_bsFile;
  CComBSTR m_bsOwner;
  VX_AV_PROPS m_avRequested{};
  double m_dblLength = 0;
  VX_AV_PROPS m_avPicture{};
  VX_AV_PROPS m_avLoaded{};
  SRWLOCK m_lockProps = SRWLOCK_INIT;
  XMLNodePtr m_pXMLProps;
  LONGLONG m_llFrames = 0;  // the thread's frame counter (the timecode's extra counter)
};
