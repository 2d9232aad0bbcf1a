#pragma once

// Included before anything else into the VST3 module's sources. The framework's client
// declares and defines its entry point with the SDK's export attribute; the build
// renames that function (see plugin/CMakeLists.txt), and with the attribute emptied
// here it stays inside the module. The exported GetPluginFactory is ours (Vst3Factory.cpp).
#include <pluginterfaces/base/fplatform.h>

#undef SMTG_EXPORT_SYMBOL
#define SMTG_EXPORT_SYMBOL
