/*
 * Each call here goes to an interface pointer the constructor queried from the framework's object,
 * wrapped in shielded with a fallback value to return. The two answers methods decide whether a
 * host may see these interfaces at all. They refuse when the pointer is null, and the forwarding
 * methods rely on that, using units and connection without a test of their own.
 */
#include "Forwarding.h"

namespace talvo::vst3
{
int32 PLUGIN_API UnitInfoForwarding::getUnitCount()
{
    // The fallback is a count, not a result code: 0 tells the host there are no units to ask
    // about.
    return shielded (0, [&] { return units->getUnitCount(); });
}
tresult PLUGIN_API UnitInfoForwarding::getUnitInfo (int32 unitIndex, Vst::UnitInfo& info)
{
    return shielded (kFailed, [&]() -> tresult { return units->getUnitInfo (unitIndex, info); });
}
int32 PLUGIN_API UnitInfoForwarding::getProgramListCount()
{
    return shielded (0, [&] { return units->getProgramListCount(); });
}
tresult PLUGIN_API UnitInfoForwarding::getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info)
{
    return shielded (kFailed, [&]() -> tresult { return units->getProgramListInfo (listIndex, info); });
}
tresult PLUGIN_API UnitInfoForwarding::getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name)
{
    return shielded (kFailed, [&]() -> tresult { return units->getProgramName (listId, programIndex, name); });
}
tresult PLUGIN_API UnitInfoForwarding::getProgramInfo (Vst::ProgramListID listId, int32 programIndex,
                                                       Vst::CString attributeId, Vst::String128 attributeValue)
{
    return shielded (kFailed, [&]() -> tresult { return units->getProgramInfo (listId, programIndex, attributeId, attributeValue); });
}
tresult PLUGIN_API UnitInfoForwarding::hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex)
{
    return shielded (kFailed, [&]() -> tresult { return units->hasProgramPitchNames (listId, programIndex); });
}
tresult PLUGIN_API UnitInfoForwarding::getProgramPitchName (Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                            Vst::String128 name)
{
    return shielded (kFailed, [&]() -> tresult { return units->getProgramPitchName (listId, programIndex, midiPitch, name); });
}
Vst::UnitID PLUGIN_API UnitInfoForwarding::getSelectedUnit()
{
    // This returns a unit id, so the fallback is the root unit rather than kFailed, which a host
    // would read as an id.
    return shielded (Vst::kRootUnitId, [&] { return units->getSelectedUnit(); });
}
tresult PLUGIN_API UnitInfoForwarding::selectUnit (Vst::UnitID unitId)
{
    return shielded (kFailed, [&]() -> tresult { return units->selectUnit (unitId); });
}
tresult PLUGIN_API UnitInfoForwarding::getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex,
                                                     int32 channel, Vst::UnitID& unitId)
{
    return shielded (kFailed, [&]() -> tresult { return units->getUnitByBus (type, dir, busIndex, channel, unitId); });
}
tresult PLUGIN_API UnitInfoForwarding::setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data)
{
    return shielded (kFailed, [&]() -> tresult { return units->setUnitProgramData (listOrUnitId, programIndex, data); });
}

bool UnitInfoForwarding::answers (const TUID queried, void** obj)
{
    // On false, *obj is left untouched, so the deriving queryInterface can go on to its other
    // interfaces and must write the null itself.
    if (units == nullptr || ! FUnknownPrivate::iidEqual (queried, Vst::IUnitInfo::iid))
        return false;
    // The reference belongs to whoever queried; the count is the deriving object's.
    addRef();
    *obj = static_cast<Vst::IUnitInfo*> (this);
    return true;
}

bool ConnectionForwarding::answers (const TUID queried, void** obj)
{
    if (connection == nullptr)
        return false;
    // The two bases sit at different places in the object, so each iid needs its own cast: obj is
    // a bare void pointer and the caller uses it as exactly the type asked for.
    if (FUnknownPrivate::iidEqual (queried, Vst::IConnectionPoint::iid))
        *obj = static_cast<Vst::IConnectionPoint*> (this);
    else if (FUnknownPrivate::iidEqual (queried, IGuardedConnection::iid))
        *obj = static_cast<IGuardedConnection*> (this);
    else
        return false;
    // Reached only after a match, so a refused query leaves the count alone.
    static_cast<Vst::IConnectionPoint*> (this)->addRef();
    return true;
}

tresult PLUGIN_API ConnectionForwarding::connect (Vst::IConnectionPoint* other)
{
    if (other == nullptr)
        return kInvalidArgument;
    return shielded (kFailed, [&]() -> tresult { return connection->connect (frameworkSide (other)); });
}
tresult PLUGIN_API ConnectionForwarding::disconnect (Vst::IConnectionPoint* other)
{
    if (other == nullptr)
        return kInvalidArgument;
    // Translated just as in connect, so that the framework is given the same object it was
    // connected to.
    return shielded (kFailed, [&]() -> tresult { return connection->disconnect (frameworkSide (other)); });
}
// GuardedComponent overrides this and calls connection itself after its check, so a change here
// does not reach the component.
tresult PLUGIN_API ConnectionForwarding::notify (Vst::IMessage* message)
{
    if (message == nullptr)
        return kInvalidArgument;
    return shielded (kFailed, [&]() -> tresult { return connection->notify (message); });
}
} // namespace talvo::vst3
