#pragma once

// The twelve parameter IDs and the level limits, in plain C++: the factory presets and
// the tools that write them use them without the framework.

#include <array>

namespace ParamIds
{
    inline constexpr const char* lowCut = "lowcut";
    inline constexpr const char* lowFreq = "lowfreq";
    inline constexpr const char* lowL = "lowL";
    inline constexpr const char* lowR = "lowR";
    inline constexpr const char* highL = "highL";
    inline constexpr const char* highR = "highR";
    inline constexpr const char* highFreq = "highfreq";
    inline constexpr const char* highCut = "highcut";
    inline constexpr const char* link = "link";
    inline constexpr const char* ms = "ms";
    inline constexpr const char* output = "output";
    inline constexpr const char* bypass = "bypass";

    // Creation order, which is also the order a host lists them in.
    inline constexpr std::array<const char*, 12> all { lowCut, lowFreq, lowL, lowR, highL, highR,
                                                       highFreq, highCut, link, ms, output, bypass };
}

inline constexpr float kShelfLevelLimitDb = 5.0f;
inline constexpr float kOutputLevelLimitDb = 6.0f;
