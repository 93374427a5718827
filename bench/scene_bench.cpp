// The values of a scene's timed changes as the drawing reads them every frame: N video elements,
// each with running changes of x, y, w, h and alpha and an "add" that moves x on, evaluated frame
// by frame (the change's progress, then the five values), against the same five attributes read
// from a pugixml tree of the same scene and eased by the same formula in plain code, writing back
// the clock and the moved x as the scene does. Prints microseconds a frame of both and their
// ratio; the goal is 500 elements under 1 ms a frame.
// With --documents: 20 scenes of 250 elements saved to text and loaded back through an object's
// IVxPersist with the object name "scenes", against pugixml parsing and writing the same text;
// prints both times and their ratio; the goal is within 1.5 times pugixml.
//   build/bin/scene_bench [--elements N] [--frames F]
//   build/bin/scene_bench --documents [--scenes S] [--elements N] [--runs R]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Classes/VxPersist.h"
#include "Classes/VxSceneImpl2.h"
#include "Classes/VxSceneScenes.h"
#include "atlbase.h"
#include "atlcom.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 50;
constexpr const char16_t* kNames16[] = {u"x", u"y", u"w", u"h", u"alpha"};
constexpr const char* kNames[] = {"x", "y", "w", "h", "alpha"};

// The start and target values of element i: spread so that no two elements are alike.
double StartOf(int i, int a) { return 0.01 * ((i * 7 + a * 3) % 50); }
double TargetOf(int i, int a) { return 0.5 + 0.01 * ((i * 3 + a * 11) % 40); }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%g", v);
  return buffer;
}

// ---- the scene's own elements ----
struct OwnScene {
  VxScenes::ElementPtr root;
  std::vector<VxScenes::CoElement*> elements;  // held by the root
  double sum = 0;

  explicit OwnScene(int count, double duration) : root(VxScenes::CoElement::ElementCreate(u"m_scene", nullptr)) {
    VxScenes::CoElement* r = root.Peek();
    for (int i = 0; i < count; ++i) {
      std::u16string props, targets;
      for (int a = 0; a < 5; ++a) {
        props += Wide(std::string(kNames[a]) + "=" + Number(StartOf(i, a)) + " ");
        targets += Wide(std::string(kNames[a]) + "=" + Number(TargetOf(i, a)) + " ");
      }
      CComPtr<IVxElement> video;
      r->ElementsAdd(nullptr, CComBSTR(u"video"), CComBSTR(props.c_str()), &video, 0);
      video->AttributesStringSet(CComBSTR(u"add::x"), CComBSTR(u"0.01"));
      // The changes as a client starts them: one timed list of the five targets.
      video->ElementMultipleSet(CComBSTR(targets.c_str()), duration);
      elements.push_back(VxScenes::CoElement::FromUnknown(video));
    }
  }
  void Frame(double t) {
    for (VxScenes::CoElement* v : elements) {
      v->ElementChangeProgress(t);
      for (const char16_t* name : kNames16) sum += v->ElementValueAt(name, 0, t, -1, kRate);
    }
  }
};

// ---- the same scene in pugixml, with the same formulas in plain code ----
double Ease(double p, double a) {
  if (a <= 0) return p;
  const double y = p <= 0.5 ? 0.5 * std::pow(2 * p, a + 1) : 1 - 0.5 * std::pow(2 * (1 - p), a + 1);
  const double s = (1 - std::cos(M_PI * y)) / 2;
  return a < 1 ? (1 - a) * y + a * s : s;
}

struct PugiScene {
  pugi::xml_document doc;
  double sum = 0;

  PugiScene(int count, double duration) {
    pugi::xml_node root = doc.append_child("m_scene");
    for (int i = 0; i < count; ++i) {
      pugi::xml_node video = root.append_child("video");
      pugi::xml_node from = video.append_child("node_from");
      for (int a = 0; a < 5; ++a) {
        video.append_attribute(kNames[a]).set_value(Number(TargetOf(i, a)).c_str());
        from.append_attribute(kNames[a]).set_value(Number(StartOf(i, a)).c_str());
      }
      from.append_attribute("_change_time_").set_value(duration);
      video.append_child("add").append_attribute("x").set_value("0.01");
    }
  }
  static double Wrap(double v, double wrap) {
    const double range = -2 * wrap, half = -wrap;
    return (v + half) - std::floor((v + half) / range) * range - half;
  }
  void Frame(double t) {
    for (pugi::xml_node video = doc.document_element().first_child(); video; video = video.next_sibling()) {
      pugi::xml_node from = video.child("node_from");
      double pos = 2;
      if (from) {
        pugi::xml_attribute last = from.attribute("_stream_last_");
        (last ? last : from.append_attribute("_stream_last_")).set_value(t);
        pugi::xml_attribute start = from.attribute("_start_");
        if (!start) {
          from.append_attribute("_start_").set_value(t);
          pos = 0;
        } else {
          const double p = (t - start.as_double()) / from.attribute("_change_time_").as_double();
          pos = p <= 1 ? Ease(p, from.attribute("_change_accel_").as_double(1)) : p;
        }
        if (pos > 1) video.remove_child(from);
      }
      pugi::xml_node add = video.child("add");
      for (const char* name : kNames) {
        pugi::xml_attribute target = video.attribute(name);
        double to = target.as_double();
        const double rate = add ? add.attribute(name).as_double() : 0;
        double start = pos <= 1 ? from.attribute(name).as_double() : 0;
        if (rate != 0) {
          to = Wrap(to + rate / kRate, -1);
          target.set_value(to);
          if (pos <= 1) {
            start = Wrap(start + rate / kRate, -1);
            from.attribute(name).set_value(start);
          }
        }
        sum += pos <= 1 ? (1 - pos) * start + pos * to : to;
      }
    }
  }
};

template <class Scene>
double MicrosecondsAFrame(Scene& scene, int frames, double& t) {
  const auto begin = Clock::now();
  for (int f = 0; f < frames; ++f, t += 1 / kRate) scene.Frame(t);
  return std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / frames;
}

// ---- scene documents ----

// An object with a scene collection and the persist template's scene hooks.
class ATL_NO_VTABLE CDocumentHost : public CComObjectRootEx<CComMultiThreadModel>,
                                    public IVxPersistImpl<CDocumentHost, VxScenes::ElementPtr>,
                                    public VxScenes::IVxScenesImpl<CDocumentHost, IVxScenes> {
 public:
  BEGIN_COM_MAP(CDocumentHost)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IVxScenes)
  END_COM_MAP()
  HRESULT PersistSave_I(LPCWSTR, const VxScenes::ElementPtr& root, LPCWSTR path, const VxScenes::ElementPtr& param) {
    return ScenesDocumentSave(root, path, param);
  }
  HRESULT PersistLoad_I(LPCWSTR, const VxScenes::ElementPtr& root, LPCWSTR path, const VxScenes::ElementPtr& param) {
    return ScenesDocumentLoad(root, path, param);
  }
};

// The scenes document: `scenes` scenes, each a foreground of `elements` video elements.
std::string DocumentText(int scenes, int elements) {
  std::string text = "<m_scenes active_scene=\"show_000\">\r\n";
  char line[512];
  for (int s = 0; s < scenes; ++s) {
    std::snprintf(line, sizeof(line), "\t<m_scene name=\"show_%03d\">\r\n\t\t<foreground>\r\n", s);
    text += line;
    for (int e = 0; e < elements; ++e) {
      std::snprintf(line, sizeof(line),
                    "\t\t\t<video id=\"cam_%03d\" stream_id=\"input_%d\" x=\"%s\" y=\"%s\" w=\"0.25\" "
                    "h=\"0.25\" alpha=\"1.0\" show=\"true\" pos=\"top-left\" keep_aspect=\"false\"/>\r\n",
                    e, e % 16, Number(0.001 * e).c_str(), Number(0.002 * e).c_str());
      text += line;
    }
    text += "\t\t</foreground>\r\n\t\t<view/>\r\n\t</m_scene>\r\n";
  }
  return text + "</m_scenes>";
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

double Milliseconds(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

int DocumentsBench(int scenes, int elements, int runs) {
  const std::string text = DocumentText(scenes, elements);
  CComObject<CDocumentHost>* object = nullptr;
  CComObject<CDocumentHost>::CreateInstance(&object);
  CComPtr<IVxPersist> persist(object);
  const CComBSTR wide(Wide(text).c_str());
  if (FAILED(persist->PersistLoad(CComBSTR(u"scenes"), wide, nullptr))) {
    std::fprintf(stderr, "scene_bench: the document does not load\n");
    return 1;
  }
  double ownSave = 1e300, ownLoad = 1e300, pugiWrite = 1e300, pugiParse = 1e300;
  size_t ownChars = 0, pugiBytes = 0;
  for (int run = 0; run < runs; ++run) {
    auto begin = Clock::now();
    CComBSTR saved;
    persist->PersistSaveToString(CComBSTR(u"scenes"), &saved, nullptr);
    ownSave = std::min(ownSave, Milliseconds(begin));
    ownChars = saved.Length();
    begin = Clock::now();
    persist->PersistLoad(CComBSTR(u"scenes"), saved, nullptr);
    ownLoad = std::min(ownLoad, Milliseconds(begin));

    // pugixml reads the same UTF-16 text and writes UTF-16, as the object does.
    begin = Clock::now();
    pugi::xml_document doc;
    doc.load_buffer(wide.m_str, wide.Length() * sizeof(char16_t), pugi::parse_default, pugi::encoding_utf16_le);
    pugiParse = std::min(pugiParse, Milliseconds(begin));
    begin = Clock::now();
    StringWriter writer;
    doc.save(writer, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf16_le);
    pugiWrite = std::min(pugiWrite, Milliseconds(begin));
    pugiBytes = writer.out.size();
  }
  LONG count = 0;
  object->ScenesGetCount(&count);
  const double own = ownSave + ownLoad, pugi = pugiWrite + pugiParse;
  std::printf("scene_bench --documents: %d scenes of %d elements (%zu characters), best of %d runs\n", scenes,
              elements, ownChars, runs);
  std::printf("  IVxPersist \"scenes\": save %8.2f ms  load %8.2f ms  total %8.2f ms  (%ld scenes)\n", ownSave,
              ownLoad, own, static_cast<long>(count));
  std::printf("  pugixml:             write %7.2f ms  parse %7.2f ms  total %8.2f ms  (%zu characters)\n",
              pugiWrite, pugiParse, pugi, pugiBytes / sizeof(char16_t));
  std::printf("  ratio (ours / pugixml): save %.2f  load %.2f  total %.2f  (goal <= 1.5: %s)\n", ownSave / pugiWrite,
              ownLoad / pugiParse, own / pugi, own / pugi <= 1.5 ? "met" : "missed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int elements = 500, frames = 1000, scenes = 20, runs = 5;
  bool documents = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--documents") == 0) documents = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--elements") == 0) elements = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--scenes") == 0) scenes = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (documents) {
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::strcmp(argv[i], "--elements") == 0;
    return DocumentsBench(scenes, given ? elements : 250, runs);
  }
  // The changes outlast every round, so each frame evaluates running changes.
  constexpr int kRounds = 5;
  const double duration = 2.0 * kRounds * frames / kRate + 10;
  OwnScene own(elements, duration);
  PugiScene pugi(elements, duration);
  double ownBest = 1e300, pugiBest = 1e300, ownT = 0, pugiT = 0;
  for (int round = 0; round < kRounds; ++round) {
    ownBest = std::min(ownBest, MicrosecondsAFrame(own, frames, ownT));
    pugiBest = std::min(pugiBest, MicrosecondsAFrame(pugi, frames, pugiT));
  }
  std::printf("scene_bench: %d elements, %d frames a round, best of %d rounds\n", elements, frames, kRounds);
  std::printf("  timed changes (progress + x, y, w, h, alpha, add on x): %9.1f us/frame%s\n", ownBest,
              elements == 500 ? (ownBest < 1000 ? "  (goal < 1000: met)" : "  (goal < 1000: missed)") : "");
  std::printf("  pugixml tree, same formulas in plain code:              %9.1f us/frame\n", pugiBest);
  std::printf("  ratio (ours / pugixml): %.2f   [checksums %.3f %.3f]\n", ownBest / pugiBest, own.sum, pugi.sum);
  return 0;
}
