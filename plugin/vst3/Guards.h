#pragma once

// What every object of our VST3 boundary uses: the SDK's interfaces, the guard helpers
// (Shielded.h: a call of the framework that no exception leaves, look-up and release
// safe with null, reference counting), and how our component and controller recognise
// each other.

#include "Shielded.h"
#include "TalvoProcessor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant", "-Wsign-conversion")
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>

namespace talvo::vst3
{
using namespace Steinberg;

// Lets our own objects be recognised when the host connects one to the other: the
// framework's component and controller find each other through interfaces of their
// own, which only the framework's objects answer.
class IGuardedConnection : public FUnknown
{
public:
    virtual Vst::IConnectionPoint* PLUGIN_API frameworkConnection() = 0;
    static const TUID iid;
};

// The framework's connection point behind one of ours, or the host's object as it is.
Vst::IConnectionPoint* frameworkSide (Vst::IConnectionPoint* other) noexcept;

// The framework's controllers made through our factory and still held by one of our
// objects, by address: the only values a pairing message may carry.
void addLiveController (const void* address);
void removeLiveController (const void* address);
bool isLiveController (const void* address);
} // namespace talvo::vst3
