// Bands of one picture operation on threads kept for such splits. The caller works band 0; the
// others go to a crew of waiting threads, woken together once per call, so that a split costs one
// wake and one wait instead of a pool item, an event and a wait per band.
#pragma once
#include <cstdint>

namespace corvane::win {

// A borrowed callable of one band index; it must outlive the call it is passed to.
class BandFn {
 public:
  template <class F>
  explicit BandFn(F& f)
      : context_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* c, int band) { (*static_cast<F*>(c))(band); }) {}
  void operator()(int band) const { call_(context_, band); }

 private:
  void* context_;
  void (*call_)(void*, int);
};

// The most threads (the caller and its helpers) of one call.
constexpr int kBandThreadsMax = 16;

// Runs band(i) for every i in [0, count): band 0 on this thread, the others claimed one by one by
// this thread and the helpers of a crew taken for the call (several calls at once each get their
// own crew, so bands may split again). When no crew can be had every band runs here. Returns when
// every band has returned; when that takes longer than `slowMs` (0: no limit), `onSlow` is called
// once on this thread and the wait goes on.
void BandsRunFn(int count, const BandFn& band, uint32_t slowMs = 0, void (*onSlow)(uint32_t ms) = nullptr);

template <class F>
void BandsRun(int count, F&& band, uint32_t slowMs = 0, void (*onSlow)(uint32_t ms) = nullptr) {
  BandsRunFn(count, BandFn(band), slowMs, onSlow);
}

// Threads the crews hold (for tests: kept threads are reused, not added per call).
int BandThreadsGet();

}  // namespace corvane::win
