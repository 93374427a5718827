#include "Classes/VxRatePlanner.h"

std::unique_ptr<CVxRatePlanner> CVxRatePlanner::Create() {
  VxConverterRC2* converter = nullptr;
  if (FAILED(VxConverterRC2::Create(&converter))) return nullptr;
  return std::unique_ptr<CVxRatePlanner>(new CVxRatePlanner(converter));
}

CVxRatePlanner::~CVxRatePlanner() {
  m_pConverter->Close();
  m_pConverter->Release();
}

INT CVxRatePlanner::CalcFrame_RC_Deq(const VX_TIME* time, const VX_AV_PROPS* input, const VX_AV_PROPS* output,
                                     VxActiveSlots& slots, bool forward, double rate, INT) {
  if (!time || !input || !output) return 1;
  m_dblOutputRate = output->vidProps.dblRate;
  m_timeLast = *time;
  // The converter takes slots from the front: what it still holds is the tail of the queue.
  while (m_fields.size() > slots.size()) m_fields.pop_front();
  if (m_fields.size() < slots.size()) m_fields.clear();
  // The slots held are marked (new slots come with 0) to see whether the planner kept them.
  const size_t held = m_fields.size();
  for (VX_FRC_FIELD& f : m_fields) f.nValue = 1;
  m_pConverter->CalcFrame_RC_Deq(time, &input->vidProps, &output->vidProps, m_fields, forward ? 1 : 0, rate);
  size_t survived = 0;
  while (survived < m_fields.size() && m_fields[survived].nValue == 1) ++survived;
  if (survived < held) slots.clear();  // the planner started again and dropped them
  const size_t kept = slots.size();
  for (size_t i = 0; i < m_fields.size(); ++i) {
    if (i >= kept) slots.push_back(std::make_unique<VxActiveSlot>());
    slots[i]->nFieldType = m_fields[i].nField;
    slots[i]->timeOut = m_fields[i].tOut;
  }
  return m_fields.size() > kept ? 0 : 1;
}

void CVxRatePlanner::Reset() {
  m_pConverter->Reset();
  m_fields.clear();
}

void CVxRatePlanner::Close() { m_pConverter->Close(); }
