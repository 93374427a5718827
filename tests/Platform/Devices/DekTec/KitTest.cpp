/*
 * Builds kit configurations as JSON text and runs a one-row matrix process on one port of a card.
 * Start attaches the device, sets the standard if one is given, puts the port on row 0, enables
 * video and audio, registers the callback and starts the process, returning at the first result
 * that is not DTAPI_OK. The callback counts a frame before handing it to onFrame.
 */
#include "KitTest.h"

namespace dtkit_test {

using namespace DtKit;

std::string CardJson(long long serial, int type, int subtype, const std::string& channels, int category) {
  return "{\"category\":" + std::to_string(category) + ",\"serial\":" + std::to_string(serial) +
         ",\"type\":" + std::to_string(type) + ",\"subtype\":" + std::to_string(subtype) + ",\"channels\":[" + channels +
         "]}";
}

std::string ConfigJson(const std::string& clock, const std::string& cards) {
  return "{\"clock\":\"" + clock + "\",\"cards\":[" + cards + "]}";
}

Port::Port(long long serial, int port, bool output) : m_nSerial(serial), m_nPort(port), m_bOutput(output) {}

Port::~Port() { Stop(); }

DTAPI_RESULT Port::Start(int vidStd) {
  DTAPI_RESULT r = m_Device.AttachToSerial(m_nSerial);
  if (r != DTAPI_OK) return r;
  if (vidStd) {
    int value = 0, sub = 0;
    if ((r = DtapiVidStd2IoStd(vidStd, value, sub)) != DTAPI_OK) return r;
    if ((r = m_Device.SetIoConfig(m_nPort, DTAPI_IOCONFIG_IOSTD, value, sub)) != DTAPI_OK) return r;
  }
  if ((r = m_Port.AddPhysicalPort(&m_Device, m_nPort)) != DTAPI_OK) return r;
  r = m_bOutput ? m_Process.AttachRowToOutput(0, m_Port) : m_Process.AttachRowToInput(0, m_Port);
  if (r != DTAPI_OK) return r;
  DtMxRowConfig row;
  row.m_Enable = true;
  row.m_Video.m_Enable = true;
  row.m_Audio.m_Enable = true;
  if (m_bOutput) row.m_Audio.m_OutChannels = {0, 1, 2, 3};
  if ((r = m_Process.SetRowConfig(0, row)) != DTAPI_OK) return r;
  if ((r = m_Process.AddMatrixCbFunc(&Port::Callback, this)) != DTAPI_OK) return r;
  return m_Process.Start();
}

void Port::Stop() {
  // The process is stopped and reset before its device is detached. The destructor takes the same
  // path, also after a Start that failed halfway.
  m_Process.Stop();
  m_Process.Reset();
  m_Device.Detach();
}

void Port::Callback(void* context, DtMxData* data) {
  auto* self = static_cast<Port*>(context);
  ++self->m_nFrames;
  if (self->onFrame) self->onFrame(data);
}

}  // namespace dtkit_test
