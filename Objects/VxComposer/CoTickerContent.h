// The ticker: a `ticker` element shows the items of a source (a file's lines, an XML file, a
// folder mask of pictures, or XML text) a few at a time in its slots (`ticker_item`,
// `loaded_item`), which change every display period. The items live in a content object kept on
// the ticker element; the same object fills the cells of a `matrix` or `cloud` with "src" once
// (static use). These are the content object and the ticker steps the scene drawing calls.
#pragma once
#include <shared_mutex>
#include <string>
#include <vector>

#include "Classes/VxSceneImpl2.h"

// The content object, kept in the ticker's slot "ticker_content": the items of the source, and a
// scene element of its own (named "ticker") whose attributes hold the ticker's state between
// frames. Element nodes are made by the node allocator only, so the state is a member element
// rather than a base.
class CoTickerContent : public ObjectBase {
 public:
  CoTickerContent();
  static HRESULT Create(CAutoObj<CoTickerContent>* out);
  // The state store.
  VxScenes::CoElement* State() const { return m_state.Peek(); }
  // The content object an element holds in its slot "ticker_content", null when none.
  static CoTickerContent* Of(VxScenes::CoElement* element);
  // Stores `content` in the element's slot (replacing another); whether it changed.
  static bool Attach(VxScenes::CoElement* element, CoTickerContent* content);
  static void Detach(VxScenes::CoElement* element);

  // Parses the source and, when that succeeds, takes its items and watches the source.
  // E_INVALIDARG for an empty source, 0x80070002 for a file that cannot be read; a failed parse
  // keeps the items there were.
  HRESULT Load(LPCWSTR source);
  // Another source than the watched one, or the watched file written (or gone) since the load.
  bool SourceChanged(LPCWSTR path);
  int ItemCount();
  // The item at the pointer (with a name: its part of that name), moving on with `advance`.
  VxScenes::ElementPtr NextItem(LPCWSTR name, bool advance);
  // Moves the pointer (-1: one on), wrapping at the end; false without items.
  bool SetNext(int index);
  // The pointer: the index of the next item to hand out.
  int NextIndex();
  void ClearItems();

 private:
  VxScenes::ElementPtr ItemAt(int index);

  VxScenes::ElementPtr m_state;
  std::shared_mutex m_lock;  // the items and the pointer
  std::vector<VxScenes::ElementPtr> m_items;
  int m_nNext = 0;
  std::u16string m_strSource;
  LONGLONG m_llWriteTime = -1;
};

// Once a frame for a ticker (`animated`) or a composite with "src": loads, reloads or drops the
// element's content, then moves the display periods on. The element's content, null when none.
CoTickerContent* TickerUpdate(VxScenes::CoElement* element, double t, bool animated);
// The "on_ticker_next" reaction of a ticker in a frame that starts a period: "add" and "set"
// values reached over its "time".
void TickerNext(VxScenes::CoElement* ticker, CoTickerContent* content);
// One slot's step: its content node (the child `slot`, "dynamic_item" when empty) takes the next
// item when the slot changes, with its hide and show fades. The node to draw, empty when none.
VxScenes::ElementPtr TickerSlotUpdate(VxScenes::CoElement* slot, LPCWSTR slotName, CoTickerContent* content);
