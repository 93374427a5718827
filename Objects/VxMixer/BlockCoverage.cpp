/*
 * Rasterizes a block's rectangle into weighted grid cells and resolves them against the cells of
 * the blocks above. Blocks are taken from the topmost down, since Occlude both thins this map and
 * adds its cover to the accumulated one for the next block.
 */
#include "BlockCoverage.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"

namespace {
constexpr const char* kSource = "Objects\\VxMixer\\VxVideoBlock";
constexpr double kNearlyOne = 0.9995;
// A cell that keeps less than this is hidden.
constexpr double kHidden = 1.0 / 256;

INT Trunc(double v) { return static_cast<INT>(v); }

// A grid coordinate within 0 .. `last`: a rectangle far outside the output (or NaN) would
// otherwise truncate past the range of INT and walk cells without end. NaN gives 0.
double Clamped(double v, double last) { return v > 0 ? std::min(v, last) : 0.0; }
}  // namespace

INT BlockCoverage::Mark(const VX_VID_PROPS* output, const GLRect& rect, double weight) {
  if (!(VX_ASSERT_TEXT_AT(kSource, VidPropsIsSpecified(output), "IsSpecified( _pVidProps )") == 1)) return 0;
  const double width = output->nWidth, height = std::abs(output->nHeight);
  double x0 = rect.left * kColumns / width, x1 = rect.right * kColumns / width;
  double y0 = rect.top * kRows / height, y1 = rect.bottom * kRows / height;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = Clamped(x0, kColumns), x1 = Clamped(x1, kColumns);
  y0 = Clamped(y0, kRows), y1 = Clamped(y1, kRows);
  INT cells = 0;
  for (INT i = Trunc(x0); i < Trunc(x1 + kNearlyOne); ++i) {
    for (INT j = Trunc(y0); j < Trunc(y1 + kNearlyOne); ++j) {
      // On a 1920-pixel width a column is 160 pixels, so 400 to 800 becomes 2.5 to 5: column 2 is
      // partial, columns 3 and 4 are full across.
      const bool partial = i < Trunc(x0 + kNearlyOne) || i >= Trunc(x1) || j < Trunc(y0 + kNearlyOne) || j >= Trunc(y1);
      const Cell cell{partial ? weight * 0.5 : weight, !partial};
      m_cells.emplace(Key(i, j), cell);
      m_total += cell.weight;
      ++cells;
    }
  }
  return cells;
}

INT BlockCoverage::Occlude(BlockCoverage& above) {
  for (const auto& [key, cell] : above.m_cells) {
    if (cell.weight < 1) continue;
    VX_ASSERT_TEXT_AT(kSource, cell.full, "Iter->second.second");
    m_cells.erase(key);
  }
  // The total is rebuilt from the cells that remain.
  m_total = 0;
  for (auto it = m_cells.begin(); it != m_cells.end();) {
    Cell& b = it->second;
    const auto a = above.m_cells.find(it->first);
    if (a != above.m_cells.end()) {
      const double bw = b.weight, aw = a->second.weight;
      b.weight = bw * (1 - aw);
      // Uses the weights saved before the change: 0.5 under 0.5 leaves 0.25 visible and raises the
      // cover above to 0.75. This happens even if the lower cell is then dropped.
      a->second.weight = 1 - (1 - bw) * (1 - aw);
      if (b.weight < kHidden) {
        it = m_cells.erase(it);
        continue;
      }
    } else if (b.full) {
      // A partial cell does not join, as it leaves some of its area open.
      above.m_cells.emplace(it->first, b);
    }
    m_total += b.weight;
    ++it;
  }
  return static_cast<INT>(m_cells.size());
}

void BlockCoverage::AddOpaque(BlockCoverage& above) const {
  for (const auto& [key, cell] : m_cells)
    if (cell.full) above.m_cells.emplace(key, cell);
}

void BlockCoverage::Clear() {
  m_cells.clear();
  m_total = 0;
}

// The pointer holds until Occlude or Clear removes that cell.
const BlockCoverage::Cell* BlockCoverage::Find(INT column, INT row) const {
  const auto it = m_cells.find(Key(column, row));
  return it == m_cells.end() ? nullptr : &it->second;
}
