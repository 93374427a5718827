// Display names of the well-known identifiers of the media graph, component and kernel-streaming
// interfaces, for trace lines (GuidName).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "Base/VxFourCC.h"
#include "Base/VxText.h"
#include "win/text.h"

namespace {

// Turns GUIDs into readable text by binary search in a static table, with computed text for GUIDs
// that have no row. The rows are written in a loose, grouped order, so GuidTableSort must put them
// into byte order once before a search can work; a flag published after the sort tells readers in
// other threads that the table is ready and will no longer change. GuidName runs that sort itself
// and always falls back to some text form, writing into the caller's buffer. GuidNameLookup
// neither sorts nor formats: it yields an empty string until the sort has been done, and for a
// GUID without a row.
struct GuidNameRow {
  // Sort and search key, compared as 16 raw bytes, so a row may be added at any place in the list.
  // Each GUID should appear once: std::sort is not stable, so with two rows of the same GUID it
  // would be unspecified which name a search returns.
  GUID guid;
  // Points to a string literal, which lives as long as the program. That is why the sort can move
  // rows about freely and why a lookup can hand the pointer out without copying the text or giving
  // the caller anything to free.
  const char16_t* name;
};

using corvane::com::GuidFromText;

// Filter and graph classes, filter categories, interfaces, major types, subtypes, format types,
// property sets, time formats and pin categories.
GuidNameRow g_guidNames[] = {
    {GuidFromText("00000000-0000-0000-0000-000000000000"), u"GUID_NULL"},
    {GuidFromText("E436EBB3-524F-11CE-9F53-0020AF0BA770"), u"Filter Graph"},
    {GuidFromText("FCC152B7-F372-11D0-8E00-00C04FD7C08B"), u"DVD Graph Builder"},
    {GuidFromText("BF87B6E0-8C27-11D0-B3F0-00AA003761C5"), u"Capture Graph Builder"},
    {GuidFromText("E436EBB1-524F-11CE-9F53-0020AF0BA770"), u"System Reference clock"},
    {GuidFromText("9B8C4620-2C1A-11D0-8493-00A02438AD48"), u"DVD Navigator"},
    {GuidFromText("E436EBB5-524F-11CE-9F53-0020AF0BA770"), u"Async Reader"},
    {GuidFromText("E436EBB6-524F-11CE-9F53-0020AF0BA770"), u"File Source (URL)"},
    {GuidFromText("1643E180-90F5-11CE-97D5-00AA0055595A"), u"Colour space convertor"},
    {GuidFromText("F8388A40-D5BB-11D0-BE5A-0080C706568E"), u"Infinite Pin Tee Filter"},
    {GuidFromText("CC58E280-8AA1-11D1-B3F1-00AA003761C5"), u"Smart Tee Filter"},
    {GuidFromText("1B544C22-FD0B-11CE-8C63-00AA0044B51E"), u"Vfw Capture Filter"},
    {GuidFromText("4A2286E0-7BEF-11CE-9BD9-0000E202599C"), u"MPEG-1 Audio Decoder"},
    {GuidFromText("FEB50740-7BEF-11CE-9BD9-0000E202599C"), u"MPEG-1 Video Decoder"},
    {GuidFromText("6A08CF80-0E18-11CF-A24D-0020AFD79767"), u"ACM wrapper"},
    {GuidFromText("E2510970-F137-11CE-8B67-00AA00A3F1A6"), u"Avi Mux"},
    {GuidFromText("1B544C20-FD0B-11CE-8C63-00AA0044B51E"), u"Avi Splitter"},
    {GuidFromText("D76E2820-1563-11CF-AC98-00AA004C0FA9"), u"AVI Compressor"},
    {GuidFromText("CF49D4E0-1115-11CE-B03A-0020AF0BA770"), u"AVI Decompressor"},
    {GuidFromText("A888DF60-1E90-11CF-AC98-00AA004C0FA9"), u"AVI Draw Filter"},
    {GuidFromText("336475D0-942A-11CE-A870-00AA002FEAB5"), u"MPEG-1 Stream Splitter"},
    {GuidFromText("AFB6C280-2C41-11D3-8A60-0000F81E0E4A"), u"MPEG-2 Demultiplexer"},
    {GuidFromText("3AE86B20-7BE8-11D1-ABE6-00A0C905F375"), u"MPEG-2 Splitter"},
    {GuidFromText("D51BD5A1-7548-11CF-A520-0080C77EF58A"), u"Wave Parser"},
    {GuidFromText("129D7E40-C10D-11D0-AFB9-00AA00B67A42"), u"DV Mux"},
    {GuidFromText("4EB31670-9FC6-11CF-AF6E-00AA00B67A42"), u"DV Splitter"},
    {GuidFromText("B1B77C00-C3E4-11CF-AF79-00AA00B67A42"), u"DV Video Codec"},
    {GuidFromText("13AA3650-BB6F-11D0-AFB9-00AA00B67A42"), u"DV Video Encoder"},
    {GuidFromText("6E8D4A20-310C-11D0-B79A-00AA003767A7"), u"Line21 Decoder"},
    {GuidFromText("CD8743A1-3736-11D0-9E69-00C04FD7C15B"), u"Overlay Mixer"},
    {GuidFromText("A0025E90-E45B-11D1-ABE9-00A0C905F375"), u"Overlay Mixer 2"},
    {GuidFromText("70E102B0-5556-11CE-97C0-00AA0055595A"), u"Video Renderer"},
    {GuidFromText("B87BEB7B-8D29-423F-AE4D-6582C10175AC"), u"VMR"},
    {GuidFromText("51B4ABF3-748F-4E3B-A276-C828330E926A"), u"Video Mixing Renderer 9"},
    {GuidFromText("E30629D1-27E5-11CE-875D-00608CB78066"), u"Audio Render"},
    {GuidFromText("79376820-07D0-11CF-A24D-0020AFD79767"), u"DirectSound Renderer"},
    {GuidFromText("07B65360-C445-11CE-AFDE-00AA006C14F4"), u"MIDI Renderer"},
    {GuidFromText("C1F400A4-3F08-11D3-9F0B-006008039E37"), u"Null Renderer"},
    {GuidFromText("8596E5F0-0DA5-11D0-BD21-00A0C911CE86"), u"File Writer"},
    {GuidFromText("187463A0-5BB7-11D3-ACBE-0080C75E246E"), u"Asf Reader"},
    {GuidFromText("7C23220E-55BB-11D3-8B16-00C04FB6BD3D"), u"Asf Writer"},
    {GuidFromText("94297043-BD82-4DFD-B0DE-8177739C6D20"), u"WMP DMO Container"},
    {GuidFromText("266EEE41-6C63-11CF-8A03-00AA006ECB65"), u"TV Tuner Filter Property Page"},
    {GuidFromText("71F96461-78F3-11D0-A18C-00A0C9118956"), u"Crossbar Filter Property Page"},
    {GuidFromText("71F96463-78F3-11D0-A18C-00A0C9118956"), u"TV Audio Filter Property Page"},
    {GuidFromText("71F96464-78F3-11D0-A18C-00A0C9118956"), u"Video Proc Amp Property Page"},
    {GuidFromText("71F96465-78F3-11D0-A18C-00A0C9118956"), u"Camera Control Property Page"},
    {GuidFromText("71F96466-78F3-11D0-A18C-00A0C9118956"), u"Analog Video Decoder Property Page"},
    {GuidFromText("71F96467-78F3-11D0-A18C-00A0C9118956"), u"Video Stream Config Property page"},
    {GuidFromText("37E92A92-D9AA-11D2-BF84-8EF2B1555AED"), u"Audio Renderer Advanced Property page"},
    {GuidFromText("DA4E3DA0-D07D-11D0-BD50-00A0C911CE86"), u"Active Movie Categories"},
    {GuidFromText("083863F1-70DE-11D0-BD40-00A0C911CE86"), u"DirectShow Filters category"},
    {GuidFromText("33D9A761-90C8-11D0-BD43-00A0C911CE86"), u"Audio Compressor Category"},
    {GuidFromText("33D9A762-90C8-11D0-BD43-00A0C911CE86"), u"Audio Input Device Category"},
    {GuidFromText("E0F158E1-CB04-11D0-BD4E-00A0C911CE86"), u"Audio Renderer Category"},
    {GuidFromText("2721AE20-7E70-11D0-A5D6-28DB04C10000"), u"DVD HW Decoders Category"},
    {GuidFromText("4EFE2452-168A-11D1-BC76-00C04FB9453B"), u"Midi Renderer Category"},
    {GuidFromText("33D9A760-90C8-11D0-BD43-00A0C911CE86"), u"Video Compressor Category"},
    {GuidFromText("860BB310-5D01-11D0-BD3B-00A0C911CE86"), u"Video Input Device Category"},
    {GuidFromText("65E8773D-8F56-11D0-A3B9-00A0C9223196"), u"WDM Streaming Capture Devices"},
    {GuidFromText("65E8773E-8F56-11D0-A3B9-00A0C9223196"), u"WDM Streaming Rendering Devices"},
    {GuidFromText("56ED71A0-AF5F-11D0-B3F0-00AA003761C5"), u"IAMBufferNegotiation"},
    {GuidFromText("F90A6130-B658-11D2-AE49-0000F8754B99"), u"IAMDeviceRemoval"},
    {GuidFromText("2DD74950-A890-11D1-ABE8-00A0C905F375"), u"IAMFilterMiscFlags"},
    {GuidFromText("62EA93BA-EC62-11D2-B770-00C04FB6BD3D"), u"IAMLatency"},
    {GuidFromText("6E8D4A21-310C-11D0-B79A-00AA003767A7"), u"IAMLine21Decoder"},
    {GuidFromText("8E1C39A1-DE53-11CF-AA63-0080C744528D"), u"IAMOpenProgress"},
    {GuidFromText("F185FE76-E64E-11D2-B76E-00C04FB6BD3D"), u"IAMPushSource"},
    {GuidFromText("C6E13340-30AC-11D0-A18C-00A0C9118956"), u"IAMStreamConfig"},
    {GuidFromText("56A86895-0AD4-11CE-B03A-0020AF0BA770"), u"IBaseFilter"},
    {GuidFromText("56A868B3-0AD4-11CE-B03A-0020AF0BA770"), u"IBasicAudio"},
    {GuidFromText("56A868B5-0AD4-11CE-B03A-0020AF0BA770"), u"IBasicVideo"},
    {GuidFromText("329BB360-F6EA-11D1-9038-00A0C9697298"), u"IBasicVideo2"},
    {GuidFromText("A70EFE61-E2A3-11D0-A9BE-00AA0061BE93"), u"IDvdControl"},
    {GuidFromText("33BC7430-EEC0-11D2-8201-00A0C9D74842"), u"IDvdControl2"},
    {GuidFromText("FCC152B6-F372-11D0-8E00-00C04FD7C08B"), u"IDvdGraphBuilder"},
    {GuidFromText("A70EFE60-E2A3-11D0-A9BE-00AA0061BE93"), u"IDvdInfo"},
    {GuidFromText("34151510-EEC0-11D2-8201-00A0C9D74842"), u"IDvdInfo2"},
    {GuidFromText("86303D6D-1C4A-4087-AB42-F711167048EF"), u"IDvdState"},
    {GuidFromText("56A86893-0AD4-11CE-B03A-0020AF0BA770"), u"IEnumFilters"},
    {GuidFromText("89C31040-846B-11CE-97D3-00AA0055595A"), u"IEnumMediaTypes"},
    {GuidFromText("56A86892-0AD4-11CE-B03A-0020AF0BA770"), u"IEnumPins"},
    {GuidFromText("A2104830-7C70-11CF-8BCE-00AA00A3F1A6"), u"IFileSinkFilter"},
    {GuidFromText("56A868A6-0AD4-11CE-B03A-0020AF0BA770"), u"IFileSourceFilter"},
    {GuidFromText("56A8689F-0AD4-11CE-B03A-0020AF0BA770"), u"IFilterGraph"},
    {GuidFromText("36B73882-C2C8-11CF-8B46-00805F6CEF60"), u"IFilterGraph2"},
    {GuidFromText("56A868A9-0AD4-11CE-B03A-0020AF0BA770"), u"IGraphBuilder"},
    {GuidFromText("B8E8BD60-0BFE-11D0-AF91-00AA00B67A42"), u"IIPDVDec"},
    {GuidFromText("B61178D1-A2D9-11CF-9E53-00AA00A216A1"), u"IKsPin"},
    {GuidFromText("31EFAC30-515C-11D0-A9AA-00AA0061BE93"), u"IKsPropertySet"},
    {GuidFromText("56A868B1-0AD4-11CE-B03A-0020AF0BA770"), u"IMediaControl"},
    {GuidFromText("56A868B6-0AD4-11CE-B03A-0020AF0BA770"), u"IMediaEvent"},
    {GuidFromText("56A868C0-0AD4-11CE-B03A-0020AF0BA770"), u"IMediaEventEx"},
    {GuidFromText("56A86899-0AD4-11CE-B03A-0020AF0BA770"), u"IMediaFilter"},
    {GuidFromText("56A868B2-0AD4-11CE-B03A-0020AF0BA770"), u"IMediaPosition"},
    {GuidFromText("56A8689A-0AD4-11CE-B03A-0020AF0BA770"), u"IMediaSample"},
    {GuidFromText("36B73884-C2C8-11CF-8B46-00805F6CEF60"), u"IMediaSample2"},
    {GuidFromText("36B73880-C2C8-11CF-8B46-00805F6CEF60"), u"IMediaSeeking"},
    {GuidFromText("56A8689C-0AD4-11CE-B03A-0020AF0BA770"), u"IMemAllocator"},
    {GuidFromText("56A8689D-0AD4-11CE-B03A-0020AF0BA770"), u"IMemInputPin"},
    {GuidFromText("593CDDE1-0759-11D1-9E69-00C04FD7C15B"), u"IMixerPinConfig"},
    {GuidFromText("EBF47182-8764-11D1-9E69-00C04FD7C15B"), u"IMixerPinConfig2"},
    {GuidFromText("56A868A1-0AD4-11CE-B03A-0020AF0BA770"), u"IOverlay"},
    {GuidFromText("56A86891-0AD4-11CE-B03A-0020AF0BA770"), u"IPin"},
    {GuidFromText("56A868A5-0AD4-11CE-B03A-0020AF0BA770"), u"IQualityControl"},
    {GuidFromText("56A86897-0AD4-11CE-B03A-0020AF0BA770"), u"IReferenceClock"},
    {GuidFromText("56A868B4-0AD4-11CE-B03A-0020AF0BA770"), u"IVideoWindow"},
    {GuidFromText("0000010F-0000-0000-C000-000000000046"), u"IAdviseSink"},
    {GuidFromText("3AF24290-0C96-11CE-A0CF-00AA00600AB8"), u"IAdviseSinkEx"},
    {GuidFromText("FC4801A1-2BA9-11CF-A229-00AA003D7352"), u"IBindHost"},
    {GuidFromText("0000013D-0000-0000-C000-000000000046"), u"IClientSecurity"},
    {GuidFromText("B196B284-BAB4-101A-B69C-00AA00341D07"), u"IConnectionPointContainer"},
    {GuidFromText("618F8AD4-8B7A-11D0-8FCC-00C04FD9189D"), u"IDirectDraw3"},
    {GuidFromText("6C14DB81-A733-11CE-A521-0020AF0BE560"), u"IDirectDrawSurface"},
    {GuidFromText("00020400-0000-0000-C000-000000000046"), u"IDispatch"},
    {GuidFromText("FC4801A3-2BA9-11CF-A229-00AA003D7352"), u"IObjectWithSite"},
    {GuidFromText("00000118-0000-0000-C000-000000000046"), u"IOleClientSite"},
    {GuidFromText("B196B288-BAB4-101A-B69C-00AA00341D07"), u"IOleControl"},
    {GuidFromText("B196B289-BAB4-101A-B69C-00AA00341D07"), u"IOleControlSite"},
    {GuidFromText("00000116-0000-0000-C000-000000000046"), u"IOleInPlaceFrame"},
    {GuidFromText("00000113-0000-0000-C000-000000000046"), u"IOleInPlaceObject"},
    {GuidFromText("1C2056CC-5EF4-101B-8BC8-00AA003E3B29"), u"IOleInPlaceObjectWindowless"},
    {GuidFromText("00000119-0000-0000-C000-000000000046"), u"IOleInPlaceSite"},
    {GuidFromText("9C2CAD80-3424-11CF-B670-00AA004CD6D8"), u"IOleInPlaceSiteEx"},
    {GuidFromText("922EADA0-3424-11CF-B670-00AA004CD6D8"), u"IOleInPlaceSiteWindowless"},
    {GuidFromText("00000115-0000-0000-C000-000000000046"), u"IOleInPlaceUIWindow"},
    {GuidFromText("00000112-0000-0000-C000-000000000046"), u"IOleObject"},
    {GuidFromText("00000114-0000-0000-C000-000000000046"), u"IOleWindow"},
    {GuidFromText("37D84F60-42CB-11CE-8135-00AA004BB851"), u"IPersistPropertyBag"},
    {GuidFromText("22F55881-280B-11D0-A8A9-00A0C90C2004"), u"IPersistPropertyBag2"},
    {GuidFromText("00000109-0000-0000-C000-000000000046"), u"IPersistStream"},
    {GuidFromText("7FD52380-4E07-101B-AE2D-08002B2EC713"), u"IPersistStreamInit"},
    {GuidFromText("0000010A-0000-0000-C000-000000000046"), u"IPersistStorage"},
    {GuidFromText("9BFBBC02-EFF1-101A-84ED-00AA00341D07"), u"IPropertyNotifySink"},
    {GuidFromText("CF51ED10-62FE-11CF-BF86-00A0C9034836"), u"IQuickActivate"},
    {GuidFromText("00000126-0000-0000-C000-000000000046"), u"IRunnableObject"},
    {GuidFromText("6D5140C1-7436-11CE-8034-00AA006009FA"), u"IServiceProvider"},
    {GuidFromText("B196B28B-BAB4-101A-B69C-00AA00341D07"), u"ISpecifyPropertyPages"},
    {GuidFromText("0000010D-0000-0000-C000-000000000046"), u"IViewObject"},
    {GuidFromText("3AF24292-0C96-11CE-A0CF-00AA00600AB8"), u"IViewObjectEx"},
    {GuidFromText("BB1A2AE1-A4F9-11CF-8F20-00805F2CD064"), u"IActiveScript"},
    {GuidFromText("332C4425-26CB-11D0-B483-00C04FD90119"), u"IHTMLDocument2"},
    {GuidFromText("163BB1E0-6E00-11CF-837A-48DC04C10000"), u"IHTMLLocation"},
    {GuidFromText("332C4427-26CB-11D0-B483-00C04FD90119"), u"IHTMLWindow2"},
    {GuidFromText("CB5BDC81-93C1-11CF-8F20-00805F2CD064"), u"IObjectSafety"},
    {GuidFromText("B722BCCB-4E68-101B-A2BC-00AA00404770"), u"IOleCommandTarget"},
    {GuidFromText("00000008-0000-0000-C000-000000000046"), u"IProxyManager"},
    {GuidFromText("3050F35F-98B5-11CF-BB82-00AA00BDCE0B"), u"ITimerService"},
    {GuidFromText("0002DF05-0000-0000-C000-000000000046"), u"IWebBrowserApp"},
    {GuidFromText("D30C1661-CDAF-11D0-8A3E-00C04FC9E26E"), u"IWebBrowser2"},
    {GuidFromText("0482DEE1-7817-11CF-8A03-00AA006ECB65"), u"MEDIATYPE_AnalogAudio"},
    {GuidFromText("0482DDE1-7817-11CF-8A03-00AA006ECB65"), u"MEDIATYPE_AnalogVideo"},
    {GuidFromText("73646976-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_Video"},
    {GuidFromText("73647561-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_Audio"},
    {GuidFromText("E436EB83-524F-11CE-9F53-0020AF0BA770"), u"MEDIATYPE_Stream"},
    {GuidFromText("ED0B916A-044D-11D1-AA78-00C04FC31D60"), u"MEDIATYPE_DVD_ENCRYPTED_PACK"},
    {GuidFromText("E06D802E-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIATYPE_DVD_NAVIGATION"},
    {GuidFromText("E06D8020-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIATYPE_MPEG2_PES"},
    {GuidFromText("36523B13-8EE5-11D1-8CA3-0060B057664A"), u"MEDIATYPE_MPEG2_PACK"},
    {GuidFromText("670AEA80-3A82-11D0-B79B-00AA003767A7"), u"MEDIATYPE_AUXLine21Data"},
    {GuidFromText("656C6966-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_File"},
    {GuidFromText("73766169-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_Interleaved"},
    {GuidFromText("74726C6D-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_LMRT"},
    {GuidFromText("E436EB82-524F-11CE-9F53-0020AF0BA770"), u"MEDIATYPE_MPEG1SystemStream"},
    {GuidFromText("7364696D-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_Midi"},
    {GuidFromText("73636D64-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_ScriptCommand"},
    {GuidFromText("73747874-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_Text"},
    {GuidFromText("0482DEE3-7817-11CF-8A03-00AA006ECB65"), u"MEDIATYPE_Timecode"},
    {GuidFromText("736C7275-0000-0010-8000-00AA00389B71"), u"MEDIATYPE_URL_STREAM"},
    {GuidFromText("F72A76E1-EB0A-11D0-ACE4-0000C0CC16BA"), u"MEDIATYPE_VBI"},
    {GuidFromText("00000001-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_PCM"},
    {GuidFromText("E436EB8B-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_WAVE"},
    {GuidFromText("E06D802C-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_DOLBY_AC3"},
    {GuidFromText("00000092-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_DOLBY_AC3_SPDIF"},
    {GuidFromText("000000FF-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_AAC"},
    {GuidFromText("00000240-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_RAW_SPORT"},
    {GuidFromText("00000241-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_SPDIF_TAG_241h"},
    {GuidFromText("E436EB78-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_RGB1"},
    {GuidFromText("E436EB79-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_RGB4"},
    {GuidFromText("E436EB7A-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_RGB8"},
    {GuidFromText("E436EB7C-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_RGB555"},
    {GuidFromText("E436EB7B-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_RGB565"},
    {GuidFromText("E436EB7D-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_RGB24"},
    {GuidFromText("E436EB7E-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_RGB32"},
    {GuidFromText("773C9AC0-3274-11D0-B724-00AA006C1A01"), u"MEDIASUBTYPE_ARGB32"},
    {GuidFromText("4C504C43-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_CLPL"},
    {GuidFromText("56595559-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_YUYV"},
    {GuidFromText("56555949-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_IYUV"},
    {GuidFromText("39555659-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_YVU9"},
    {GuidFromText("31313459-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_Y411"},
    {GuidFromText("50313459-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_Y41P"},
    {GuidFromText("32595559-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_YUY2"},
    {GuidFromText("55595659-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_YVYU"},
    {GuidFromText("59565955-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_UYVY"},
    {GuidFromText("31313259-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_Y211"},
    {GuidFromText("32315659-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_YV12"},
    {GuidFromText("524A4C43-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_CLJR"},
    {GuidFromText("39304649-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_IF09"},
    {GuidFromText("414C5043-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_CPLA"},
    {GuidFromText("32555949-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_IYU2"},
    {GuidFromText("32323459-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_Y422"},
    {GuidFromText("34343459-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_Y444"},
    {GuidFromText("E436EB84-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_MPEG1System"},
    {GuidFromText("E436EB87-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_MPEG1Audio"},
    {GuidFromText("00000050-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_MPEG1AudioPayload"},
    {GuidFromText("E436EB80-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_MPEG1Packet"},
    {GuidFromText("E436EB81-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_MPEG1Payload"},
    {GuidFromText("E436EB86-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_MPEG1Video"},
    {GuidFromText("E436EB85-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_MPEG1VideoCD"},
    {GuidFromText("E06D8022-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_MPEG2_PROGRAM"},
    {GuidFromText("E06D8023-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_MPEG2_TRANSPORT"},
    {GuidFromText("E06D802B-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_MPEG2_AUDIO"},
    {GuidFromText("E06D8026-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_MPEG2_VIDEO"},
    {GuidFromText("34363248-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_H264ByteStream"},
    {GuidFromText("E06D802D-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_DVD_SUBPICTURE"},
    {GuidFromText("E06D8032-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_DVD_LPCM_AUDIO"},
    {GuidFromText("E06D8030-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_DVD_NAVIGATION_DSI"},
    {GuidFromText("E06D802F-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_DVD_NAVIGATION_PCI"},
    {GuidFromText("E06D8031-DB46-11CF-B4D1-00805F6CBBEA"), u"MEDIASUBTYPE_DVD_NAVIGATION_PROVIDER"},
    {GuidFromText("CA20D9A0-3E3E-11D1-9BF9-00C04FBBDEBF"), u"KSDATAFORMAT_SUBTYPE_RAW8"},
    {GuidFromText("F72A76E2-EB0A-11D0-ACE4-0000C0CC16BA"), u"KSDATAFORMAT_SUBTYPE_NABTS"},
    {GuidFromText("F72A76E3-EB0A-11D0-ACE4-0000C0CC16BA"), u"MEDIASUBTYPE_TELETEXT"},
    {GuidFromText("6E8D4A22-310C-11D0-B79A-00AA003767A7"), u"MEDIASUBTYPE_Line21_BytePair"},
    {GuidFromText("6E8D4A23-310C-11D0-B79A-00AA003767A7"), u"MEDIASUBTYPE_Line21_GOPPacket"},
    {GuidFromText("6E8D4A24-310C-11D0-B79A-00AA003767A7"), u"MEDIASUBTYPE_Line21_VBIRawData"},
    {GuidFromText("6765706A-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_QTJpeg"},
    {GuidFromText("E436EB89-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_QTMovie"},
    {GuidFromText("20656C72-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_QTRle"},
    {GuidFromText("617A7072-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_QTRpza"},
    {GuidFromText("20636D73-0000-0010-8000-00AA00389B71"), u"MEDIASUBTYPE_QTSmc"},
    {GuidFromText("A0AF4F82-E163-11D0-BAD9-00609744111A"), u"MEDIASUBTYPE_DssAudio"},
    {GuidFromText("A0AF4F81-E163-11D0-BAD9-00609744111A"), u"MEDIASUBTYPE_DssVideo"},
    {GuidFromText("5A9B6A41-1A22-11D1-BAD9-00609744111A"), u"MEDIASUBTYPE_VPVBI"},
    {GuidFromText("5A9B6A40-1A22-11D1-BAD9-00609744111A"), u"MEDIASUBTYPE_VPVideo"},
    {GuidFromText("E436EB7F-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_Overlay"},
    {GuidFromText("E436EB88-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_Avi"},
    {GuidFromText("E436EB8D-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_AIFF"},
    {GuidFromText("3DB80F90-9412-11D1-ADED-0000F8754B99"), u"MEDIASUBTYPE_Asf"},
    {GuidFromText("E436EB8C-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_AU"},
    {GuidFromText("E436EB8E-524F-11CE-9F53-0020AF0BA770"), u"MEDIASUBTYPE_None"},
    {GuidFromText("05589F80-C356-11CE-BF01-00AA0055595A"), u"FORMAT_VideoInfo"},
    {GuidFromText("F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA"), u"FORMAT_VideoInfo2"},
    {GuidFromText("05589F81-C356-11CE-BF01-00AA0055595A"), u"FORMAT_WaveFormatEx"},
    {GuidFromText("05589F83-C356-11CE-BF01-00AA0055595A"), u"FORMAT_MPEGStreams"},
    {GuidFromText("05589F82-C356-11CE-BF01-00AA0055595A"), u"FORMAT_MPEGVideo"},
    {GuidFromText("E06D80E5-DB46-11CF-B4D1-00805F6CBBEA"), u"FORMAT_MPEG2Audio"},
    {GuidFromText("E06D80E3-DB46-11CF-B4D1-00805F6CBBEA"), u"FORMAT_MPEG2Video"},
    {GuidFromText("0482DDE0-7817-11CF-8A03-00AA006ECB65"), u"FORMAT_AnalogVideo"},
    {GuidFromText("E06D80E6-DB46-11CF-B4D1-00805F6CBBEA"), u"FORMAT_DVD_LPCMAudio"},
    {GuidFromText("E06D80E4-DB46-11CF-B4D1-00805F6CBBEA"), u"FORMAT_DolbyAC3"},
    {GuidFromText("05589F84-C356-11CE-BF01-00AA0055595A"), u"FORMAT_DvInfo"},
    {GuidFromText("0F6417D6-C318-11D0-A43F-00A0C9223196"), u"FORMAT_None"},
    {GuidFromText("F72A76E0-EB0A-11D0-ACE4-0000C0CC16BA"), u"KSDATAFORMAT_SPECIFIER_VBI"},
    {GuidFromText("C6E13343-30AC-11D0-A18C-00A0C9118956"), u"PROPSETID_VIDCAP_VIDEOCOMPRESSION"},
    {GuidFromText("0E8A0A40-6AEF-11D0-9ED0-00A024CA19B3"), u"KSPROPSETID_CopyProt"},
    {GuidFromText("A503C5C0-1D1D-11D1-AD80-444553540000"), u"KSPROPSETID_TSRateChange"},
    {GuidFromText("AC390460-43AF-11D0-BD6A-003505C103A9"), u"KSPROPSETID_DvdSubPic"},
    {GuidFromText("7B785570-8C82-11CF-BC0C-00AA00AC74F6"), u"TIME_FORMAT_FRAME"},
    {GuidFromText("7B785571-8C82-11CF-BC0C-00AA00AC74F6"), u"TIME_FORMAT_BYTE"},
    {GuidFromText("7B785572-8C82-11CF-BC0C-00AA00AC74F6"), u"TIME_FORMAT_SAMPLE"},
    {GuidFromText("7B785573-8C82-11CF-BC0C-00AA00AC74F6"), u"TIME_FORMAT_FIELD"},
    {GuidFromText("7B785574-8C82-11CF-BC0C-00AA00AC74F6"), u"TIME_FORMAT_MEDIA_TIME"},
    {GuidFromText("9B00F101-1567-11D1-B3F1-00AA003761C5"), u"AMPROPSETID_Pin"},
    {GuidFromText("FB6C4283-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_ANALOGVIDEOIN"},
    {GuidFromText("FB6C4281-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_CAPTURE"},
    {GuidFromText("FB6C4289-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_CC"},
    {GuidFromText("FB6C4287-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_EDS"},
    {GuidFromText("FB6C4286-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_NABTS"},
    {GuidFromText("FB6C4282-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_PREVIEW"},
    {GuidFromText("FB6C428A-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_STILL"},
    {GuidFromText("FB6C4288-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_TELETEXT"},
    {GuidFromText("FB6C428B-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_TIMECODE"},
    {GuidFromText("FB6C4284-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_VBI"},
    {GuidFromText("FB6C4285-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_VIDEOPORT"},
    {GuidFromText("FB6C428C-0353-11D1-905F-0000C0CC16BA"), u"PIN_CATEGORY_VIDEOPORT_VBI"},
};

// The tables searched in order, each sorted by itself; the first hit wins.
struct GuidNameTable {
  // Not const, because GuidTableSort reorders the rows in place. Once g_bSorted is set, threads
  // read them without a lock, so nothing may write to them after that.
  GuidNameRow* rows;
  // Number of rows, not bytes; rows + count is the end position for both the sort and the search.
  size_t count;
  // The next table to search, or nullptr at the end of the chain. Both the sort and the search
  // walk this link, so a table chained here before the first sort is put in order and searched
  // without other changes.
  const GuidNameTable* next;
};
// The count is derived from the array, so adding a row needs no second edit. The table object
// itself is const, yet its rows can still be sorted, since const here covers the pointer and not
// the rows it points to.
const GuidNameTable g_guidTable = {g_guidNames, sizeof(g_guidNames) / sizeof(g_guidNames[0]), nullptr};

// Goes from false to true once and never back. It is stored with release order after the last
// table is sorted and loaded with acquire order, so a thread that sees true also sees every row in
// its final place.
std::atomic<bool> g_bSorted{false};
// Held only while sorting, so that two threads making the first call do not swap the same rows at
// once. Lookups do not take it; they rely on g_bSorted instead.
std::mutex g_sortLock;

// Byte order of the 16 bytes, as the table is sorted.
bool GuidLess(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

// Binary search of each table in chain order. The caller must make sure that the tables are
// sorted, by calling GuidTableSort or by checking g_bSorted with acquire order; on unsorted rows
// the search could miss a GUID that is present.
const char16_t* TableLookup(const GUID& guid) {
  // A miss in one table moves on to the next, so a GUID listed in two tables gets its name from
  // the earlier one.
  for (const GuidNameTable* table = &g_guidTable; table; table = table->next) {
    // One past the last row: the search limit, and also what lower_bound returns when the wanted
    // GUID is greater than every row. It must not be dereferenced.
    GuidNameRow* end = table->rows + table->count;
    // Finds the first row not less than the wanted GUID. The comparison must be the same GuidLess
    // that the sort used. That order is not the order of the printed text: on a little-endian
    // machine E436EB7C is stored as 7C EB 36 E4 and CF49D4E0 as E0 D4 49 CF, so the first sorts
    // before the second although its text looks greater.
    GuidNameRow* row = std::lower_bound(table->rows, end, guid,
                                        [](const GuidNameRow& r, const GUID& g) { return GuidLess(r.guid, g); });
    // lower_bound gives only the place where the GUID would stand, so the row found may belong to
    // a greater GUID and has to be compared for equality. The test against end comes first because
    // there is no row to read there.
    if (row != end && std::memcmp(&row->guid, &guid, sizeof(GUID)) == 0) return row->name;
  }
  // Null rather than an empty string, so that callers can tell a miss apart: GuidNameLookup turns
  // it into an empty string, while GuidName goes on to build a text from the GUID itself.
  return nullptr;
}

}  // namespace

// Sorts every table on the first call and returns at once on later ones, so it can be called
// before each lookup, from several threads. A thread that arrives while another is sorting waits
// on the lock and returns with the tables ready.
void GuidTableSort() {
  // The usual path once the sort is done: one atomic load and no lock. Acquire order pairs with
  // the release store at the end, so the caller may read the rows straight after this return.
  if (g_bSorted.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_sortLock);
  // Checked again under the lock, since another thread may have finished the sort between the
  // first check and the moment the lock was obtained. Without this the second thread would move
  // rows while others, seeing the flag set, are already searching them. Relaxed order is enough
  // because the mutex itself makes the earlier holder's writes visible.
  if (g_bSorted.load(std::memory_order_relaxed)) return;
  // Each table is sorted within its own bounds and rows never cross from one to another, which
  // keeps the precedence given by the chain. Whole rows are swapped, so a name stays with its
  // GUID.
  for (const GuidNameTable* table = &g_guidTable; table; table = table->next)
    std::sort(table->rows, table->rows + table->count,
              [](const GuidNameRow& a, const GuidNameRow& b) { return GuidLess(a.guid, b.guid); });
  // Must come after the loop: if the flag were set earlier, a lookup in another thread could run
  // its binary search over half-sorted rows.
  g_bSorted.store(true, std::memory_order_release);
}

// Returns the table name without needing a buffer. The result is a string literal, never null,
// that the caller must not modify or free. An empty string has three causes that the caller cannot
// tell apart: a null guid, a GUID without a row, or tables that have not been sorted yet.
LPCWSTR GuidNameLookup(const GUID* guid) {
  // This function does not start the sort itself, so some earlier call of GuidTableSort, or of
  // GuidName with a usable buffer and guid, must have completed. The acquire load makes it valid
  // to read the rows without the lock.
  if (!guid || !g_bSorted.load(std::memory_order_acquire)) return u"";
  const char16_t* name = TableLookup(*guid);
  return name ? name : u"";
}

// Writes the text for a GUID into the caller's buffer and returns that buffer, so the call can
// stand directly as an argument of a trace line. size counts characters, not bytes. The forms are
// tried in a fixed order: table name, TAG_ with a number, FCC_ with letters, and last the GUID in
// digits.
LPCWSTR GuidName(const GUID* guid, LPWSTR buffer, size_t size) {
  // With no buffer the result is still a readable empty string, never null, so a caller that
  // prints the return value needs no check.
  if (!buffer) return u"";
  // With size 0 there is no room even for a terminator, so the buffer comes back unwritten and its
  // contents are whatever the caller had there.
  if (size == 0) return buffer;
  // Terminated before anything else can return, so a null guid leaves an empty string and not the
  // buffer's old contents. It relies on the size check above, because it needs room for one
  // character.
  buffer[0] = 0;
  if (!guid) return buffer;
  // Has to run before TableLookup, which assumes sorted rows. After the first call it costs one
  // atomic load.
  GuidTableSort();
  // The limit includes the terminator: a size of 16 leaves 15 characters of text, and a size of
  // 300 is cut to 128. With _TRUNCATE, _snwprintf_s shortens a text that is too long and
  // terminates it, instead of treating it as an invalid parameter.
  const size_t limit = size < 128 ? size : 128;  // at most 127 characters
  // The table comes first so that a known name wins over the computed forms.
  // 32315659-0000-0010-8000-00AA00389B71 also fits the FourCC pattern below, but it has a row and
  // so gives MEDIASUBTYPE_YV12 and not an FCC_ text.
  if (const char16_t* name = TableLookup(*guid)) {
    _snwprintf_s(buffer, limit, _TRUNCATE, u"%s", name);
    return buffer;
  }
  // {XXXXXXXX-0000-0010-8000-00AA00389B71}: a wave format tag or a FourCC in the first field.
  static constexpr BYTE kFourCCTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // All parts except Data1 must match; only then does Data1 carry a tag or a FourCC. Data2 and
  // Data3 are compared as numbers and Data4 as bytes in the order they are printed, so the test
  // does not depend on the machine's byte order.
  if (guid->Data2 == 0 && guid->Data3 == 0x0010 && std::memcmp(guid->Data4, kFourCCTail, 8) == 0) {
    const DWORD n = guid->Data1;
    // Splits the two meanings of Data1 by size: values up to and including 0xFFFE are shown as a
    // tag number, while 0xFFFF and above are tried as four letters. A FourCC with a character in
    // either of its last two places is above this limit, because those bytes are the upper half of
    // the number.
    if (n <= 0xFFFE) {
      // The number is hexadecimal in capitals without leading zeros: 0x1FC gives TAG_0x1FC, and
      // 0x55 gives TAG_0x55(MP3). A short buffer can cut digits off, so with a size of 8 the
      // latter becomes TAG_0x5, which reads like another tag.
      _snwprintf_s(buffer, limit, _TRUNCATE, u"TAG_0x%X%s", n, n == 0x55 ? u"(MP3)" : u"");
      return buffer;
    }
    // Four characters and a terminator.
    WCHAR letters[5];
    // An empty result means that there are no letters to show, and control then drops out of both
    // blocks to the plain GUID text, so the caller still gets something that identifies the value.
    if (FourCCLetters(n, letters, 5)[0]) {
      _snwprintf_s(buffer, limit, _TRUNCATE, u"FCC_%s", letters);
      return buffer;
    }
  }
  // Reached by a GUID that does not fit the pattern, or that fits it but gave no letters. A GUID
  // in braces takes 38 characters, 39 with the terminator, so 40 are enough.
  WCHAR text[40];
  GuidToStr(guid, text, 40);
  // The full text is built in the local array first and then copied under the same limit as the
  // other forms, so a small caller's buffer receives a shortened, terminated text. Passing it
  // through %s keeps it from being read as a format string.
  _snwprintf_s(buffer, limit, _TRUNCATE, u"%s", text);
  return buffer;
}
