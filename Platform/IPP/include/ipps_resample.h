// The signal library's fixed-ratio polyphase resampler and single-bin Goertzel transform.
//
// Resampling: the state holds one windowed-sinc filter per phase of the reduced rate ratio
// (in/gcd : out/gcd). A call produces the output samples at the read positions t, t + in/out, ...
// for as long as t stays below floor(starting t) + `len`; t is counted in input samples from pSrc,
// and *pTime is left at the position of the next output. Every output reads the input samples
// floor(t) - 30 .. floor(t) + 31 (filter length 62): the caller keeps that much history before the
// first position and supplies that much input beyond the last one (positions before pSrc read 0).
// Each output is multiplied by `norm`; 16-bit outputs are rounded to nearest and saturated.
#pragma once
#include "ipptypes.h"

typedef struct {
  Ipp16s re;
  Ipp16s im;
} Ipp16sc;

enum IppHintAlgorithm : int32_t {
  ippAlgHintNone = 0,
  ippAlgHintFast = 1,
  ippAlgHintAccurate = 2,
};

// A relative frequency outside [0, 1).
constexpr IppStatus ippStsRelFreqErr = static_cast<IppStatus>(-29);

struct IppsResamplingPolyphaseFixed_16s;
struct IppsResamplingPolyphaseFixed_32f;

extern "C" {
// Bytes of the state (pSize), the filter length used (pLen) and the number of phases (pHeight).
// Rates must be positive and the length at least 1.
IppStatus ippsResamplePolyphaseFixedGetSize_16s(int32_t inRate, int32_t outRate, int32_t len, int32_t* pSize,
                                                int32_t* pLen, int32_t* pHeight, IppHintAlgorithm hint);
IppStatus ippsResamplePolyphaseFixedGetSize_32f(int32_t inRate, int32_t outRate, int32_t len, int32_t* pSize,
                                                int32_t* pLen, int32_t* pHeight, IppHintAlgorithm hint);
// Builds the filters in a block of the size the query gave: cut-off at rollf x the lower Nyquist
// frequency of the two rates, Kaiser window with `alpha`, unity gain at DC.
IppStatus ippsResamplePolyphaseFixedInit_16s(int32_t inRate, int32_t outRate, int32_t len, Ipp32f rollf,
                                             Ipp32f alpha, IppsResamplingPolyphaseFixed_16s* pSpec,
                                             IppHintAlgorithm hint);
IppStatus ippsResamplePolyphaseFixedInit_32f(int32_t inRate, int32_t outRate, int32_t len, Ipp32f rollf,
                                             Ipp32f alpha, IppsResamplingPolyphaseFixed_32f* pSpec,
                                             IppHintAlgorithm hint);
IppStatus ippsResamplePolyphaseFixed_16s(const Ipp16s* pSrc, int32_t len, Ipp16s* pDst, Ipp32f norm, Ipp64f* pTime,
                                         int32_t* pOutlen, const IppsResamplingPolyphaseFixed_16s* pSpec);
IppStatus ippsResamplePolyphaseFixed_32f(const Ipp32f* pSrc, int32_t len, Ipp32f* pDst, Ipp32f norm, Ipp64f* pTime,
                                         int32_t* pOutlen, const IppsResamplingPolyphaseFixed_32f* pSpec);

// One DFT bin: sum of x[n] e^(-j 2 pi rFreq n) over len samples, scaled by 2^-scaleFactor,
// rounded to nearest and saturated. rFreq must lie in [0, 1).
IppStatus ippsGoertz_16s_Sfs(const Ipp16s* pSrc, int32_t len, Ipp16sc* pVal, Ipp32f rFreq, int32_t scaleFactor);
}

namespace corvane::ipp {

// The code that the resampling calls run. At start-up the best the processor has is chosen: AVX2
// with FMA, else SSE2; the scalar code is the reference that the vector code is held against.
enum class eResampleCode { Scalar, Sse2, Avx2 };

eResampleCode ResampleCodeGet();
// Switches the calls that follow to `code`; false, and nothing changed, when the processor (or
// this build) has no such code.
bool ResampleCodeSet(eResampleCode code);

}  // namespace corvane::ipp
