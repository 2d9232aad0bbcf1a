#pragma once

// Audio files for talvo-render, read and written as streams: a block at a time, so a
// render needs the same memory for a second of audio as for three hours.
//
// Reading: WAV (PCM 8 to 32 bits, 32- and 64-bit float, RF64), AIFF and AIFF-C (integer,
// "sowt", 32- and 64-bit float) and FLAC. The readers check the audio the file really
// holds against the length its header declares, because a reader that pads a cut file
// with silence would turn a damaged file into a quietly wrong render.
//
// Writing: the container follows the output's extension; the sample format is chosen
// by chooseOutputFormat. Integer samples become floats exactly (up to 24 bits) and go
// back to the same integers, so audio the plug-in leaves untouched is written back bit
// for bit.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class Container
{
    wav,
    aiff,
    flac
};

// The name a user knows the container by ("WAV", "AIFF", "FLAC").
std::string containerName (Container container);

// .wav, .aif/.aiff or .flac in any letter case; nothing for any other extension.
std::optional<Container> containerForPath (const std::string& path);

// A length as a user reads it: "3.33 s (160000 samples)".
std::string lengthText (std::int64_t frames, double sampleRate);

struct SampleFormat
{
    int bits = 24; // integer: 4 to 32 significant bits; float: 32 or 64
    bool isFloat = false;

    std::string describe() const; // "24-bit", "32-bit float"
    bool operator== (const SampleFormat& other) const { return bits == other.bits && isFloat == other.isFloat; }
};

struct AudioStreamInfo
{
    Container container = Container::wav;
    SampleFormat format;
    double sampleRate = 0;
    int channels = 0;
    std::int64_t declaredFrames = -1;  // what the header says; -1: the header does not say
    std::int64_t availableFrames = -1; // what the file holds; -1: known only once decoded (FLAC)
};

class AudioFileReader
{
public:
    virtual ~AudioFileReader() = default;

    const AudioStreamInfo& info() const { return streamInfo; }

    // Fills channels[c][0 … n-1] with up to maxFrames frames of float samples and returns
    // n; 0 once the audio ends. Throws RenderError when the file cannot be read.
    virtual int read (float* const* channels, int maxFrames) = 0;

    // After read() has returned 0: frames delivered; for a decoded format, damage that
    // leaves the audio incomplete within (empty when there is none), and whether the
    // audio stopped at damaged data, as a cut file's does.
    std::int64_t framesRead() const { return delivered; }
    virtual std::string decodingProblem() const { return {}; }
    virtual bool endsInDamage() const { return false; }

protected:
    AudioStreamInfo streamInfo;
    std::int64_t delivered = 0;
};

// Opens IN and reads its header. Throws RenderError naming the file and the cause for
// a missing, unreadable, unsupported or damaged file, or one that is not mono or stereo.
std::unique_ptr<AudioFileReader> openAudioFile (const std::string& path);

struct OutputFormat
{
    Container container = Container::wav;
    SampleFormat format;
    std::vector<std::string> notes; // what the container could not keep, in plain words
};

// The output's sample format: the input's wherever the container holds it (32-bit float
// when asked for with wantFloat). Throws RenderError when the container cannot hold
// what is asked, such as float samples in FLAC.
OutputFormat chooseOutputFormat (Container container, const SampleFormat& input, double sampleRate, bool wantFloat);

// The one file a render or a save produces. It is written under a temporary name in the
// destination's folder and renamed over the destination by commit(), so a failure never
// leaves half a file; without commit() the temporary file is removed. The destination is
// checked first: a folder, or anything that exists and is not a regular file (a device,
// a pipe), is refused, never replaced.
class OutputFile
{
public:
    explicit OutputFile (const std::string& destination);
    ~OutputFile();

    const std::string& temporaryPath() const { return temporary; }
    void commit();

private:
    std::string destination, temporary;
    bool committed = false;
};

// Throws RenderError when the path cannot take a new file (see OutputFile); used to
// refuse a render before any work.
void checkOutputPath (const std::string& path);

class AudioFileWriter
{
public:
    // Writes to path, which must not be in use. expectedFrames (-1: unknown) lets the
    // writer refuse at once a length its container cannot hold.
    AudioFileWriter (const std::string& path, const OutputFormat& format, double sampleRate, int channels,
                     std::int64_t expectedFrames);
    ~AudioFileWriter();

    void write (const float* const* channels, int numFrames);
    // Completes the header and closes the file. Throws RenderError on failure.
    void finish();

    // Samples beyond full scale that an integer format had to clip, and the largest
    // magnitude among them.
    std::int64_t clippedSamples() const { return clipped; }
    double clippedPeak() const { return clipPeak; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::int64_t clipped = 0;
    double clipPeak = 0;
};

// A whole buffer, for the demo's generated input.
struct AudioFileData
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0;
    SampleFormat format;
};
void writeAudioFile (const std::string& path, const AudioFileData& data);

// Writes bytes to path the same way: temporary file, then rename. A destination that
// exists and is not a regular file (/dev/null, /dev/stdout, a pipe) is written to
// directly, since it can be neither replaced nor half-written.
void writeFileAtomically (const std::string& path, const void* bytes, size_t size);
