// The embedded element attribute schemes (library CorvaneSceneSchemes): the bytes of each XML file
// and their count. A module enters its own with VxScenes::SceneModuleEnter.
#pragma once

extern "C" const unsigned char vxmixer_attributes[];
extern "C" const unsigned int vxmixer_attributes_size;
extern "C" const unsigned char vxcomposer_attributes[];
extern "C" const unsigned int vxcomposer_attributes_size;
