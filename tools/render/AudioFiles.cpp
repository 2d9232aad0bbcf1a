#include "AudioFiles.h"

#include "RenderError.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace
{
constexpr double intScale = 2147483648.0; // left-justified 32-bit integer samples

void registerFormats (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new juce::FlacAudioFormat(), false);
}

// Temporary name in the destination folder, so the final rename cannot cross file systems.
fs::path temporaryPathFor (const fs::path& destination)
{
    std::random_device random;
    return destination.parent_path() / ("." + destination.filename().string() + ".partial-" + std::to_string (random()));
}

void commitOrRemove (const fs::path& temporary, const fs::path& destination)
{
    std::error_code error;
    fs::rename (temporary, destination, error);
    if (error)
    {
        fs::remove (temporary, error);
        throw RenderError ("cannot write " + destination.string() + ": " + error.message());
    }
}

float toFloat (int sample) { return (float) ((double) sample / intScale); }

// Back to a left-justified integer on the file's bit depth, rounded and clipped.
int toInt (float sample, int bits)
{
    const double step = std::ldexp (1.0, 32 - bits);
    const double top = intScale - step;
    double value = std::round ((double) sample * intScale / step) * step;
    if (! (value >= -intScale))
        value = std::isnan (value) ? 0.0 : -intScale;
    if (value > top)
        value = top;
    return (int) value;
}
} // namespace

AudioFileData readAudioFile (const std::string& path)
{
    const fs::path file (path);
    std::error_code error;
    if (! fs::exists (file, error))
        throw RenderError ("input " + path + " does not exist");
    if (! fs::is_regular_file (file, error))
        throw RenderError ("input " + path + " is not a file");

    juce::AudioFormatManager manager;
    registerFormats (manager);
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (juce::File (fs::absolute (file).string())));
    if (reader == nullptr)
    {
        std::ifstream probe (path, std::ios::binary);
        if (! probe)
            throw RenderError ("cannot read input " + path);
        throw RenderError ("input " + path + " is not a WAV, AIFF or FLAC file this tool can read");
    }

    const int channels = (int) reader->numChannels;
    if (channels < 1 || channels > 2)
        throw RenderError ("input " + path + " has " + std::to_string (channels) + " channels; Talvo takes mono or stereo");
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
        throw RenderError ("input " + path + " is too long");
    if (! (reader->sampleRate > 1000.0 && reader->sampleRate <= 768000.0))
        throw RenderError ("input " + path + " has an unusable sample rate");

    AudioFileData data;
    const int length = (int) reader->lengthInSamples;
    data.sampleRate = reader->sampleRate;
    data.bitsPerSample = (int) reader->bitsPerSample;
    data.isFloat = reader->usesFloatingPointData;
    data.formatName = reader->getFormatName();
    data.metadata = reader->metadataValues;
    data.audio.setSize (channels, length);

    // Integer data arrives left-justified, float data as the floats' bits.
    std::vector<std::vector<int>> raw ((size_t) channels, std::vector<int> ((size_t) length));
    std::vector<int*> pointers;
    for (auto& c : raw)
        pointers.push_back (c.data());
    if (length > 0 && ! reader->read (pointers.data(), channels, 0, length, false))
        throw RenderError ("input " + path + " could not be read to its end");

    for (int c = 0; c < channels; ++c)
    {
        auto* out = data.audio.getWritePointer (c);
        const auto& in = raw[(size_t) c];
        for (int i = 0; i < length; ++i)
        {
            if (data.isFloat)
                std::memcpy (&out[i], &in[(size_t) i], sizeof (float));
            else
                out[i] = toFloat (in[(size_t) i]);
        }
    }
    return data;
}

void writeAudioFile (const std::string& path, const AudioFileData& data)
{
    juce::AudioFormatManager manager;
    registerFormats (manager);
    juce::AudioFormat* format = nullptr;
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        if (manager.getKnownFormat (i)->getFormatName() == data.formatName)
            format = manager.getKnownFormat (i);
    if (format == nullptr)
        throw RenderError ("no writer for " + data.formatName.toStdString());

    const fs::path destination = fs::absolute (fs::path (path));
    const auto temporary = temporaryPathFor (destination);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (juce::File (temporary.string()));
        if (stream->failedToOpen())
            throw RenderError ("cannot write " + path + ": " + stream->getStatus().getErrorMessage().toStdString());

        const int channels = data.audio.getNumChannels();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
            stream.get(), data.sampleRate, (unsigned int) channels, data.bitsPerSample, data.metadata, 0));
        if (writer == nullptr)
        {
            stream.reset();
            fs::remove (temporary);
            throw RenderError ("cannot write " + std::to_string (data.bitsPerSample) + "-bit " + data.formatName.toStdString());
        }
        stream.release(); // the writer owns it now

        const int length = data.audio.getNumSamples();
        std::vector<std::vector<int>> raw ((size_t) channels, std::vector<int> ((size_t) length));
        std::vector<const int*> pointers;
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = data.audio.getReadPointer (c);
            auto& out = raw[(size_t) c];
            for (int i = 0; i < length; ++i)
            {
                if (writer->isFloatingPoint())
                    std::memcpy (&out[(size_t) i], &in[i], sizeof (float));
                else
                    out[(size_t) i] = toInt (in[i], data.bitsPerSample);
            }
            pointers.push_back (out.data());
        }
        pointers.push_back (nullptr);

        const bool written = length == 0 || writer->write (pointers.data(), length);
        writer.reset(); // flushes and closes
        if (! written)
        {
            fs::remove (temporary);
            throw RenderError ("cannot write " + path);
        }
    }
    commitOrRemove (temporary, destination);
}

void writeFileAtomically (const std::string& path, const void* bytes, size_t size)
{
    const fs::path destination = fs::absolute (fs::path (path));
    const auto temporary = temporaryPathFor (destination);
    {
        std::ofstream out (temporary, std::ios::binary);
        if (! out)
            throw RenderError ("cannot write " + path);
        out.write (static_cast<const char*> (bytes), (std::streamsize) size);
        out.close();
        if (! out)
        {
            std::error_code ignored;
            fs::remove (temporary, ignored);
            throw RenderError ("cannot write " + path);
        }
    }
    commitOrRemove (temporary, destination);
}
