#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

struct AudioFileData
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::String formatName; // the JUCE format that read it, used again to write
    juce::StringPairArray metadata;
};

// Reads WAV, AIFF or FLAC. Integer samples become floats exactly (16 and 24 bits),
// so that audio the plug-in leaves untouched is written back bit for bit.
AudioFileData readAudioFile (const std::string& path);

// Writes in the format, bit depth and rate of `data` to a temporary file next to
// `path`, then renames it: a failure never leaves a half-written file behind.
void writeAudioFile (const std::string& path, const AudioFileData& data);

// Writes bytes the same way (temporary file, then rename).
void writeFileAtomically (const std::string& path, const void* bytes, size_t size);
