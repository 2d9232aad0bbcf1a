#pragma once

// Test signals for the hosts that drive the built bundle: deterministic noise, the same
// on every platform, and a bitwise comparison.

#include <cstdint>
#include <cstring>
#include <vector>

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
