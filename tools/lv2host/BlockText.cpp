/*
 * Converts a byte block to its text form and back, treating the bytes as one bit stream with the
 * lowest bit first. The single byte 1 becomes "1.A.": the count, the dot, then digits 1 and 0.
 */
#include "BlockText.h"

#include <cstdint>

namespace lv2host
{
namespace
{
const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

int digitOf (char c)
{
    for (int i = 0; i < 64; ++i)
        if (alphabet[i] == c)
            return i;
    return -1;
}
} // namespace

std::string encodeBlockText (const std::vector<char>& bytes)
{
    // Rounded up, so a last group of fewer than six bits still gets a character.
    const size_t bits = bytes.size() * 8, characters = (bits + 5) / 6;
    std::string text = std::to_string (bytes.size()) + ".";
    for (size_t c = 0; c < characters; ++c)
    {
        int digit = 0;
        for (int b = 0; b < 6; ++b)
        {
            const size_t bit = c * 6 + (size_t) b;
            if (bit < bits && ((uint8_t) bytes[bit / 8] >> (bit % 8)) & 1)
                digit |= 1 << b;
        }
        text += alphabet[digit];
    }
    return text;
}

std::optional<std::vector<char>> decodeBlockText (const std::string& text)
{
    const auto dot = text.find ('.');
    // At most nine digits may precede the first dot, so stoul below can neither throw nor
    // overflow.
    if (dot == 0 || dot == std::string::npos || dot > 9 || text.find_first_not_of ("0123456789") != dot)
        return std::nullopt;
    const size_t size = std::stoul (text.substr (0, dot));
    // Checked before allocating, so a large count needs a text of matching length.
    if (text.size() - dot - 1 != (size * 8 + 5) / 6)
        return std::nullopt;

    std::vector<char> bytes (size, 0);
    for (size_t c = 0; c < text.size() - dot - 1; ++c)
    {
        const int digit = digitOf (text[dot + 1 + c]);
        if (digit < 0)
            return std::nullopt;
        for (int b = 0; b < 6; ++b)
        {
            const size_t bit = c * 6 + (size_t) b;
            if (bit < size * 8 && ((digit >> b) & 1))
                bytes[bit / 8] = (char) ((uint8_t) bytes[bit / 8] | (1u << (bit % 8)));
        }
    }
    return bytes;
}
} // namespace lv2host
