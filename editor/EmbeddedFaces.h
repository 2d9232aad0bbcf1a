#pragma once

#include <juce_graphics/juce_graphics.h>

// The freely licensed faces that the module carries for the three roles of its
// lettering, drawn where the system lacks the family the lettering asks for.
// Licences: editor/fonts/LICENSE-*.txt. Message thread only.
namespace quelmor::theme::embedded
{
    enum class Role
    {
        geometric,  // maker name: League Spartan Bold (OFL-1.1)
        din,        // scale labels and value readouts: Roboto Bold (Apache-2.0), has U+2212
        dinCondensed // captions, titles, product name: OSP-DIN (OFL-1.1), ASCII only
    };

    // Loaded once per process and shared. Never null while the module's data is intact.
    juce::Typeface::Ptr typeface (Role role);

    // The raw font file of a role, as the module carries it.
    juce::MemoryBlock fontData (Role role);

    // Vertical metrics read from a font file's own tables.
    struct FaceMetrics
    {
        int unitsPerEm = 0;
        int ascender = 0, descender = 0;     // the line metrics FreeType scales by ('hhea' or 'OS/2' typo)
        int winAscent = 0, winDescent = 0;   // 'OS/2': what Windows' GDI scales by
        int capHeight = 0;                   // 'OS/2', 0 when the table is too old to have it

        bool isValid() const noexcept { return unitsPerEm > 0 && ascender - descender > 0; }
    };

    FaceMetrics readMetrics (const void* data, size_t size);
}
