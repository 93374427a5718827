// TTarvoService: the server class of the remote service TarvoService. The remote layer makes one
// instance per call; the instance holds the engine-control object for the call's length, so the
// engine is not freed under a running call, and a call that comes after the engine was taken
// down fails with an error reply. Each family of operations registers its members in code.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "TEC.h"
#include "remoting/Service.h"

namespace corvane::engine {

// Runs one step of a sequence whose later steps run whatever this one does.
template <class Step>
void Guarded(Step step) {
  try {
    step();
  } catch (...) {
  }
}

class TTarvoService {
 public:
  TTarvoService();

  // ---- Engine family ----
  std::u16string EngineVersionGet();
  bool EngineStartingGet();
  void EngineChannelSet(int32_t ID);
  void EnginePropSet(std::u16string sKey, std::u16string sValue);
  remoting::TextList EngineGPUGetList();
  void EngineGPUSet(int64_t iGPU);
  void EngineLoggerEventFolderSet(std::u16string Folder);
  void EngineClose();
  std::u16string EnginePopSCTEInbound();

  // ---- File family ----
  int32_t FileCreate(std::u16string Ident);
  void FileClose(int32_t ID);
  void FilePropSet(int32_t ID, std::u16string Key, std::u16string Value);
  std::u16string FilePropGet(int32_t ID, std::u16string Key);
  void FilePlay(int32_t ID);
  void FilePause(int32_t ID);
  void FileStop(int32_t ID);
  int32_t FileSet(int32_t ID, std::u16string Item, std::u16string Params);
  void FileVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace);
  void FileVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                std::u16string sColorSpace);
  void FileAudioFormatSet(int32_t ID, int32_t TargetID);

  // ---- Playlist family: object life, properties, state and statistics ----
  int32_t PlaylistCreate(std::u16string Ident);
  void PlaylistClose(int32_t ID);
  void PlaylistPropSet(int32_t ID, std::u16string Key, std::u16string Value);
  std::u16string PlaylistPropGet(int32_t ID, std::u16string Key);
  std::u16string PlaylistStateGet(int32_t ID);
  std::u16string PlaylistStatsGet(int32_t ID);
  void PlaylistSaveFrame(int32_t ID, std::u16string Item);
  void PlaylistAddSCTEMessage(int32_t ID, std::u16string SCTEHeader, std::u16string SCTEMessage);
  // ---- transport, cueing and fades ----
  void PlaylistPlay(int32_t ID);
  void PlaylistPause(int32_t ID);
  void PlaylistStop(int32_t ID);
  void PlaylistRateSet(int32_t ID, double Rate);
  void PlaylistFadeOut(int32_t ID, double FadeTime);
  void PlaylistItemCue(int32_t ID, int32_t TargetID);
  void PlaylistItemPlay(int32_t ID, int32_t TargetID, double Position);
  void PlaylistItemPlayPause(int32_t ID, int32_t TargetID, double Position);
  void PlaylistItemFadeIn(int32_t ID, int32_t TargetID, double FadeTime);
  void PlaylistItemFadeCross(int32_t ID, int32_t TargetID, double FadeTime);
  void PlaylistItemPositionSet(int32_t ID, double Position);
  // ---- items ----
  int32_t PlaylistItemAdd(int32_t ID, std::u16string Item, std::u16string Params, int32_t Position, int32_t UniqueID);
  int32_t PlaylistItemUpdate(int32_t ID, std::u16string Item, std::u16string Params, int32_t Position,
                             int32_t UniqueID);
  void PlaylistItemInit(int32_t ID, int32_t Position);
  void PlaylistItemDeleteAll(int32_t ID);
  double PlaylistItemDurationGet(int32_t ID, int32_t TargetID);
  double PlaylistItemDurationGetExternal(int32_t ID, std::u16string Item, std::u16string Params);
  void PlaylistItemDurationSet(int32_t ID, int32_t TargetID, double Duration);
  void PlaylistItemInOutSet(int32_t ID, int32_t TargetID, double CutIn, double CutOut);
  void PlaylistItemPropSet(int32_t ID, int32_t TargetID, std::u16string Key, std::u16string Value);
  void PlaylistItemPropSetMultiple(int32_t ID, int32_t TargetID, std::u16string Params);
  std::u16string PlaylistItemPropGet(int32_t ID, int32_t TargetID, std::u16string Key);
  std::u16string PlaylistItemVideoFormatPropsGet(int32_t ID, int32_t TargetID);
  void PlaylistBackgroundSet(int32_t ID, std::u16string Background, std::u16string Params);
  // ---- video and audio formats ----
  remoting::TextList PlaylistVideoFormatGetList(int32_t ID);
  void PlaylistVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace);
  void PlaylistVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                    int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                    std::u16string sColorSpace);
  int32_t PlaylistVideoFormatGet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, int32_t VideoAspectX,
                                 int32_t VideoAspectY, int32_t VideoInterlace, double VideoFrameRate);
  std::u16string PlaylistVideoFormatPropsGet(int32_t ID, int32_t TargetID);
  void PlaylistAudioFormatSet(int32_t ID, int32_t TargetID);
  void PlaylistAudioFormatCustomSet(int32_t ID, int32_t Channels, int32_t Samples, int32_t Bits);

  // ---- Renderer family: object life, properties, statistics and sources ----
  int32_t RendererCreate(std::u16string Ident);
  void RendererClose(int32_t ID);
  remoting::TextList RendererPropGetList(int32_t ID);
  void RendererPropSet(int32_t ID, std::u16string Key, std::u16string Value);
  void RendererPropSetMultiple(int32_t ID, std::u16string Params, std::u16string Node);
  void RendererPropClearMultiple(int32_t ID, std::u16string Params, std::u16string Node);
  std::u16string RendererPropGet(int32_t ID, std::u16string Key);
  std::u16string RendererStatsGet(int32_t ID);
  void RendererStartPlaylist(int32_t ID, int32_t TargetID);
  void RendererStartMixer(int32_t ID, int32_t TargetID);
  bool RendererIsStarted(int32_t ID, int32_t Timeout);
  // ---- devices, lines, keying and video formats ----
  remoting::TextList RendererDeviceGetList(int32_t ID);
  void RendererDeviceSet(int32_t ID, int32_t TargetID);
  remoting::TextList RendererDeviceGetLineList(int32_t ID);
  void RendererDeviceSetLine(int32_t ID, int32_t TargetID);
  remoting::TextList RendererDeviceGetKeyingList(int32_t ID);
  void RendererDeviceSetKeying(int32_t ID, int32_t TargetID);
  remoting::TextList RendererVideoFormatGetList(int32_t ID);
  std::u16string RendererVideoFormatPropsGet(int32_t ID, int32_t TargetID);
  void RendererVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace);
  void RendererVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                    int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                    std::u16string sColorSpace);
  int32_t RendererVideoFormatGet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, int32_t VideoAspectX,
                                 int32_t VideoAspectY, int32_t VideoInterlace, double VideoFrameRate);

  // ---- Live family: sources, their devices and their nested network streams ----
  int32_t LiveCreate(std::u16string Ident);
  void LiveClose(int32_t ID);
  void LiveStart(int32_t ID);
  void LiveStartStream(int32_t ID, std::u16string URL);
  std::u16string LiveLinkNameGet(int32_t ID);
  std::u16string LiveStatsGet(int32_t ID);
  remoting::TextList LiveVideoDeviceGetList(int32_t ID);
  void LiveVideoDeviceSet(int32_t ID, int32_t TargetID);
  void LiveVideoDeviceSetLink(int32_t ID, std::u16string TargetLink);
  remoting::TextList LiveVideoDeviceGetLineList(int32_t ID);
  void LiveVideoDeviceSetLine(int32_t ID, int32_t TargetID);
  void LiveVideoDeviceSetLineName(int32_t ID, std::u16string TargetName);
  remoting::TextList LiveAudioDeviceGetList(int32_t ID);
  void LiveAudioDeviceSet(int32_t ID, int32_t TargetID, bool NoAudio);
  // ---- Mixer family ----
  int32_t MixerCreate(std::u16string Ident);
  void MixerBackgroundSet(int32_t ID, std::u16string Background, std::u16string Params);
  bool MixerLayerAddPlaylist(int32_t ID, int32_t TargetID, std::u16string TargetIdent);
  bool MixerLayerAddPlaylistByLink(int32_t ID, std::u16string TargetLink, std::u16string TargetIdent);
  void MixerLayerDelete(int32_t ID, std::u16string TargetIdent);
  void MixerLayerShow(int32_t ID, std::u16string TargetIdent, double Fade);
  void MixerLayerSetPosition(int32_t ID, std::u16string TargetIdent, double Left, double Top);
  void MixerLayerSetSize(int32_t ID, std::u16string TargetIdent, double Width, double Height);
  void MixerLayerPropSet(int32_t ID, std::u16string TargetIdent, std::u16string Key, std::u16string Value);

  // ---- Writer family ----
  int32_t WriterCreate(std::u16string Ident);
  void WriterClose(int32_t ID, bool Fast);
  void WriterNameSet(int32_t ID, std::u16string Name, std::u16string Config);
  void WriterStartPlaylist(int32_t ID, int32_t TargetID);
  void WriterStartLive(int32_t ID, int32_t TargetID);
  void WriterStartMixer(int32_t ID, int32_t TargetID);
  void WriterStartLink(int32_t ID, std::u16string TargetLink);
  std::u16string WriterStatsGet(int32_t ID);
  // ---- writer configuration ----
  remoting::TextList WriterFormatGetList(int32_t ID);
  int32_t WriterFormatGet(int32_t ID);
  void WriterFormatSet(int32_t ID, int32_t TargetID);
  std::u16string WriterFormatNameGet(int32_t ID);
  std::u16string WriterExtensionsGet(int32_t ID);
  remoting::TextList WriterVideoCodecGetList(int32_t ID);
  remoting::TextList WriterAudioCodecGetList(int32_t ID);
  int32_t WriterVideoCodecGet(int32_t ID);
  int32_t WriterAudioCodecGet(int32_t ID);
  void WriterVideoCodecSet(int32_t ID, int32_t TargetID);
  void WriterAudioCodecSet(int32_t ID, int32_t TargetID);
  std::u16string WriterVideoBitrateGet(int32_t ID);
  std::u16string WriterAudioBitrateGet(int32_t ID);
  void WriterVideoBitrateSet(int32_t ID, std::u16string Bitrate);
  void WriterAudioBitrateSet(int32_t ID, std::u16string Bitrate);
  std::u16string WriterConfigGetString(int32_t ID);
  void WriterConfigSetString(int32_t ID, std::u16string Config);
  remoting::TextList WriterConfigGetList(int32_t ID, std::u16string Node);
  std::u16string WriterConfigGet(int32_t ID, std::u16string Node, std::u16string Param);
  void WriterConfigSet(int32_t ID, std::u16string Node, std::u16string Param, std::u16string Value);
  void WriterConfigRemove(int32_t ID, std::u16string Node, std::u16string Param);
  void WriterConfigRemoveAll(int32_t ID, std::u16string Node);

  // ---- Atem family: the engine's one vision switcher ----
  std::u16string AtemConnect(std::u16string IP);
  void AtemDisconnect();
  std::u16string AtemDeviceNameGet();
  remoting::TextList AtemInputsGetList();
  std::u16string AtemStatusGet();

  // ---- CharGen family: the plug-in, its attachment and its items ----
  int32_t CharGenCreate(std::u16string Ident);
  void CharGenPropSet(int32_t ID, std::u16string Key, std::u16string Value);
  void CharGenStartPlaylist(int32_t ID, int32_t TargetID);
  void CharGenStartPreview(int32_t ID, int32_t TargetID);
  void CharGenStartWriter(int32_t ID, int32_t TargetID);
  void CharGenZIndex(int32_t ID, int32_t TargetID, int32_t TargetType, int32_t ZIndex);
  void CharGenItemDelete(int32_t ID, std::u16string TargetIdent);
  void CharGenItemShow(int32_t ID, std::u16string TargetIdent, int32_t Fade);
  void CharGenItemHide(int32_t ID, std::u16string TargetIdent, int32_t Fade);
  void CharGenItemShowMultiple(int32_t ID, std::u16string Params);
  void CharGenItemHideMultiple(int32_t ID, std::u16string Params);
  bool CharGenItemVisible(int32_t ID, std::u16string TargetIdent);
  void CharGenItemSetPosition(int32_t ID, std::u16string TargetIdent, int32_t PosX, int32_t PosY);
  void CharGenItemSetPlayingMode(int32_t ID, std::u16string TargetIdent, int32_t PlayingMode);
  void CharGenItemSetAnchor(int32_t ID, std::u16string TargetIdent, int32_t AnchorItem, int32_t AnchorScreen);
  std::u16string CharGenItemGetSize(int32_t ID, std::u16string TargetIdent);
  void CharGenItemSetSize(int32_t ID, std::u16string TargetIdent, int32_t SizeX, int32_t SizeY);
  void CharGenItemSetSizePosition(int32_t ID, std::u16string TargetIdent, int32_t PosX, int32_t PosY, int32_t SizeX,
                                  int32_t SizeY);
  void CharGenItemSetAlpha(int32_t ID, std::u16string TargetIdent, int32_t Alpha);
  void CharGenItemPropSet(int32_t ID, std::u16string TargetIdent, std::u16string Key, std::u16string Value);
  // ---- item creation and descriptions ----
  void CharGenItemAdd(int32_t ID, std::u16string TargetIdent, std::u16string Item);
  void CharGenItemAddText(int32_t ID, std::u16string TargetIdent, std::u16string TextString, std::u16string Font,
                          int32_t TextType, int32_t FontColor, int32_t FontSize, int32_t Outline, int32_t OutlineColor,
                          int32_t BackgroundColor);
  void CharGenItemUpdateText(int32_t ID, std::u16string TargetIdent, std::u16string TextString);
  void CharGenItemAddTicker(int32_t ID, std::u16string TargetIdent, std::u16string TickerType,
                            std::u16string TickerSpeed, std::u16string FontFace, std::u16string FontColor,
                            bool Background, std::u16string BackgroundColor1, std::u16string BackgroundColor2,
                            std::u16string Custom);
  void CharGenItemAddTickerContent(int32_t ID, std::u16string TargetIdent, std::u16string TextString);
  void CharGenItemAddGeo(int32_t ID, std::u16string TargetIdent, std::u16string Shape, std::u16string Color,
                         std::u16string Outline, std::u16string OutlineColor, std::u16string Rounded,
                         std::u16string Sides, std::u16string Inset);
  void CharGenItemAddRect(int32_t ID, std::u16string TargetIdent, int32_t RectWidth, int32_t RectHeight,
                          std::u16string RectColor);
  void CharGenItemAddBorder(int32_t ID, std::u16string TargetIdent, int32_t BorderWidth, int32_t BorderHeight,
                            std::u16string Border, std::u16string BorderColor);
  // ---- subtitles and crop guides ----
  void CharGenItemAddSubtitle(int32_t ID, std::u16string Item);
  void CharGenItemRemoveSubtitle(int32_t ID);
  void CharGenItemUpdateSubtitleFile(int32_t ID, std::u16string Item);
  void CharGenItemUpdateSubtitleStyle(int32_t ID, std::u16string Font, int32_t FontColor, int32_t FontSize,
                                      int32_t Outline, int32_t OutlineColor, int32_t BackgroundColor,
                                      int32_t TimeOffset, int32_t VerticalMargin);
  void CharGenItemAddCrop(int32_t ID);
  void CharGenItemUpdateCrop(int32_t ID, bool Valid, int32_t CropLeft, int32_t CropTop, int32_t CropRight,
                             int32_t CropBottom);
  void CharGenItemDeleteCrop(int32_t ID);

  // ---- OverlayHTML family ----
  int32_t OverlayHTMLCreate(std::u16string Ident);
  void OverlayHTMLPropSet(int32_t ID, std::u16string Key, std::u16string Value);
  void OverlayHTMLStartPlaylist(int32_t ID, int32_t TargetID);
  void OverlayHTMLStartMixer(int32_t ID, int32_t TargetID);
  void OverlayHTMLItemLoad(int32_t ID, std::u16string Item);
  void OverlayHTMLItemDelete(int32_t ID);
  void OverlayHTMLShow(int32_t ID);
  void OverlayHTMLHide(int32_t ID);
  void OverlayHTMLSetPosition(int32_t ID, int32_t PosX, int32_t PosY);
  void OverlayHTMLSetSize(int32_t ID, int32_t SizeX, int32_t SizeY);
  void OverlayHTMLSetMouse(int32_t ID, std::u16string Kind, int32_t X, int32_t Y, int32_t Extra);

  // ---- CCDisplay family ----
  int32_t CCDisplayCreate(std::u16string Ident);
  void CCDisplayStartPlaylist(int32_t ID, int32_t TargetID);
  void CCDisplayStopPlaylist(int32_t ID, int32_t TargetID);
  void CCDisplayStartPreview(int32_t ID, int32_t TargetID);
  void CCDisplayStopPreview(int32_t ID, int32_t TargetID);
  void CCDisplayZIndex(int32_t ID, int32_t TargetID, int32_t TargetType, int32_t ZIndex);
  void CCDisplayUpdateType(int32_t ID, std::u16string CCType, std::u16string CCCodepage, std::u16string CCChannel);
  void CCDisplayUpdateStyle(int32_t ID, std::u16string Font, std::u16string FontColor, std::u16string FontSize,
                            std::u16string LineSpacing, std::u16string Outline, std::u16string OutlineColor,
                            std::u16string BackgroundColor);
  void CCDisplayShow(int32_t ID);
  void CCDisplayHide(int32_t ID);

  // ---- Preview family ----
  int32_t PreviewCreate(std::u16string Ident);
  void PreviewClose(int32_t ID);
  void PreviewPropSet(int32_t ID, std::u16string Key, std::u16string Value);
  void PreviewStartPlaylist(int32_t ID, int32_t TargetID);
  void PreviewStartFile(int32_t ID, int32_t TargetID);
  void PreviewStartMixer(int32_t ID, int32_t TargetID);
  void PreviewStartLive(int32_t ID, int32_t TargetID);
  void PreviewStartLink(int32_t ID, std::u16string Target);
  bool PreviewIsStarted(int32_t ID);
  void PreviewWindowSet(int32_t ID, int32_t Window);
  void PreviewEnable(int32_t ID, int32_t Video, int32_t Audio);
  void PreviewFullscreen(int32_t ID, int32_t TargetID, bool Active);
  void PreviewCursor(int32_t ID, int32_t Cursor);
  remoting::TextList PreviewAudioDeviceGetList(int32_t ID);
  void PreviewAudioDeviceSet(int32_t ID, std::u16string TargetIdent);
  std::u16string PreviewAudioDeviceGet(int32_t ID);

  // ---- properties and formats of live sources, mixers and writers ----
  void LivePropSet(int32_t ID, std::u16string Key, std::u16string Value);
  void MixerPropSet(int32_t ID, std::u16string Key, std::u16string Value);
  void WriterPropSet(int32_t ID, std::u16string Key, std::u16string Value);
  std::u16string LivePropGet(int32_t ID, std::u16string Key);
  std::u16string MixerPropGet(int32_t ID, std::u16string Key);
  std::u16string WriterPropGet(int32_t ID, std::u16string Key);
  void LivePropSetMultiple(int32_t ID, std::u16string Params, std::u16string Node);
  void WriterPropSetMultiple(int32_t ID, std::u16string Params, std::u16string Node);
  void LivePropClearMultiple(int32_t ID, std::u16string Params, std::u16string Node);
  remoting::TextList LiveVideoFormatGetList(int32_t ID);
  remoting::TextList MixerVideoFormatGetList(int32_t ID);
  remoting::TextList WriterVideoFormatGetList(int32_t ID);
  void LiveVideoFormatSet(int32_t ID, int32_t TargetID);
  void MixerVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace);
  void WriterVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace);
  void MixerVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                 int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                 std::u16string sColorSpace);
  void WriterVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                  int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                  std::u16string sColorSpace);
  int32_t LiveVideoFormatGet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, int32_t VideoAspectX,
                             int32_t VideoAspectY, int32_t VideoInterlace, double VideoFrameRate);
  int32_t WriterVideoFormatGet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, int32_t VideoAspectX,
                               int32_t VideoAspectY, int32_t VideoInterlace, double VideoFrameRate);
  std::u16string LiveVideoFormatPropsGet(int32_t ID, int32_t TargetID);
  std::u16string MixerVideoFormatPropsGet(int32_t ID, int32_t TargetID);
  std::u16string WriterVideoFormatPropsGet(int32_t ID, int32_t TargetID);
  void MixerVideoFormatCopyPlaylist(int32_t ID, int32_t TargetID, std::u16string sColorSpace);
  void LiveAudioFormatSet(int32_t ID, int32_t TargetID);
  void MixerAudioFormatSet(int32_t ID, int32_t TargetID);
  void WriterAudioFormatSet(int32_t ID, int32_t TargetID);
  void MixerAudioFormatCopyPlaylist(int32_t ID, int32_t TargetID);
  void MixerAudioFormatCustomSet(int32_t ID, int32_t Channels, int32_t Samples, int32_t Bits);
  void WriterAudioFormatCustomSet(int32_t ID, int32_t Channels, int32_t Samples, int32_t Bits);

  // Closes the nested stream of live source `id` (each step guarded) and empties its slots; the
  // generation goes on counting.
  void LiveNestClose(int32_t id);
  // Makes the nested-stream tables hold `id`.
  void LiveNestGrow(int32_t id);

 protected:
  // The engine of this call; throws (an error reply) when it is gone.
  TTEC& Engine();
  TEngineServer& Server() { return Engine().Server(); }
  // Logs an operation's line, its secrets masked.
  void LogCall(std::u16string_view line, std::u16string_view object = {});
  // A number as the log lines and result texts write it (the engine's locale for doubles).
  static std::u16string Text(int64_t n);
  std::u16string Text(double d);
  // Closes an object and waits for it: up to 20 polls of its state 200 ms apart until it reports
  // closed, then 500 ms more whatever it reported.
  void CloseAndSettle(IVxObject* shell);
  // The arguments of a custom video format in a log line: " w h fps interlace ax ay colour-space".
  std::u16string CustomFormatArgs(int32_t width, int32_t height, double fps, int32_t interlace, int32_t aspectX,
                                  int32_t aspectY, const std::u16string& colorSpace);

 private:
  // The playlist or file object of an ID and its tag, for the families' operations.
  CComPtr<IVxPlaylist> Playlist(int32_t id);
  CComPtr<IVxFile> File(int32_t id);
  std::u16string PlaylistTag(int32_t id) { return Server().ObjectTag(eEngineKind::Playlist, id); }
  std::u16string FileTag(int32_t id) { return Server().ObjectTag(eEngineKind::File, id); }
  CComPtr<IVxDevice> Renderer(int32_t id);
  CComPtr<IVxDevice> LoggedRenderer(int32_t id, std::u16string_view line);
  std::u16string RendererTag(int32_t id) { return Server().ObjectTag(eEngineKind::Renderer, id); }
  // When `hr` says that the channel of renderer `id`'s output is in use: "<what>: its channel is in
  // use by <holder> (80070964)" goes to the renderer's log and is thrown.
  void ThrowIfOutputInUse(int32_t id, IUnknown* renderer, HRESULT hr, std::u16string_view what);
  // Starts the renderer on the object in slot `target` of a source table (an empty slot is an empty
  // source); throws for a slot outside the table, and when the renderer's output is in use.
  template <class Table>
  void RendererStartOn(int32_t id, int32_t target, const Table& sources, eEngineKind kind, std::u16string_view line);
  CComPtr<IVxDevice> Live(int32_t id);
  std::u16string LiveTag(int32_t id) { return Server().ObjectTag(eEngineKind::Live, id); }
  // The shared steps of the property and format operations of live sources, mixers and writers.
  std::u16string VideoFormatPropsGet(eEngineKind kind, int32_t id, int32_t target);
  void AudioFormatSet(eEngineKind kind, int32_t id, int32_t target);
  CComPtr<IVxObject> Mixer(int32_t id);
  CComPtr<IVxObject> LoggedMixer(int32_t id, std::u16string_view line);
  // Adds a layer: the input stream, then its hidden element; false (and no stream) when either
  // is refused.
  bool LayerAdd(IVxObject* mixer, IUnknown* source, const std::u16string& path, const std::u16string& ident);
  // The attribute list set on a layer's element, when it has one.
  void LayerMultipleSet(IVxObject* mixer, const std::u16string& ident, const std::u16string& list);
  std::u16string MixerTag(int32_t id) { return Server().ObjectTag(eEngineKind::Mixer, id); }
  CComPtr<IVxWriter> Writer(int32_t id);
  CComPtr<IVxWriter> LoggedWriter(int32_t id, std::u16string_view line);
  // Starts writer `id` on a source: refused while another writer records its file, and when the
  // writer refuses the start (a writer that was idle is closed again, so that it claims nothing).
  void WriterStartOn(int32_t id, IVxWriter* writer, IUnknown* source, std::u16string_view operation);
  // Runs the steps of a writer operation; an error they throw goes to the writer's log as
  // "###Err### <operation> <error>" and on to the caller.
  template <class Steps>
  void WriterGuarded(int32_t id, std::u16string_view operation, Steps steps);
  // Throws when a writer other than `id` records `file` now.
  void WriterFileFree(int32_t id, const std::filesystem::path& file);
  // The "b" of the video (or audio) codec, refused when the encoders do not take it.
  void WriterBitrateSet(int32_t id, bool video, const std::u16string& bitrate);
  std::u16string WriterTag(int32_t id) { return Server().ObjectTag(eEngineKind::Writer, id); }
  // The object of a live source, mixer or writer; Logged logs the operation's line first.
  CComPtr<IUnknown> ObjectOf(eEngineKind kind, int32_t id);
  CComPtr<IUnknown> Logged(eEngineKind kind, int32_t id, std::u16string_view line);
  // Logs the operation's line under the live source's tag and finds the live source.
  CComPtr<IVxDevice> LoggedLive(int32_t id, std::u16string_view line);
  // Logs the operation's line under the playlist's tag and finds the playlist.
  CComPtr<IVxPlaylist> LoggedPlaylist(int32_t id, std::u16string_view line);
  // Gives the playlist's current item (when it has one) a fade-out of `seconds`.
  void FadeOutCurrent(IVxPlaylist* playlist, double seconds);
  // The item at `index` of the playlist, null when it has none.
  static CComPtr<IVxItem> ItemAt(IVxPlaylist* playlist, LONG index);
  // The add step of PlaylistItemAdd and PlaylistItemUpdate (`op`): the index the item got, or -1
  // with the reason in the playlist's log; the item in `added`.
  int32_t ItemAdd(int32_t id, std::u16string_view op, const std::u16string& item, const std::u16string& params,
                  LONG index, int32_t uniqueId, bool logOk, IVxItem** added);

  CComPtr<IZrCharGen> CharGen(int32_t id);
  CComPtr<IZrCharGen> LoggedCharGen(int32_t id, std::u16string_view line);
  // Adds the plug-in to the plug-in list of `target` (user value 0), or removes it.
  static void PluginAttach(IUnknown* plugin, IUnknown* target);
  static void PluginDetach(IUnknown* plugin, IUnknown* target);
  // Moves the plug-in `zIndex` steps in the list of a playlist (1), preview (2) or writer (3);
  // other types do nothing. `writers` is false where writers are not a target.
  void PluginReorder(IUnknown* plugin, int32_t target, int32_t type, int32_t zIndex, bool writers);
  CComPtr<IQvBrowser> Overlay(int32_t id);
  CComPtr<IQvBrowser> LoggedOverlay(int32_t id, std::u16string_view line);
  // Runs one of the pointer scripts in overlay `id`; a missing overlay or a failure is ignored.
  void CursorScript(int32_t id, const std::u16string& script);
  CComPtr<IVxCCDisplay> CCDisplay(int32_t id);
  CComPtr<IVxCCDisplay> LoggedCCDisplay(int32_t id, std::u16string_view line);
  CComPtr<IVxPreview> Preview(int32_t id);
  CComPtr<IVxPreview> LoggedPreview(int32_t id, std::u16string_view line);
  // Closes and forgets the preview's link file, when it has one.
  void PreviewLinkDrop(int32_t id);
  // Logs, drops the link file and starts the preview on `source`.
  void PreviewStartOn(int32_t id, IUnknown* source);

  std::shared_ptr<TTEC> m_tec;
};

// The parameters of the custom video format and of the format search, which several families
// offer.
inline constexpr remoting::Param kCustomFormatParams[] = {
    "ID",
    {"VideoWidth", "width in pixels"},
    {"VideoHeight", "height in lines"},
    {"VideoFPS", "frames (not fields) per second, e.g. 25 for 1080i50 or 29.97"},
    {"VideoInterlace", "0 default, 1 field 1 (top) first, 2 field 2 first, 3 progressive, 4 inverse, 5 one "
                        "field"},
    {"VideoAspectX", "picture aspect ratio, horizontal part (16 of 16:9; low 16 bits used)"},
    {"VideoAspectY", "picture aspect ratio, vertical part (9 of 16:9; low 16 bits used)"},
    {"sColorSpace", "pixel format (see the preface); any other text keeps the default"}};
inline constexpr remoting::Param kFormatSearchParams[] = {
    "ID",
    {"VideoWidth", "width in pixels; -1 matches any"},
    {"VideoHeight", "height in lines; -1 matches any"},
    {"VideoAspectX", "aspect ratio, horizontal part; -1 matches any"},
    {"VideoAspectY", "aspect ratio, vertical part; -1 matches any"},
    {"VideoInterlace", "0 default, 1 field 1 (top) first, 2 field 2 first, 3 progressive, 4 inverse, 5 one "
                        "field; -1 matches any"},
    {"VideoFrameRate", "frames (not fields) per second, compared by the whole part (29.97 matches 29); -1 "
                        "matches any"}};

// The service with every family's operations.
std::shared_ptr<remoting::ServiceDefinition> MakeTarvoService();
// Register the families on a service.
void RegisterEngineOperations(remoting::ServiceDefinition& service);
void RegisterFileOperations(remoting::ServiceDefinition& service);
void RegisterPlaylistOperations(remoting::ServiceDefinition& service);
void RegisterRendererOperations(remoting::ServiceDefinition& service);
void RegisterRendererDeviceOperations(remoting::ServiceDefinition& service);
void RegisterLiveOperations(remoting::ServiceDefinition& service);
void RegisterPropertyFormatOperations(remoting::ServiceDefinition& service);
void RegisterMixerOperations(remoting::ServiceDefinition& service);
void RegisterWriterOperations(remoting::ServiceDefinition& service);
void RegisterAtemOperations(remoting::ServiceDefinition& service);
void RegisterCharGenOperations(remoting::ServiceDefinition& service);
void RegisterCharGenItemOperations(remoting::ServiceDefinition& service);
void RegisterOverlayHTMLOperations(remoting::ServiceDefinition& service);
void RegisterCCDisplayOperations(remoting::ServiceDefinition& service);
void RegisterPreviewOperations(remoting::ServiceDefinition& service);

}  // namespace corvane::engine
