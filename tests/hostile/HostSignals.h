#pragma once

// What the tests that drive the built bundle share: the bundle, deterministic noise (the
// same on every platform), and a bitwise comparison.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The bundle just built, or another named by TALVO_HOSTILE_BUNDLE (an older build, say).
inline std::string bundleUnderTest()
{
    const char* other = std::getenv ("TALVO_HOSTILE_BUNDLE");
    return other != nullptr && *other != 0 ? other : TALVO_BUILT_BUNDLE;
}

inline std::vector<float> noise (int length, unsigned seed)
{
    std::vector<float> v ((size_t) length);
    uint32_t x = 2463534242u ^ seed;
    for (auto& s : v)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s = (float) ((double) x / 4294967296.0 - 0.5);
    }
    return v;
}

struct Stereo
{
    explicit Stereo (int length) : left (noise (length, 1)), right (noise (length, 2)) {}
    std::vector<float> left, right;
    int size() const { return (int) left.size(); }
};

inline bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
