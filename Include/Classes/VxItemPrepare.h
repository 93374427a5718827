// The preparation of a playlist item before it goes on air: the playlist hands the item the
// settings that decide how its frames are made (scaling, pixel formats, audio stretching) and its
// own Convert formats, so that the item's file object does that work, and brings the item to its
// start position.
//
// IVxPlaylistImpl2<TPlaylist, TFile> is a base of the playlist object; the work lies in the
// functions below it. TPlaylist answers IVxFormat and IVxPropsImpl; it may hide the hook
//   XMLNodePtr ItemSettingsNode_I()   the tree whose settings are handed on (the root)
// The item class (TItem) gives:
//   IUnknown* GetUnknown()                         its identity (IVxFile, IVxFormat, IVxProps)
//   double ItemRateGet_I()                         the item's own rate factor
//   HRESULT InnerRateSet_I(double rate)            the rate of its inner file
//   HRESULT FilePosSet_I(double position, bool)    a seek inside the item
//   HRESULT FilePlayPause_I(bool queued, double time)  a negative time starts the inner file
#pragma once
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The playlist settings that an item takes over, in the order they are copied.
extern const LPCWSTR g_aItemSettings[];

// Copies the settings that the playlist has to the item and hands it the Convert formats. S_OK
// when the item accepted both formats, S_FALSE when it refused either, E_NOINTERFACE when it has
// no IVxFormat (then nothing is copied).
HRESULT ItemFormatUpdate(XMLNodePtr settings, const VX_VID_PROPS& video, const VX_AUD_PROPS& audio, IUnknown* item);

// Where the item starts: true with the position to seek to (its in point plus `position`) when
// `seek` is asked with a position of 0 or more, and always for a link to another object ("ts://",
// any case in the scheme).
bool ItemStartSeek(IVxFile* file, bool seek, double position, double* target);

template <class TPlaylist, class TFile>
class IVxPlaylistImpl2 {
 public:
  XMLNodePtr ItemSettingsNode_I() { return Self()->_GetXMLNode(nullptr); }

  // Hands the settings and the Convert formats to the item (see ItemFormatUpdate).
  HRESULT _UpdateItemFormat(IUnknown* item) {
    VX_VID_PROPS video{};
    VX_AUD_PROPS audio{};
    Self()->FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
    Self()->FormatAudioGet(eVxFT_Convert, &audio, nullptr, nullptr);
    return ItemFormatUpdate(Self()->ItemSettingsNode_I(), video, audio, item);
  }

  // Sets the item's inner rate, seeks it when asked (a ts:// link always), hands it the formats
  // and starts its inner file; the result of the start.
  template <class TItem>
  HRESULT _ItemStartPrepare(TItem* item, bool seek, double position, double rate) {
    if (!item) return E_POINTER;
    item->InnerRateSet_I(rate * item->ItemRateGet_I());
    CComQIPtr<IVxFile> file(item->GetUnknown());
    double target = 0;
    if (ItemStartSeek(file, seek, position, &target)) item->FilePosSet_I(target, false);
    _UpdateItemFormat(item->GetUnknown());
    return item->FilePlayPause_I(false, -1.0);
  }

 private:
  TPlaylist* Self() { return static_cast<TPlaylist*>(this); }
};
