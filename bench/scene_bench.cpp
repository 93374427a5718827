// The values of a scene's timed changes as the drawing reads them every frame: N video elements,
// each with running changes of x, y, w, h and alpha and an "add" that moves x on, evaluated frame
// by frame (the change's progress, then the five values), against the same five attributes read
// from a pugixml tree of the same scene and eased by the same formula in plain code, writing back
// the clock and the moved x as the scene does. Prints microseconds a frame of both and their
// ratio; the goal is 500 elements under 1 ms a frame.
//   build/bin/scene_bench [--elements N] [--frames F]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "XML/XMLNodeEx.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace XMLParse;

constexpr double kRate = 50;
constexpr const char16_t* kNames16[] = {u"x", u"y", u"w", u"h", u"alpha"};
constexpr const char* kNames[] = {"x", "y", "w", "h", "alpha"};
constexpr XMLAttrDefault kAnimatable[] = {{u"show", u"true"}, {u"x", u"0.0"}, {u"y", u"0.0"},    {u"w", u"1.0"},
                                         {u"h", u"1.0"},     {u"alpha", u"1.0"}, {u"audio_gain", u"0.0"}};
const XMLChangeTable kTable{kAnimatable, std::size(kAnimatable)};

// The start and target values of element i: spread so that no two elements are alike.
double StartOf(int i, int a) { return 0.01 * ((i * 7 + a * 3) % 50); }
double TargetOf(int i, int a) { return 0.5 + 0.01 * ((i * 3 + a * 11) % 40); }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%g", v);
  return buffer;
}

// ---- the scene's own nodes ----
struct OwnScene {
  XMLNodePtr root;
  std::vector<CoXMLNode*> elements;  // held by the root
  double sum = 0;

  explicit OwnScene(int count, double duration) : root(XMLNodeNew(u"m_scene")) {
    CoXMLNode* r = root.Peek();
    for (int i = 0; i < count; ++i) {
      XMLNodePtr video;
      CoXMLNode::CreateNamed(video, u"video", r);
      r->ChildAppend(video);
      CoXMLNode* v = video.Peek();
      for (int a = 0; a < 5; ++a) v->AttrStringSet(kNames16[a], Wide(Number(StartOf(i, a))).c_str(), true);
      XMLNodePtr add;
      CoXMLNode::CreateNamed(add, u"add", v);
      v->ChildAppend(add);
      add.Peek()->AttrStringSet(u"x", u"0.01", true);
      // The change as a client starts it: the new values in a list, the record opened and settled.
      const XMLNodePtr values = XMLNodeNew(u"set");
      for (int a = 0; a < 5; ++a) values.Peek()->AttrStringSet(kNames16[a], Wide(Number(TargetOf(i, a))).c_str(), true);
      XMLNodePtr record;
      bool accelOnly = false;
      XMLNodeChanges::ChangeRecordOpen(v, values.Peek(), kTable, record, accelOnly);
      XMLNodeChanges::ChangeRecordSettle(v, record.Peek(), 0, accelOnly, duration, kTable);
      elements.push_back(v);
    }
  }
  void Frame(double t) {
    for (CoXMLNode* v : elements) {
      XMLNodeChanges::ElementChangeProgress(v, t);
      for (const char16_t* name : kNames16) sum += XMLNodeChanges::ElementValueAt(v, name, 0, t, -1, kRate);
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

}  // namespace

int main(int argc, char** argv) {
  int elements = 500, frames = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--elements") == 0) elements = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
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
