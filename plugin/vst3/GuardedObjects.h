#pragma once

// The objects our factory hands the host in place of the framework's, each around the
// framework's object of the same class. Null when the framework's object lacks what
// the host needs of it.

#include "Guards.h"

namespace talvo::vst3
{
// `processor` is the TalvoProcessor the framework made for this component.
FUnknown* guardComponent (FUnknown& framework, TalvoProcessor* processor);
FUnknown* guardController (FUnknown& framework);
} // namespace talvo::vst3
