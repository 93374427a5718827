// The inputs' frames, ends and flushes routed to their composer streams, and the container calls
// with which an input item plays, pauses or stops inside the composer.
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "Classes/VxPersist.h"
#include "CoVxComposer.h"
#include "Video/VxPropsStrings.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxComposerInputs.cpp";
using namespace VxComposerHr;

// Keeps the low 32 bits to fit the "%08X" of the traces: 0x00007FF612345678 shows as 12345678. It
// is a label for the log and can't be turned back into a pointer in a 64-bit build.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
// A null BSTR is a valid empty string in COM, so a null channel is printed as empty text.
LPCWSTR Shown(LPCWSTR text) { return text ? text : u""; }

// COM promises one fixed pointer per object only for IUnknown; two other interface pointers to the
// same object may differ. Senders are therefore compared by this identity, not by the pointer they
// arrive with. Null gives null.
CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p));
  return identity;
}
}  // namespace

// The background first, then the table's entries, then (for frames) the entry whose item a
// transition leaves for the sender.
template <class T, class TItem, class TFile, class TElement>
bool IVxComposerImpl<T, TItem, TFile, TElement>::SenderFind(IUnknown* sender, bool outgoing, Sender& found) {
  const CComPtr<IUnknown> identity = Identity(sender);
  // This check must come before the search: an item without an inner object has a null identity,
  // which a null sender would otherwise match.
  if (!identity) return false;
  // The inputs send as themselves; an item may also pass its own frames on.
  const auto sentBy = [&identity](const TItem& item) {
    return item.Peek()->GetUnknown() == identity || Identity(item.Peek()->Inner()) == identity;
  };
  // The read lock covers the whole search, and the result carries the item and stream along, so
  // callers go on with them after the lock is released.
  CRWSynchroLock lock(m_lockStreams, false);
  if (!m_background.IsEmpty() && sentBy(m_background)) {
    found = Sender{-1, u"background", m_background, ItemStreamGet(m_background, true), false};
    return true;
  }
  LONG at = -1;
  // The search ends at the first match, so for an object played by entries 1 and 2 the sender is
  // entry 1.
  for (size_t i = 0; i < m_deqStreams.size() && at < 0; ++i)
    if (!m_deqStreams[i].item.IsEmpty() && sentBy(m_deqStreams[i].item)) at = static_cast<LONG>(i);
  if (at >= 0) {
    const Entry& entry = m_deqStreams[at];
    found = Sender{at, entry.id, entry.item, ItemStreamGet(entry.item, true), false};
    VX_ASSERT_TEXT_AT(kSource, !found.stream.IsEmpty(), "pStream");
    return true;
  }
  // Only Mixer_MediaReceive asks for outgoing senders. For ends, flushes and container calls, an
  // input that a transition is leaving counts as not found.
  if (!outgoing) return false;
  for (const Entry& entry : m_deqStreams) {
    if (!entry.item.Peek()->TransitionFromIs(identity)) continue;
    // The entry found is the one the transition belongs to, not one for the sender itself. Its
    // index is -1 like the background's, so `outgoing` is what tells the two apart.
    found = Sender{-1, std::u16string(), entry.item, ItemStreamGet(entry.item, true), true};
    return true;
  }
  return false;
}

// Takes a frame from an input to its composer stream: find the sender, offer the frame to the
// item's transition, update the play position, then put the frame into the stream. Outgoing
// senders, the background and a composer without an active scene each leave early with a result of
// their own.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_MediaReceive(IUnknown* sender, IUnknown* frame) {
  if (VX_ASSERT_TEXT_AT(kSource, frame, "_pFrame") != 1) return E_INVALIDARG;
  T* self = Self();
  Sender found;
  if (!SenderFind(sender, true, found)) return kNotFound;
  VX_AV_PROPS output = self->OutputPropsGet_I();
  CComPtr<IUnknown> passed(frame);
  CComPtr<IQvFrame> mixed;
  // The transition's frame replaces the input's only when the call returns S_OK and delivers one;
  // in the other cases the original frame goes on.
  if (found.item.Peek()->TransitionFramePass(sender, frame, &mixed.p, &output) == S_OK && mixed) passed = mixed;
  // An outgoing frame has done its work once the transition has seen it, and must not reach the
  // stream as a picture of its own. The sender gets kNotHandled while the stream is paused and
  // S_OK otherwise, also when there is no stream, since the state then stays at stopped.
  if (found.outgoing) {
    eVxState state = eVxS_Stopped;
    if (!found.stream.IsEmpty()) found.stream.Peek()->StateGet(&state, nullptr);
    return state == eVxS_Paused ? kNotHandled : S_OK;
  }
  if (found.stream.IsEmpty()) return E_OUTOFMEMORY;
  // Uses the start time of the frame passed on, which may be the transition's. This stands before
  // the background's exit, so the background item's position is updated too.
  if (CComQIPtr<IQvFrame> q{passed}) {
    VX_TIME time{};
    q->QvTimeGet(&time);
    found.item.Peek()->PlayPosUpdate(found.item, time.rtStartTime);
  }
  // Outgoing senders have already returned, so a negative index can only be the background here.
  if (found.index < 0) return S_FALSE;
  const VxScenes::ElementPtr scene = self->ActiveSceneGet_I();
  if (scene.IsEmpty()) return S_OK;
  WCHAR desc[512] = {};
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxComposerImpl::Mixer_MediaReceive",
              u"IVxComposerImpl(%08X)::Mixer_MediaReceive() Stream:%ws [%ws]\n", Address(this), found.id.c_str(),
              FrameDescToStr(passed, desc));
  scene.Peek()->ElementNodeGet(u"foreground", true);
  return found.stream.Peek()->Mix_PutMedia(found.id.c_str(), passed, output);
}

// Passes an input's end on to its stream. The end of the background is only logged and counts as
// success; an unknown sender gives a warning and kNotFound.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_MediaEnd(BSTR channel, IUnknown* sender, INT kind) {
  Sender found;
  if (!SenderFind(sender, false, found)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxComposerImpl::Mixer_MediaEnd",
                u"WAARNING !!! %s(%08X): MediaEnd(%ws, %d) - WRONG SENDER\n", u"IVxComposerImpl", Address(this),
                Shown(channel), kind);
    return kNotFound;
  }
  if (found.index < 0) {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxComposerImpl::Mixer_MediaEnd", u"%s(%08X): Mixer_MediaEnd(%ws, %d) - BG EOS\n",
                u"IVxComposerImpl", Address(this), Shown(channel), kind);
    return S_OK;
  }
  if (found.stream.IsEmpty()) return E_OUTOFMEMORY;
  found.stream.Peek()->Stream_EOS();
  return S_OK;
}

// Follows the same path as Mixer_MediaEnd, with the background again only logged. Any non-zero
// `flushing` reaches the stream as true.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_MediaFlush(BSTR channel, IUnknown* sender, INT flushing) {
  Sender found;
  if (!SenderFind(sender, false, found)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxComposerImpl::Mixer_MediaFlush",
                u"%s(%08X): MediaFlush(%ws, %d)- WRONG SENDER\n", u"IVxComposerImpl", Address(this), Shown(channel),
                flushing);
    return kNotFound;
  }
  if (found.index < 0) {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxComposerImpl::Mixer_MediaFlush",
                u"%s(%08X): Mixer_MediaFlush(%ws, %d) - BG FLUSH\n", u"IVxComposerImpl", Address(this), Shown(channel),
                flushing);
    return S_OK;
  }
  if (found.stream.IsEmpty()) return E_OUTOFMEMORY;
  found.stream.Peek()->Stream_Flush(flushing != 0);
  return S_OK;
}

// ---- the container calls of the items ----

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::ContainerFilePosSet(IUnknown* _pChild, DOUBLE _dblPos,
                                                                             DOUBLE _dblPreroll) {
  Sender found;
  if (!SenderFind(_pChild, false, found)) return kNotFound;
  // The position goes straight to the inner object, not through the composer stream. An item whose
  // inner object is absent or has no IVxFile gives E_NOINTERFACE.
  CComQIPtr<IVxFile> file(found.item.Peek()->Inner().p);
  return file ? file->FilePosSet(_dblPos, _dblPreroll) : E_NOINTERFACE;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::ContainerFileRateSet(IUnknown* _pChild, DOUBLE _dblRate) {
  Sender found;
  if (!SenderFind(_pChild, false, found)) return kNotFound;
  CComQIPtr<IVxFile> file(found.item.Peek()->Inner().p);
  return file ? file->FileRateSet(_dblRate) : E_NOINTERFACE;
}

// The item plays (or pauses) inside the composer; a paused composer runs again with "pause"
// "pause-done", a closed or stopped one is started for the item.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::ContainerPlay_I(IUnknown* child, double seconds) {
  T* self = Self();
  Sender found;
  if (!SenderFind(child, false, found)) return kNotFound;
  // The item is connected before the object lock is taken, and a failure here leaves the
  // composer's state as it was.
  HRESULT hr = Mixer_Connect(&found.item, true, seconds, u"ContainerFilePlayStart");
  if (FAILED(hr)) return hr;
  CRWSynchroLock lock(&self->m_lockObject, true);
  eVxState state = self->StateRead();
  // A positive pause time, such as 2.5, skips this branch; the composer then stays paused and the
  // call ends at the state check below.
  if (state == eVxS_Paused && seconds <= 0) {
    self->ContainerResume_I();
    return hr;
  }
  if (state == eVxS_Closed) {
    const HRESULT started = self->ObjectStart(nullptr);
    if (FAILED(started)) return started;
    // The state is read again because the start may have changed it; only a composer that is now
    // stopped or in error goes on to the mixer start.
    state = self->StateRead();
  }
  // In a composer that is already running, connecting the item was all that was needed.
  if (state != eVxS_Stopped && state != eVxS_Error) return hr;
  // The state is set before the mixer starts and put back to stopped if that fails. A play call
  // passes -1 and gives running; a pause at 0 or later gives paused.
  self->PlayStateSet_I(seconds < 0 ? eVxS_Running : eVxS_Paused);
  hr = Mixer_Start(&found.item, seconds);
  if (FAILED(hr)) {
    self->PlayStateSet_I(eVxS_Stopped);
    Mixer_Stop();
    return hr;
  }
  // Reached only when this call itself started the mixer, so an item joining a running composer
  // raises no "start" event.
  self->PlayEventRaise_I(u"start", nullptr);
  return hr;
}

// Takes one item out of play and leaves the composer's own state alone. The seconds argument is
// not used. The stream is touched only after the disconnect has succeeded.
template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::ContainerFilePlayStop(IUnknown* _pChild, DOUBLE) {
  Sender found;
  if (!SenderFind(_pChild, false, found)) return kNotFound;
  const HRESULT hr = Mixer_Connect(&found.item, false, 0.0, u"ContainerFilePlayStop");
  if (FAILED(hr)) return hr;
  ItemStreamGet(found.item, true).Peek()->Stream_PlayPause(-1.0);
  return S_OK;
}

// State and remaining time come from the item's composer stream, not from the input object.
template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::ContainerFileStateGet(IUnknown* _pChild, eVxState* _peState,
                                                                               DOUBLE* _pdblRemaining) {
  Sender found;
  if (!SenderFind(_pChild, false, found)) return kNotFound;
  if (found.stream.IsEmpty()) return E_UNEXPECTED;
  found.stream.Peek()->StateGet(_peState, _pdblRemaining);
  return S_OK;
}

// The item's last frame, copied into the asked "pixel_format".
template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::ContainerFrameGet(IUnknown* _pChild, IVxFrame** _ppFrame,
                                                                           BSTR _bsParam) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  Sender found;
  if (!SenderFind(_pChild, false, found)) return kNotFound;
  if (found.stream.IsEmpty()) return E_UNEXPECTED;
  const CComPtr<IUnknown> last = found.stream.Peek()->FrameLast();
  // kEmpty means the item is known but its stream holds no last frame, as distinct from kNotFound
  // for an unknown child.
  if (!last) return kEmpty;
  const XMLNodePtr params = VxPersistParamNode(_bsParam);
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  CComPtr<IUnknown> copy;
  const HRESULT hr = factory->QvFrameClone(last, &copy.p, eQvC_Full, PropsPixelFormatGet(params.Peek()));
  if (FAILED(hr)) return hr;
  // QueryInterface takes the caller's reference, and the local pointer then gives up its own, so
  // the caller owns the copy and must release it.
  return copy ? copy->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(_ppFrame)) : E_UNEXPECTED;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP_(DOUBLE) IVxComposerImpl<T, TItem, TFile, TElement>::ContainerRateGet() {
  // The structure starts zeroed and the call's result is not checked, so the rate is 0 if no
  // format is filled in.
  VX_VID_PROPS video{};
  Self()->FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
  return video.dblRate;
}

using VxComposerEngine = IVxComposerImpl<CCoVxComposer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// The member bodies are visible only in this source file, so the other sources link against the
// instantiations listed here. A member added above and used elsewhere needs its own line, and a
// changed signature must be changed here too.
template bool VxComposerEngine::SenderFind(IUnknown*, bool, Sender&);
template HRESULT VxComposerEngine::Mixer_MediaReceive(IUnknown*, IUnknown*);
template HRESULT VxComposerEngine::Mixer_MediaEnd(BSTR, IUnknown*, INT);
template HRESULT VxComposerEngine::Mixer_MediaFlush(BSTR, IUnknown*, INT);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::ContainerFilePosSet(IUnknown*, DOUBLE, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::ContainerFileRateSet(IUnknown*, DOUBLE);
template HRESULT VxComposerEngine::ContainerPlay_I(IUnknown*, double);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::ContainerFilePlayStop(IUnknown*, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::ContainerFileStateGet(IUnknown*, eVxState*, DOUBLE*);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::ContainerFrameGet(IUnknown*, IVxFrame**, BSTR);
template DOUBLE STDMETHODCALLTYPE VxComposerEngine::ContainerRateGet();
