// The audio and video filter plug-ins that a media object runs on the frames entering it.
#include "Base/VxModule.h"
#include "Classes/VxPlugins.h"

namespace {

constexpr ULONG kBreakFlag = 1;  // eQvF_Break

// The output frame as IVxFrame_I into `result`.
HRESULT FrameAnswer(IUnknown* frame, IVxFrame_I** result) {
  return frame->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(result));
}

}  // namespace

CComPtr<IVxPlugin> CVxPluginsCore::FilterPrepare(CComPtr<IVxPlugin>& member, REFCLSID clsid, LPCWSTR key,
                                                 LPCWSTR description) {
  if (!member) {
    // The class is found through this module's manifest; a failure leaves the member empty and
    // the next frame tries again.
    CActCtxActivator context;
    context.Activate();
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IVxPlugin, reinterpret_cast<void**>(&member.p));
    context.Deactivate();
  }
  CComQIPtr<IVxProps> props(member.p);
  if (!props) return nullptr;
  // Set for every frame, so that a changed description takes effect with the next one.
  props->PropsSet(CComBSTR(key), CComBSTR(description));
  return member;
}

HRESULT CVxPluginsCore::AudioFilterCreate(LPCWSTR description, IUnknown* frame, IVxFrame_I** result) {
  if (!description || !*description) return S_FALSE;
  CComPtr<IVxPlugin> filter = FilterPrepare(m_pAFilter, CLSID_VxAudioFFM, u"afilter", description);
  if (!filter) return S_FALSE;
  CComPtr<IUnknown> output;
  filter->OnMediaReceive(0, nullptr, frame, &output);
  return output ? FrameAnswer(output, result) : S_FALSE;
}

HRESULT CVxPluginsCore::_VFilterUpdate(LPCWSTR description, IUnknown* frame, IVxFrame_I** first,
                                       IVxFrame_I** second) {
  if (!description || !*description) return S_FALSE;
  // Held by a reference of its own for the call.
  CComPtr<IVxPlugin> filter = FilterPrepare(m_pVFilter, CLSID_VxFilterFFM, u"vfilter", description);
  if (!filter) return S_FALSE;
  CComPtr<IUnknown> outA, outB;
  filter->OnMediaReceive(0, nullptr, frame, &outA);
  filter->OnMediaReceive(0, nullptr, nullptr, &outB);
  if (!outA) return S_FALSE;

  CComQIPtr<IVxFrame> input(frame), a(outA);
  if (!input || !a) return E_NOINTERFACE;
  VX_TIME time{};
  VX_AV_PROPS inProps{}, props{};
  input->FrameTimeGet(&time);
  input->FrameAVPropsGet(&inProps);
  a->FrameAVPropsGet(&props);

  CComQIPtr<IVxFrame> b(outB);
  if (b) {
    props.vidProps.dblRate = inProps.vidProps.dblRate * 2;
    const LONGLONG middle = (time.rtStartTime + time.rtEndTime) / 2;
    VX_TIME timeA = time;
    timeA.rtEndTime = middle;
    a->FrameTimeSet(&timeA);
    a->FrameAVPropsSet(&props);
    VX_TIME timeB = time;
    timeB.rtStartTime = middle;
    timeB.eFFlags = static_cast<eVxFrameFlags>(static_cast<ULONG>(timeB.eFFlags) & ~kBreakFlag);
    b->FrameTimeSet(&timeB);
    b->FrameAVPropsSet(&props);
    FrameAnswer(outB, second);
  } else {
    props.vidProps.dblRate = inProps.vidProps.dblRate;
    a->FrameTimeSet(&time);
    a->FrameAVPropsSet(&props);
  }
  return FrameAnswer(outA, first);
}
