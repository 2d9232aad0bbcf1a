/*
 * Numbers URIs in order of first request and turns numbers back into text, with one mutex guarding
 * both directions.
 */
#include "UridMap.h"

namespace lv2host
{
UridMap::UridMap()
{
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->unmap (urid); };
}

LV2_URID UridMap::map (const char* uri)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A known URI keeps its number; with two stored, a new one gets 3.
    const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size() + 1);
    // Map nodes never move, so these key pointers outlast later insertions.
    if (added)
        uris.push_back (&it->first);
    return it->second;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
}
} // namespace lv2host
