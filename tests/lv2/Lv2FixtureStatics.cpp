/*
 * Gives the fixture's two shared static pointers their single out-of-class definition.
 */
#include "Lv2Fixture.h"

namespace lv2test
{
std::unique_ptr<lv2host::Lv2Bundle> BothFormats::lv2;
std::unique_ptr<vst3host::Vst3Module> BothFormats::vst3;
} // namespace lv2test
