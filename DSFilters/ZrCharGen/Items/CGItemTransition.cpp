// An item's timed change of its base record: the set-up of the per-step increments and of the
// position's motion by move type, and the step the frame pass takes once per frame or field.
#include <cmath>

#include "Base/VxLog.h"
#include "CGItem.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

// Adds the increment and stops on the target once it is reached or passed; false when it stopped.
bool Advance(double& value, double& increment, double target) {
  if (increment == 0) {
    value = target;
    return false;
  }
  value += increment;
  // The sum of the steps may miss the target by a rounding error: that counts as reached.
  const double slack = std::fabs(increment) * 1e-9;
  if ((increment >= 0 && value >= target - slack) || (increment < 0 && value <= target + slack)) {
    value = target;
    increment = 0;
    return false;
  }
  return true;
}

bool AdvanceRect(CG_DRECT& value, CG_DRECT& increment, const CG_DRECT& target) {
  bool moving = Advance(value.left, increment.left, target.left);
  moving = Advance(value.top, increment.top, target.top) || moving;
  moving = Advance(value.right, increment.right, target.right) || moving;
  return Advance(value.bottom, increment.bottom, target.bottom) || moving;
}

CG_DRECT RectStep(const CG_DRECT& from, const CG_DRECT& to, double steps) {
  return {(to.left - from.left) / steps, (to.top - from.top) / steps, (to.right - from.right) / steps,
          (to.bottom - from.bottom) / steps};
}

}  // namespace

void CCoCharGen::CCGItem::TransitionSetup(const CG_ITEM_PROPS_INT& target, LONG steps, eCG_MoveType move) {
  Transition& t = m_transition;
  CG_ITEM_PROPS_INT& c = m_cgProps;
  if (VX_ASSERT_TEXT_AT(kSource, steps > 0, "nSteps > 0") != 1) {
    // No step to divide by: the target at once.
    c = target;
    t.target = target;
    t.running = false;
    t.ended = true;
    return;
  }
  // What does not move is taken at once.
  c.eType = target.eType;
  c.nEdgesSmooth = target.nEdgesSmooth;
  c.bShowItem = target.bShowItem;
  c.bPauseItem = target.bPauseItem;
  c.ePlayingMode = target.ePlayingMode;
  c.eInterlace = target.eInterlace;
  c.eScale = target.eScale;
  c.eAlign = target.eAlign;
  c.dblPixelAR = target.dblPixelAR;
  const double s = steps;
  t.step = CG_ITEM_PROPS_INT{};
  t.step.szItem = {(target.szItem.cx - c.szItem.cx) / s, (target.szItem.cy - c.szItem.cy) / s};
  t.step.dblAlpha = (target.dblAlpha - c.dblAlpha) / s;
  t.step.dblEffectBlur = (target.dblEffectBlur - c.dblEffectBlur) / s;
  for (int i = 0; i < 4; ++i) t.step.clrBack[i] = (target.clrBack[i] - c.clrBack[i]) / s;
  t.step.rcIndent = RectStep(c.rcIndent, target.rcIndent, s);
  t.step.rcGroupIndent = RectStep(c.rcGroupIndent, target.rcGroupIndent, s);
  double* speed[2] = {&t.step.ptPos.x, &t.step.ptPos.y};
  const double distance[2] = {target.ptPos.x - c.ptPos.x, target.ptPos.y - c.ptPos.y};
  for (int axis = 0; axis < 2; ++axis) {
    const double d = distance[axis];
    t.accel[axis] = t.turn[axis] = 0;
    if (d == 0) {
      *speed[axis] = kStill;
      continue;
    }
    // A step covers the mean speed over its time: half an acceleration more than the speed at
    // its start, so that an accelerated move ends on the target after its steps.
    switch (move) {
      case eCGMT_Linear: *speed[axis] = d / s; break;
      case eCGMT_AccelStart:
        t.accel[axis] = AccelGet(d, s);
        *speed[axis] = t.accel[axis] / 2;
        break;
      case eCGMT_AccelStop:
        t.accel[axis] = -AccelGet(d, s);
        *speed[axis] = 2 * d / s + t.accel[axis] / 2;
        break;
      case eCGMT_AccelBoth: {
        // The first half of the way in half the steps from rest, then as much slowing down.
        const double half = s / 2;
        t.accel[axis] = AccelGet(d / 2, half);
        *speed[axis] = t.accel[axis] / 2;
        t.turn[axis] = t.accel[axis] * half;
        break;
      }
    }
  }
  t.move = move;
  t.target = target;
  t.running = true;
}

bool CCoCharGen::CCGItem::TransitionStep() {
  Transition& t = m_transition;
  if (!t.running) return false;
  CG_ITEM_PROPS_INT& c = m_cgProps;
  bool moving = AdvanceRect(c.rcIndent, t.step.rcIndent, t.target.rcIndent);
  moving = AdvanceRect(c.rcGroupIndent, t.step.rcGroupIndent, t.target.rcGroupIndent) || moving;
  moving = Advance(c.dblEffectBlur, t.step.dblEffectBlur, t.target.dblEffectBlur) || moving;
  double* position[2] = {&c.ptPos.x, &c.ptPos.y};
  double* speed[2] = {&t.step.ptPos.x, &t.step.ptPos.y};
  const double target[2] = {t.target.ptPos.x, t.target.ptPos.y};
  for (int axis = 0; axis < 2; ++axis) {
    if (*speed[axis] == kStill) continue;
    const double direction = target[axis] - *position[axis];
    *position[axis] += *speed[axis];
    const double slack = std::fabs(*speed[axis]) * 1e-9;
    if ((direction >= 0 && *position[axis] >= target[axis] - slack) ||
        (direction < 0 && *position[axis] <= target[axis] + slack)) {
      *position[axis] = target[axis];
      *speed[axis] = kStill;
      continue;
    }
    moving = true;
    if (t.move == eCGMT_Linear) continue;
    *speed[axis] += t.accel[axis];
    if (t.turn[axis] != 0) AccelFlip(*speed[axis], t.accel[axis], t.turn[axis]);
  }
  moving = Advance(c.szItem.cx, t.step.szItem.cx, t.target.szItem.cx) || moving;
  moving = Advance(c.szItem.cy, t.step.szItem.cy, t.target.szItem.cy) || moving;
  moving = Advance(c.dblAlpha, t.step.dblAlpha, t.target.dblAlpha) || moving;
  for (int i = 0; i < 4; ++i) moving = Advance(c.clrBack[i], t.step.clrBack[i], t.target.clrBack[i]) || moving;
  if (!moving) TransitionFinish();
  return moving;
}

CG_ITEM_PROPS_INT CCoCharGen::CCGItem::PropsInForce() const {
  const Transition& t = m_transition;
  if (!t.running) return m_cgProps;
  CG_ITEM_PROPS_INT end = t.target;
  if (t.state == eCS_Hiding) {
    // Hidden where it was, so that a later show brings it back in place.
    end.bShowItem = 0;
    end.ptPos = t.restore.ptPos;
    end.szItem = t.restore.szItem;
    end.dblAlpha = t.restore.dblAlpha;
    end.dblEffectBlur = 0;
  }
  return end;
}

void CCoCharGen::CCGItem::TransitionFinish() {
  Transition& t = m_transition;
  m_cgProps = PropsInForce();
  t.running = false;
  t.ended = true;
  t.state = eCS_Finished;
  // The automatic effects of an entry or exit go with it.
  EffectsRefresh(true);
  XMLPropsUpdate();
}

void CCoCharGen::CCGItem::TransitionSizeTake() {
  Transition& t = m_transition;
  if (!t.running) return;
  t.target.szItem = t.restore.szItem = m_cgProps.szItem;
  t.step.szItem = {0, 0};
}
