#pragma once

#include <cstddef>

// The text of a saved state is checked by one forward pass over its raw bytes before
// the framework's XML parser sees it. What passes is the XML our writer produces, with
// room to spare: a declaration, then elements with attributes and whitespace between
// them. Everything else is refused: comments, processing instructions, document types,
// CDATA, text content (a value tree has none), references other than the five named
// ones and numeric ones, malformed UTF-8, mismatched tags.
//
// The limits are far above anything we write (about 700 bytes, 13 elements, depth 2,
// 25 attributes, values of a few characters) and low enough that whatever passes is
// parsed, converted and bound quickly: the framework's parser recurses once per level,
// appends references to a value one character at a time (so a value's cost grows with
// its length times its references), and pools every name it meets.
namespace stateLimits
{
    inline constexpr std::size_t maxBytes = 256 * 1024;
    inline constexpr int maxDepth = 64;
    inline constexpr int maxElements = 1024;
    inline constexpr int maxAttributes = 4096; // in the whole text
    inline constexpr int maxAttributesPerElement = 64;
    inline constexpr int maxReferences = 4096; // in the whole text
    inline constexpr std::size_t maxNameBytes = 128;
    inline constexpr std::size_t maxValueBytes = 4096; // as written, references unexpanded
}

enum class StateTextCheck
{
    accepted,
    tooLarge,
    badMarkup,
    badUtf8,
    badReference,
    mismatchedTag,
    tooDeep,
    tooManyElements,
    tooManyAttributes,
    tooManyReferences,
    nameTooLong,
    valueTooLong,
};

// Room to keep free below the limits. A restored state is only taken when the text we
// would save for it passes too, with room for what binding adds before that save (a
// "value" for each parameter and the "version" attribute): a project that loads once
// loads again after it is saved.
struct StateTextHeadroom
{
    std::size_t bytes = 0;
    int attributes = 0;
    int attributesPerElement = 0;
};

// Checks the text of a saved state: size bytes, or up to the first zero byte, where the
// framework's string ends it. Time linear in the length, constant memory, no recursion,
// no allocation.
StateTextCheck checkStateText (const char* text, std::size_t size, StateTextHeadroom headroom = {}) noexcept;

const char* describe (StateTextCheck check) noexcept;
