#pragma once

// Which Talvo module talvo-render loads when no --plugin names one: the bundle that came
// with the program before any other, so that the tool and the module are of one
// release, then the places VST3 hosts look.
//
//   1. the build tree's bundle, when the program runs from the build tree;
//   2. Talvo.vst3 beside the program (an unpacked release archive);
//   3. lib/vst3/Talvo.vst3 of the prefix the program is installed in (/usr/bin/talvo-render
//      of the Debian package: /usr/lib/vst3/Talvo.vst3);
//   4. ~/.vst3/Talvo.vst3, /usr/local/lib/vst3/Talvo.vst3, /usr/lib/vst3/Talvo.vst3.
//
// The LV2 build is loaded only when asked for (--plugin with a .lv2 folder or the URI);
// for the URI, lilv chooses as every lilv host does (see lv2Choice).

#include <string>
#include <vector>

// The folders looked in, in order, for the bundle talvo-render loads by default.
std::vector<std::string> vst3Candidates();

// The bundle to load: explicitPlugin (the --plugin value) when given, else the first
// candidate that exists; empty when there is none.
std::string chooseBundle (const std::string& explicitPlugin);

// The lines --help ends with: the module a run would load, and where the LV2 URI leads.
std::string bundleReport (const std::string& explicitPlugin);
