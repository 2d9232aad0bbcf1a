#pragma once

// The host's URI ↔ URID table, offered to the plug-in as the urid:map and
// urid:unmap features. IDs start at 1 (0 means "no URID").

#include <lv2/urid/urid.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lv2host
{
class UridMap
{
public:
    UridMap();
    UridMap (const UridMap&) = delete;
    UridMap& operator= (const UridMap&) = delete;

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    mutable std::mutex lock; // a host may map from several threads
    std::map<std::string, LV2_URID> ids;
    std::vector<const std::string*> uris;
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};
} // namespace lv2host
