// The HLSL texts of the GPU picture operations: the vertex shader of the quad (VS_ROTATE) and the
// pixel shaders drawn into a target texture (texture in t0, sampler in s0, constants in b0).
#pragma once

namespace DXShaders {

// Passes position, texture coordinate and texture index through and turns the position about the
// origin by fzAngle degrees in a space scaled by the source size, then scales it by fScale.
inline constexpr char kVS_Rotate[] = R"(cbuffer VS_ROTATE : register (b0)
{
  float fxAngle;
  float fyAngle;
  float fzAngle;
  float fScale;
  float fWidthSrc;
  float fHeightSrc;
  float2 offset;
};

struct VS_INPUT
{
  float4 Pos : POSITION;
  float2 Tex : TEXCOORD0;
  uint Index : TEXINDEX;
};

struct PS_INPUT
{
  float4 Pos : SV_POSITION;
  float2 Tex : TEXCOORD0;
  uint Index : TEXINDEX;
};

PS_INPUT VS(VS_INPUT input)
{
  PS_INPUT output;
  output.Pos = input.Pos;
  output.Tex = input.Tex;
  output.Index = input.Index;
  float a = radians(fzAngle);
  float x = input.Pos.x * fWidthSrc;
  float y = input.Pos.y * fHeightSrc;
  output.Pos.x = (x * cos(a) - y * sin(a)) / fWidthSrc * fScale;
  output.Pos.y = (x * sin(a) + y * cos(a)) / fHeightSrc * fScale;
  return output;
}
)";

// The pieces of the flip-and-convert pixel shader, in the order they are put together.
inline constexpr char kPS_FlipConvert_Resources[] =
    "Texture2D tx : register( t0 );\n"
    "SamplerState sampler_in : register( s0 );\n";

inline constexpr char kPS_FlipConvert_Constants[] = R"(cbuffer PS_FLIP_CONVERT : register (b0)
{
  float fHorzFlip;
  float fVertFlip;
  float fHeight;
  float fFieldShift;
  float4 vecR;
  float4 vecG;
  float4 vecB;
  float4 vecA;
  float4 vecShift;
};
)";

inline constexpr char kPS_FlipConvert_Begin[] = R"(struct PS_INPUT
{
  float4 Pos : SV_POSITION;
  float2 Tex : TEXCOORD0;
};

float4 PS(PS_INPUT input) : SV_Target
{
  float2 ptPos = input.Tex;
)";

inline constexpr char kPS_FlipConvert_Mirror[] = R"(  ptPos.x = input.Tex.x * (1 - fHorzFlip) + (1 - input.Tex.x) * fHorzFlip;
  ptPos.y = input.Tex.y * (1 - fVertFlip) + (1 - input.Tex.y) * fVertFlip;
)";

inline constexpr char kPS_FlipConvert_Sample[] = "  float4 pxRGB = tx.Sample(sampler_in, ptPos);\n";

// Each output channel from all four input channels, plus the shift vector.
inline constexpr char kPS_FlipConvert_Matrix4x4[] =
    "  pxRGB = float4(dot(pxRGB.rgba, vecR.rgba), dot(pxRGB.rgba, vecG.rgba), dot(pxRGB.rgba, vecB.rgba), "
    "dot(pxRGB.rgba, vecA.rgba)) + vecShift;\n";

// Red, green and blue from the input's red, green and blue, each plus its row's fourth value; alpha kept.
inline constexpr char kPS_FlipConvert_Matrix3x4[] =
    "  pxRGB.rgb = float3(dot(pxRGB.rgb, vecR.rgb) + vecR.a, dot(pxRGB.rgb, vecG.rgb) + vecG.a, "
    "dot(pxRGB.rgb, vecB.rgb) + vecB.a);\n";

inline constexpr char kPS_FlipConvert_End[] = R"(  return pxRGB;
}
)";

// A quarter turn (any angle): each target texel samples the source at its position turned by fAngle
// degrees about the centre; outside the source it is (0, 0, 0, 0).
inline constexpr char kPS_Rotate[] = R"(Texture2D tx : register( t0 );
SamplerState sampler_in : register( s0 );

cbuffer PS_ROTATE : register (b0)
{
  float fAngle;
  float fWidthSrc;
  float fHeightSrc;
  float fWidthDst;
  float fHeightDst;
};

struct PS_INPUT
{
  float4 Pos : SV_POSITION;
  float2 Tex : TEXCOORD0;
};

float4 PS(PS_INPUT input) : SV_Target
{
  float a = radians(fAngle);
  float x = (input.Tex.x - 0.5) * fWidthSrc;
  float y = (input.Tex.y - 0.5) * fHeightSrc;
  float2 ptPos = float2((x * cos(a) - y * sin(a)) / fWidthDst + 0.5, (x * sin(a) + y * cos(a)) / fHeightDst + 0.5);
  if (ptPos.x < 0 || ptPos.x > 1 || ptPos.y < 0 || ptPos.y > 1)
    return float4(0, 0, 0, 0);
  return tx.Sample(sampler_in, ptPos);
}
)";

// UYVY bytes held in a BGRA texture (U Y0 V Y1 as b g r a) written as YUY2 (Y0 U Y1 V).
inline constexpr char kPS_UYVYtoYUY2[] = R"(Texture2D tx : register( t0 );
SamplerState sampler_in : register( s0 );

struct PS_INPUT
{
  float4 Pos : SV_POSITION;
  float2 Tex : TEXCOORD0;
};

float4 PS(PS_INPUT input) : SV_Target
{
  return tx.Sample(sampler_in, input.Tex).gbar;
}
)";

// UYVY bytes held in an RGBA texture (U Y0 V Y1 as r g b a) written as YUY2 (Y0 U Y1 V).
inline constexpr char kPS_UYVYtoYUY2_RGBA[] = R"(Texture2D tx : register( t0 );
SamplerState sampler_in : register( s0 );

struct PS_INPUT
{
  float4 Pos : SV_POSITION;
  float2 Tex : TEXCOORD0;
};

float4 PS(PS_INPUT input) : SV_Target
{
  return tx.Sample(sampler_in, input.Tex).grab;
}
)";

}  // namespace DXShaders
