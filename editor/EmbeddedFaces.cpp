#include "EmbeddedFaces.h"

#include "TalvoFontData.h"

#include <map>

namespace quelmor::theme::embedded
{
namespace
{
    // The family each face names itself with; the platforms disagree on which of
    // its names to report, so the family is stated here once.
    const char* familyOf (Role role)
    {
        switch (role)
        {
            case Role::geometric:    return "League Spartan";
            case Role::din:          return "Roboto";
            case Role::dinCondensed: return "OSP-DIN";
        }
        return "";
    }

    const char* fileNameOf (Role role)
    {
        switch (role)
        {
            case Role::geometric:    return "LeagueSpartan-Bold.otf";
            case Role::din:          return "Roboto-Bold.ttf";
            case Role::dinCondensed: return "OSP-DIN.ttf";
        }
        return "";
    }

    std::pair<const void*, size_t> rawData (Role role)
    {
        const juce::String wanted (fileNameOf (role));

        for (int i = 0; i < TalvoFontData::namedResourceListSize; ++i)
        {
            const auto* name = TalvoFontData::namedResourceList[i];
            if (wanted == TalvoFontData::getNamedResourceOriginalFilename (name))
            {
                int size = 0;
                const auto* data = TalvoFontData::getNamedResource (name, size);
                return { data, (size_t) size };
            }
        }

        jassertfalse;
        return { nullptr, 0 };
    }

    int readU16 (const juce::uint8* p) { return (p[0] << 8) | p[1]; }
    int readS16 (const juce::uint8* p) { return (int) (juce::int16) (juce::uint16) readU16 (p); }
    juce::uint32 readU32 (const juce::uint8* p) { return ((juce::uint32) readU16 (p) << 16) | (juce::uint32) readU16 (p + 2); }

    // Each platform's font loader scales a face to a height of 1 by a different
    // pair of its vertical metrics. This is the pair it uses.
    float platformUnitsPerHeight (const FaceMetrics& m)
    {
       #if JUCE_WINDOWS
        return (float) (m.winAscent + m.winDescent);  // GDI: tmHeight
       #else
        return (float) (m.ascender - m.descender);    // FreeType: face ascender and descender
       #endif
    }

    // Presents a face loaded by the platform with the face's own line metrics,
    // whatever the platform scales by, so a given font height draws the same
    // letters at the same size and advance on every system.
    class SameOnEveryPlatform : public juce::Typeface
    {
    public:
        SameOnEveryPlatform (juce::Typeface::Ptr platformFace, const FaceMetrics& m,
                             const juce::String& familyName, const juce::String& styleName)
            : juce::Typeface (familyName, styleName),
              face (std::move (platformFace)),
              scale (platformUnitsPerHeight (m) / (float) (m.ascender - m.descender)),
              ascent ((float) m.ascender / (float) (m.ascender - m.descender))
        {
        }

        float getAscent() const override { return ascent; }
        float getDescent() const override { return 1.0f - ascent; }
        float getHeightToPointsFactor() const override { return face->getHeightToPointsFactor() * scale; }
        float getStringWidth (const juce::String& text) override { return face->getStringWidth (text) * scale; }

        void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
        {
            face->getGlyphPositions (text, glyphs, xOffsets);
            for (auto& x : xOffsets)
                x *= scale;
        }

        bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override
        {
            if (! face->getOutlineForGlyph (glyphNumber, path))
                return false;

            path.applyTransform (juce::AffineTransform::scale (scale));
            return true;
        }

    private:
        juce::Typeface::Ptr face;
        float scale, ascent;
    };

    juce::Typeface::Ptr load (Role role)
    {
        const auto [data, size] = rawData (role);
        const auto metrics = readMetrics (data, size);
        if (! metrics.isValid())
            return {};

        auto platformFace = juce::Typeface::createSystemTypefaceFor (data, size);
        if (platformFace == nullptr)
            return {};

        // Every role is drawn bold; OSP-DIN has a single weight, which serves as its bold.
        return new SameOnEveryPlatform (platformFace, metrics, familyOf (role), "Bold");
    }
}

namespace
{
    // Released with the framework's other shared objects when the last editor
    // user shuts it down, not at the module's unloading.
    struct LoadedFaces : private juce::DeletedAtShutdown
    {
        ~LoadedFaces() override { clearSingletonInstance(); }

        std::map<Role, juce::Typeface::Ptr> faces;

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (LoadedFaces)
    };

    JUCE_IMPLEMENT_SINGLETON (LoadedFaces)
}

juce::Typeface::Ptr typeface (Role role)
{
    auto& slot = LoadedFaces::getInstance()->faces[role];
    if (slot == nullptr)
        slot = load (role);
    return slot;
}

juce::MemoryBlock fontData (Role role)
{
    const auto [data, size] = rawData (role);
    return { data, size };
}

FaceMetrics readMetrics (const void* data, size_t size)
{
    FaceMetrics m;
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (bytes == nullptr || size < 12)
        return m;

    const auto numTables = (size_t) readU16 (bytes + 4);
    if (12 + 16 * numTables > size)
        return m;

    int typoAscender = 0, typoDescender = 0;
    bool useTypoMetrics = false;

    for (size_t i = 0; i < numTables; ++i)
    {
        const auto* record = bytes + 12 + 16 * i;
        const auto tag = juce::String (reinterpret_cast<const char*> (record), 4);
        const auto offset = (size_t) readU32 (record + 8);
        const auto length = (size_t) readU32 (record + 12);

        if (offset > size || length > size - offset)
            continue;

        const auto* table = bytes + offset;

        if (tag == "head" && length >= 20)
        {
            m.unitsPerEm = readU16 (table + 18);
        }
        else if (tag == "hhea" && length >= 8)
        {
            m.ascender = readS16 (table + 4);
            m.descender = readS16 (table + 6);
        }
        else if (tag == "OS/2" && length >= 78)
        {
            useTypoMetrics = (readU16 (table + 62) & 0x80) != 0;
            typoAscender = readS16 (table + 68);
            typoDescender = readS16 (table + 70);
            m.winAscent = readU16 (table + 74);
            m.winDescent = readU16 (table + 76);
            if (readU16 (table) >= 2 && length >= 90)
                m.capHeight = readS16 (table + 88);
        }
    }

    // FreeType's choice of line metrics: the typographic ones when the face asks
    // for them or has no others, the 'hhea' ones otherwise.
    if (useTypoMetrics || (m.ascender == 0 && m.descender == 0))
    {
        m.ascender = typoAscender;
        m.descender = typoDescender;
    }

    return m;
}
}
