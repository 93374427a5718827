// The shader compiler of the CPU Direct3D 11 refuses what it does not know, and the device takes
// only byte code of the compiler's own stage.
#include <gtest/gtest.h>

#include <string>

#include "atlbase.h"
#include "d3dcompiler.h"

namespace {
CComPtr<ID3D11Device> MakeDevice() {
  CComPtr<ID3D11Device> device;
  D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr,
                    nullptr);
  return device;
}
}  // namespace

TEST(D3D11Shaders, UnknownTextsGiveAnErrorMessage) {
  const char text[] = "float4 PS() : SV_Target { return float4(1, 0, 0, 1); }";
  CComPtr<ID3DBlob> code, errors;
  EXPECT_EQ(D3DCompile(text, sizeof text - 1, nullptr, nullptr, nullptr, "PS", "ps_5_0", 0, 0, &code, &errors), E_FAIL);
  EXPECT_FALSE(code);
  ASSERT_TRUE(errors);
  const std::string message(static_cast<const char*>(errors->GetBufferPointer()));
  EXPECT_NE(message.find("error X3000"), std::string::npos) << message;
  // Without an error output the failure is the same.
  EXPECT_EQ(D3DCompile(text, sizeof text - 1, nullptr, nullptr, nullptr, "PS", "ps_5_0", 0, 0, &code, nullptr), E_FAIL);
  EXPECT_EQ(D3DCompile(nullptr, 0, nullptr, nullptr, nullptr, "PS", "ps_5_0", 0, 0, &code, nullptr), E_INVALIDARG);
}

TEST(D3D11Shaders, DeviceTakesOnlyCompiledByteCode) {
  auto device = MakeDevice();
  const BYTE garbage[16] = {'C', 'P', 'U', 'S'};
  CComPtr<ID3D11PixelShader> pixel;
  EXPECT_EQ(device->CreatePixelShader(garbage, sizeof garbage, nullptr, &pixel), E_INVALIDARG);
  CComPtr<ID3D11VertexShader> vertex;
  EXPECT_EQ(device->CreateVertexShader(garbage, 3, nullptr, &vertex), E_INVALIDARG);
  const D3D11_INPUT_ELEMENT_DESC position[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  CComPtr<ID3D11InputLayout> layout;
  EXPECT_EQ(device->CreateInputLayout(position, 1, garbage, sizeof garbage, &layout), E_INVALIDARG);
}
