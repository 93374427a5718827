// The text kinds of the scene drawing (`text`, `roll`, `crawl`) through the element's text
// object, and the frame-rate line of the foreground. Draw thread only.
#pragma once
#include "MixingBase_GPU.h"

// Draws a text element of `kind` in its placed size with its alpha (nothing at alpha 0): the
// element's text object is made on its first draw and kept in its slot "text"; a roll or crawl
// moves by the field duration (0 for another eye).
void SceneTextDraw(GLSceneDrawContext& context, VxScenes::CoElement* element, eSceneElement kind, double t, int eye,
                   GLPoint3 size, double alpha);
// The frame-rate line: `text` in white at (-aspect x 0.92, 0.87) at a twelfth of the scene unit,
// with the default font as "m-font" under `props` changes it ("face", "bold", "bg_color", ...).
void SceneFrameRateDraw(GLSceneDrawContext& context, XMLParse::CoXMLNode* props, LPCWSTR text);
