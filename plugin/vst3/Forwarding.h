#pragma once

// The interfaces that both our component and our controller hand on to the framework
// in the same way, written once. The object that derives from these answers
// queryInterface and counts references; these only forward, shielded.

#include "Guards.h"

namespace talvo::vst3
{
class UnitInfoForwarding : public Vst::IUnitInfo
{
public:
    int32 PLUGIN_API getUnitCount() override;
    tresult PLUGIN_API getUnitInfo (int32 unitIndex, Vst::UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override;
    tresult PLUGIN_API getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info) override;
    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override;
    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                       Vst::String128 attributeValue) override;
    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex) override;
    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                            Vst::String128 name) override;
    Vst::UnitID PLUGIN_API getSelectedUnit() override;
    tresult PLUGIN_API selectUnit (Vst::UnitID unitId) override;
    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel,
                                     Vst::UnitID& unitId) override;
    tresult PLUGIN_API setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data) override;

protected:
    // queryInterface's answer for IUnitInfo, when the framework's object has it.
    bool answers (const TUID queried, void** obj);

    explicit UnitInfoForwarding (FUnknown& framework) : units (queryFrom<Vst::IUnitInfo> (&framework)) {}
    virtual ~UnitInfoForwarding() { releaseIfSet (units); }

    Vst::IUnitInfo* units = nullptr;
};

// connect and disconnect hand the framework's side of the other object on; notify is
// forwarded as it stands unless the deriving object checks it first.
class ConnectionForwarding : public Vst::IConnectionPoint, public IGuardedConnection
{
public:
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API notify (Vst::IMessage* message) override;
    Vst::IConnectionPoint* PLUGIN_API frameworkConnection() override { return connection; }

protected:
    // queryInterface's answer for the connection point and for our own recognition of
    // it, when the framework's object has one.
    bool answers (const TUID queried, void** obj);

    explicit ConnectionForwarding (FUnknown& framework) : connection (queryFrom<Vst::IConnectionPoint> (&framework)) {}
    virtual ~ConnectionForwarding() { releaseIfSet (connection); }

    Vst::IConnectionPoint* connection = nullptr;
};
} // namespace talvo::vst3
