// The scene collection: ids and their counters, what ScenesAdd makes of its text, the active scene
// with its events and the state it drops or restores, removal, the object's IVxElements, and the
// hit test over drawn rectangles.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Classes/VxSceneGeometry.h"
#include "scene_objects.h"

namespace {

using namespace scene_test;

// Expected when an id names no scene, from both ActiveSet_ and Remove_, and listed for a file path
// that does not exist.
constexpr HRESULT kNoScene = static_cast<HRESULT>(0x80070002);
// Expected where the collection would have no active scene to offer: ActiveGet_ before any scene
// is added, and Remove_ on the last one left, which stays in place.
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);

CoElement* SceneOf(IVxElements* scene) { return CoElement::FromUnknown(scene); }

// Adds a scene; its id, or the failure as "!hr".
std::u16string Add(CVxScenesCore& scenes, const char16_t* text, const char16_t* id = nullptr) {
  // The BSTR works in both directions: the wanted id goes in and the id actually given comes back
  // in it. With a null id the collection picks one itself, such as "scene_000".
  CComBSTR chosen(id);
  const HRESULT hr = scenes.Add_(text ? CComBSTR(text) : CComBSTR(), &chosen, nullptr);
  if (hr != S_OK) return u"!" + std::u16string(hr == S_FALSE ? u"S_FALSE" : u"failed");
  return Str(chosen);
}

std::u16string ActiveId(CVxScenesCore& scenes) {
  CComBSTR id;
  LONG index = -2;
  return scenes.ActiveGet_(&id, &index, nullptr) == S_OK ? Str(id) : u"(none)";
}

// The result of Get_ is dropped and callers dereference the answer at once, so pass only ids that
// exist.
ElementPtr Scene(CVxScenesCore& scenes, const char16_t* id) {
  CComPtr<IVxElements> scene;
  scenes.Get_(CComBSTR(id), &scene);
  return ElementPtr(SceneOf(scene));
}

// The element's children's names, in order ("" for text).
std::u16string ChildNames(CoElement* element) {
  std::u16string names;
  for (int i = 0; i < element->ChildCount(); ++i) {
    ElementPtr child;
    element->ChildAt(i, child);
    CComBSTR name;
    child.Peek()->NameGet(name);
    if (!names.empty()) names += u",";
    names += Str(name);
  }
  return names;
}

// An entry that is found but holds nothing counts as absent, so both conditions are needed.
bool HasObject(CoElement* element, const char16_t* name) {
  CAutoObj<ObjectBase> object;
  return element->ObjectGet(name, object) && !object.IsEmpty();
}

// The tests ask only whether an object sits under the name, so a wrapped int is enough. Its value
// 1 is not compared anywhere.
void Attach(CoElement* element, const char16_t* name) {
  CAutoObj<ObjectBase> value(new ObjectVal<int>(1));
  element->ObjectSet(name, value.Peek());
}

TEST(SceneCollection, IdsCountUpFromTheBaseAndCollideIgnoringCase) {
  // `given` lists the ids asked for in order, null meaning none, and `ids` what each Add must
  // answer. A taken id gets a counter appended to its full text: a second "intro" becomes
  // "intro_001", and "INTRO" collides with "intro" yet keeps its own case as "INTRO_001". A given
  // "scene_000" that is taken becomes "scene_000_001", not "scene_001", because the whole id is
  // the base.
  struct Case {
    const char* what;
    std::vector<const char16_t*> given;
    std::vector<std::u16string> ids;
  } cases[] = {
      {"no ids", {nullptr, nullptr, nullptr}, {u"scene_000", u"scene_001", u"scene_002"}},
      {"one id twice", {u"intro", u"intro", u"intro"}, {u"intro", u"intro_001", u"intro_002"}},
      {"case differs", {u"intro", u"INTRO"}, {u"intro", u"INTRO_001"}},
      {"given counter taken", {nullptr, u"scene_000"}, {u"scene_000", u"scene_000_001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BareScenes scenes;
    std::vector<std::u16string> ids;
    for (const char16_t* id : c.given) ids.push_back(Add(scenes, nullptr, id));
    EXPECT_EQ(c.ids, ids);
    EXPECT_EQ(c.ids.front(), ActiveId(scenes));  // the first scene stays active
    // Every id reaches its own scene.
    for (const std::u16string& id : c.ids) {
      CComBSTR key;
      CComPtr<IVxElements> byId, byIndex;
      ASSERT_HR(S_OK, scenes.Get_(CComBSTR(id.c_str()), &byId));
      // The ids were gathered in the order of adding, so this position is also the expected index
      // in the collection. The two lookups must then yield the same object, hence the pointer
      // comparison below.
      const auto position = std::find(ids.begin(), ids.end(), id) - ids.begin();
      ASSERT_HR(S_OK, scenes.GetByIndex_(static_cast<LONG>(position), &key, &byIndex));
      EXPECT_EQ(id, Str(key));
      EXPECT_EQ(byId.p, byIndex.p);
    }
  }
}

TEST(SceneCollection, AHostStartsWithItsDefaultSceneSoTheNextIsScene001) {
  // Unlike BareScenes, which starts empty, the host already holds one active scene, so the first
  // unnamed addition takes counter 1.
  auto host = MakeHost();
  LONG count = 0;
  ASSERT_HR(S_OK, host->ScenesGetCount(&count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(u"scene_000", ActiveId(*host));
  EXPECT_EQ(u"foreground,view", ChildNames(host->ActiveSceneGet_I().Peek()));
  EXPECT_EQ(u"scene_001", Add(*host, nullptr));
  EXPECT_HR(E_POINTER, host->ScenesGetCount(nullptr));
}

TEST(SceneCollection, PastTheLastCounterATakenIdIsRefused) {
  BareScenes scenes;
  CComBSTR id(u"x");
  ASSERT_HR(S_OK, scenes.SceneAdd_I(nullptr, &id, nullptr));
  // Together with the plain "x" this occupies all the suffixes from 1 to the maximum, giving
  // kSceneIdCounterMax + 1 scenes. The %03d must match the collection's own padding, or the ids
  // made here would not block the ones it tries.
  for (int counter = 1; counter <= kSceneIdCounterMax; ++counter) {
    char text[16];
    std::snprintf(text, sizeof(text), "x_%03d", counter);
    const std::string narrow(text);
    CComBSTR taken(std::u16string(narrow.begin(), narrow.end()).c_str());
    ASSERT_HR(S_OK, scenes.SceneAdd_I(nullptr, &taken, nullptr));
  }
  CComBSTR again(u"X");
  // Running out of counters is answered with S_FALSE, not a failure code, so a caller testing only
  // FAILED() would miss that no scene was added. The unchanged count below proves it.
  EXPECT_HR(S_FALSE, scenes.SceneAdd_I(nullptr, &again, nullptr));
  LONG count = 0;
  scenes.GetCount_(&count);
  EXPECT_EQ(kSceneIdCounterMax + 1, count);
  EXPECT_EQ(u"X", Str(again));  // the caller's id is left as it was
}

TEST(SceneCollection, AddReadsItsTextAsContentFileOrParameters) {
  const std::filesystem::path dir = corvane::test::MakeTempDir("scenes-add");
  const std::string file = (dir / "intro.xml").string();
  // The stream is a temporary, closed at the end of this statement, so the content is on disk
  // before Add_ opens the file.
  std::ofstream(file) << "<m_scene name='intro'><foreground><video id='cam'/></foreground></m_scene>";
  const std::u16string filePath(file.begin(), file.end());
  // `hr` and the two names describe the scene made from `text`. Parameters alone give a scene with
  // no children, while empty text gives the default "foreground" and "view". The quoted "<" row
  // must end like "x=1", showing that a "<" inside quotes does not turn the text into XML.
  struct Case {
    const char* what;
    std::u16string text;
    HRESULT hr;
    const char16_t* type;      // the new scene's element name
    const char16_t* children;  // its children
  } cases[] = {
      {"default content", u"", S_OK, u"m_scene", u"foreground,view"},
      {"parameters: an empty scene", u"x=1", S_OK, u"m_scene", u""},
      {"copy of the active scene", u"copy_active=true", S_OK, u"m_scene", u"foreground,view,extra"},
      {"XML keeps its root's name", u"<show a='1'><foreground/></show>", S_OK, u"show", u"foreground"},
      {"a \"<\" in quotes is a parameter", u"title='<b>' x=1", S_OK, u"m_scene", u""},
      {"a file by its path", filePath, S_OK, u"m_scene", u"foreground"},
      {"unreadable text", u"<not xml", E_FAIL, nullptr, nullptr},
      {"a missing file", filePath + u".missing", kNoScene, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BareScenes scenes;
    ASSERT_EQ(u"scene_000", Add(scenes, nullptr));
    // Marks the active scene with a child that default content lacks. Only the copy_active row may
    // show "extra" in the new scene, which tells a real copy from fresh default content.
    scenes.ActiveSceneGet_I().Peek()->ElementNodeGet(u"extra", true);
    CComBSTR id;
    CComPtr<IVxElements> made;
    const HRESULT hr = scenes.Add_(CComBSTR(c.text.c_str()), &id, &made);
    LONG count = 0;
    scenes.GetCount_(&count);
    if (FAILED(c.hr)) {
      EXPECT_TRUE(FAILED(hr));
      // Only E_FAIL is compared exactly. The missing file row passes with any failure code,
      // although its table entry names kNoScene.
      if (c.hr == E_FAIL) {
        EXPECT_HR(E_FAIL, hr);
      }
      EXPECT_EQ(1, count);  // nothing added
      EXPECT_EQ(nullptr, made.p);
      continue;
    }
    ASSERT_HR(c.hr, hr);
    EXPECT_EQ(2, count);
    // No id was passed in, so each successful row gets the next counter. This includes the file
    // whose root says name='intro': the name attribute does not become the id.
    EXPECT_EQ(u"scene_001", Str(id));
    CoElement* scene = SceneOf(made);
    ASSERT_NE(nullptr, scene);
    CComBSTR type;
    scene->NameGet(type);
    EXPECT_EQ(std::u16string(c.type), Str(type));
    EXPECT_EQ(std::u16string(c.children), ChildNames(scene));
  }
}

TEST(SceneCollection, ActivatingRaisesTheEventsOnTheScenesNameChannel) {
  BareScenes scenes;
  // With no active scene yet, the first addition becomes active and raises one event. The second
  // addition raises none, so the log holds a single entry.
  Add(scenes, u"<m_scene name='first'/>");
  Add(scenes, u"<m_scene name='second'/>");
  EXPECT_EQ((std::vector<std::u16string>{u"first/scene_active_set/true"}), scenes.log.events);
  // The active scene carries its scheme.
  EXPECT_FALSE(scenes.ActiveSceneGet_I().Peek()->SchemeGet().IsEmpty());

  scenes.log.events.clear();
  // Activating the scene that is already active is a no-op: S_FALSE and no events, so listeners do
  // not see a false/true pair for it.
  EXPECT_HR(S_FALSE, scenes.ActiveSet_(CComBSTR(u"scene_000"), nullptr));
  EXPECT_TRUE(scenes.log.events.empty());
  // The id is matched ignoring case. The order of the events matters as well: the scene being left
  // reports "false" before the new one reports "true".
  EXPECT_HR(S_OK, scenes.ActiveSet_(CComBSTR(u"SCENE_001"), nullptr));
  EXPECT_EQ((std::vector<std::u16string>{u"first/scene_active_set/false", u"second/scene_active_set/true"}),
            scenes.log.events);
  EXPECT_EQ(u"scene_001", ActiveId(scenes));
  EXPECT_HR(kNoScene, scenes.ActiveSet_(CComBSTR(u"third"), nullptr));
  EXPECT_HR(E_INVALIDARG, scenes.ActiveSet_(CComBSTR(u""), nullptr));
}

TEST(SceneCollection, ActivationDropsOrKeepsTheScenesAttachedObjectsAsTheParametersSay) {
  // The two parameters act on different scenes. `reset` concerns the scene being left and is on
  // unless switched off; `restart` concerns the scene being entered and is off unless asked for.
  // With "restart=true" both blocks go, since reset keeps its default.
  struct Case {
    const char* what;
    const char16_t* params;
    bool leftKeeps;  // the scene left keeps its block
    bool newKeeps;   // the scene activated keeps its block
  } cases[] = {
      {"defaults", nullptr, false, true},
      {"reset=false", u"reset=false", true, true},
      {"restart=true", u"restart=true", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BareScenes scenes;
    Add(scenes, nullptr);
    Add(scenes, nullptr);
    std::vector<CoElement*> videos;
    for (const char16_t* id : {u"scene_000", u"scene_001"}) {
      CoElement* video = Scene(scenes, id).Peek()->ElementNodeGet(u"foreground::video", true).Peek();
      Attach(video, u"video_block");
      // Attached next to the block to show that dropping is selective: in all three rows these
      // properties must survive on both scenes, even where "video_block" is removed.
      Attach(video, kSourceProps);
      videos.push_back(video);
    }
    // Set on the scene about to be left. Its highlight must be gone afterwards in each row,
    // including "reset=false", so it does not depend on that parameter.
    Scene(scenes, u"scene_000").Peek()->ElementSetByPath(u"highlight_item", u"foreground::video", true);
    ASSERT_HR(S_OK, scenes.ActiveSet_(CComBSTR(u"scene_001"), c.params ? CComBSTR(c.params) : CComBSTR()));
    EXPECT_EQ(c.leftKeeps, HasObject(videos[0], u"video_block"));
    EXPECT_EQ(c.newKeeps, HasObject(videos[1], u"video_block"));
    EXPECT_TRUE(HasObject(videos[0], kSourceProps) && HasObject(videos[1], kSourceProps));
    EXPECT_FALSE(Scene(scenes, u"scene_000").Peek()->ElementHasAttribute(u"highlight_item"));
    // A restarted scene builds its scheme again.
    EXPECT_FALSE(scenes.ActiveSceneGet_I().Peek()->SchemeGet().IsEmpty());
  }
}

TEST(SceneCollection, LeavingASceneRestoresItsSelectedElements) {
  BareScenes scenes;
  Add(scenes, nullptr);
  Add(scenes, nullptr);
  CoElement* video = Scene(scenes, u"scene_000").Peek()->ElementNodeGet(u"foreground::video", true).Peek();
  // A time of 0 applies the values at once. They are the geometry that selecting overwrites and
  // leaving must bring back.
  video->ElementMultipleSet(CComBSTR(u"x=0.25 w=0.5"), 0);
  ASSERT_HR(S_OK, video->ElementInvoke(CComBSTR(u"select"), CComBSTR(u"true"), 0));
  ASSERT_TRUE(video->ElementBoolGet(u"selected", false));
  // Selecting made the element fill its parent, so w went from 0.5 to 1. Without this check the
  // restore below could pass without anything having changed.
  ASSERT_EQ(1.0, video->ElementDoubleGet(u"w", 0));
  // reset=false keeps attached objects, so this shows that the selection is undone even when the
  // rest of the scene's state is kept.
  ASSERT_HR(S_OK, scenes.ActiveSet_(CComBSTR(u"scene_001"), CComBSTR(u"reset=false")));
  EXPECT_EQ(0.25, video->ElementDoubleGet(u"x", 0));
  EXPECT_EQ(0.5, video->ElementDoubleGet(u"w", 0));
  bool found = false;
  // The default passed is true, so a missing attribute would answer true. False together with
  // `found` proves that "selected" is present and holds false.
  EXPECT_FALSE(video->ElementBoolGet(u"selected", true, &found));
  EXPECT_TRUE(found);
  EXPECT_TRUE(video->ElementObjectGet(u"_sel_restore_").IsEmpty());
}

TEST(SceneCollection, RemovingTheActiveSceneHandsTheRoleToANeighbour) {
  BareScenes scenes;
  for (int i = 0; i < 3; ++i) Add(scenes, nullptr);
  ASSERT_HR(S_OK, scenes.ActiveSet_(CComBSTR(u"scene_002"), nullptr));
  // The active scene is last in order, so the role passes to the one before it.
  EXPECT_HR(S_OK, scenes.Remove_(CComBSTR(u"scene_002")));
  EXPECT_EQ(u"scene_001", ActiveId(scenes));
  // Removing a scene that is not active leaves the active one alone, even though its index moves
  // from 1 to 0.
  EXPECT_HR(S_OK, scenes.Remove_(CComBSTR(u"Scene_000")));
  EXPECT_EQ(u"scene_001", ActiveId(scenes));
  // The last scene cannot be removed. The call is refused and scene_001 remains, which is why the
  // count below is 1.
  EXPECT_HR(kEmpty, scenes.Remove_(CComBSTR(u"scene_001")));
  EXPECT_HR(kNoScene, scenes.Remove_(CComBSTR(u"scene_000")));
  EXPECT_HR(E_INVALIDARG, scenes.Remove_(nullptr));
  LONG count = 0;
  scenes.GetCount_(&count);
  EXPECT_EQ(1, count);
  // The freed id is taken again.
  EXPECT_EQ(u"scene_000", Add(scenes, nullptr));
}

TEST(SceneCollection, WithoutAnActiveSceneTheObjectsElementsAnswerSFalse) {
  BareScenes scenes;
  BSTR id = nullptr;
  // Preset to a value the call must replace: with no active scene the index comes back as -1.
  LONG index = 5;
  CComPtr<IVxElements> scene;
  EXPECT_HR(kEmpty, scenes.ActiveGet_(&id, &index, &scene));
  EXPECT_EQ(-1, index);
  EXPECT_EQ(nullptr, scene.p);
  LONG count = 7;
  EXPECT_HR(S_FALSE, scenes.ElementsGetCount_(&count));
  EXPECT_EQ(7, count);  // untouched
  // A marker address that is only compared, never dereferenced. It tells an output left untouched
  // from one set to null, which a null start value could not. Holding it in a CComPtr would
  // release a bogus pointer.
  IVxElement* child = reinterpret_cast<IVxElement*>(0x1);
  EXPECT_HR(S_FALSE, scenes.ElementsAdd_(nullptr, CComBSTR(u"video"), nullptr, &child, 0));
  EXPECT_EQ(reinterpret_cast<IVxElement*>(0x1), child);
  EXPECT_HR(E_INVALIDARG, scenes.GetByIndex_(0, nullptr, nullptr));
  // The hit test answers differently from the element calls above: no active scene is an error
  // here, not S_FALSE.
  EXPECT_HR(E_UNEXPECTED, scenes.ElementGetByPos_(1, 1, 0, nullptr));

  // With one, the calls reach the active scene's root.
  Add(scenes, nullptr);
  CComPtr<IVxElement> added;
  ASSERT_HR(S_OK, scenes.ElementsAdd_(CComBSTR(u"cam"), CComBSTR(u"video"), nullptr, &added, 0));
  EXPECT_FALSE(scenes.ActiveSceneGet_I().Peek()->ElementNodeGet(u"cam", false).IsEmpty());
  EXPECT_HR(S_OK, scenes.ElementsGetCount_(&count));
  // The default "foreground" and "view" plus the "cam" just added.
  EXPECT_EQ(3, count);
}

// Calls on the host object's event channel, kept with whether the raise had returned.
struct HostEvents {
  // The callback is a plain static function without access to a test's locals, so the list is
  // static too. It outlives a single test; clear it before the step to be measured.
  static std::vector<std::u16string>& Seen() {
    static std::vector<std::u16string> seen;
    return seen;
  }
  // The host receives this function's address as an integer, so the compiler cannot check the
  // signature. Any change to the parameters must match what the host calls.
  static HRESULT OnEvent(LONGLONG, BSTR channel, BSTR name, BSTR param, IUnknown*) {
    Seen().push_back(Str(channel) + u"/" + Str(name) + u"/" + Str(param));
    return S_OK;
  }
};

TEST(SceneCollection, TheHostsEventArrivesBeforeActivationReturnsWithOnEventSync) {
  auto host = MakeHost();
  ASSERT_HR(S_OK, host->Set(u"on_event.sync", u"true"));
  ASSERT_HR(S_OK, host->ObjectStart(nullptr));
  ASSERT_HR(S_OK, host->ObjectCallbackSetFunc(reinterpret_cast<LONGLONG>(&HostEvents::OnEvent), 0, 1));
  CComBSTR id(u"next");
  ASSERT_HR(S_OK, host->ScenesAdd(CComBSTR(u"<m_scene name='Next'/>"), &id, nullptr));
  // Drops whatever starting the object and adding the scene may have raised, so the two entries
  // counted below belong to the activation alone.
  HostEvents::Seen().clear();
  ASSERT_HR(S_OK, host->ScenesActiveSet(id, nullptr));
  // Read straight after the call with no waiting: both events must already have been delivered
  // inside ScenesActiveSet. The assertion also guards the two index accesses that follow.
  ASSERT_EQ(2u, HostEvents::Seen().size());
  EXPECT_TRUE(HostEvents::Seen()[0].ends_with(u"/scene_active_set/false"));  // the default scene has no name
  EXPECT_EQ(u"Next/scene_active_set/true", HostEvents::Seen()[1]);
  host->ObjectClose();
}

TEST(SceneCollection, TheHighlightedElementsChangesRunBeforeTheSceneIsDrawn) {
  BareScenes scenes;
  Add(scenes, nullptr);
  CoElement* scene = scenes.ActiveSceneGet_I().Peek();
  CoElement* video = scene->ElementNodeGet(u"foreground::cam", true).Peek();
  // Gives the timed change a written starting value of 0 to move from.
  video->ElementSetByPath(u"x", u"0", true);
  ASSERT_HR(S_OK, video->ElementDoubleSet(CComBSTR(u"x"), 0.5, 2));
  ElementPtr highlighted;
  EXPECT_HR(S_FALSE, SceneHighlightChangesRun(scene, 100, &highlighted));  // none named
  scene->ElementSetByPath(u"highlight_item", u"foreground::missing", true);
  EXPECT_HR(S_FALSE, SceneHighlightChangesRun(scene, 100, &highlighted));
  EXPECT_TRUE(scene->ElementNodeGet(u"foreground::missing", false).IsEmpty());  // nothing made
  scene->ElementSetByPath(u"highlight_item", u"foreground::cam", true);
  // The first run fixes the start of the change at time 100, not the moment it was set. One second
  // into its two, at 101, x is 0 + 0.5 * 1/2 = 0.25.
  EXPECT_HR(S_OK, SceneHighlightChangesRun(scene, 100, &highlighted));
  EXPECT_EQ(video, highlighted.Peek());
  EXPECT_HR(S_OK, SceneHighlightChangesRun(scene, 101, nullptr));
  EXPECT_NEAR(0.25, video->ElementValueAt(u"x", 0, 101, 0, 25), 1e-12);
  EXPECT_FALSE(video->ElementObjectGet(XMLParse::kChangeFrom).IsEmpty());
  // The change runs from 100 to 102, so 102.5 lies past its end and this run removes the record
  // that was still there at 101.
  EXPECT_HR(S_OK, SceneHighlightChangesRun(scene, 102.5, nullptr));
  EXPECT_TRUE(video->ElementObjectGet(XMLParse::kChangeFrom).IsEmpty());  // the change ended
}

// ---- the hit test ----

class SceneHitTest : public ::testing::Test {
 protected:
  // Relies on the default content having a "foreground", since the lookup does not create it. The
  // output size equals the parent rectangle used in Drawn, so rectangles and hit points share one
  // 1920 by 1080 pixel space.
  SceneHitTest() {
    Add(scenes_, nullptr);
    foreground_ = scenes_.ActiveSceneGet_I().Peek()->ElementNodeGet(u"foreground", false).Peek();
    output_.nWidth = 1920;
    output_.nHeight = 1080;
  }
  // Creates the element on first use and records its rectangle as the drawing would. With `block`
  // false the element has been drawn but holds no "video_block".
  CoElement* Drawn(const char16_t* id, GLRect rect, bool block = true) {
    CoElement* element = foreground_->ElementNodeGet(id, true).Peek();
    const GLRect parent{0, 0, 1920, 1080};
    EXPECT_TRUE(DrawnRectSet(output_, element, &rect, &parent));
    if (block) Attach(element, u"video_block");
    return element;
  }
  // The returned raw pointer stays usable after the local reference is gone because the scene's
  // tree holds the element. A miss gives null, with S_FALSE expected.
  CoElement* Hit(double x, double y, bool hidden, HRESULT expected = S_OK) {
    CComPtr<IVxElement> element;
    EXPECT_HR(expected, scenes_.ElementGetByPos_(x, y, hidden ? 1 : 0, &element));
    return CoElement::FromUnknown(element);
  }

  BareScenes scenes_;
  CoElement* foreground_ = nullptr;
  VX_VID_PROPS output_{};
};

TEST_F(SceneHitTest, TheLaterOfTwoOverlappingSiblingsUnlessItIsHidden) {
  CoElement* first = Drawn(u"first", {100, 100, 500, 500});
  CoElement* second = Drawn(u"second", {300, 300, 700, 700});
  // The point lies inside both rectangles, and the sibling added later, drawn on top, wins.
  EXPECT_EQ(second, Hit(400, 400, false));
  EXPECT_EQ(first, Hit(200, 200, false));
  EXPECT_EQ(second, Hit(700, 700, false));  // the bounds count
  EXPECT_EQ(nullptr, Hit(800, 800, false, S_FALSE));
  // Time 0 hides it at once, with no fade during which it would still count as shown. The same
  // point then falls through to the first element unless hidden ones are asked for.
  second->ElementStringSet(CComBSTR(u"show"), CComBSTR(u"false"), 0);
  EXPECT_EQ(first, Hit(400, 400, false));
  EXPECT_EQ(second, Hit(400, 400, true));
}

TEST_F(SceneHitTest, OnlyElementsHoldingABlockCountAndMirroredRectanglesHit) {
  CoElement* under = Drawn(u"under", {0, 0, 1920, 1080});
  // It comes after "under" and covers the point (400, 400), so it would win if being drawn were
  // enough.
  Drawn(u"label", {100, 100, 900, 900}, false);  // drawn, but no block of its own
  EXPECT_EQ(under, Hit(400, 400, false));
  // Left exceeds right and top exceeds bottom, so a plain left <= x <= right test would never
  // match. The hit test must order the edges first: 400 lies between 100 and 900 on both axes.
  CoElement* mirrored = Drawn(u"mirrored", {900, 900, 100, 100});
  EXPECT_EQ(mirrored, Hit(400, 400, false));
  // A child drawn inside its parent comes before it.
  CoElement* inner = mirrored->ElementNodeGet(u"inner", true).Peek();
  const GLRect rect{350, 350, 450, 450};
  // The mirrored parent's area with its edges in ascending order. The child spans 350 to 450, so
  // the point (400, 400) is inside both and the deeper element must win.
  const GLRect parent{100, 100, 900, 900};
  ASSERT_TRUE(DrawnRectSet(output_, inner, &rect, &parent));
  Attach(inner, u"video_block");
  EXPECT_EQ(inner, Hit(400, 400, false));
}

}  // namespace
