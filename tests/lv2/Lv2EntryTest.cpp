// The module's LV2 entry point called directly, the way hosts really call it and the
// way a careless or hostile one might: options and features in every form hosts send
// them, and input that breaks the rules. Buffers that must not be read or written past
// their end sit right before an unreadable page, so a stray access faults here.

#include "BlockText.h"
#include "Lv2Fixture.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <functional>

using namespace lv2test;

namespace
{
constexpr double rate = 48000.0;
// A control port's number is its index in RawHost::controls plus 9, so lowL at index 2 is port 11
// and highfreq at index 6 is port 15. The two must move together if the port layout changes.
constexpr uint32_t numParameterPorts = 12, firstParameterPort = 9, numPorts = firstParameterPort + numParameterPorts;
const std::string pluginUri = "https://quelmor.example/plugins/talvo";

// Returns nullptr when either the module or its lv2_descriptor symbol cannot be found, which SetUp
// turns into a failure carrying the dlerror() text. The other callers use the result unchecked and
// rely on that.
const LV2_Descriptor* entryPoint()
{
    // The static handle means one dlopen for the whole process, and it is not closed again, so
    // descriptors and instance functions stay valid for as long as the tests run.
    static void* library = dlopen (TALVO_BUILT_LV2_BUNDLE "/Talvo.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    const auto descriptor = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    return descriptor != nullptr ? descriptor (0) : nullptr;
}

// `size` bytes that end where an unreadable page begins.
class GuardedBuffer
{
public:
    explicit GuardedBuffer (size_t size)
    {
        const size_t page = (size_t) sysconf (_SC_PAGESIZE);
        // Rounds the size up to whole pages and adds one for the guard. With 4096-byte pages, 104
        // bytes give 1 + 1 = 2 pages, and data starts 3992 bytes into the first.
        pages = (size + page - 1) / page + 1;
        base = static_cast<uint8_t*> (mmap (nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect (base + (pages - 1) * page, page, PROT_NONE);
        // Aligned to the end rather than the start, so the first byte past the buffer is already
        // in the PROT_NONE page. Bytes before data in the same page stay readable, so only
        // overruns fault, not underruns. The start is 8-byte aligned, as atoms need, only when
        // size is a multiple of 8.
        data = base + (pages - 1) * page - size;
        std::memset (data, 0, size);
    }
    ~GuardedBuffer() { munmap (base, pages * (size_t) sysconf (_SC_PAGESIZE)); }
    // A copy would unmap the same pages a second time in its destructor.
    GuardedBuffer (const GuardedBuffer&) = delete;
    GuardedBuffer& operator= (const GuardedBuffer&) = delete;

    uint8_t* data = nullptr;

private:
    uint8_t* base = nullptr;
    size_t pages = 0;
};

// Log lines the plug-in writes through the host's log feature.
std::vector<std::string>* logged = nullptr;
// The LV2 log handle is passed as nullptr, so the callbacks find the current test's lines through
// the global `logged`; while that is null, lines are dropped. Text beyond 511 characters is cut
// from the stored line, but the return value is still the full length, as printf reports it.
int logPrintf (LV2_Log_Handle, LV2_URID, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start (args, format);
    const int n = std::vsnprintf (text, sizeof text, format, args);
    va_end (args);
    if (logged != nullptr)
        logged->emplace_back (text);
    return n;
}
int logVprintf (LV2_Log_Handle, LV2_URID, const char* format, va_list args)
{
    char text[512];
    const int n = std::vsnprintf (text, sizeof text, format, args);
    if (logged != nullptr)
        logged->emplace_back (text);
    return n;
}

// One option as a host sends it: a key, a type and the value's bytes.
struct OptionValue
{
    const char* key;
    const char* type;
    std::vector<uint8_t> bytes;
};

// The byte count comes from T alone and is independent of the atom type named beside it. That is
// how a row can send an atom:Int of 8 bytes: passing (int64_t) 512 with the Int type yields
// exactly that mismatch.
template <typename T>
OptionValue option (const char* key, const char* type, T value)
{
    std::vector<uint8_t> bytes (sizeof (T));
    std::memcpy (bytes.data(), &value, sizeof (T));
    return { key, type, bytes };
}

// An aggregate filled by position in the test rows: map, unmap, log, bounded, options, then the
// values. Reordering the five flags would still compile and silently change what each row sends.
// An empty initialiser gives all features and a maximum of 4096 frames.
struct HostSetup
{
    bool map = true, unmap = true, log = true, bounded = true, options = true;
    std::vector<OptionValue> optionValues { option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, (int32_t) 4096) };
};

// A host built from a setup: its features, and an instance with every port connected.
class RawHost
{
public:
    // maxFrames is the capacity of each audio buffer, and run() does not check against it, so a
    // block must not be longer; the longest here is 20000. The setup is copied because the option
    // array built below keeps pointers into its value bytes.
    RawHost (const HostSetup& s, size_t maxFrames = 32768) : setup (s)
    {
        for (const auto& o : setup.optionValues)
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map.map (o.key), (uint32_t) o.bytes.size(), map.map (o.type), o.bytes.data() });
        // The entry with key 0 and no value ends the array, which carries no count. It has to be
        // in place before options.data() is taken below, since a later push_back could move the
        // storage.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        log = { nullptr, logPrintf, logVprintf };
        if (setup.map)
            featureStore.push_back ({ LV2_URID__map, map.mapFeature() });
        if (setup.unmap)
            featureStore.push_back ({ LV2_URID__unmap, map.unmapFeature() });
        if (setup.log)
            featureStore.push_back ({ LV2_LOG__log, &log });
        if (setup.options)
            featureStore.push_back ({ LV2_OPTIONS__options, options.data() });
        if (setup.bounded)
            featureStore.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });
        // Pointers are collected only once featureStore is complete, because growing it would
        // leave earlier ones dangling. The closing nullptr ends the list, so a setup with no
        // features still passes a valid, empty array and not a null pointer.
        for (auto& f : featureStore)
            features.push_back (&f);
        features.push_back (nullptr);

        for (auto& b : audio)
            b.assign (maxFrames, 0.0f);
        // These stand for the host's port values before any test changes them; everything not set
        // here is 0. They have to match the plug-in's defaults for the tests that expect an
        // untouched state or an unchanged signal.
        controls.fill (0.0f);
        controls[1] = 3; // lowfreq
        controls[6] = 2; // highfreq
        controls[8] = 1; // link
    }

    // Runs before the members are destroyed, so the port buffers, map and log struct held by this
    // class outlive the instance. A host whose instantiate() failed or was not called has a null
    // handle and nothing to clean up.
    ~RawHost()
    {
        if (handle != nullptr)
        {
            entryPoint()->deactivate (handle);
            entryPoint()->cleanup (handle);
        }
    }

    // Ports 4 and 5, the message input and output, are not connected here. Tests that need them
    // call connect() afterwards, and the others run with both left unconnected. After a false
    // return, run(), connect() and stateBlob() must not be called, as they pass the null handle
    // on.
    bool instantiate()
    {
        handle = entryPoint()->instantiate (entryPoint(), rate, TALVO_BUILT_LV2_BUNDLE "/", features.data());
        if (handle == nullptr)
            return false;
        const auto* d = entryPoint();
        for (uint32_t c = 0; c < 2; ++c)
        {
            d->connect_port (handle, c, audio[c].data());
            d->connect_port (handle, 2 + c, audio[2 + c].data());
        }
        d->connect_port (handle, 6, &latency);
        d->connect_port (handle, 7, &freeWheeling);
        d->connect_port (handle, 8, &enabled);
        // The ports point straight at the array's elements, so a test changes a setting by
        // assigning to controls[i] and the plug-in sees it at the next run, with no call in
        // between.
        for (uint32_t i = 0; i < numParameterPorts; ++i)
            d->connect_port (handle, firstParameterPort + i, &controls[i]);
        d->activate (handle);
        return true;
    }

    // Fills the inputs with a fixed signal, runs one block and returns the two outputs.
    std::array<std::vector<float>, 2> run (uint32_t frames, uint32_t start = 0)
    {
        // `start` is the position in the whole signal, so consecutive blocks continue both sines
        // without a jump. The expressions are the same as those in Lv2Entry::reference, down to
        // the casts; a difference in rounding would break the byte comparison between the two
        // outputs.
        for (uint32_t i = 0; i < frames; ++i)
        {
            audio[0][i] = 0.4f * (float) std::sin (2 * M_PI * 90.0 * (start + i) / rate);
            audio[1][i] = 0.3f * (float) std::sin (2 * M_PI * 5000.0 * (start + i) / rate);
        }
        entryPoint()->run (handle, frames);
        return { std::vector<float> (audio[2].begin(), audio[2].begin() + frames),
                 std::vector<float> (audio[3].begin(), audio[3].begin() + frames) };
    }

    void connect (uint32_t port, void* data) { entryPoint()->connect_port (handle, port, data); }

    // The state blob, through the state interface.
    std::vector<char> stateBlob()
    {
        // An empty result means that saving failed, that no StateString was stored, or that its
        // text did not decode. Tests comparing blobs should first make sure the reference one is
        // not empty.
        const auto* state = static_cast<const LV2_State_Interface*> (entryPoint()->extension_data (LV2_STATE__interface));
        struct Stored
        {
            lv2host::UridMap* map;
            std::string text;
        } stored { &map, {} };
        // A lambda that becomes a C function pointer cannot capture, so the map and the
        // destination travel through the state handle. Other keys are accepted and ignored.
        // strnlen takes the text up to its terminator, or up to size if there is none.
        const auto store = [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) {
            auto* s = static_cast<Stored*> (h);
            if (std::string (s->map->unmap (key)) == pluginUri + ":StateString")
                s->text.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
            return LV2_STATE_SUCCESS;
        };
        if (state->save (handle, store, &stored, 0, features.data()) != LV2_STATE_SUCCESS)
            return {};
        return lv2host::decodeBlockText (stored.text).value_or (std::vector<char>());
    }

    HostSetup setup;
    lv2host::UridMap map;
    std::vector<LV2_Options_Option> options;
    LV2_Log_Log log {};
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;
    LV2_Handle handle = nullptr;
    std::array<std::vector<float>, 4> audio;
    float latency = -1, freeWheeling = 0, enabled = 1;
    std::array<float, numParameterPorts> controls {};
};

// A sequence of patch:Set messages written with the host's map.
size_t writePatchSets (lv2host::UridMap& map, uint8_t* buffer, size_t capacity,
                       const std::vector<std::pair<std::string, LV2_Atom_Double>>& sets)
{
    // One lowL message as a float takes 88 bytes: 16 for the sequence header, 16 for the event
    // header and 56 for the object, made of an 8-byte body header and two 24-byte properties. The
    // corrupting cases further down compute their offsets from this layout.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, map.mapFeature());
    lv2_atom_forge_set_buffer (&forge, buffer, capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    for (const auto& [id, value] : sets)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, map.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, map.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, map.map ((pluginUri + ":" + id).c_str()));
        lv2_atom_forge_key (&forge, map.map (LV2_PATCH__value));
        // Header and body are written separately, so the value's own size and type decide what
        // goes out. The write also pads the body to 8 bytes, which makes a 4-byte float take as
        // much room as a double.
        lv2_atom_forge_atom (&forge, value.atom.size, value.atom.type);
        lv2_atom_forge_write (&forge, &value.body, value.atom.size);
        lv2_atom_forge_pop (&forge, &object);
    }
    // Frames close innermost first. An atom's size field leaves out its own 8-byte header, hence
    // the addition below: 80 + 8 = 88 bytes for a single float message.
    lv2_atom_forge_pop (&forge, &sequence);
    return sizeof (LV2_Atom) + reinterpret_cast<LV2_Atom*> (buffer)->size;
}

// Uses the double atom as a container for a float: size and type say float, and the value sits in
// the first 4 bytes of the body. Since writePatchSets copies only atom.size bytes, one pair type
// serves both kinds of message.
LV2_Atom_Double asFloat (lv2host::UridMap& map, float v)
{
    LV2_Atom_Double a {};
    a.atom = { sizeof (float), map.map (LV2_ATOM__Float) };
    std::memcpy (&a.body, &v, sizeof v);
    return a;
}

LV2_Atom_Double asDouble (lv2host::UridMap& map, double v) { return { { sizeof (double), map.map (LV2_ATOM__Double) }, v }; }

// The resident size of the whole process, not of one instance, so only differences between two
// readings mean something. Returns -1 if the status file has no VmRSS line.
long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}
} // namespace

class Lv2Entry : public BothFormats
{
protected:
    void SetUp() override
    {
        BothFormats::SetUp();
        ASSERT_NE (entryPoint(), nullptr) << dlerror();
        logged = &logLines;
    }
    // The global must not outlive logLines, which goes away with the fixture. Hosts local to a
    // test body are already destroyed by now, so their clean-up could still log.
    void TearDown() override { logged = nullptr; }

    // The reference: the same settings through the usual lilv host, in blocks of 512.
    static std::array<std::vector<float>, 2> reference (const std::vector<uint32_t>& blocks, float lowL)
    {
        lv2host::Lv2Plugin lv (*lv2, rate, 512, false);
        EXPECT_TRUE (lv.setControl ("lowL", lowL));
        EXPECT_TRUE (lv.setControl ("highfreq", 5));
        std::array<std::vector<float>, 2> out;
        uint32_t start = 0;
        for (const auto frames : blocks)
            for (uint32_t done = 0; done < frames;)
            {
                // Cuts each requested block into pieces of at most 512 frames: 20000 becomes 39
                // pieces of 512 and one of 32. `start` advances by piece, so the signal is the
                // same as when RawHost::run gets the block whole.
                const uint32_t n = std::min<uint32_t> (512, frames - done);
                std::vector<float> l (n), r (n);
                for (uint32_t i = 0; i < n; ++i)
                {
                    l[i] = 0.4f * (float) std::sin (2 * M_PI * 90.0 * (start + i) / rate);
                    r[i] = 0.3f * (float) std::sin (2 * M_PI * 5000.0 * (start + i) / rate);
                }
                float* io[2] = { l.data(), r.data() };
                EXPECT_TRUE (lv.process (io, (int) n));
                out[0].insert (out[0].end(), l.begin(), l.end());
                out[1].insert (out[1].end(), r.begin(), r.end());
                start += n;
                done += n;
            }
        return out;
    }

    std::vector<std::string> logLines;
};

// Options and features as hosts send them: each instantiates, and blocks longer than
// any maximum given are processed as the same audio in legal blocks would be.
TEST_F (Lv2Entry, InstantiatesWithTheOptionsAndFeaturesHostsSend)
{
    const char* maxLength = LV2_BUF_SIZE__maxBlockLength;
    const char* minLength = LV2_BUF_SIZE__minBlockLength;
    const char* nominal = LV2_BUF_SIZE__nominalBlockLength;
    const char* seqSize = LV2_BUF_SIZE__sequenceSize;
    const char* Int = LV2_ATOM__Int;
    struct Row
    {
        const char* name;
        HostSetup setup;
    };
    // The numeric maxima cover a usable value in several types and sizes as well as -1, 0 and
    // 2^30, and none may prevent instantiation or change the audio. The last row also drops the
    // options feature, because option keys are URIDs and mean nothing without a map.
    const std::vector<Row> rows {
        { "4-byte atom:Int (jalv, Ardour, Carla)",
          { true, true, true, true, true,
            { option (minLength, Int, (int32_t) 1), option (maxLength, Int, (int32_t) 4096), option (nominal, Int, (int32_t) 1024),
              option (seqSize, Int, (int32_t) 65536) } } },
        { "8-byte atom:Int, no boundedBlockLength (Audacity 3.2)",
          { true, true, true, false, true,
            { option (minLength, Int, (int64_t) 1), option (maxLength, Int, (int64_t) 512), option (nominal, Int, (int64_t) 512),
              option (LV2_PARAMETERS__sampleRate, LV2_ATOM__Float, (float) rate) } } },
        { "atom:Long", { true, true, true, true, true, { option (maxLength, LV2_ATOM__Long, (int64_t) 1024) } } },
        { "atom:Float", { true, true, true, true, true, { option (maxLength, LV2_ATOM__Float, 256.0f) } } },
        { "atom:Double", { true, true, true, true, true, { option (maxLength, LV2_ATOM__Double, 2048.0) } } },
        { "a maximum of -1", { true, true, true, true, true, { option (maxLength, Int, (int32_t) -1) } } },
        { "a maximum of 0", { true, true, true, true, true, { option (maxLength, Int, (int32_t) 0) } } },
        { "a maximum of 2^30", { true, true, true, true, true, { option (maxLength, Int, (int32_t) (1 << 30)) } } },
        { "a maximum of an unknown type", { true, true, true, true, true, { option (maxLength, LV2_ATOM__String, (int32_t) 512) } } },
        { "the nominal length only", { true, true, true, false, true, { option (nominal, Int, (int32_t) 256) } } },
        { "no options feature", { true, true, true, true, false, {} } },
        { "no urid:map (lv2apply, lv2bench)", { false, false, false, false, false, {} } },
    };
    // 20000 frames exceed every maximum offered except 2^30, which forces the long-block path; the
    // single frame and the 64 cover short blocks. In total 23577 frames are compared per channel.
    const std::vector<uint32_t> blocks { 64, 20000, 1, 512, 3000 };
    const auto expected = reference (blocks, 5.0f);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        logLines.clear();
        RawHost host (row.setup);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE (host.instantiate());
        // Guards against set-up work that grows with the claimed maximum, such as filling buffers
        // for 2^30 frames.
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));
        // front() is evaluated only when the check fails, so it is not called on an empty vector.
        EXPECT_TRUE (logLines.empty()) << logLines.front();
        host.controls[2] = 5.0f;  // lowL
        host.controls[6] = 5.0f;  // highfreq
        std::array<std::vector<float>, 2> out;
        uint32_t start = 0;
        for (const auto frames : blocks)
        {
            const auto block = host.run (frames, start);
            for (int c = 0; c < 2; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), block[(size_t) c].begin(), block[(size_t) c].end());
            start += frames;
        }
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_EQ (out[(size_t) c].size(), expected[(size_t) c].size());
            // Compares bytes, so even a last-bit difference or a changed sign of zero fails. The
            // size check before it stops the test first, which keeps memcmp within both vectors.
            EXPECT_EQ (std::memcmp (out[(size_t) c].data(), expected[(size_t) c].data(), out[(size_t) c].size() * sizeof (float)), 0)
                << "channel " << c;
        }
        // RawHost starts latency at -1, so a 0 shows that the plug-in really wrote to the port.
        EXPECT_EQ (host.latency, 0.0f);
    }
}

// A maximum block length of 2^30 frames costs no more memory than a sane one.
TEST_F (Lv2Entry, AHugeMaximumBlockLengthCostsNoMemory)
{
    // This host stays alive through the second reading, so its memory is in both figures and
    // cancels out.
    RawHost sane ({ true, true, true, true, true, { option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, (int32_t) 4096) } });
    ASSERT_TRUE (sane.instantiate()); // the framework's one-time set-up, out of the measurement
    const long before = residentKilobytes();
    RawHost huge ({ true, true, true, true, true, { option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, (int32_t) (1 << 30)) } });
    ASSERT_TRUE (huge.instantiate());
    // Memory that is reserved but untouched does not count as resident, so a block is run to touch
    // what processing needs. The limit is 16 MB, while one float channel of 2^30 frames would take
    // 4 GB. The host's own four audio buffers add 512 kB to the difference.
    huge.run (20000);
    EXPECT_LT (residentKilobytes() - before, 16 * 1024) << "kB";
}

TEST_F (Lv2Entry, RefusesWhatItCannotWorkWith)
{
    const auto* d = entryPoint();
    // A null feature array is refused, unlike the array holding only its terminator that the row
    // without urid:map passes and that must work. No log feature is reachable here, so this
    // refusal leaves no line and the count below starts from zero.
    EXPECT_EQ (d->instantiate (d, rate, TALVO_BUILT_LV2_BUNDLE "/", nullptr), nullptr);

    // A urid:map feature without a map function: refused, with one line on the host's log.
    LV2_URID_Map broken { nullptr, nullptr };
    LV2_Log_Log log { nullptr, logPrintf, logVprintf };
    const LV2_Feature mapFeature { LV2_URID__map, &broken }, logFeature { LV2_LOG__log, &log };
    const LV2_Feature* features[] = { &logFeature, &mapFeature, nullptr };
    EXPECT_EQ (d->instantiate (d, rate, TALVO_BUILT_LV2_BUNDLE "/", features), nullptr);
    ASSERT_EQ (logLines.size(), 1u);
    EXPECT_NE (logLines[0].find ("urid:map"), std::string::npos) << logLines[0];

    // A map feature that is present but has no data is refused too, with one more log line, which
    // brings the total to 2.
    const LV2_Feature nullMap { LV2_URID__map, nullptr };
    const LV2_Feature* features2[] = { &logFeature, &nullMap, nullptr };
    EXPECT_EQ (d->instantiate (d, rate, TALVO_BUILT_LV2_BUNDLE "/", features2), nullptr);
    EXPECT_EQ (logLines.size(), 2u);
}

// Input sequences that break the rules. Each is read up to what cannot be an event;
// nothing past the host's buffer is touched (it ends at an unreadable page), and no
// NaN becomes a setting. `applied` says whether the valid lowL = 5 message, where the
// case has one, takes effect.
TEST_F (Lv2Entry, InputSequencesAreCheckedBeforeTheyAreRead)
{
    struct Case
    {
        const char* name;
        // Writes the sequence into the buffer (of `size` bytes) and returns its claimed size.
        std::function<void (RawHost&, uint8_t*, size_t)> write;
        bool applied;
    };
    constexpr size_t bufferBytes = 4096;
    const auto header = [] (RawHost& h, uint8_t* b, uint32_t bodySize) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (b);
        seq->atom = { bodySize, h.map.map (LV2_ATOM__Sequence) };
        seq->body = { 0, 0 };
    };
    const std::vector<Case> cases {
        { "a valid message", [] (RawHost& h, uint8_t* b, size_t n) { writePatchSets (h.map, b, n, { { "lowL", asFloat (h.map, 5) } }); },
          true },
        { "a sequence that claims 1 GB in a 4 KB buffer",
          [] (RawHost& h, uint8_t* b, size_t n) {
              // The message ends at byte 88 and GuardedBuffer zeroed the rest, so what follows
              // looks like an event of type 0. Reading has to end there, with the message before
              // it still applied, instead of running on to the claimed size.
              writePatchSets (h.map, b, n, { { "lowL", asFloat (h.map, 5) } });
              reinterpret_cast<LV2_Atom*> (b)->size = 1u << 30;
          },
          true },
        { "an event that runs past its sequence",
          [&] (RawHost& h, uint8_t* b, size_t n) {
              // The sequence fills the buffer's end exactly; its one event claims 1000 bytes.
              uint8_t* start = b + n - (sizeof (LV2_Atom_Sequence) + sizeof (LV2_Atom_Event));
              // Sequence header and event header take 16 bytes each, so the data starts 32 bytes
              // before the guard page and the size field says 24. Reading even one byte of the
              // claimed body would fault.
              header (h, start, sizeof (LV2_Atom_Sequence_Body) + sizeof (LV2_Atom_Event));
              auto* event = reinterpret_cast<LV2_Atom_Event*> (start + sizeof (LV2_Atom_Sequence));
              event->time.frames = 0;
              event->body = { 1000, h.map.map (LV2_ATOM__Object) };
              // Replaces the connection the test loop made to the start of the buffer, which is
              // why the loop connects the ports before it calls write.
              h.connect (4, start);
          },
          false },
        { "a patch:Set whose property runs past the object",
          [] (RawHost& h, uint8_t* b, size_t n) {
              writePatchSets (h.map, b, n, { { "lowL", asFloat (h.map, 5) } });
              // The value atom (the last property) claims 2000 bytes inside a 56-byte object.
              auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (b);
              auto* event = lv2_atom_sequence_begin (&seq->body);
              // The last 16 bytes of the object are the value atom: an 8-byte header, the 4-byte
              // float and 4 bytes of padding. In the 56-byte body it therefore starts at offset
              // 40.
              auto* value = reinterpret_cast<LV2_Atom*> (reinterpret_cast<uint8_t*> (event + 1) + event->body.size - 16);
              value->size = 2000;
          },
          false },
        { "an event of type 0 before a valid one",
          [] (RawHost& h, uint8_t* b, size_t n) {
              // Writes the sequence 16 bytes in, then moves its 16-byte header to the front. The
              // gap becomes the empty event, while the valid one stays at byte 32. The size grows
              // from 80 to 96 to cover both. The message must not apply, since reading ends at
              // type 0.
              const auto size = writePatchSets (h.map, b + sizeof (LV2_Atom_Event), n - sizeof (LV2_Atom_Event),
                                                { { "lowL", asFloat (h.map, 5) } });
              // Move the header in front of an empty event of type 0.
              std::memmove (b, b + sizeof (LV2_Atom_Event), sizeof (LV2_Atom_Sequence));
              auto* zero = reinterpret_cast<LV2_Atom_Event*> (b + sizeof (LV2_Atom_Sequence));
              *zero = {};
              reinterpret_cast<LV2_Atom*> (b)->size = (uint32_t) (size - sizeof (LV2_Atom) + sizeof (LV2_Atom_Event));
          },
          false },
        { "a float NaN", [] (RawHost& h, uint8_t* b, size_t n) { writePatchSets (h.map, b, n, { { "lowL", asFloat (h.map, std::nanf ("")) } }); },
          false },
        { "a double NaN", [] (RawHost& h, uint8_t* b, size_t n) { writePatchSets (h.map, b, n, { { "lowL", asDouble (h.map, std::nan ("")) } }); },
          false },
        { "NaN for ENGAGE", [] (RawHost& h, uint8_t* b, size_t n) { writePatchSets (h.map, b, n, { { "bypass", asFloat (h.map, std::nanf ("")) } }); },
          false },
        { "a double", [] (RawHost& h, uint8_t* b, size_t n) { writePatchSets (h.map, b, n, { { "lowL", asDouble (h.map, 5.0) } }); },
          true },
    };

    RawHost untouched ({});
    ASSERT_TRUE (untouched.instantiate());
    untouched.run (256);
    const auto defaults = untouched.stateBlob();
    // stateBlob() returns an empty blob on failure, and two empty blobs would compare equal and
    // let the cases expecting no change pass.
    ASSERT_FALSE (defaults.empty());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RawHost host ({});
        ASSERT_TRUE (host.instantiate());
        // Declared after host, so both are unmapped before its destructor deactivates the
        // instance; ports may be touched only during run.
        GuardedBuffer in (bufferBytes), out (bufferBytes);
        auto* outSeq = reinterpret_cast<LV2_Atom*> (out.data);
        // On an output port the size field tells the plug-in how much room the host offers, so it
        // has to be set before the run.
        outSeq->size = bufferBytes;
        host.connect (4, in.data);
        host.connect (5, out.data);
        c.write (host, in.data, bufferBytes);
        const auto processed = host.run (256);
        // Nothing else arrives afterwards.
        reinterpret_cast<LV2_Atom*> (in.data)->size = sizeof (LV2_Atom_Sequence_Body);
        // The size now covers only the sequence's body header, so there are no events and the
        // message is not read twice. Reconnecting matters for the case that pointed port 4
        // elsewhere in the buffer.
        host.connect (4, in.data);
        host.run (256);

        const auto blob = host.stateBlob();
        // Checks both directions: a case marked as applied must change the state, and any other
        // must leave it identical to that of an untouched instance.
        EXPECT_EQ (blob != defaults, c.applied);
        const std::string text (blob.begin(), blob.end());
        EXPECT_EQ (text.find ("nan"), std::string::npos);
        for (const auto& channel : processed)
            for (const float sample : channel)
                ASSERT_FALSE (std::isnan (sample));
    }
}

// Ports a host leaves unconnected or holds at NaN, and an output sequence too small
// for what the plug-in reports.
TEST_F (Lv2Entry, UnconnectedPortsNaNPortsAndASmallOutput)
{
    RawHost host ({});
    ASSERT_TRUE (host.instantiate());
    const auto defaults = host.stateBlob();

    // The first block reports every value (864 bytes); the host offers 104.
    GuardedBuffer out (104);
    reinterpret_cast<LV2_Atom*> (out.data)->size = 104;
    host.connect (5, out.data);
    // NaN is held on a control port here, where the previous test sent it in a message; the saved
    // state must stay at the defaults in the same way.
    host.controls[2] = std::nanf (""); // lowL
    host.enabled = std::nanf ("");
    const auto processed = host.run (512);
    EXPECT_LE (reinterpret_cast<LV2_Atom*> (out.data)->size, 104u);
    EXPECT_EQ (host.stateBlob(), defaults);

    // Neutral and engaged: the input comes through bit for bit, also with NaN on "enabled".
    EXPECT_EQ (processed[0], std::vector<float> (host.audio[0].begin(), host.audio[0].begin() + 512));

    // Audio ports left unconnected: silence in, nothing out, no fault.
    for (uint32_t port = 0; port < 4; ++port)
        host.connect (port, nullptr);
    // The event output is detached as well, and port 4 was not connected in this test, so only the
    // control ports remain, with lowL and enabled still at NaN. The plug-in's run is called
    // directly because RawHost::run would fill and return buffers that are no longer connected.
    // Getting past the call is the check.
    host.connect (5, nullptr);
    entryPoint()->run (host.handle, 20000);
    SUCCEED();
}
