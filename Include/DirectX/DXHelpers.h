// Waits and small frame operations of the media path.
//
// Waits: WaitForAllHandles waits for every handle of a main list while any handle of a second list
// (stop events and the like) may end the wait early; VxWaitClock::WaitHandlesOrTimer adds a time
// limit in 100-ns units through a waitable timer and reports the time spent. The pull source uses
// them when it offers a frame to its readers and waits for them to take it.
//
// Frame operations: flag bits, side-data copies, the same-picture test, frame and audio durations,
// an object's audio gain and channel settings applied to a frame, crop margins, making a frame local
// (or GPU-based) through the frame factory and the factory's saved settings. They keep no state and
// rely on the frames' own thread safety. GPU frames are identified by their texture objects.
#pragma once
#include "Base/VxClock.h"
#include "DirectX/DXTexture.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"

// ---- waits ----

// Waits until every one of `count` handles is signalled; any of `extraCount` extra handles ends the
// wait early. -1 for a count of 0 or less. Without extra handles: one wait-all over the handles.
// Otherwise, in the combined list of the extra handles followed by the main handles: the index of
// the extra handle that ended the wait, `extraCount` when all main handles were signalled,
// WAIT_TIMEOUT, or WAIT_FAILED (-1). `timeoutMs` may be INFINITE.
LONG WaitForAllHandles(LONG count, const HANDLE* handles, LONG extraCount, const HANDLE* extra, DWORD timeoutMs);

// The core's clock with a waitable timer of its own, for timed waits of one owner thread.
class VxWaitClock : public VzUzaro {
 public:
  VxWaitClock() = default;
  ~VxWaitClock() override;

  // WaitForAllHandles with a delay in 100-ns units: below 0 no limit, 0 a poll, above 0 a limit that
  // the clock's timer (made on first use, kept) carries out as one more extra handle; its expiry
  // gives WAIT_TIMEOUT. With a delay above 0 the result for all main handles signalled is the number
  // of extra handles used plus 1. `spent` receives the clock time the call took.
  LONG WaitHandlesOrTimer(LONG count, const HANDLE* handles, LONG extraCount, const HANDLE* extra, LONGLONG delay,
                          LONGLONG* spent = nullptr);

  // Clock time at the start of the last wait.
  LONGLONG WaitStartGet() const { return m_llWaitStart; }
  HANDLE TimerGet() const { return m_hTimer; }
  void TimerClose();

 private:
  LONGLONG m_llWaitStart = 0;
  HANDLE m_hTimer = nullptr;
};

// ---- frame state ----

// ORs `flags` into the frame's time-record flags, writing the record back only when they change.
// The previous flags; 0 for an object without IQvFrame.
LONG Frame_FlagsAdd(IUnknown* object, LONG flags);

// Hands the source's whole side-data set (its object under no name) to the target. E_NOINTERFACE
// unless both answer IQvFrame; S_FALSE, target untouched, when the source has no side data.
HRESULT FrameSideDataCopy(IUnknown* source, IUnknown* target);

// The frame information of `source` onto `target`: its time record and its side data. E_NOINTERFACE
// unless both answer IQvFrame; the time record's failure, else the side-data copy's result.
HRESULT FrameInfoCopy(IUnknown* source, IUnknown* target);

// Whether both carry the same picture: both without IQvFrame are the same, one without is not;
// with a video buffer on either side, the video identifiers decide. Frames without video buffers
// (GPU frames) are the same when their field-0 texture objects are one object, or neither has one.
bool FramesSameVideo(IUnknown* first, IUnknown* second);

// End minus start when the end lies more than 10 units after the start, else 333667 (one frame at
// 30000/1001); 333667 also without a record.
LONGLONG FrameTimeDuration(const VX_TIME* time);

// Adds samples x 10,000,000 / rate to the accumulator and returns the new total (100-ns units).
// Without properties or with a rate of 0 or less nothing is added.
double AudioTimeAdvance(double& accumulator, const VX_AUD_PROPS* props, LONG samples);

// ---- an object's audio settings ----

// Applies the object's "audio_channels" (channel remapping) and "audio_gain" (one value in dB for
// every channel, or one per channel from channel 0) to the frame. Bit 0: a remapping was set;
// bit 1: the gain text was not empty. -1 for a frame without IQvFrame. The reference of `props`
// ends with the call.
INT FrameAudioGainApply(IUnknown* frame, XMLNodePtr props);

// ---- crop margins ----

enum eVxMeasureUnit : LONG {
  eVxMU_Number = 0,
  eVxMU_Percent = 1,
  eVxMU_Pixels = 2,
  eVxMU_Points = 3,
};

// Reads "10%", "10 20", "5px 10 5 10" into left, top, right, bottom (`margins`, four values).
// Items are separated by runs of blanks, tabs, CR, LF, commas and semicolons; each is a number with
// an optional unit ("%", "px", "pt"). A percentage is measured against `reference` (width, height;
// the width for left and right), or becomes its negative without a reference. One item gives all
// four margins, two give left/right and top/bottom, three left/right, top and bottom, four or more
// left, top, right and bottom. E_INVALIDARG for a missing or empty text, E_POINTER without output.
HRESULT CropMarginsParse(LPCWSTR text, double* margins, const double* reference = nullptr);

// A measure's value: value x reference / 100 for a percentage against a reference other than 0,
// else the value.
double MeasureValueGet(double value, LONG unit, double reference);

// ---- through the frame factory ----

namespace DXHelpers {
// The frame as IQvFrame of this process: a local frame is only asked for IQvFrame, another
// process's goes through the factory's QvFrameMakeLocal. E_INVALIDARG without a frame, E_POINTER
// without output, E_UNEXPECTED without a factory.
HRESULT FrameMakeLocal(IUnknown* frame, IQvFrame** out);
}  // namespace DXHelpers

// Makes the held frame a GPU frame in place. S_FALSE for a frame of this process already on the
// GPU. Any other frame is cloned by the factory as a GPU frame (eQvC_Reference_ForceGPU) and the
// holder receives the clone as IQvFrameGPU; a failure of the clone or of that query is returned
// with the holder unchanged. E_POINTER without a holder, E_INVALIDARG when it is empty, 0x80080001
// without a factory.
HRESULT FrameMakeGPU(IUnknown** frame);

// The IQvFrameGPU of the object that the side data of `object` (the frame factory for null) keeps
// under no name. E_NOINTERFACE without side data, 0x80070490 without such an object, else the
// query's result.
HRESULT FactoryGpuFrameGet(IUnknown* object, IQvFrameGPU** out);

// The factory's saved settings (IQvConfig); E_NOINTERFACE when the factory has none.
HRESULT FactorySettingsSave(LPCWSTR key, LPCWSTR attributes);
HRESULT FactorySettingsLoad(LPCWSTR key, BSTR* attributes);

// ---- texture cuts ----

// A new texture holding the rectangle of the source (null, or one reaching the source's edges
// with right or bottom 0: the whole source). Usage becomes default without CPU access; a source
// with CPU access becomes a shared render target, another non-default one shared. mipLevels of 0
// or more sets the level count (other than 1: a mip-generating render target; the chain is made
// when a view of it is made). E_INVALIDARG for a source that is no texture, E_POINTER without output.
HRESULT DX_TextureCut(IUnknown* source, const RECT* cut, DX11Texture** out, INT mipLevels);
// The texture DX_TextureCut makes for a rectangle of that size, its picture not yet written.
HRESULT DX_TextureCutCreate(IUnknown* source, const RECT* cut, DX11Texture** out, INT mipLevels);

// ---- small helpers of the media path ----

// The frame's buffer readable in this process: its own IQvBuffer when it was made here, else the
// other process's buffer copied in with its side data by the factory. E_INVALIDARG without a
// frame, E_NOINTERFACE without a buffer, E_UNEXPECTED without the factory's buffer allocator.
HRESULT Frame_BufferGetLocal(IUnknown* frame, IQvBuffer** buffer);

// The frame converted into the target properties by the frame factory with its high-quality
// scaling ("scaling_quality=8"); a frame held in *target is replaced. E_UNEXPECTED without the
// factory's internal frames interface, else the factory's result.
HRESULT FrameConvertHQ(IUnknown* source, VX_AV_PROPS* description, IUnknown** target);

// A 100-ns time in units of the rate {d, n} (n / d units per second), rounded half away from zero.
// The time comes back unchanged when it is VX_TIME_NONE, the rate is null or either part is not
// above 0.
LONGLONG TimeToRateUnits(LONGLONG time, const LONG rate[2]);

// Writes a REG_QWORD value; the registry's result.
LONG RegWriteQWord(HKEY key, LPCWSTR name, ULONGLONG value);
