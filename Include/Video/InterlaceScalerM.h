// Vertical scaling of one plane of 8-bit samples that keeps the two fields of an interlaced picture
// apart, builds the output from one field only, or treats the picture as progressive. Rows are plain
// runs of bytes, so single-channel planes, RGB rows and packed 4:2:2 rows all pass through it.
#pragma once
#include <vector>

#include "windows.h"

// Scan handling of CInterlaceScalerM::Resize (flag bits 0-1).
enum eVxInterlaceScaleMode : INT {
  eVxISM_Fields = 0,       // fields kept apart, interlaced in and out
  eVxISM_Field1 = 1,       // output from field 1 (even source lines) only
  eVxISM_Field2 = 2,       // output from field 2 (odd source lines) only
  eVxISM_Progressive = 3,  // all source lines
};
// Further flag bits of CInterlaceScalerM::Resize.
enum eVxInterlaceScaleFlags : INT {
  eVxISF_ModeMask = 0x03,
  eVxISF_SwapFields = 0x10,  // fields mode: even output rows from field 2, odd rows from field 1
  eVxISF_RowDown = 0x20,     // result one row lower; the first row repeats the second
  eVxISF_RowUp = 0x40,       // result one row higher; the last row repeats the one above it
};

// One weight table: per output point a short list of source lines with their weights, in double and
// in 8 bits (each point's 8-bit weights sum to 255).
class CLineWeights {
 public:
  void Alloc(INT points, INT slots);
  void Normalize();
  void Free();

  INT Points() const { return m_nPoints; }
  INT Slots() const { return m_nLines; }
  INT* Lines(INT point);
  const INT* Lines(INT point) const { return const_cast<CLineWeights*>(this)->Lines(point); }
  double* Weights(INT point);
  const BYTE* WeightNorm(INT point) const;
  INT UsedLines(INT point) const;
  // Stores the weight of a slot (written once) and adds it to the point's weight sum.
  void WeightSet(INT point, INT slot, double weight);

 private:
  bool PointValid(INT point) const;
  INT m_nPoints = 0;
  INT m_nLines = 0;
  std::vector<INT> m_pnUsedLines;
  std::vector<double> m_pdblSummWeights;
  std::vector<INT> m_pnNormSum;
  std::vector<INT> m_pnLines;
  std::vector<double> m_pdblWeights;
  std::vector<BYTE> m_pbWeightNorm;
};

class CInterlaceScalerM {
 public:
  CInterlaceScalerM();
  ~CInterlaceScalerM();
  CInterlaceScalerM(const CInterlaceScalerM&) = delete;
  CInterlaceScalerM& operator=(const CInterlaceScalerM&) = delete;

  // Scales srcLines rows into dstLines rows of widthBytes bytes (a negative count: the plane is
  // stored last line first). `flags` holds the mode (eVxInterlaceScaleMode) and eVxInterlaceScaleFlags.
  // E_INVALIDARG (nothing written) when a count is 0.
  HRESULT Resize(const BYTE* src, BYTE* dst, INT srcLines, INT dstLines, INT widthBytes, INT srcStride,
                 INT dstStride, double sigma, INT flags);
  // Builds both tables for a geometry: E_INVALIDARG for a count below 1, S_FALSE when the geometry is
  // the cached one, S_OK after a rebuild.
  HRESULT WeightsInit(INT srcLines, INT dstLines, INT mode, INT taps, double sigma);
  // Frees both tables and forgets the geometry, so that the next WeightsInit rebuilds.
  void Reset();

  // Table 0 (field 1, even source lines) or 1 (field 2, odd source lines).
  const CLineWeights& Table(INT index) const { return m_weights[index & 1]; }

 private:
  struct RowJob;
  static DWORD WINAPI RowJobProc(LPVOID context);
  static void RunRows(const RowJob& job);
  HANDLE WorkerEvent();

  CLineWeights m_weights[2];
  CRITICAL_SECTION m_cs;
  INT m_nSrcLines = 0;
  INT m_nDstLines = 0;
  INT m_nMode = 0;
  double m_dblSigma = 0;
  HANDLE m_hEvents[2] = {};
};
