// The composer bench's run of the CPU mixer (a source of its own: the mixer's and the composer's
// scene drawings share names).
#include "ComposerBench.h"
#include "MixerStepSide.h"

namespace composer_bench {

// The mixer's step over four file streams of 1080p25 clips as quadrants at alpha 0.9 (its blocks draw
// only their children, so the two boxes are left out).
double MixerRun(int frames) {
  VxScenes::SceneTraitsSet(VxScenes::kMixerSceneTraits);
  StepMixerSide side(Hd(), 0.9);
  const auto start = Clock::now();
  for (int n = 0; n < frames; ++n) side.Step(n);
  return Ms(Clock::now() - start) / frames;
}

}  // namespace composer_bench
