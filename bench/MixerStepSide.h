// The mixing step of a push-mode CPU mixer over four file streams "s1" to "s4" shown as quadrants
// at one alpha: 1080 UYVY clips of testsrc2 (each offset by a second) with a stereo tone,
// uncompressed so that reading them costs next to nothing beside the step, made once a run in a
// folder of the run's own in the temporary folder, which goes when the program ends (830 MB).
// Shared by the mixer and the composer benches.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CoVxMixer.h"
#include "RunFolder.h"

[[noreturn]] inline void MixerStepFail(const char* what, long code) {
  std::fprintf(stderr, "mixer step: %s failed (%ld)\n", what, code);
  std::exit(1);
}

inline std::string StepClip(int k) {
  static const RunFolder folder("mixer-step");
  const std::filesystem::path file = folder.Path() / ("mixer-step-" + std::to_string(k) + ".mov");
  if (!std::filesystem::exists(file)) {
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -f lavfi -i sine=f=" +
                            std::to_string(300 + 100 * k) + ":r=48000 -ss " + std::to_string(k) +
                            " -t 2 -ac 2 -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le '" + file.string() + "'";
    if (std::system(cmd.c_str()) != 0) MixerStepFail("ffmpeg clip", k);
  }
  return file.string();
}

struct StepMixerSide {
  CComPtr<CComObject<CCoVxMixer>> mixer;
  LONGLONG index = 0;
  // `out`: the output format (its row bytes are left to the mixer).
  StepMixerSide(VX_VID_PROPS out, double alpha) {
    CComObject<CCoVxMixer>* made = nullptr;
    if (FAILED(CComObject<CCoVxMixer>::CreateInstance(&made))) MixerStepFail("mixer", 0);
    mixer = made;
    mixer->PropsSet(CComBSTR(u"object::sync_mode"), CComBSTR(u"false"));
    mixer->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"0"));  // the frames leave as they are made
    out.nRowBytes = 0;
    if (FAILED(mixer->FormatVideoSet(eVxFT_Convert, &out))) MixerStepFail("format", 0);
    VxScenes::CoElement* foreground = mixer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"foreground", true).Peek();
    const std::string text = std::to_string(alpha);
    const std::u16string a(text.begin(), text.end());
    for (int k = 0; k < 4; ++k) {
      const std::u16string id = u"s" + std::u16string(1, char16_t(u'1' + k));
      const std::u16string path = std::filesystem::path(StepClip(k)).u16string();
      CComPtr<IVxItem> item;
      if (FAILED(mixer->StreamsAdd(CComBSTR(id.c_str()), nullptr, CComBSTR(path.c_str()), nullptr, &item.p, 0.0)))
        MixerStepFail("stream", k);
      // The clips are read as fast as the step takes them, not at their frame rate.
      CComPtr<IUnknown> inner;
      item->ItemInnerGet(&inner.p);
      if (CComQIPtr<IVxProps> props{inner}) props->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"0"));
      const std::u16string props = u"stream_id=" + id + u" alpha=" + a + u" w=0.5 h=0.5 x=" +
                                   (k % 2 ? u"0.25" : u"-0.25") + u" y=" + (k / 2 ? u"0.25" : u"-0.25");
      CComPtr<IVxElement> element;
      foreground->ElementsAdd(CComBSTR(id.c_str()), CComBSTR(u"video"), CComBSTR(props.c_str()), &element, 0);
    }
    if (FAILED(mixer->FilePlayStart())) MixerStepFail("start", 0);
    for (int i = 0; i < 5; ++i) Step(0);  // the inputs deliver
  }
  ~StepMixerSide() { mixer->ObjectClose(); }
  StepMixerSide(const StepMixerSide&) = delete;
  StepMixerSide& operator=(const StepMixerSide&) = delete;
  void Step(int) {
    HRESULT hr;
    while ((hr = mixer->DoMixing(nullptr, false, index)) == static_cast<HRESULT>(0x80040203)) {
    }
    if (FAILED(hr)) MixerStepFail("DoMixing", hr);
    ++index;
  }
};
