/*
 * Resizes a picture vertically by computing each output row as a weighted sum of source rows, with
 * the parity of the rows respected for interlaced modes. Resize derives the kernel width and tap
 * count, and WeightsInit fills two tables of line numbers and weights, or keeps the present ones
 * if the geometry is unchanged. In the interlaced modes table 0 draws on even source lines and
 * table 1 on odd ones; a progressive picture uses table 0 alone. RunRows then applies the tables,
 * half of the rows on a pool thread and half on the caller's. The critical section is held
 * throughout, because the tables and events are shared by all calls on the object.
 */
#include "Video/InterlaceScalerM.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxSimdRows.h"

namespace {

constexpr const char* kSource = "Include\\Video\\InterlaceScalerM";

// Half away from zero.
inline INT RoundHalfAway(double v) { return static_cast<INT>(v >= 0 ? v + 0.5 : v - 0.5); }

// The kernel of one geometry: a normal density of standard deviation D, or a tent of half-width f.
struct Kernel {
  // g = 0 selects the tent. w scales the distance first, so w = 2 makes the kernel half as wide in
  // source lines.
  double f = 0, g = 0, w = 1;
  double operator()(double d) const {
    const double p = std::fabs(d * w);
    if (g != 0) return f * std::exp(-p * p * g);
    return f > p ? f - p : 0.0;
  }
};

}  // namespace

// ---- CLineWeights ----

void CLineWeights::Alloc(INT points, INT slots) {
  // Tables are flat: slot k of point p is at p * m_nLines + k. The byte weights and used counts
  // stay empty until Normalize, so WeightNorm and UsedLines assert and return null or 0 before it.
  Free();
  m_nPoints = std::max<INT>(points, 0);
  m_nLines = std::max<INT>(slots, 0);
  const size_t cells = static_cast<size_t>(m_nPoints) * static_cast<size_t>(m_nLines);
  m_pnLines.assign(cells, 0);
  m_pdblWeights.assign(cells, 0.0);
  m_pdblSummWeights.assign(static_cast<size_t>(m_nPoints), 0.0);
}

void CLineWeights::Free() {
  m_nPoints = m_nLines = 0;
  m_pnUsedLines.clear();
  m_pdblSummWeights.clear();
  m_pnNormSum.clear();
  m_pnLines.clear();
  m_pdblWeights.clear();
  m_pbWeightNorm.clear();
}

// Asserts the presence of an array (the assertion names the member) and answers it.
template <class V>
static bool Present(const V& array, const char* name) {
  VX_ASSERT_TEXT_AT(kSource, !array.empty(), name);
  return !array.empty();
}

bool CLineWeights::PointValid(INT point) const {
  const bool valid = point >= 0 && point < m_nPoints;
  VX_ASSERT_TEXT_AT(kSource, valid, "_nPoint >= 0 && _nPoint < m_nPoints");
  return valid;
}

INT* CLineWeights::Lines(INT point) {
  if (!PointValid(point) || !Present(m_pnLines, "m_pnLines")) return nullptr;
  // Points at a row of m_nLines slots, valid until the next Alloc or Free.
  return &m_pnLines[static_cast<size_t>(point) * m_nLines];
}

double* CLineWeights::Weights(INT point) {
  if (!PointValid(point) || !Present(m_pdblWeights, "m_pdblWeights")) return nullptr;
  return &m_pdblWeights[static_cast<size_t>(point) * m_nLines];
}

const BYTE* CLineWeights::WeightNorm(INT point) const {
  if (!PointValid(point) || !Present(m_pbWeightNorm, "m_pbWeightNorm")) return nullptr;
  return &m_pbWeightNorm[static_cast<size_t>(point) * m_nLines];
}

INT CLineWeights::UsedLines(INT point) const {
  if (!PointValid(point) || !Present(m_pnUsedLines, "m_pnUsedLines")) return 0;
  return m_pnUsedLines[static_cast<size_t>(point)];
}

void CLineWeights::WeightSet(INT point, INT slot, double weight) {
  double* row = Weights(point);
  if (!row || slot < 0 || slot >= m_nLines) return;
  // A slot may be set once per Alloc: a second write would replace the weight but add to the sum
  // again, and the normalised weights would come out too small.
  VX_ASSERT_TEXT_AT(kSource, row[slot] == 0, "Weights(_nPoint)[_nLine] == 0");
  row[slot] = weight;
  if (Present(m_pdblSummWeights, "m_pdblSummWeights"))
    m_pdblSummWeights[static_cast<size_t>(point)] += weight;
}

// Turns the weights of each point into bytes that add up to 255. Rounding up is taken back from
// the tap that overshoots: two equal weights round to 128 each and become 128 and 127.
void CLineWeights::Normalize() {
  const size_t cells = static_cast<size_t>(m_nPoints) * static_cast<size_t>(m_nLines);
  m_pbWeightNorm.assign(cells, 0);
  m_pnNormSum.assign(static_cast<size_t>(m_nPoints), 0);
  m_pnUsedLines.assign(static_cast<size_t>(m_nPoints), 0);
  for (INT p = 0; p < m_nPoints; ++p) {
    INT* lines = &m_pnLines[static_cast<size_t>(p) * m_nLines];
    const double* weights = &m_pdblWeights[static_cast<size_t>(p) * m_nLines];
    BYTE* norm = &m_pbWeightNorm[static_cast<size_t>(p) * m_nLines];
    const double sum = m_pdblSummWeights[p];
    INT& normSum = m_pnNormSum[p];
    // Read before the loop, which overwrites lines[0] with 0 when the weights sum to 0.
    const INT nearest = m_nLines > 0 ? lines[0] : -1;
    bool listEnded = false;  // a -1 ends the list: the zeroed slots after it are not taps
    for (INT k = 0; k < m_nLines; ++k) {
      listEnded = listEnded || lines[k] < 0;
      if (!listEnded && sum > 0 && normSum < 255) {
        INT b = RoundHalfAway(weights[k] / sum * 255.0);
        normSum += b;
        if (normSum > 255) b -= normSum - 255, normSum = 255;
        norm[k] = static_cast<BYTE>(b);
        m_pnUsedLines[p] = k + 1;
      } else {
        // Unused slots repeat the previous line with weight 0, so that no -1 remains as a line
        // number.
        lines[k] = k > 0 ? lines[k - 1] : 0;
        norm[k] = 0;
      }
    }
    // A kernel that gives every listed line weight 0 (a tent narrower than the field's line
    // distance) leaves the point to its nearest line, the first listed.
    if (!(sum > 0) && nearest >= 0) {
      std::fill_n(lines, m_nLines, nearest);
      norm[0] = 255, normSum = 255;
      m_pnUsedLines[p] = 1;
    }
    // Rounding down leaves a shortfall, which goes to the first and nearest tap. Seven equal
    // weights give 36 each, 252 in total, and the first becomes 39.
    if (normSum >= 1 && normSum <= 254) {
      norm[0] = static_cast<BYTE>(norm[0] + 255 - normSum);
      normSum = 255;
    }
  }
}

// ---- CInterlaceScalerM ----

struct CInterlaceScalerM::RowJob {
  const CLineWeights* tables;
  const BYTE* src;
  INT srcStride;
  BYTE* base;
  INT dstStride;
  INT width;
  INT mode;
  INT swap;
  INT first, last;  // rows first..last inclusive
  HANDLE done;
};

CInterlaceScalerM::CInterlaceScalerM() { InitializeCriticalSection(&m_cs); }

CInterlaceScalerM::~CInterlaceScalerM() {
  // Reset enters the critical section, so that must be deleted last.
  Reset();
  for (HANDLE& h : m_hEvents)
    if (h) CloseHandle(h), h = nullptr;
  DeleteCriticalSection(&m_cs);
}

void CInterlaceScalerM::Reset() {
  EnterCriticalSection(&m_cs);
  m_weights[0].Free();
  m_weights[1].Free();
  // No valid request has 0 lines, so zeroed sizes force the next WeightsInit to rebuild.
  m_nSrcLines = m_nDstLines = m_nMode = 0;
  LeaveCriticalSection(&m_cs);
}

HRESULT CInterlaceScalerM::WeightsInit(INT srcLines, INT dstLines, INT mode, INT taps, double sigma) {
  if (srcLines < 1 || dstLines < 1) return E_INVALIDARG;
  // Resize already holds this lock and Reset takes it once more; a critical section may be
  // re-entered by its owner.
  EnterCriticalSection(&m_cs);
  // The tap count is not compared. For calls from Resize it follows from the four values that are,
  // so equal values imply equal taps.
  if (srcLines == m_nSrcLines && dstLines == m_nDstLines && mode == m_nMode && sigma == m_dblSigma) {
    LeaveCriticalSection(&m_cs);
    return S_FALSE;
  }
  Reset();
  const INT S = srcLines, T = dstLines;
  const bool progressive = mode == eVxISM_Progressive;
  // r is the number of output rows sharing a point index, t the distance between source lines of
  // one field. The extra point covers an odd T: 5 rows in field mode need points 0 to 2, and 5 / 2
  // + 1 = 3.
  const INT r = mode == eVxISM_Fields ? 2 : 1, t = progressive ? 1 : 2;
  const INT n = T / r + 1;
  taps = std::max<INT>(taps, 1);
  m_weights[0].Alloc(n, taps);
  m_weights[1].Alloc(n, taps);

  const double u = std::fabs(static_cast<double>(S) / T);
  // The highest line of table 0: the last even line for fields, the last line for a progressive
  // picture (so that its last line is not lost).
  const INT v = progressive ? S - 1 : (S - 1) & ~1;
  Kernel kernel;
  kernel.w = (mode == eVxISM_Field1 || mode == eVxISM_Field2) ? 2.0 : 1.0;
  if (sigma > 0) {
    // D grows with the reduction, so that more source lines are blended. For 480 to 240 lines and
    // sigma 1, D = 2 / 1.2 = 1.67, halved to 0.83 outside field mode.
    double D = u <= 1 ? u * sigma * 1.5 : u * sigma / 1.2;
    if (mode != eVxISM_Fields) D /= 2;
    VX_ASSERT_TEXT_AT(kSource, D > 0, "dblSigma > 0");
    kernel.g = 1.0 / (2 * D * D);
    kernel.f = 1.0 / (std::sqrt(2 * M_PI) * D);
  } else {
    kernel.f = t;
  }

  // More positions are tried than taps are wanted, since some fall outside the picture and, for
  // interlaced modes, every second one has the wrong parity.
  const INT candidates = (progressive ? 2 : 4) * taps;
  for (INT i = 0; i < n; ++i) {
    // H and F are the source positions of the point in tables 0 and 1. In field mode they belong
    // to output rows 2i and 2i + 1; otherwise both are those of row i.
    const double H = i * r * u, F = mode == eVxISM_Fields ? (2 * i + 1) * u : i * u;
    const INT I = RoundHalfAway(H), G = RoundHalfAway(F);
    // The sign sends the search first to the side where the exact position lies, so lines are
    // listed nearest first. H = 2.6 gives 3, 2, 4, 1, 5; H = 2.3 gives 2, 3, 1, 4, 0.
    const INT K = I > H ? 1 : -1, J = G > F ? 1 : -1;
    INT* lines0 = m_weights[0].Lines(i);
    INT* lines1 = m_weights[1].Lines(i);
    INT count0 = 0, count1 = 0;
    for (INT l = 0; l <= candidates; ++l) {
      const INT M = (l % 2 == 0) ? l / 2 : -(l + 1) / 2;
      const INT N0 = I + M * K;
      if (count0 < taps && N0 >= 0 && N0 <= v && N0 % t == 0) {
        lines0[count0] = N0;
        m_weights[0].WeightSet(i, count0++, kernel(N0 - H));
      }
      const INT N1 = G + M * J;
      if (!progressive && count1 < taps && N1 >= 1 && N1 <= S - 1 && N1 % t == 1) {
        lines1[count1] = N1;
        m_weights[1].WeightSet(i, count1++, kernel(N1 - F));
      }
      if (count0 == taps && (progressive || count1 == taps)) break;
    }
    // Fewer lines than taps were found, as happens near the edges or in small pictures; Normalize
    // stops at this mark.
    if (count0 < taps) lines0[count0] = -1;
    if (!progressive && count1 < taps) lines1[count1] = -1;
  }
  m_weights[0].Normalize();
  m_weights[1].Normalize();
  // The key is stored only once both tables are complete.
  m_nSrcLines = S, m_nDstLines = T, m_nMode = mode, m_dblSigma = sigma;
  LeaveCriticalSection(&m_cs);
  return S_OK;
}

HANDLE CInterlaceScalerM::WorkerEvent() {
  // Manual-reset events, created on first use and kept for later calls. The result is null if
  // creation failed, and Resize then does all rows itself.
  if (!m_hEvents[0]) m_hEvents[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hEvents[1]) m_hEvents[1] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_hEvents[0]) ResetEvent(m_hEvents[0]);
  if (m_hEvents[1]) ResetEvent(m_hEvents[1]);
  return m_hEvents[0];
}

void CInterlaceScalerM::RunRows(const RowJob& job) {
  for (INT i = job.first; i <= job.last; ++i) {
    INT table = 0, point = i;
    // Rows alternate between the tables and two neighbours share a point: without swapping, row 5
    // uses table 1, point 2, which was computed for position 5 * u. Swapping exchanges the tables
    // only.
    if (job.mode == eVxISM_Fields) table = (i + job.swap) % 2, point = i / 2;
    else if (job.mode == eVxISM_Field2) table = 1;
    const CLineWeights& w = job.tables[table];
    LinesWeightedSum(w.UsedLines(point), job.base + static_cast<ptrdiff_t>(i) * job.dstStride, job.src,
                     w.Lines(point), job.width, w.WeightNorm(point), job.srcStride);
  }
}

DWORD WINAPI CInterlaceScalerM::RowJobProc(LPVOID context) {
  const RowJob* job = static_cast<const RowJob*>(context);
  RunRows(*job);
  // Must be the last use of the job: it lives on the stack of Resize, which may return once the
  // event is set.
  SetEvent(job->done);
  return 0;
}

HRESULT CInterlaceScalerM::Resize(const BYTE* src, BYTE* dst, INT srcLines, INT dstLines, INT widthBytes,
                                  INT srcStride, INT dstStride, double sigma, INT flags) {
  if (!src || !dst) return E_POINTER;
  const INT S = std::abs(srcLines), T = std::abs(dstLines);
  // Widths are rounded up to 16 bytes as far as both strides allow: 100 becomes 112, or 104 with a
  // stride of 104. Row padding in the target can therefore be overwritten.
  const INT width = std::min({(widthBytes + 15) & ~15, std::abs(srcStride), std::abs(dstStride)});
  const INT mode = flags & eVxISF_ModeMask;
  // Starting tap count for a sigma of 1: 1080 to 270 lines gives 1.5 * 4 + 1 = 7. The inner max
  // avoids dividing by a zero T, which WeightsInit rejects later.
  const double base = S > T ? std::max(5.0, std::trunc(1.5 * S / std::max(T, 1) + 1)) : 4.0;
  double s = sigma;
  if (S == T) s = sigma * 0.75;
  else if (mode == eVxISM_Field1 || mode == eVxISM_Field2) s = sigma * 1.5;
  INT taps;
  // Zero sigma blends two lines with the tent, and a negative one takes the nearest line. One tap
  // also suffices when the lines of the source field match the output rows one to one, such as 480
  // lines to 240 rows of a single field.
  if (s == 0) taps = 2;
  else if (s < 0) taps = 1;
  else if (S / (mode != eVxISM_Progressive ? 2 : 1) == T / (mode != eVxISM_Fields ? 1 : 2)) taps = 1;
  else taps = std::clamp(RoundHalfAway(base * s), 3, 12);

  EnterCriticalSection(&m_cs);
  // S_FALSE only reports that the tables were reused, so just real failures leave here.
  const HRESULT hr = WeightsInit(S, T, mode, taps, s);
  if (FAILED(hr)) {
    LeaveCriticalSection(&m_cs);
    return hr;
  }
  // A negative line count means the rows are handled from the last stored one upwards: start there
  // and step backwards.
  if (srcLines < 0) src += static_cast<ptrdiff_t>(S - 1) * srcStride, srcStride = -srcStride;
  if (dstLines < 0) dst += static_cast<ptrdiff_t>(T - 1) * dstStride, dstStride = -dstStride;
  // A shift by one row needs two rows to repeat one of them.
  const bool down = (flags & eVxISF_RowDown) && T >= 2, up = (flags & eVxISF_RowUp) && T >= 2;
  const INT last = down ? T - 2 : T - 1, first = up ? 1 : 0;
  // Shifting the base moves the whole output by one row without touching the tables. With 480 rows
  // and RowDown, computed rows 0 to 478 land in rows 1 to 479.
  BYTE* rows = dst + (down ? dstStride : 0) - (up ? dstStride : 0);
  // For rows 0 to 479 the pool gets 0 to 239 and the caller 240 to 479. With a single row the
  // caller's range is empty.
  const INT half = (last - first) / 2;

  RowJob pool{m_weights, src, srcStride, rows, dstStride, width, mode, (flags & eVxISF_SwapFields) ? 1 : 0,
              first, first + half, WorkerEvent()};
  RowJob here = pool;
  here.first = first + half + 1;
  here.last = last;
  here.done = m_hEvents[1];
  const bool queued = pool.done && QueueUserWorkItem(RowJobProc, &pool, 0);
  // If there is no event or the work item was refused, the pool's half runs here before the
  // caller's own.
  if (!queued) RunRows(pool);
  RunRows(here);
  if (here.done) SetEvent(here.done);
  if (queued && WaitForSingleObject(pool.done, 10000) != WAIT_OBJECT_0) {
    // The tables and rows stay in use until the worker ends: wait for it.
    VX_TRACE_AT(kSource, eVxLL_Warning, "CInterlaceScalerM::Resize",
                u"CInterlaceScalerM::Resize: row worker late (over 10 s), waiting for it");
    WaitForSingleObject(pool.done, INFINITE);
  }
  // Fills the row the shift left unwritten from its neighbour, so both halves must have finished
  // by now.
  if (down) std::memcpy(dst, dst + dstStride, static_cast<size_t>(width));
  if (up) std::memcpy(dst + static_cast<ptrdiff_t>(T - 1) * dstStride, dst + static_cast<ptrdiff_t>(T - 2) * dstStride,
                      static_cast<size_t>(width));
  LeaveCriticalSection(&m_cs);
  return S_OK;
}
