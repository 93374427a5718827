// A coarse map of the output area that one video block covers: the output is cut into 12 columns
// and 8 rows (96 cells, the key of column i, row j is i + j * 65536), each marked cell holds the
// block's weight there and whether the block covers all of it. Walking the blocks from the topmost
// down, each block's map loses what the blocks above hide, which tells whether the block is seen
// at all and how much of it (its audio weight).
#pragma once
#include <map>

#include "OpenGL/OGLTypes.h"
#include "TypeLib/VxTypes.h"
#include "windows.h"

class BlockCoverage {
 public:
  static constexpr INT kColumns = 12, kRows = 8, kCells = kColumns * kRows;
  struct Cell {
    double weight = 0;
    bool full = false;
  };

  // Marks the cells under `rect` (output pixels, either orientation): cells only partly under it
  // with weight x 0.5, the others with the weight; cells already marked stay. The cells visited.
  INT Mark(const VX_VID_PROPS* output, const GLRect& rect, double weight);
  // This block under the blocks above (`above`, their accumulated map): cells that they cover
  // opaquely are dropped, the rest weighed by what the blocks above let through; cells left below
  // 1/256 are dropped; the full cells that `above` lacks join it. The cells left.
  INT Occlude(BlockCoverage& above);
  // The full cells join `above` (cells it has stay).
  void AddOpaque(BlockCoverage& above) const;
  // The visible share: total / 96.
  double Share() const { return m_total / kCells; }
  bool IsVisible() const { return !m_cells.empty() && m_total > 0; }
  void Clear();

  double Total() const { return m_total; }
  size_t CellCount() const { return m_cells.size(); }
  // The cell of column i, row j, or null.
  const Cell* Find(INT column, INT row) const;
  static DWORD Key(INT column, INT row) { return static_cast<DWORD>(column) + static_cast<DWORD>(row) * 65536u; }

 private:
  std::map<DWORD, Cell> m_cells;
  double m_total = 0;
};
