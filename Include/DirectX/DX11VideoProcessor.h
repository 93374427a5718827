// GPU picture copies of the video processor's path: the RGB transform copy draws a rectangle of
// one RGB texture into a rectangle of another of the same device with a pixel shader written for
// the job, mirroring, scaling (through a mip-mapped cut when the picture shrinks by more than about
// 1.59 times) and multiplying by a colour matrix on the way.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "DirectX/DXBase.h"

// The pixel shader text of a transform copy: the PS_FLIP_CONVERT constants when a mirror applies
// or a matrix is given; the mirror lines; the colour matrix by its length (13 floats or more: each
// channel from all four plus vecShift; 1 to 12: red, green and blue from red, green and blue plus
// each row's fourth value, alpha kept).
std::string DX_TransformRGBShaderText(bool mirror, size_t matrixCount);

// Copies `sourceRect` of the source (null or empty: the whole texture; reversed sides mirror) into
// `destinationRect` of the destination (null: the whole texture; zero width or height: a position
// where the source rectangle lands unscaled; reversed sides mirror). A rectangle reversed on both
// sides is not mirrored. `matrix` holds up to 20 floats (rows vecR, vecG, vecB, vecA, vecShift); a
// clear colour fills the destination first; `store` keeps the compiled shaders (null: the frame
// factory's side data). An `alpha` below 1 scales the copy's alpha by it and blends the copy over
// the destination by that alpha. S_FALSE when nothing of the source rectangle lies in the source
// texture; E_INVALIDARG without both textures; else the result of the cut or the draw.
HRESULT DX_TextureTransformRGB(IUnknown* source, IUnknown* destination, const RECT* sourceRect,
                               const RECT* destinationRect, const FLOAT* matrix, size_t matrixCount,
                               const FLOAT* clearColour, IQvSideData* store, double alpha = 1.0);

#include "Base/VxAutoObj.h"

class DX11Texture;

// The RGB operations of a copy: the colour matrix of the transform copy (up to 20 floats).
using DX_RgbOps = std::vector<FLOAT>;

// Copies `rcSrc` of the source (null or empty: the whole source) into `rcDst` of the target (null:
// the whole target; zero width or height: a position) between RGB textures of one device: a region
// copy when nothing changes on the way, else the RGB transform copy. 0x80040248 when a YUV texture
// would need the video processor.
HRESULT DX_TextureCopyRGB(IUnknown* source, IUnknown* target, const RECT* rcSrc, const RECT* rcDst, bool clear,
                          const DX_RgbOps* ops, IQvSideData* store);
// Draws the RGB source turned a quarter turn into `rcDst` of the RGB target (null: the whole
// target). S_FALSE when nothing lands in the target.
HRESULT DX_TextureRotate90(bool left, IUnknown* source, IUnknown* target, const RECT* rcDst, IQvSideData* store = nullptr);
// Writes UYVY data held in a four-channel texture into a YUY2 texture.
HRESULT DX_TextureUYVYToYUY2(IUnknown* source, IUnknown* target, IQvSideData* store = nullptr);

// The content description of an operation: progressive, rates 1/1, input size of the input
// texture, output size of the output texture (0 x 0 without one), the given usage.
D3D11_VIDEO_PROCESSOR_CONTENT_DESC DXV_ContentDescMake(IUnknown* input, IUnknown* output, D3D11_VIDEO_USAGE usage);

// One Direct3D 11 video processor with its enumerator, made for one device and one input frame
// format, and the stream state its operations set. T is the derived class, whose Close runs
// before every re-initialisation.
template <class T>
class DXV11ProcessorBase : public AutoObjBaseGC<T, IUnknown> {
 public:
  DXV11ProcessorBase();
  ~DXV11ProcessorBase() override;

  // S_OK after a (re)initialisation; S_FALSE when already set up for this device and input frame
  // format (sizes, rates and usage do not count).
  HRESULT _Init(ID3D11Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc);
  bool _IsInit() const;
  HRESULT _CreateInputView(ID3D11Texture2D* texture, ID3D11VideoProcessorInputView** view);
  HRESULT _CreateOutputView(ID3D11Texture2D* texture, ID3D11VideoProcessorOutputView** view);
  // Stream 0's source and destination rectangles and the output target rectangle; with
  // `fillOutside` the whole output is written, outside the destination in the background colour.
  bool _RectsSet(const RECT* source, const RECT* destination, bool fillOutside);
  // The output texture of an operation: the input's description with the format (when not 0) and
  // the size (when both given; the height's sign is ignored) replaced, made shareable for
  // rendering; kept when `texture` already holds one of that description.
  HRESULT _CreateOutputTex(IUnknown* input, CAutoObj<DX11Texture>& texture, LONG width, LONG height,
                           DXGI_FORMAT format);
  // Releases the video objects and the capabilities.
  void Close();

  // ---- operations between textures (textures or texture objects) of one device ----
  // A new texture holding the RGB source turned a quarter turn (`left`: counter-clockwise).
  HRESULT DXV_Rotate90(bool left, IUnknown* source, DX11Texture** out);
  // Mirrors the source into the target (mode 1 left to right, 2 top to bottom, 3 both); without a
  // target the source itself is mirrored.
  HRESULT DXV_Mirror(INT mode, IUnknown* source, IUnknown* target);
  // A new B8G8R8A8 texture of the source's size holding the source with the colour matrix applied.
  HRESULT DXV_Convert(IUnknown* source, DX11Texture** out, const DX_RgbOps* ops);
  // Copies the source into `rcDst` of the target (null: the whole target; zero width or height: a
  // position), clearing the rest with `clear`: a region copy, the RGB transform copy or the video
  // processor, whichever the two formats and the operations allow.
  HRESULT DXV_Copy(IUnknown* source, IUnknown* target, const RECT* rcDst, bool clear, const DX_RgbOps* ops);
  // The video processor's copy; at least one of the two is YUV.
  HRESULT DXV_CopyYUV(IUnknown* source, IUnknown* target, const RECT* rcDst, bool clear);

  ID3D11VideoProcessorEnumerator* EnumeratorGet() const { return m_cpDXV11ProcessorEnumerator; }
  ID3D11VideoContext* ContextGet() const { return m_cpDXV11Context; }
  ID3D11VideoProcessor* ProcessorGet() const { return m_cpDXV11Processor; }
  DXGI_FORMAT FormatDIGet() const { return m_eFormatDI; }
  // The usage of the processor's content descriptions, fixed at construction by the factory
  // setting "gpu.high_quality_scaling" (default true: quality, false: speed).
  D3D11_VIDEO_USAGE UsageGet() const { return m_eUsage; }
  // The processor's own store of compiled shaders and vertex buffers.
  IQvSideData* ShaderContextGet() const { return m_cpShaderContext; }

 protected:
  CComPtr<ID3D11VideoDevice> m_cpDXV11Device;
  CComPtr<ID3D11VideoContext> m_cpDXV11Context;
  CComPtr<ID3D11VideoProcessor> m_cpDXV11Processor;
  CComPtr<ID3D11VideoProcessorEnumerator> m_cpDXV11ProcessorEnumerator;
  D3D11_VIDEO_PROCESSOR_CAPS m_Caps{};
  D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* m_pRateCaps = nullptr;
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE m_arrColorSpace[17]{};
  DXGI_FORMAT m_eFormatDI = DXGI_FORMAT_YUY2;
  D3D11_VIDEO_USAGE m_eUsage = D3D11_VIDEO_USAGE_OPTIMAL_QUALITY;
  CComAutoCriticalSection m_csProcessor;  // held by every blit, before the device's protection
  // The stream geometry last given to the processor, so that repeated copies skip setting it.
  RECT m_rcStreamSource{}, m_rcStreamTarget{};
  INT m_bStreamClear = 0;
  // Parts of the textures a blit reads and writes, as fractions (zero: the whole textures).
  DX_RECT_REL m_rcRelSource{}, m_rcRelTarget{};
  // The store of the compiled shaders and vertex buffers of the copies of this processor.
  CComPtr<IQvSideData> m_cpShaderContext;

 private:
  void ShaderContextMake();
  void DefaultsSet(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc);
  DXGI_FORMAT FormatDIChoose(ID3D11VideoProcessorEnumerator* enumerator);
  void StreamStateApply(IUnknown* source, IUnknown* target, const RECT& place, bool clear);
};

class DXV11Processor : public DXV11ProcessorBase<DXV11Processor> {
 public:
  ~DXV11Processor() override;
  // The base close, then the held object let go, the counter cleared and the input queue emptied.
  void Close();

  // Pairs the field pictures of an output drawn one picture per field (above 40 a second, on the
  // GPU): the first of a pair is kept (S_FALSE), the second makes with it one interlaced frame at
  // half the rate, timed from the first field's start to the later stop, with both fields' audio
  // and side data (S_OK). A break, or a field of other properties, starts a new pair with it.
  // 0x80040248 for a frame that cannot be combined (the kept field is dropped); when the frame
  // factory cannot make the frame, its failure, and the kept field is dropped too.
  HRESULT QvFrame_CombineFields(IUnknown* frame, bool topFieldFirst, IQvFrame** out);

 private:
  CComPtr<IQvFrame> m_qpFieldPending;  // the first field of the pair being made
  // Queued input textures: two holders and a reference each.
  struct InputEntry {
    CAutoObj<IUnknown> first, second;
    CComPtr<IUnknown> reference;
  };
  // Pending objects with a value each, under their own lock.
  struct PendingEntry {
    CAutoObj<IUnknown> object;
    LONGLONG value = 0;
  };
  CAutoObj<IUnknown> m_held;
  LONG m_nCounter = 0;
  std::deque<InputEntry> m_queueInput;
  CComAutoCriticalSection m_csPending;
  std::deque<PendingEntry> m_queuePending;
  CComPtr<IUnknown> m_cpReference;
};

#include "Base/VxObjCache.h"

// A new processor with one reference; E_POINTER without output.
HRESULT DXV11ProcessorCreate(DXV11Processor** object);
// The processor registered under `name`, made and registered on first use; empty for a missing or
// empty name, or when the map cannot take it. Handing one out clears its keep-alive.
CAutoObj<DXV11Processor> DXV11ProcessorGet(const char16_t* name);
// The calling thread's processor (named "0x%08X" by the thread identifier).
CAutoObj<DXV11Processor> DXV11ProcessorThreadGet();
// The process-wide map of named processors, whose collector drops idle ones.
CNamedPtrMap_GC<DXV11Processor>& DXV11ProcessorMap();
// Empties the map at module shutdown (the collector stopped first with `stopCollector`); the
// processors go as their last users let them go.
void DXV11ProcessorMapReset(bool stopCollector);
// The collector thread of the map: started when it is not running, and stopped.
void DXV11ProcessorCollectorStart();
void DXV11ProcessorCollectorStop();
