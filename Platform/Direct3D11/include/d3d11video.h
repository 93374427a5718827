// The video device and video context of the CPU Direct3D 11: processor enumerators (content
// description, capabilities, rate-conversion capabilities, format support), processors, their
// input and output views, the stream and output state the callers set, and VideoProcessorBlt,
// which converts between YUV and RGB (BT.601 or BT.709 by the stream and output colour spaces),
// scales the source rectangle into the destination rectangle and fills the rest of the target
// rectangle with the background colour, on the CPU, when called.
// The device answers ID3D11VideoDevice and its immediate context ID3D11VideoContext.
#pragma once

// Declaring these names does not let the header stand alone: interfaces below derive from
// ID3D11DeviceChild and ID3D11View, which d3d11.h defines before it includes this one.
struct ID3D11Resource;
struct ID3D11Device;

enum D3D11_VIDEO_FRAME_FORMAT : UINT {
  D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE = 0,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST = 1,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST = 2,
};

enum D3D11_VIDEO_USAGE : UINT {
  D3D11_VIDEO_USAGE_PLAYBACK_NORMAL = 0,
  D3D11_VIDEO_USAGE_OPTIMAL_SPEED = 1,
  D3D11_VIDEO_USAGE_OPTIMAL_QUALITY = 2,
};

// Bits, so a format that can be both read and written reports 3, and 0 means neither.
enum D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT : UINT {
  D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT = 0x1,
  D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT = 0x2,
};

// These are indexes, whereas FilterCaps in the capabilities is a mask: filter n has the bit 1 <<
// n, so saturation (3) is 0x8.
enum D3D11_VIDEO_PROCESSOR_FILTER : UINT {
  D3D11_VIDEO_PROCESSOR_FILTER_BRIGHTNESS = 0,
  D3D11_VIDEO_PROCESSOR_FILTER_CONTRAST = 1,
  D3D11_VIDEO_PROCESSOR_FILTER_HUE = 2,
  D3D11_VIDEO_PROCESSOR_FILTER_SATURATION = 3,
  D3D11_VIDEO_PROCESSOR_FILTER_NOISE_REDUCTION = 4,
  D3D11_VIDEO_PROCESSOR_FILTER_EDGE_ENHANCEMENT = 5,
  D3D11_VIDEO_PROCESSOR_FILTER_ANAMORPHIC_SCALING = 6,
  D3D11_VIDEO_PROCESSOR_FILTER_STEREO_ADJUSTMENT = 7,
};

// TEXTURE2D is 1 here but 4 for shader resource and render target views, so the constants cannot
// be swapped between view kinds.
enum D3D11_VPIV_DIMENSION : UINT {
  D3D11_VPIV_DIMENSION_UNKNOWN = 0,
  D3D11_VPIV_DIMENSION_TEXTURE2D = 1,
};

enum D3D11_VPOV_DIMENSION : UINT {
  D3D11_VPOV_DIMENSION_UNKNOWN = 0,
  D3D11_VPOV_DIMENSION_TEXTURE2D = 1,
  D3D11_VPOV_DIMENSION_TEXTURE2DARRAY = 2,
};

// Keeps rates exact: 30000/1001 has no finite decimal form.
struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};

// Describes the job an enumerator is made for; processors and views are then made from that
// enumerator.
struct D3D11_VIDEO_PROCESSOR_CONTENT_DESC {
  D3D11_VIDEO_FRAME_FORMAT InputFrameFormat;
  DXGI_RATIONAL InputFrameRate;
  UINT InputWidth;
  UINT InputHeight;
  DXGI_RATIONAL OutputFrameRate;
  UINT OutputWidth;
  UINT OutputHeight;
  D3D11_VIDEO_USAGE Usage;
};

struct D3D11_VIDEO_PROCESSOR_CAPS {
  UINT DeviceCaps;
  UINT FeatureCaps;
  UINT FilterCaps;
  UINT InputFormatCaps;
  UINT AutoStreamCaps;
  UINT StereoCaps;
  // Bounds the index of a rate conversion: with a count of 2, indexes 0 and 1 are valid.
  UINT RateConversionCapsCount;
  UINT MaxInputStreams;
  UINT MaxStreamStates;
};

// PastFrames and FutureFrames tell how many neighbouring pictures the conversion can use as
// references.
struct D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS {
  UINT PastFrames;
  UINT FutureFrames;
  UINT ProcessorCaps;
  UINT ITelecineCaps;
  UINT CustomRateCount;
};

// Usage: 0 playback, 1 processing. RGB_Range: 0 full (0-255), 1 studio (16-235). YCbCr_Matrix:
// 0 BT.601, 1 BT.709. Nominal_Range: 0 undefined, 1 16-235, 2 0-255.
struct D3D11_VIDEO_PROCESSOR_COLOR_SPACE {
  // The widths add up to 32 bits, one UINT. A zeroed struct is not neutral: it means playback,
  // full-range RGB and BT.601, so BT.709 video needs YCbCr_Matrix set to 1.
  UINT Usage : 1;
  UINT RGB_Range : 1;
  UINT YCbCr_Matrix : 1;
  UINT YCbCr_xvYCC : 1;
  UINT Nominal_Range : 2;
  UINT Reserved : 26;
};

// Components are fractions, not bytes. Black in 16-235 video is about Y 0.063 (16 / 255) with Cb
// and Cr at 0.5; all zeros would give a green tint.
struct D3D11_VIDEO_COLOR_YCbCrA {
  FLOAT Y, Cb, Cr, A;
};
struct D3D11_VIDEO_COLOR_RGBA {
  FLOAT R, G, B, A;
};
// Nothing in the union tells which member is set. The YCbCr argument passed with it does, and a
// wrong one reads Y as red without an error.
struct D3D11_VIDEO_COLOR {
  union {
    D3D11_VIDEO_COLOR_YCbCrA YCbCr;
    D3D11_VIDEO_COLOR_RGBA RGBA;
  };
};

// ArraySlice picks one picture of a texture array, such as the surfaces a decoder cycles through.
struct D3D11_TEX2D_VPIV {
  UINT MipSlice;
  UINT ArraySlice;
};
struct D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC {
  // 0 takes the format of the texture itself.
  UINT FourCC;
  D3D11_VPIV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_VPIV Texture2D;
  };
};

struct D3D11_TEX2D_VPOV {
  UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_VPOV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};
// ViewDimension chooses the union member: the plain form for a single texture, the array form to
// name slices.
struct D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC {
  D3D11_VPOV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_VPOV Texture2D;
    D3D11_TEX2D_ARRAY_VPOV Texture2DArray;
  };
};

struct ID3D11VideoProcessorEnumerator : ID3D11DeviceChild {
  STDMETHOD(GetVideoProcessorContentDesc)(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pContentDesc) PURE;
  // Support is told by the bits in pFlags, so a caller tests those as well as the result.
  STDMETHOD(CheckVideoProcessorFormat)(DXGI_FORMAT Format, UINT* pFlags) PURE;
  STDMETHOD(GetVideoProcessorCaps)(D3D11_VIDEO_PROCESSOR_CAPS* pCaps) PURE;
  STDMETHOD(GetVideoProcessorRateConversionCaps)(UINT TypeIndex, D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* pCaps) PURE;
};
CORVANE_INTERFACE_ID(ID3D11VideoProcessorEnumerator, "31627037-53AB-4200-9061-05FAA9AB45F9");

// The stream and output settings belong to a processor: the context's setters name it, and a blit
// reads what was last set on it.
struct ID3D11VideoProcessor : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc) = 0;
  virtual void STDMETHODCALLTYPE GetRateConversionCaps(D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* pCaps) = 0;
};
CORVANE_INTERFACE_ID(ID3D11VideoProcessor, "1D7B0652-185F-41C6-85CE-0C5BE3D4AE6C");

struct ID3D11VideoProcessorInputView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11VideoProcessorInputView, "11EC5A5F-51DC-4945-AB34-6E8C21300EA5");

struct ID3D11VideoProcessorOutputView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc) = 0;
};
CORVANE_INTERFACE_ID(ID3D11VideoProcessorOutputView, "A048285E-25A9-4527-BD93-D68B68C44254");

// Describes one input of a blit. PastFrames and FutureFrames give the lengths of the surface
// arrays, and the Right members serve the second eye of stereo video. The entry's position in the
// array is the StreamIndex that the setters use.
struct D3D11_VIDEO_PROCESSOR_STREAM {
  BOOL Enable;
  UINT OutputIndex;
  UINT InputFrameOrField;
  UINT PastFrames;
  UINT FutureFrames;
  ID3D11VideoProcessorInputView** ppPastSurfaces;
  ID3D11VideoProcessorInputView* pInputSurface;
  ID3D11VideoProcessorInputView** ppFutureSurfaces;
  ID3D11VideoProcessorInputView** ppPastSurfacesRight;
  ID3D11VideoProcessorInputView* pInputSurfaceRight;
  ID3D11VideoProcessorInputView** ppFutureSurfacesRight;
};

// The order is fixed by the parameters: first the enumerator from a content description, then the
// processor and the views, which all take that enumerator.
struct ID3D11VideoDevice : IUnknown {
  STDMETHOD(CreateVideoProcessor)(ID3D11VideoProcessorEnumerator* pEnum, UINT RateConversionIndex,
                                  ID3D11VideoProcessor** ppVideoProcessor) PURE;
  // The texture's format needs the input support flag; an output view needs the output flag
  // instead.
  STDMETHOD(CreateVideoProcessorInputView)(ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
                                           const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc,
                                           ID3D11VideoProcessorInputView** ppVPIView) PURE;
  STDMETHOD(CreateVideoProcessorOutputView)(ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
                                            const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc,
                                            ID3D11VideoProcessorOutputView** ppVPOView) PURE;
  STDMETHOD(CreateVideoProcessorEnumerator)(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc,
                                            ID3D11VideoProcessorEnumerator** ppEnum) PURE;
};
CORVANE_INTERFACE_ID(ID3D11VideoDevice, "10EC4D5B-975A-4689-B9E4-D0AAC30FE333");

// The setters return nothing, so a caller gets no error from them; VideoProcessorBlt is the call
// with a result to check.
struct ID3D11VideoContext : ID3D11DeviceChild {
  // Limits what a blit may touch: pixels outside the rectangle keep their content. While Enable is
  // false the whole output surface is the target.
  virtual void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* pVideoProcessor, BOOL Enable,
                                                                   const RECT* pRect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetOutputBackgroundColor(ID3D11VideoProcessor* pVideoProcessor,
                                                                        BOOL YCbCr, const D3D11_VIDEO_COLOR* pColor) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace(ID3D11VideoProcessor* pVideoProcessor,
                                                                   const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* pColorSpace) = 0;
  // The getters let code that shares a processor save its settings and put them back afterwards.
  virtual void STDMETHODCALLTYPE VideoProcessorGetOutputTargetRect(ID3D11VideoProcessor* pVideoProcessor,
                                                                   BOOL* Enabled, RECT* pRect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorGetOutputBackgroundColor(ID3D11VideoProcessor* pVideoProcessor,
                                                                        BOOL* pYCbCr, D3D11_VIDEO_COLOR* pColor) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorGetOutputColorSpace(ID3D11VideoProcessor* pVideoProcessor,
                                                                   D3D11_VIDEO_PROCESSOR_COLOR_SPACE* pColorSpace) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* pVideoProcessor,
                                                                    UINT StreamIndex,
                                                                    D3D11_VIDEO_FRAME_FORMAT FrameFormat) = 0;
  // Set for each stream apart from the output's colour space, since the conversion follows from
  // the difference between the two.
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* pVideoProcessor,
                                                                   UINT StreamIndex,
                                                                   const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* pColorSpace) = 0;
  // While Enable is false the whole input picture is used.
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* pVideoProcessor,
                                                                   UINT StreamIndex, BOOL Enable, const RECT* pRect) = 0;
  // The source is scaled to fill this rectangle, so the caller keeps the aspect ratio. A 4:3
  // picture in 1920x1080 gets left 240 and right 1680, and the 240 columns on either side take the
  // background colour.
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* pVideoProcessor,
                                                                 UINT StreamIndex, BOOL Enable, const RECT* pRect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamFilter(ID3D11VideoProcessor* pVideoProcessor, UINT StreamIndex,
                                                               D3D11_VIDEO_PROCESSOR_FILTER Filter, BOOL Enable,
                                                               int Level) = 0;
  // Direct3D starts streams with this on, which lets a driver alter the picture; FALSE asks for
  // the plain conversion.
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* pVideoProcessor,
                                                                           UINT StreamIndex, BOOL Enable) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorGetStreamFrameFormat(ID3D11VideoProcessor* pVideoProcessor,
                                                                    UINT StreamIndex,
                                                                    D3D11_VIDEO_FRAME_FORMAT* pFrameFormat) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorGetStreamColorSpace(ID3D11VideoProcessor* pVideoProcessor,
                                                                   UINT StreamIndex,
                                                                   D3D11_VIDEO_PROCESSOR_COLOR_SPACE* pColorSpace) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorGetStreamSourceRect(ID3D11VideoProcessor* pVideoProcessor,
                                                                   UINT StreamIndex, BOOL* pEnabled, RECT* pRect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorGetStreamDestRect(ID3D11VideoProcessor* pVideoProcessor,
                                                                 UINT StreamIndex, BOOL* pEnabled, RECT* pRect) = 0;
  // Draws StreamCount entries of pStreams into the view, with the rectangles and colours set on
  // the processor beforehand.
  STDMETHOD(VideoProcessorBlt)(ID3D11VideoProcessor* pVideoProcessor, ID3D11VideoProcessorOutputView* pView,
                               UINT OutputFrame, UINT StreamCount, const D3D11_VIDEO_PROCESSOR_STREAM* pStreams) PURE;
};
CORVANE_INTERFACE_ID(ID3D11VideoContext, "61F21C45-3C0E-4A74-9CEA-67100D9AD5E4");
