/*
 * Turns a matrix setting into numbers, the numbers into a fixed text form, and hands that text to
 * a frame in GPU memory as a side-data string. FrameRgbMatrixAttach reads the setting from the
 * property tree and passes it to FrameRgbMatrixAttachText, which runs RgbMatrixFromText and
 * RgbMatrixToStr and stores the result. The caller gets the same text back and can show it through
 * RgbMatrixStatSet.
 */
#include "Base/VxRgbMatrix.h"

#include <string>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxNumberList.h"
#include "Base/VxSideData.h"
#include "XML/XMLProps.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Include\\Base\\VxHelpers";
constexpr size_t kMaxText = 511;

struct Preset {
  const char16_t* name;
  float values[12];
};

constexpr Preset kPresets[] = {
    {u"BT2020_BT709", {1.6605f, -0.5876f, -0.0728f, 0, -0.1246f, 1.1329f, -0.0083f, 0, -0.0182f, -0.1006f, 1.1187f, 0}},
    {u"BT709_BT2020", {0.627f, 0.329f, 0.0433f, 0, 0.0691f, 0.92f, 0.0113f, 0, 0.0164f, 0.088f, 0.896f, 0}},
    {u"RGB_YUV_601",
     {0.257f, 0.504f, 0.098f, 0.0625f, -0.148f, -0.291f, 0.439f, 0.5f, 0.439f, -0.368f, -0.071f, 0.5f}},
    {u"RGB_YUV_709",
     {0.183f, 0.614f, 0.062f, 0.0625f, -0.101f, -0.338f, 0.439f, 0.5f, 0.439f, -0.399f, -0.04f, 0.5f}},
    {u"RGB_YUV_2020",
     {0.225613f, 0.582282f, 0.050928f, 0.062745f, -0.119918f, -0.309494f, 0.429412f, 0.5f, 0.429412f, -0.394875f,
      -0.034537f, 0.5f}},
    {u"YUV_RGB_601",
     {1.164f, 0, 1.596f, -0.87416f, 1.164f, -0.391f, -0.813f, 0.53182f, 1.164f, 2.018f, 0, -1.08549f}},
    {u"YUV_RGB_709",
     {1.164f, 0, 1.793f, -0.96925f, 1.164f, -0.213f, -0.534f, 0.30075f, 1.164f, 2.115f, 0, -1.13025f}},
    {u"YUV_RGB_2020",
     {1.164384f, 0, 1.717f, -0.931559f, 1.164384f, -0.191603f, -0.665274f, 0.355379f, 1.164384f, 2.190671f, 0,
      -1.168395f}},
    {u"Full_To_16_235", {0.856305f, 0, 0, 0.0625f, 0, 0.856305f, 0, 0.0625f, 0, 0, 0.856305f, 0.0625f}},
    {u"Full_From_16_235",
     {1.167808f, 0, 0, -0.072988f, 0, 1.167808f, 0, -0.072988f, 0, 0, 1.167808f, -0.072988f}},
};
}  // namespace

bool RgbMatrixFromText(LPCWSTR text, std::vector<float>& matrix) {
  // Cleared before the first exit, so a false result leaves no values of an earlier call behind.
  matrix.clear();
  if (!text) return false;
  for (const Preset& preset : kPresets) {
    if (_wcsicmp(preset.name, text) == 0) {
      matrix.assign(preset.values, preset.values + 12);
      return true;
    }
  }
  std::vector<double> numbers;
  if (ParseNumberList(text, numbers) != S_OK) return false;
  const size_t n = numbers.size();
  // The zero fill matters: positions that get no number below stay 0, so seven numbers leave the
  // last five values at 0. Numbers past the twentieth are dropped.
  matrix.assign(n >= 13 ? 20 : 12, 0.0f);
  if (n == 1 || n == 2) {
    // Index row * 4 + row is the diagonal (0, 5, 10) and row * 4 + 3 the offset (3, 7, 11). The
    // numbers 2 and 0.5 put 2 on the diagonal and 0.5 in the three offsets.
    for (int row = 0; row < 3; ++row) {
      matrix[row * 4 + row] = static_cast<float>(numbers[0]);
      if (n == 2) matrix[row * 4 + 3] = static_cast<float>(numbers[1]);
    }
  } else if (n <= 6) {
    const struct {
      const std::vector<double>& values;
      size_t GetSize() const { return values.size(); }
    } arrUserMatrix{numbers};
    VX_ASSERT_AT(kSource, arrUserMatrix.GetSize() >= 3);
    // With four numbers the first three go to 0, 5 and 10, and the fourth (i = 3, row 0) to index
    // 3.
    for (size_t i = 0; i < n; ++i) {
      const size_t row = i % 3;
      matrix[row * 4 + (i < 3 ? row : 3)] = static_cast<float>(numbers[i]);
    }
  } else {
    for (size_t i = 0; i < n && i < matrix.size(); ++i) matrix[i] = static_cast<float>(numbers[i]);
  }
  return true;
}

CComBSTR RgbMatrixToStr(const std::vector<float>& matrix) {
  std::u16string text;
  WCHAR value[64];
  for (size_t i = 0; i < matrix.size(); ++i) {
    if (i % 4 == 0) text += u"\r\n\t";
    _snwprintf_s(value, 64, _TRUNCATE, u"%.4f ", static_cast<double>(matrix[i]));
    text += value;
  }
  // Twelve values like 1.0000 take 93 characters, so the cut needs far longer values; it can fall
  // inside a number.
  if (text.size() > kMaxText) text.resize(kMaxText);
  CComBSTR out(static_cast<int>(text.size()), text.c_str());
  if (!out) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return out;
}

BSTR FrameRgbMatrixAttach(CComBSTR& out, IUnknown* frame, const XMLNodePtr& props) {
  out.Empty();
  if (FrameGPUKind(frame) == 0) return nullptr;
  CComBSTR setting;
  XMLParse::PropsGetStr(props, u"gpu.rgb_transform_matrix", setting);
  return FrameRgbMatrixAttachText(out, frame, setting);
}

BSTR FrameRgbMatrixAttachText(CComBSTR& out, IUnknown* frame, LPCWSTR setting) {
  out.Empty();
  if (FrameGPUKind(frame) == 0) return nullptr;
  std::vector<float> matrix;
  if (!RgbMatrixFromText(setting, matrix)) return nullptr;
  CComBSTR text = RgbMatrixToStr(matrix);
  if (FAILED(SideDataStrSet(frame, u"__rgb_transform_matrix_", text))) return nullptr;
  // The string changes owner without a copy. The returned pointer belongs to out, so the caller
  // must not free it.
  out.Attach(text.Detach());
  return out.m_str;
}

void RgbMatrixStatSet(const XMLNodePtr& stat, LPCWSTR matrix) {
  if (stat.IsEmpty()) return;
  if (matrix && *matrix)
    XMLParse::PropsStringSet(stat, u"gpu.rgb_transform_matrix", matrix, true, false);
  else
    XMLParse::PropsRemove(stat, u"gpu.rgb_transform_matrix");
}
