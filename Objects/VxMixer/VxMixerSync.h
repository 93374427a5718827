// The reference-counted objects of the mixer's sync mode: the input wait with its two events (the
// normal one and the transition one), the descriptor that carries one pulled frame to one input
// stream, and the request that gathers the frames of one output frame.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Base/VxAutoObj.h"
#include "TypeLib/VxTypes.h"
#include "VxMixerStream.h"
#include "atlbase.h"

// Two manual-reset events, both made signalled, closed with the object.
class CInputWait : public AutoObjBase<CInputWait, IUnknown> {
 public:
  enum class eSide { Normal = 0, Transition = 1 };
  CInputWait();
  ~CInputWait() override;
  HANDLE Event(eSide side) const { return m_events[static_cast<int>(side)]; }

 private:
  HANDLE m_events[2];
};

// One pulled frame on its way to one input stream (none for the background, position -1).
template <class TItem>
struct INPUT_CALLBACK : public AutoObjBase<INPUT_CALLBACK<TItem>, IUnknown> {
  void* engine = nullptr;    // the mixing engine that receives the frame
  std::u16string input;      // the source's name
  std::u16string streamId;
  CComPtr<IUnknown> source;
  VX_AV_PROPS props{};       // the output format when the request was made
  CComPtr<IUnknown> cpFrameIn;
  CInputWait::eSide side = CInputWait::eSide::Normal;  // the outgoing side of a transition
  TItem item;
  CAutoObj<VxMixerStream> stream;
  INT position = -1;
  bool sharePicture = false;
  CAutoObj<CInputWait> wait;

  // The event the request waits on for this descriptor.
  HANDLE Event() const { return wait.IsEmpty() ? nullptr : wait.Peek()->Event(side); }
};

// The frames gathered for one output frame: the output format as it was then, and each pulled
// frame with the descriptors of the streams it goes to.
template <class TItem>
struct RequestStep : public AutoObjBase<RequestStep<TItem>, IUnknown> {
  using Descriptors = std::vector<CAutoObj<INPUT_CALLBACK<TItem>>>;
  VX_AV_PROPS props{};
  std::vector<std::pair<CComPtr<IUnknown>, Descriptors>> inputs;
};
