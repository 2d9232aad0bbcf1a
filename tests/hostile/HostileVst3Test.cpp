// A host that breaks the rules, against the built VST3 bundle through its exported
// entry point: blocks longer than announced, maxima that are none, missing buses, NaN
// values, out-of-range indices, lying state streams, set-up calls in the wrong order and
// from other threads, an editor view attached twice, released while attached, sized to
// nothing or scaled by NaN. Whatever arrives, the module must not crash, must not read or
// write outside what it was given, and must answer honestly.
//
// TALVO_HOSTILE_BUNDLE in the environment points the tests at another bundle.

#include "HostSignals.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
 #define NOMINMAX
 #include <windows.h>
#else
 #include <X11/Xlib.h>
 #include <poll.h>
#endif

using namespace Steinberg;

// The view's interfaces, which the host side defines for itself.
namespace Steinberg
{
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (IPlugViewContentScaleSupport)
#if SMTG_OS_LINUX
DEF_CLASS_IID (Linux::IRunLoop)
DEF_CLASS_IID (Linux::IEventHandler)
DEF_CLASS_IID (Linux::ITimerHandler)
#endif
} // namespace Steinberg

namespace
{
constexpr double kRate = 48000.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const Vst::ParamID lowL = vst3host::vst3ParameterId ("lowL");
const Vst::ParamID highR = vst3host::vst3ParameterId ("highR");
const Vst::ParamID bypass = vst3host::vst3ParameterId ("bypass");

// Normalised value of a level in dB on the ±5 dB shelf range.
double shelf (double decibels) { return (decibels + 5.0) / 10.0; }

// Calls process() as a host would, from separate input and output buffers.
struct Block
{
    Block (const Stereo& in, int from, int length) : inL (in.left.begin() + from, in.left.begin() + from + length),
                                                      inR (in.right.begin() + from, in.right.begin() + from + length),
                                                      outL ((size_t) length, 7.0f), outR ((size_t) length, 7.0f)
    {
        inputs[0] = inL.data(), inputs[1] = inR.data();
        outputs[0] = outL.data(), outputs[1] = outR.data();
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = inputs;
        output.channelBuffers32 = outputs;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = length;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
    }

    tresult run (Vst::IAudioProcessor& p, Vst::IParameterChanges* changes = nullptr)
    {
        data.inputParameterChanges = changes;
        return p.process (data);
    }

    bool silent() const
    {
        for (size_t i = 0; i < outL.size(); ++i)
            if (outL[i] != 0.0f || outR[i] != 0.0f)
                return false;
        return true;
    }

    std::vector<float> inL, inR, outL, outR;
    float* inputs[2];
    float* outputs[2];
    Vst::AudioBusBuffers input {}, output {};
    Vst::ProcessData data {};
};

// The output of the signal cut into blocks of the given lengths (repeating the last).
struct Rendered
{
    std::vector<float> left, right;
    bool allOk = true;
};

Rendered render (vst3host::Vst3Plugin& plugin, const Stereo& in, const std::vector<int>& lengths,
                 vst3host::ParameterChanges* firstChanges = nullptr)
{
    Rendered r;
    size_t k = 0;
    for (int start = 0; start < in.size();)
    {
        const int length = std::min (lengths[std::min (k++, lengths.size() - 1)], in.size() - start);
        Block b (in, start, length);
        r.allOk = b.run (*plugin.getProcessor(), start == 0 ? firstChanges : nullptr) == kResultOk && r.allOk;
        r.left.insert (r.left.end(), b.outL.begin(), b.outL.end());
        r.right.insert (r.right.end(), b.outR.begin(), b.outR.end());
        start += length;
    }
    return r;
}

// Shelves that make the output depend on where blocks end (the engine glides per chunk).
void moveShelves (vst3host::ParameterChanges& changes)
{
    changes.set (lowL, shelf (5.0));
    changes.set (highR, shelf (-3.5));
}

std::string savedText (vst3host::Vst3Plugin& plugin)
{
    const auto state = plugin.getState();
    return std::string (state.begin(), state.end());
}

// The saved value of one parameter, as the text the state holds.
std::string savedValue (vst3host::Vst3Plugin& plugin, const std::string& id)
{
    const auto text = savedText (plugin);
    const auto at = text.find ("id=\"" + id + "\"");
    if (at == std::string::npos)
        return {};
    const auto value = text.find ("value=\"", at);
    const auto end = text.find ('"', value + 7);
    return text.substr (value + 7, end - value - 7);
}

// A stream that reports success but ends where it likes, and may claim a size.
class ShortStream : public vst3host::ByteStream, public ISizeableStream
{
public:
    ShortStream (std::vector<char> bytes, int64 claimedSize) : ByteStream (std::move (bytes)), claimed (claimedSize) {}

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = claimed;
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (claimed >= 0)
            QUERY_INTERFACE (iid, obj, ISizeableStream::iid, ISizeableStream)
        return ByteStream::queryInterface (iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return ByteStream::addRef(); }
    uint32 PLUGIN_API release() override { return ByteStream::release(); }

private:
    int64 claimed;
};

// A message carrying one integer attribute, as a component and its controller exchange.
class IntMessage : public Vst::IMessage, public Vst::IAttributeList
{
public:
    IntMessage (const char* key, int64 value) : key (key), value (value) {}

    FIDString PLUGIN_API getMessageID() override { return "hostile"; }
    void PLUGIN_API setMessageID (FIDString) override {}
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return this; }

    tresult PLUGIN_API setInt (AttrID, int64) override { return kResultFalse; }
    tresult PLUGIN_API getInt (AttrID id, int64& v) override
    {
        if (std::strcmp (id, key) != 0)
            return kResultFalse;
        v = value;
        return kResultOk;
    }
    tresult PLUGIN_API setFloat (AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IMessage)
        QUERY_INTERFACE (iid, obj, Vst::IMessage::iid, Vst::IMessage)
        QUERY_INTERFACE (iid, obj, Vst::IAttributeList::iid, Vst::IAttributeList)
        *obj = nullptr;
        return kNoInterface;
    }
    VST3HOST_REFCOUNT

private:
    const char* key;
    int64 value;
};

class Hostile : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = std::make_unique<vst3host::Vst3Module> (bundleUnderTest());
    }
    static void TearDownTestSuite() { module.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (module->isLoaded()) << module->error();
        plugin = makePlugin();
    }

    static std::unique_ptr<vst3host::Vst3Plugin> makePlugin()
    {
        auto p = std::make_unique<vst3host::Vst3Plugin> (*module);
        EXPECT_TRUE (p->isValid()) << p->error();
        return p;
    }

    Vst::IAudioProcessor& processor() { return *plugin->getProcessor(); }
    Vst::IEditController& controller() { return *plugin->getController(); }

    static std::unique_ptr<vst3host::Vst3Module> module;
    std::unique_ptr<vst3host::Vst3Plugin> plugin;
};
std::unique_ptr<vst3host::Vst3Module> Hostile::module;

// The objects a host receives answer queryInterface as COM requires: every interface
// the plug-in offers from every other, one identity, and nothing for an unknown ID.
TEST_F (Hostile, QueryInterfaceIsConsistent)
{
    IPlugView* view = controller().createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    struct Object
    {
        const char* name;
        FUnknown* object;
        std::vector<const FUID*> interfaces;
    };
    const Object objects[] = {
        { "component", plugin->getComponent(),
          { &FUnknown::iid, &IPluginBase::iid, &Vst::IComponent::iid, &Vst::IAudioProcessor::iid, &Vst::IUnitInfo::iid,
            &Vst::IConnectionPoint::iid, &Vst::IProcessContextRequirements::iid } },
        { "controller", plugin->getController(),
          { &FUnknown::iid, &IPluginBase::iid, &Vst::IEditController::iid, &Vst::IEditController2::iid,
            &Vst::IConnectionPoint::iid, &Vst::IMidiMapping::iid, &Vst::IUnitInfo::iid,
            &Vst::ChannelContext::IInfoListener::iid } },
        { "editor view", view, { &FUnknown::iid, &IPlugView::iid, &IPlugViewContentScaleSupport::iid } },
    };
    for (const auto& o : objects)
    {
        SCOPED_TRACE (o.name);
        void* identity = nullptr;
        ASSERT_EQ (o.object->queryInterface (FUnknown::iid, &identity), kResultOk);
        for (const auto* from : o.interfaces)
        {
            void* a = nullptr;
            ASSERT_EQ (o.object->queryInterface (*from, &a), kResultOk);
            auto* viaA = static_cast<FUnknown*> (a);
            void* back = nullptr;
            EXPECT_EQ (viaA->queryInterface (FUnknown::iid, &back), kResultOk);
            EXPECT_EQ (back, identity);
            static_cast<FUnknown*> (back)->release();
            for (const auto* to : o.interfaces)
            {
                void* b = nullptr;
                EXPECT_EQ (viaA->queryInterface (*to, &b), kResultOk);
                void* direct = nullptr;
                EXPECT_EQ (o.object->queryInterface (*to, &direct), kResultOk);
                EXPECT_EQ (b, direct);
                static_cast<FUnknown*> (b)->release();
                static_cast<FUnknown*> (direct)->release();
            }
            viaA->release();
        }
        const TUID unknown = INLINE_UID (0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
        void* none = &identity;
        EXPECT_EQ (o.object->queryInterface (unknown, &none), kNoInterface);
        EXPECT_EQ (none, nullptr);
        static_cast<FUnknown*> (identity)->release();
    }
    view->release();
}

//==============================================================================
// A block longer than the announced maximum comes out exactly as the same audio cut
// into legal blocks would; a maximum of 0 or less is no maximum.
struct OversizedCase
{
    int announced, block;
    int legalPiece; // what a host keeping to a usable maximum would send
};

class HostileBlocks : public Hostile, public testing::WithParamInterface<OversizedCase>
{
};

TEST_P (HostileBlocks, ComeOutAsInLegalBlocks)
{
    const auto c = GetParam();
    const Stereo in (2 * c.block + 37);

    auto hostile = makePlugin();
    ASSERT_TRUE (hostile->prepare (kRate, c.announced, 2));
    vst3host::ParameterChanges changes;
    moveShelves (changes);
    const auto got = render (*hostile, in, { c.block }, &changes);

    auto legal = makePlugin();
    ASSERT_TRUE (legal->prepare (kRate, c.legalPiece, 2));
    std::vector<int> pieces;
    for (int left = c.block; left > 0; left -= c.legalPiece)
        pieces.push_back (std::min (left, c.legalPiece));
    std::vector<int> lengths;
    for (int round = 0; round < 3; ++round)
        lengths.insert (lengths.end(), pieces.begin(), pieces.end());
    vst3host::ParameterChanges legalChanges;
    moveShelves (legalChanges);
    const auto expected = render (*legal, in, lengths, &legalChanges);

    EXPECT_TRUE (got.allOk);
    EXPECT_TRUE (sameBits (got.left, expected.left));
    EXPECT_TRUE (sameBits (got.right, expected.right));

    // and at the neutral settings the input comes back bit for bit
    auto neutral = makePlugin();
    ASSERT_TRUE (neutral->prepare (kRate, c.announced, 2));
    const auto plain = render (*neutral, in, { c.block });
    EXPECT_TRUE (sameBits (plain.left, in.left));
    EXPECT_TRUE (sameBits (plain.right, in.right));
}

// A maximum of 0 or less means the framework's own default, 1024 samples.
INSTANTIATE_TEST_SUITE_P (Table, HostileBlocks,
                          testing::Values (OversizedCase { 512, 513, 512 }, OversizedCase { 512, 4096, 512 },
                                           OversizedCase { 512, 65536, 512 }, OversizedCase { 0, 512, 512 },
                                           OversizedCase { -1, 512, 512 }, OversizedCase { 1, 512, 1 },
                                           OversizedCase { -1, 3000, 1024 }),
                          [] (const testing::TestParamInfo<OversizedCase>& info) {
                              const auto& c = info.param;
                              return "maximum_" + std::string (c.announced < 0 ? "minus" : "") + std::to_string (std::abs (c.announced))
                                     + "_block_" + std::to_string (c.block);
                          });

// The maximum is fixed while the instance is active: set-up calls then are refused,
// and the blocks of the announced size still come out right.
TEST_F (Hostile, SetupProcessingWhileActive)
{
    for (const int lowered : { 256, 4096, 0, 8192 })
    {
        SCOPED_TRACE (lowered);
        auto p = makePlugin();
        ASSERT_TRUE (p->prepare (kRate, 4096, 2));
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, lowered, 44100.0 };
        EXPECT_NE (p->getProcessor()->setupProcessing (setup), kResultOk);

        const Stereo in (3 * 4096);
        const auto plain = render (*p, in, { 4096 });
        EXPECT_TRUE (plain.allOk);
        EXPECT_TRUE (sameBits (plain.left, in.left));
        EXPECT_TRUE (sameBits (plain.right, in.right));
    }
}

// Buses declared but not there, and other process() data that cannot be used: refused,
// with silent outputs wherever there are outputs to silence.
TEST_F (Hostile, ProcessDataThatCannotBeUsed)
{
    ASSERT_TRUE (plugin->prepare (kRate, 512, 2));
    const Stereo in (256);

    struct Case
    {
        const char* name;
        void (*spoil) (Vst::ProcessData&);
    };
    const Case cases[] = {
        { "inputs null, numInputs 1", [] (Vst::ProcessData& d) { d.inputs = nullptr; } },
        { "negative bus count", [] (Vst::ProcessData& d) { d.numInputs = -2; } },
        { "negative channel count", [] (Vst::ProcessData& d) { d.inputs[0].numChannels = -3; } },
        { "64-bit samples after a 32-bit set-up", [] (Vst::ProcessData& d) { d.symbolicSampleSize = Vst::kSample64; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Block b (in, 0, 256);
        c.spoil (b.data);
        const auto expectedSilence = b.data.symbolicSampleSize == Vst::kSample32;
        EXPECT_NE (b.run (processor()), kResultOk);
        if (expectedSilence)
            EXPECT_TRUE (b.silent());
    }

    // outputs that are not there: refused, nothing written anywhere
    Block b (in, 0, 256);
    b.data.outputs = nullptr;
    EXPECT_NE (b.run (processor()), kResultOk);

    // and the instance is unharmed
    const auto plain = render (*plugin, in, { 256 });
    EXPECT_TRUE (plain.allOk);
    EXPECT_TRUE (sameBits (plain.left, in.left));
}

// Out-of-range indices and unknown IDs are invalid arguments, never an exception.
TEST_F (Hostile, IndicesAndIdsOutOfRange)
{
    Vst::ParameterInfo info {};
    const int32 count = controller().getParameterCount();
    ASSERT_EQ (count, 12);
    for (const int32 index : { count, -1, 1000, std::numeric_limits<int32>::min() })
    {
        SCOPED_TRACE (index);
        EXPECT_EQ (controller().getParameterInfo (index, info), kInvalidArgument);
    }
    EXPECT_EQ (controller().getParameterInfo (count - 1, info), kResultOk);

    Vst::String128 text {};
    const Vst::ParamID unknown = 0x12345;
    EXPECT_EQ (controller().getParamStringByValue (unknown, 0.5, text), kInvalidArgument);
    EXPECT_EQ (controller().setParamNormalized (unknown, 0.5), kInvalidArgument);
    Vst::TChar typed[] = { '1', 0 };
    Vst::ParamValue value = 0;
    EXPECT_EQ (controller().getParamValueByString (unknown, typed, value), kInvalidArgument);

    auto* factory = module->getFactory();
    PClassInfo classInfo {};
    const int32 classes = factory->countClasses();
    for (const int32 index : { classes, -1, 1000 })
        EXPECT_EQ (factory->getClassInfo (index, &classInfo), kInvalidArgument);
    EXPECT_EQ (factory->getClassInfo (0, nullptr), kInvalidArgument);
}

// A NaN from the host leaves the parameter as it was: not stored, not reported, not
// shown, not saved, and the engine keeps running.
TEST_F (Hostile, NaNValuesLeaveParametersAsTheyWere)
{
    ASSERT_TRUE (plugin->prepare (kRate, 512, 2));
    plugin->setParameter (lowL, shelf (2.5));
    const Stereo in (512);
    ASSERT_TRUE (render (*plugin, in, { 512 }).allOk);
    ASSERT_EQ (savedValue (*plugin, "lowL"), "2.5");
    const auto bypassSaved = savedValue (*plugin, "bypass");
    ASSERT_TRUE (bypassSaved == "0" || bypassSaved == "0.0") << bypassSaved;

    struct Case
    {
        const char* name;
        bool throughQueue;
    };
    for (const Case c : { Case { "parameter queue", true }, Case { "setParamNormalized", false } })
    {
        SCOPED_TRACE (c.name);
        if (c.throughQueue)
        {
            vst3host::ParameterChanges changes;
            changes.set (lowL, kNaN);
            changes.set (bypass, kNaN);
            Block b (in, 0, 512);
            EXPECT_EQ (b.run (processor(), &changes), kResultOk);
        }
        else
        {
            EXPECT_NE (controller().setParamNormalized (lowL, kNaN), kResultOk);
            EXPECT_NE (controller().setParamNormalized (bypass, kNaN), kResultOk);
            EXPECT_TRUE (render (*plugin, in, { 512 }).allOk);
        }

        EXPECT_EQ (savedValue (*plugin, "lowL"), "2.5");
        EXPECT_EQ (savedValue (*plugin, "bypass"), bypassSaved);
        EXPECT_EQ (savedText (*plugin).find ("nan"), std::string::npos);
        EXPECT_FALSE (std::isnan (controller().getParamNormalized (lowL)));
        EXPECT_FALSE (std::isnan (controller().getParamNormalized (bypass)));
        EXPECT_EQ (plugin->valueText (lowL, controller().getParamNormalized (lowL)), "+2,5 dB");

        // still engaged: the +2.5 dB shelf is heard
        const auto heard = render (*plugin, in, { 512 });
        EXPECT_FALSE (sameBits (heard.left, in.left));
    }

    Vst::String128 text {};
    EXPECT_EQ (controller().getParamStringByValue (lowL, kNaN, text), kInvalidArgument);
}

// A state is taken only when it is one: a stream that ends early, a foreign blob or a
// trailer that runs past the data is refused and the settings stay; a well-formed
// state of this or a later version, extras and all, loads as always.
TEST_F (Hostile, StatesThatLie)
{
    plugin->setParameter (lowL, shelf (-1.5));
    ASSERT_TRUE (plugin->prepare (kRate, 512, 2));
    const Stereo in (64);
    ASSERT_TRUE (render (*plugin, in, { 64 }).allOk);
    const auto good = plugin->getState();
    ASSERT_GT (good.size(), 100u);

    auto other = makePlugin();
    const auto before = other->getState();
    auto refused = [&] (IBStream& stream) {
        const auto r = other->getComponent()->setState (&stream);
        EXPECT_EQ (r, kResultFalse);
        EXPECT_EQ (other->getState(), before);
    };

    {
        SCOPED_TRACE ("half of a state, reported as all of it");
        ShortStream s (std::vector<char> (good.begin(), good.begin() + (long) good.size() / 2), -1);
        refused (s);
    }
    {
        SCOPED_TRACE ("a stream that claims more than it delivers");
        ShortStream s (std::vector<char> (good.begin(), good.end() - 40), (int64) good.size());
        refused (s);
    }
    {
        SCOPED_TRACE ("not a state of ours");
        std::vector<char> foreign (300, 'x');
        vst3host::ByteStream s (foreign);
        refused (s);
    }
    {
        SCOPED_TRACE ("an empty stream");
        vst3host::ByteStream s;
        refused (s);
    }
    {
        SCOPED_TRACE ("a private-data trailer larger than the state");
        auto lying = good;
        // the size's fourth byte: 0x7f000000 bytes of private data
        lying.at (good.size() - 15 - 8 + 3) = 0x7f;
        vst3host::ByteStream s (lying);
        refused (s);
    }
    {
        SCOPED_TRACE ("a later version with extras");
        std::string text (good.begin(), good.end());
        const auto version = text.find ("version=\"1\"");
        ASSERT_NE (version, std::string::npos);
        text.replace (version, 11, "version=\"7\" future=\"yes\"");
        const auto close = text.find ("</TALVOESSAI>");
        ASSERT_NE (close, std::string::npos);
        text.insert (close, "<EXTRA kind=\"new\"/>");
        std::vector<char> later (text.begin(), text.end());
        // the framework's length field: the XML text, without the header and the trailer
        const auto xmlLength = (uint32_t) (text.find ('\0', 8) - 8);
        std::memcpy (later.data() + 4, &xmlLength, 4);
        vst3host::ByteStream s (later);
        EXPECT_EQ (other->getComponent()->setState (&s), kResultOk);
        EXPECT_EQ (savedValue (*other, "lowL"), "-1.5");
    }
    {
        SCOPED_TRACE ("this version, as saved");
        auto fresh = makePlugin();
        vst3host::ByteStream s (good);
        EXPECT_EQ (fresh->getComponent()->setState (&s), kResultOk);
        EXPECT_EQ (savedValue (*fresh, "lowL"), "-1.5");
    }
}

// Calls in an order the VST3 rules forbid, one after the other.
TEST_F (Hostile, ProcessAfterSetActiveTwice)
{
    const Stereo in (2048);
    ASSERT_TRUE (plugin->prepare (kRate, 512, 2));
    EXPECT_EQ (plugin->getComponent()->setActive (true), kResultOk);
    const auto r = render (*plugin, in, { 512 });
    EXPECT_TRUE (r.allOk);
    EXPECT_TRUE (sameBits (r.left, in.left));
}

TEST_F (Hostile, SetActiveFalseBetweenProcessCalls)
{
    const Stereo in (2048);
    ASSERT_TRUE (plugin->prepare (kRate, 512, 2));
    ASSERT_TRUE (render (*plugin, in, { 512 }).allOk);
    EXPECT_EQ (plugin->getComponent()->setActive (false), kResultOk);
    const auto r = render (*plugin, in, { 512, 100 });
    EXPECT_TRUE (sameBits (r.left, in.left));
    EXPECT_TRUE (sameBits (r.right, in.right));
    EXPECT_EQ (plugin->getComponent()->setActive (true), kResultOk);
    EXPECT_TRUE (render (*plugin, in, { 512 }).allOk);
}

// A message that names a controller the module never made: the component must not take
// the number for an object. The instance goes on processing.
TEST_F (Hostile, ForgedPairingMessage)
{
    auto* factory = module->getFactory();
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;
        vst3host::HostContext context;
        Vst::IComponent* component = nullptr;
        ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component), kResultOk);
        ASSERT_EQ (component->initialize (&context), kResultOk);
        Vst::IConnectionPoint* point = nullptr;
        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, (void**) &point), kResultOk);

        std::vector<char> notAController (4096, 0x5a);
        IntMessage forged ("JuceVST3EditController", (int64) (intptr_t) notAController.data());
        EXPECT_NE (point->notify (&forged), kResultOk);

        Vst::IAudioProcessor* audio = nullptr;
        ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &audio), kResultOk);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        ASSERT_EQ (component->setActive (true), kResultOk);
        const Stereo in (256);
        Block b (in, 0, 256);
        EXPECT_EQ (b.run (*audio), kResultOk);
        EXPECT_TRUE (sameBits (b.outL, b.inL));
        component->setActive (false);
        component->terminate();
        audio->release();
        point->release();
        component->release();
    }
}

// Parameter changes that call back into the component while the block is processed,
// as a host doing its set-up from the audio thread would.
class ReenteringChanges : public Vst::IParameterChanges
{
public:
    ReenteringChanges (Vst::IComponent& c, Vst::IAudioProcessor& p) : component (c), processor (p) {}

    int32 PLUGIN_API getParameterCount() override
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 64, 44100.0 };
        results.push_back (processor.setupProcessing (setup));
        results.push_back (component.setActive (false));
        results.push_back (processor.setProcessing (false));
        return 0;
    }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32) override { return nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    VST3HOST_REFCOUNT

    std::vector<tresult> results;

private:
    Vst::IComponent& component;
    Vst::IAudioProcessor& processor;
};

TEST_F (Hostile, SetUpCallsFromInsideProcess)
{
    ASSERT_TRUE (plugin->prepare (kRate, 512, 2));
    const Stereo in (1024);
    ReenteringChanges changes (*plugin->getComponent(), processor());
    Block b (in, 0, 1024);
    b.data.inputParameterChanges = &changes;
    EXPECT_EQ (processor().process (b.data), kResultOk);
    ASSERT_FALSE (changes.results.empty());
    for (const auto r : changes.results)
        EXPECT_EQ (r, kResultFalse);
    EXPECT_TRUE (sameBits (b.outL, b.inL));

    // the instance is as it was: active, prepared for 512
    const auto after = render (*plugin, in, { 512 });
    EXPECT_TRUE (after.allOk);
    EXPECT_TRUE (sameBits (after.left, in.left));
}

// A host that terminates the instance while it is active and processing, then
// releases it without switching anything off.
TEST_F (Hostile, TerminateWhileActive)
{
    auto* factory = module->getFactory();
    TUID componentId {};
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            std::memcpy (componentId, info.cid, sizeof (TUID));
    }
    const Stereo in (512);
    for (const bool processAfterwards : { false, true })
    {
        SCOPED_TRACE (processAfterwards ? "a block after terminate()" : "released straight away");
        vst3host::HostContext context;
        Vst::IComponent* component = nullptr;
        ASSERT_EQ (factory->createInstance (componentId, Vst::IComponent::iid, (void**) &component), kResultOk);
        ASSERT_EQ (component->initialize (&context), kResultOk);
        Vst::IAudioProcessor* audio = nullptr;
        ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &audio), kResultOk);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, kRate };
        ASSERT_EQ (audio->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        audio->setProcessing (true);
        Block first (in, 0, 512);
        EXPECT_EQ (first.run (*audio), kResultOk);

        EXPECT_EQ (component->terminate(), kResultOk);
        if (processAfterwards)
        {
            Block b (in, 0, 512);
            EXPECT_NE (b.run (*audio), kResultOk);
            EXPECT_TRUE (b.silent());
        }
        audio->release();
        component->release();
    }
}

TEST_F (Hostile, SampleRateAtWhichTheShelfDesignsOverflow)
{
    const Stereo in (2048);
    ASSERT_TRUE (plugin->prepare (1e155, 512, 2));
    vst3host::ParameterChanges changes;
    moveShelves (changes);
    const auto r = render (*plugin, in, { 512 }, &changes);
    bool finite = true;
    for (size_t i = 0; i < r.left.size(); ++i)
        finite = finite && std::isfinite (r.left[i]) && std::isfinite (r.right[i]);
    EXPECT_TRUE (finite);
}

// Another thread reads and writes the controller the whole time the audio thread
// processes, as an editor or an automation lane would.
TEST_F (Hostile, ControllerCalledDuringProcess)
{
    ASSERT_TRUE (plugin->prepare (kRate, 256, 2));
    std::atomic<bool> done { false };
    std::atomic<int> calls { 0 };
    std::thread other ([&] {
        Vst::String128 text {};
        Vst::ParameterInfo info {};
        for (int i = 0; ! done.load(); ++i)
        {
            controller().setParamNormalized (lowL, (i % 21) / 20.0);
            controller().getParamNormalized (highR);
            controller().getParamStringByValue (lowL, 0.25, text);
            controller().getParameterInfo (i % 14, info);
            controller().setParamNormalized (bypass, kNaN);
            ++calls;
        }
    });

    // The other thread must really overlap the blocks, however the scheduler starts it
    // (under wine on a loaded machine it may not run before 2000 blocks are done).
    while (calls.load() == 0)
        std::this_thread::yield();
    const Stereo in (256);
    bool finite = true, allOk = true;
    const int callsBefore = calls.load();
    for (int block = 0; block < 2000 || (calls.load() - callsBefore < 100 && block < 200000); ++block)
    {
        Block b (in, 0, 256);
        allOk = b.run (processor()) == kResultOk && allOk;
        for (int i = 0; i < 256; ++i)
            finite = finite && std::isfinite (b.outL[(size_t) i]) && std::isfinite (b.outR[(size_t) i]);
    }
    done = true;
    other.join();
    EXPECT_TRUE (allOk);
    EXPECT_TRUE (finite);
    EXPECT_GE (calls.load() - callsBefore, 100);
    EXPECT_EQ (savedText (*plugin).find ("nan"), std::string::npos);
}

//==============================================================================
// The editor view.
#if defined(_WIN32)
const FIDString kPlatform = kPlatformTypeHWND;
#else
const FIDString kPlatform = kPlatformTypeX11EmbedWindowID;
#endif

// The host's frame around the view: it records whom the plug-in asks to resize and,
// on Linux, is the host's run loop, calling the handlers the plug-in registers.
class HostFrame : public IPlugFrame
#if SMTG_OS_LINUX
    , public Linux::IRunLoop
#endif
{
public:
    ~HostFrame()
    {
#if SMTG_OS_LINUX
        for (auto& [handler, fd] : handlers)
            handler->release();
#endif
    }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        resized.push_back (view);
        return view != nullptr && newSize != nullptr ? kResultTrue : kInvalidArgument;
    }

#if SMTG_OS_LINUX
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handler->addRef();
        handlers.emplace_back (handler, fd);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        for (auto at = handlers.begin(); at != handlers.end();)
            if (at->first == handler)
            {
                at->first->release();
                at = handlers.erase (at);
            }
            else
                ++at;
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultFalse; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultFalse; }
#endif

    // What a host's event loop does meanwhile: calls the handlers of descriptors with input.
    void pump (int milliseconds)
    {
        for (int elapsed = 0; elapsed < milliseconds; elapsed += 5)
        {
#if defined(_WIN32)
            MSG message;
            while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage (&message);
                DispatchMessageW (&message);
            }
            Sleep (5);
#else
            std::vector<pollfd> fds;
            for (const auto& [handler, fd] : handlers)
                fds.push_back ({ fd, POLLIN, 0 });
            poll (fds.data(), fds.size(), 5);
            for (size_t i = 0; i < fds.size() && i < handlers.size(); ++i)
                if (fds[i].revents & POLLIN)
                    handlers[i].first->onFDIsSet (fds[i].fd);
#endif
        }
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, FUnknown::iid, IPlugFrame)
        QUERY_INTERFACE (iid, obj, IPlugFrame::iid, IPlugFrame)
#if SMTG_OS_LINUX
        QUERY_INTERFACE (iid, obj, Linux::IRunLoop::iid, Linux::IRunLoop)
#endif
        *obj = nullptr;
        return kNoInterface;
    }
    VST3HOST_REFCOUNT

    std::vector<IPlugView*> resized;
#if SMTG_OS_LINUX
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
#endif
};

// A top-level window of the host's to attach the editor to; none where there is no
// display (the Linux cases that need one run under xvfb-run).
class HostWindow
{
public:
    HostWindow()
    {
#if defined(_WIN32)
        handle = CreateWindowExW (0, L"STATIC", L"Talvo hostile host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1600,
                                  400, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
        if (handle != nullptr)
            ShowWindow (handle, SW_SHOW);
#else
        // Errors are left to the connection's owner, as GTK hosts do: without a window
        // manager some of the editor's window properties name atoms that do not exist.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1600, 400, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
#endif
    }
    ~HostWindow()
    {
#if defined(_WIN32)
        if (handle != nullptr)
            DestroyWindow (handle);
#else
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
#endif
    }

#if defined(_WIN32)
    bool exists() const { return handle != nullptr; }
    void* parent() const { return handle; }
    int children() const
    {
        int n = 0;
        for (HWND child = GetWindow (handle, GW_CHILD); child != nullptr; child = GetWindow (child, GW_HWNDNEXT))
            ++n;
        return n;
    }
#else
    bool exists() const { return display != nullptr; }
    void* parent() const { return reinterpret_cast<void*> ((uintptr_t) window); }
    int children() const
    {
        XSync (display, False);
        Window root = 0, parentWindow = 0, *list = nullptr;
        unsigned int n = 0;
        if (XQueryTree (display, window, &root, &parentWindow, &list, &n) == 0)
            return -1;
        if (list != nullptr)
            XFree (list);
        return (int) n;
    }
#endif

private:
#if defined(_WIN32)
    HWND handle = nullptr;
#else
    Display* display = nullptr;
    Window window = 0;
#endif
};

class HostileView : public Hostile
{
protected:
    void SetUp() override
    {
        Hostile::SetUp();
        view = controller().createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
    }
    void TearDown() override
    {
        if (view != nullptr)
            view->release();
    }

    ViewRect size()
    {
        ViewRect r {};
        EXPECT_EQ (view->getSize (&r), kResultOk);
        return r;
    }

    // Attached to the host's window, or false where there is no display.
    bool attachTo (const HostWindow& window)
    {
        if (! window.exists())
            return false;
        view->setFrame (&frame);
        EXPECT_EQ (view->attached (window.parent(), kPlatform), kResultOk);
        frame.pump (50);
        return true;
    }

    // Handlers the plug-in left registered with the host's run loop (Linux).
    size_t leftInRunLoop() const
    {
#if SMTG_OS_LINUX
        return frame.handlers.size();
#else
        return 0;
#endif
    }

    IPlugView* view = nullptr;
    HostFrame frame;
};

#define TALVO_NEEDS_DISPLAY(window)                           \
    if (! (window).exists())                                  \
        GTEST_SKIP() << "no display (run under xvfb-run -a)";

TEST_F (HostileView, NullAndUnknownArguments)
{
    int notAWindow = 0;
    EXPECT_EQ (view->isPlatformTypeSupported (nullptr), kInvalidArgument);
    EXPECT_EQ (view->isPlatformTypeSupported ("no such platform"), kResultFalse);
    EXPECT_EQ (view->attached (nullptr, kPlatform), kInvalidArgument);
    EXPECT_EQ (view->attached (&notAWindow, nullptr), kInvalidArgument);
    EXPECT_EQ (view->attached (&notAWindow, "no such platform"), kResultFalse);
    EXPECT_EQ (view->getSize (nullptr), kInvalidArgument);
    EXPECT_EQ (view->onSize (nullptr), kInvalidArgument);
    EXPECT_EQ (view->checkSizeConstraint (nullptr), kInvalidArgument);
    EXPECT_EQ (view->onWheel (std::numeric_limits<float>::quiet_NaN()), kInvalidArgument);

    const auto r = size();
    EXPECT_EQ (r.getWidth(), 1420);
    EXPECT_EQ (r.getHeight(), 286);
}

// Rectangles with no area, inside out or larger than any screen are refused; the
// editor keeps its size, and a proposal within reason is still constrained.
TEST_F (HostileView, SizesNoScreenHas)
{
    constexpr int32 big = std::numeric_limits<int32>::max(), small = std::numeric_limits<int32>::min();
    struct Case { ViewRect rect; bool proposalTaken; };
    const Case cases[] = {
        { { 0, 0, 0, 0 }, true },           { { 0, 0, 1420, 0 }, true },
        { { 0, 0, -1420, 286 }, false },    { { 500, 0, 100, 286 }, false },
        { { 0, 0, 100000, 286 }, false },   { { small, small, big, big }, false },
        { { big - 10, 0, big, 286 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rect.left) + "," + std::to_string (c.rect.top) + " to " + std::to_string (c.rect.right)
                      + "," + std::to_string (c.rect.bottom));
        auto rect = c.rect;
        EXPECT_EQ (view->onSize (&rect), kInvalidArgument);
        EXPECT_EQ (view->checkSizeConstraint (&rect) == kResultTrue, c.proposalTaken);
        const auto r = size();
        EXPECT_EQ (r.getWidth(), 1420);
        EXPECT_EQ (r.getHeight(), 286);
    }
    ViewRect proposal (0, 0, 5000, 1000);
    ASSERT_EQ (view->checkSizeConstraint (&proposal), kResultTrue);
    EXPECT_EQ (proposal.getWidth(), 2840);
    EXPECT_EQ (proposal.getHeight(), 572);
}

TEST_F (HostileView, ScaleFactorsThatAreNone)
{
    IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_EQ (view->queryInterface (IPlugViewContentScaleSupport::iid, (void**) &scaling), kResultOk);
    for (const float factor : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f, -2.0f,
                                1.0e6f })
    {
        SCOPED_TRACE (factor);
        EXPECT_EQ (scaling->setContentScaleFactor (factor), kInvalidArgument);
        EXPECT_EQ (size().getWidth(), 1420);
    }
    EXPECT_EQ (scaling->setContentScaleFactor (2.0f), kResultTrue);
    EXPECT_EQ (size().getWidth(), 2840);
    EXPECT_EQ (size().getHeight(), 572);
    scaling->release();
}

// The framework would tear down the editor it has not shown yet.
TEST_F (HostileView, RemovedWithoutAttached)
{
    EXPECT_EQ (view->removed(), kResultFalse);
    EXPECT_EQ (size().getWidth(), 1420);
}

TEST_F (HostileView, AttachedTwice)
{
    const HostWindow window;
    TALVO_NEEDS_DISPLAY (window);
    ASSERT_TRUE (attachTo (window));
    EXPECT_EQ (window.children(), 1);
    EXPECT_EQ (view->attached (window.parent(), kPlatform), kResultFalse);
    frame.pump (50);
    EXPECT_EQ (window.children(), 1);

    EXPECT_EQ (view->removed(), kResultOk);
    EXPECT_EQ (view->removed(), kResultFalse);
    frame.pump (50);
    EXPECT_EQ (window.children(), 0);
    EXPECT_EQ (leftInRunLoop(), 0u);

    // and it opens again
    EXPECT_EQ (view->attached (window.parent(), kPlatform), kResultOk);
    frame.pump (50);
    EXPECT_EQ (window.children(), 1);
    EXPECT_EQ (view->removed(), kResultOk);
}

// The framework asks the host's frame to resize the view it knows, its own; the host
// must be told of the one it holds.
TEST_F (HostileView, ResizeRequestsNameTheHostsView)
{
    const HostWindow window;
    TALVO_NEEDS_DISPLAY (window);
    ASSERT_TRUE (attachTo (window));
    ViewRect twice (0, 0, 2840, 572);
    EXPECT_EQ (view->onSize (&twice), kResultOk);
    IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_EQ (view->queryInterface (IPlugViewContentScaleSupport::iid, (void**) &scaling), kResultOk);
    scaling->setContentScaleFactor (1.5f);
    scaling->release();
    frame.pump (50);
    ASSERT_FALSE (frame.resized.empty());
    for (auto* named : frame.resized)
        EXPECT_EQ (named, view);
    view->removed();
}

// A host that lets go of the view without removing it: the editor's window and its
// place in the host's run loop go with the view.
TEST_F (HostileView, ReleasedWhileAttached)
{
    const HostWindow window;
    TALVO_NEEDS_DISPLAY (window);
    ASSERT_TRUE (attachTo (window));
    ASSERT_EQ (window.children(), 1);
    view->release();
    view = nullptr;
    frame.pump (50);
    EXPECT_EQ (window.children(), 0);
    EXPECT_EQ (leftInRunLoop(), 0u);

    // and the controller makes another one
    view = controller().createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (attachTo (window));
    EXPECT_EQ (window.children(), 1);
    EXPECT_EQ (view->removed(), kResultOk);
}

// Some hosts clear the frame before removing the view (the SDK's own editor host does).
TEST_F (HostileView, FrameClearedBeforeRemoved)
{
    const HostWindow window;
    TALVO_NEEDS_DISPLAY (window);
    ASSERT_TRUE (attachTo (window));
    EXPECT_EQ (view->setFrame (nullptr), kResultTrue);
    EXPECT_EQ (view->removed(), kResultOk);
    frame.pump (50);
    EXPECT_EQ (window.children(), 0);
    EXPECT_EQ (leftInRunLoop(), 0u);

    ASSERT_TRUE (attachTo (window));
    EXPECT_EQ (window.children(), 1);
    EXPECT_EQ (view->removed(), kResultOk);
}
} // namespace
