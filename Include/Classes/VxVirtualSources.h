// Virtual capture sources of a media object: ObjectVirtualSourceCreate registers the object's
// output as an audio and a video capture device of the current user (DSTL/DSVirtualSource.h) or
// removes them; the names registered are kept in the object's properties "virtual_audio" and
// "virtual_video". While they are registered, the object serves its frames to other processes on
// a pipe whose name the devices' settings carry ("pipe"; VxVirtualFrames.h has the frame form).
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "XML/XMLNode.h"
#include "objbase.h"

class VxVirtualServer;

// The pipe of an object's virtual devices: each reader gets a receiver channel of its own on the
// object's IVxSender_I and the pictures or the sound of its frames. While it serves, the server
// holds the object (the devices' removal or the object's close ends it).
class CVxVirtualServing {
 public:
  CVxVirtualServing();
  ~CVxVirtualServing();
  CVxVirtualServing(const CVxVirtualServing&) = delete;
  CVxVirtualServing& operator=(const CVxVirtualServing&) = delete;

  // Serves `object` on a new pipe (an earlier one is stopped first); the pipe's name, or empty
  // when the object is no sender or the pipe cannot be made.
  std::u16string Start(IUnknown* object);
  // Stops serving: every reader is let go and its channel removed.
  void Stop();

 private:
  std::mutex lock_;
  std::unique_ptr<VxVirtualServer> server_;
};

// The create (`create` not 0) or remove call on the object's property tree `props`, for the
// object named `objectName` (the caller holds the object's name lock). With `serving`, a create
// serves the frames of `sender` (the object) on the devices' pipe and a removal of both devices stops it. Always S_OK.
HRESULT VirtualSourceCreateRun(const XMLNodePtr& props, LPCWSTR objectName, LONG create, LPCWSTR name,
                               LPCWSTR param, IUnknown* sender = nullptr, CVxVirtualServing* serving = nullptr);
// The default VirtualSourcesUpdate: removes the devices named by "virtual_audio" and
// "virtual_video" and those two properties.
void VirtualSourcesRemoveNamed(const XMLNodePtr& props);
