/*
 * Reads WAV, AIFF and FLAC audio as float frames and writes float frames back in those containers.
 * openAudioFile picks a reader by the first bytes of the file; the WAV and AIFF parsers both end
 * in PcmFileReader, while FLAC goes through libFLAC callbacks that fill a reservoir.
 * AudioFileWriter writes a header with blank sizes, takes blocks through write, and needs finish
 * to fill the sizes in. The caller wraps that in an OutputFile, which hands out a temporary path
 * and renames it over the destination on commit, so commit has to come after finish.
 */
#include "AudioFiles.h"

#include "RenderError.h"

#include <juce_core/juce_core.h>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace
{
// The largest value an unsigned 32-bit size field can hold, one byte short of 4 GiB. Sizes up to
// and including it still fit the plain WAV and AIFF headers.
constexpr std::int64_t fourGigabytes = 0xFFFFFFFFLL;

std::string lowerExtension (const std::string& path)
{
    auto extension = fs::path (path).extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char gives for bytes above 127. "Mix.WAV" yields ".wav".
    std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return extension;
}

// A chunk ID as text for a message: anything unprintable becomes "?".
std::string chunkText (const std::uint8_t* id)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += id[i] >= 32 && id[i] < 127 ? (char) id[i] : '?';
    return "\"" + text + "\"";
}

// Compares exactly four bytes, so both arguments must have at least four; the terminator of the
// literal is not looked at.
bool isTag (const std::uint8_t* bytes, const char* tag) { return std::memcmp (bytes, tag, 4) == 0; }

// These helpers build numbers from single bytes, so they give the same result whatever the byte
// order of the host and need no alignment. Returning 32 bits even for 16-bit fields lets callers
// shift the result without running into the sign bit of an int.
std::uint32_t le16 (const std::uint8_t* b) { return (std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8); }
std::uint32_t le32 (const std::uint8_t* b) { return le16 (b) | ((std::uint32_t) le16 (b + 2) << 16); }
std::uint64_t le64 (const std::uint8_t* b) { return le32 (b) | ((std::uint64_t) le32 (b + 4) << 32); }
std::uint32_t be16 (const std::uint8_t* b) { return ((std::uint32_t) b[0] << 8) | b[1]; }
std::uint32_t be32 (const std::uint8_t* b) { return (be16 (b) << 16) | be16 (b + 2); }

// The 80-bit extended float of an AIFF sample rate.
double fromExtended (const std::uint8_t* b)
{
    const int exponent = (int) (be16 (b) & 0x7FFF);
    // The 64-bit mantissa carries its leading 1 explicitly, so it is taken as a whole number and
    // scaled down by 63 more powers of two. For 48000 Hz the exponent is 16398 and the mantissa
    // 0xBB80 followed by 48 zero bits; 16398 - 16383 - 63 = -48 brings it back to 48000.
    const std::uint64_t mantissa = ((std::uint64_t) be32 (b + 2) << 32) | be32 (b + 6);
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (b[0] & 0x80) != 0 ? -value : value;
}

// The inverse of fromExtended for positive values; zero, negative values and NaN leave all ten
// bytes zero, which reads back as 0. The buffer must have room for ten bytes.
void toExtended (double value, std::uint8_t* b)
{
    std::memset (b, 0, 10);
    if (! (value > 0.0))
        return;
    int exponent = 0;
    const double fraction = std::frexp (value, &exponent); // value = fraction · 2^exponent, fraction in [0.5, 1)
    // A fraction in [0.5, 1) times 2^64 always has its top bit set, as the format wants. The
    // exponent drops by one in return: 48000 = 0.732421875 · 2^16, so the biased exponent is 16 -
    // 1 + 16383 = 16398.
    const auto mantissa = (std::uint64_t) std::ldexp (fraction, 64);
    const int biased = exponent - 1 + 16383;
    b[0] = (std::uint8_t) (biased >> 8);
    b[1] = (std::uint8_t) biased;
    for (int i = 0; i < 8; ++i)
        b[2 + i] = (std::uint8_t) (mantissa >> (56 - 8 * i));
}

// Opens the file or throws; the reader that is built later takes over the stream. The path is made
// absolute first because juce::File expects absolute paths.
std::unique_ptr<juce::FileInputStream> openInput (const std::string& path)
{
    auto stream = std::make_unique<juce::FileInputStream> (juce::File (fs::absolute (fs::path (path)).string()));
    if (stream->failedToOpen())
        throw RenderError ("cannot read input " + path + ": " + stream->getStatus().getErrorMessage().toStdString());
    return stream;
}

// How the samples of a WAV or AIFF file are laid out.
struct PcmLayout
{
    int bytesPerSample = 2;
    bool isFloat = false;
    bool bigEndian = false;
    bool unsignedBytes = false; // 8-bit WAV
};

// Every reader passes through this check before its stream details are used. The WAV and AIFF
// parsers also rely on it for their arithmetic, since a channel count of 0 would otherwise reach a
// division.
void checkChannelsAndRate (const std::string& path, int channels, double rate)
{
    if (channels < 1 || channels > 2)
        throw RenderError ("input " + path + " has " + std::to_string (channels) + " channels; Talvo takes mono or stereo");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. Infinity from a broken AIFF rate fails the upper bound.
    if (! (rate > 1000.0 && rate <= 768000.0))
        throw RenderError ("input " + path + " has an unusable sample rate (" + std::to_string (rate) + " Hz)");
}

// Reads the sample data of a WAV or AIFF file, which lies in one piece from dataStart.
class PcmFileReader : public AudioFileReader
{
public:
    // Leaves the stream at the first sample. From there read moves forward without seeking, so
    // nothing else may move this stream.
    PcmFileReader (std::string p, std::unique_ptr<juce::FileInputStream> stream, const AudioStreamInfo& info,
                   const PcmLayout& l, std::int64_t dataStart)
        : path (std::move (p)), in (std::move (stream)), layout (l)
    {
        streamInfo = info;
        if (! in->setPosition (dataStart))
            throw RenderError ("cannot read input " + path);
    }

    // Delivers up to maxFrames frames, fewer at the end and 0 once availableFrames have been
    // handed out. The limit comes from what the file really holds, so a short read from the stream
    // is an error here and not a normal end.
    int read (float* const* channels, int maxFrames) override
    {
        const int n = (int) std::min<std::int64_t> (maxFrames, streamInfo.availableFrames - delivered);
        if (n <= 0)
            return 0;
        const int frameBytes = layout.bytesPerSample * streamInfo.channels;
        bytes.resize ((size_t) n * (size_t) frameBytes);
        if (in->read (bytes.data(), (int) bytes.size()) != (int) bytes.size())
            throw RenderError ("cannot read input " + path + " to its end (it changed while being read?)");

        const auto* b = bytes.data();
        const int width = layout.bytesPerSample;
        // The file interleaves channels, the caller's buffers do not: b walks through the bytes
        // one sample at a time while c and i pick the destination.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < streamInfo.channels; ++c, b += width)
                channels[c][i] = decode (b);
        delivered += n;
        return n;
    }

private:
    float decode (const std::uint8_t* b) const
    {
        // Collects the sample with its least significant byte in bits 0 to 7, whichever order the
        // file uses. Everything after this point works on the number and no longer cares about
        // byte order.
        std::uint64_t raw = 0;
        for (int k = 0; k < layout.bytesPerSample; ++k)
            raw |= (std::uint64_t) b[layout.bigEndian ? layout.bytesPerSample - 1 - k : k] << (8 * k);
        if (layout.isFloat)
        {
            if (layout.bytesPerSample == 8)
            {
                double value;
                std::memcpy (&value, &raw, 8);
                return (float) value;
            }
            const auto bits32 = (std::uint32_t) raw;
            float value;
            std::memcpy (&value, &bits32, 4);
            return value;
        }
        // Left-justified in 32 bits, then scaled: exact for up to 24 bits.
        auto word = (std::uint32_t) (raw << (32 - 8 * layout.bytesPerSample));
        // 8-bit WAV puts silence at 0x80, and flipping the top bit turns that into a signed value.
        // Byte 0x80 becomes 0 and gives 0.0, byte 0x00 gives -1.0, and 0xFF gives 127/128 =
        // 0.9921875.
        if (layout.unsignedBytes)
            word ^= 0x80000000u;
        // The division by 2^31 maps the whole signed range to [-1, 1). A 24-bit 0x400000 was
        // shifted to 0x40000000 and gives 0.5.
        return (float) ((double) (std::int32_t) word / 2147483648.0);
    }

    std::string path;
    std::unique_ptr<juce::FileInputStream> in;
    PcmLayout layout;
    std::vector<std::uint8_t> bytes;
};

// Walks the chunks from byte 12 until it meets "data", gathering the format and, for RF64, the
// 64-bit data size on the way. Chunks it does not know are stepped over. The reader it returns
// starts at the first audio byte.
std::unique_ptr<AudioFileReader> openWav (const std::string& path, std::unique_ptr<juce::FileInputStream> in)
{
    const std::int64_t fileSize = in->getTotalLength();
    auto damaged = [&] (const std::string& what) { return RenderError ("input " + path + " is damaged: " + what); };

    // Zero-filled, so that a file shorter than twelve bytes fails the tag comparison below and is
    // not judged on leftover memory.
    std::uint8_t head[12] = {};
    in->read (head, 12);
    const bool rf64 = isTag (head, "RF64") || isTag (head, "BW64");
    if (! isTag (head + 8, "WAVE"))
        throw RenderError ("input " + path + " is not a WAV, AIFF or FLAC file this tool can read");

    std::uint64_t ds64DataSize = 0;
    bool haveDs64 = false, haveFmt = false;
    std::uint32_t formatCode = 0, channels = 0, rate = 0, blockAlign = 0, bits = 0;
    std::int64_t position = 12, dataStart = 0;
    std::uint64_t dataSize = 0;
    for (;;)
    {
        std::uint8_t chunk[8];
        // Reaching the end of the file here means that no "data" chunk turned up, since finding
        // one leaves the loop. The position is set afresh for each chunk because the previous one
        // may have been read only in part.
        if (position + 8 > fileSize || ! in->setPosition (position) || in->read (chunk, 8) != 8)
            throw RenderError ("input " + path + " holds no audio (its WAV header has no \"data\" chunk)");
        const std::uint32_t size = le32 (chunk + 4);
        const std::int64_t body = position + 8;

        if (isTag (chunk, "data"))
        {
            // The scan stops at "data", so a format chunk lying behind it would not be seen.
            if (! haveFmt)
                throw damaged ("its audio comes before its format (\"fmt \" chunk)");
            dataStart = body;
            // In RF64 the 32-bit size holds 0xFFFFFFFF as a sign that the true size is in "ds64".
            // Any other value is taken as it stands, as it is in a plain RIFF file.
            dataSize = rf64 && haveDs64 && size == 0xFFFFFFFFu ? ds64DataSize : size;
            break;
        }
        // This test comes after the "data" branch on purpose: audio that runs past the end of the
        // file is a cut recording and still readable, while any other chunk doing so means the
        // header cannot be followed.
        if (body + size > fileSize)
            throw damaged ("its " + chunkText (chunk) + " chunk declares " + std::to_string (size) + " bytes, past the end of the file");

        std::uint8_t fields[40] = {};
        // At most 40 bytes are needed, enough to reach the sub-format in a long "fmt " chunk;
        // larger chunks are skipped through position and not by reading them.
        const int wanted = (int) std::min<std::uint32_t> (size, sizeof fields);
        if (in->read (fields, wanted) != wanted)
            throw RenderError ("cannot read input " + path);
        if (isTag (chunk, "ds64") && size >= 16)
        {
            ds64DataSize = le64 (fields + 8);
            haveDs64 = true;
        }
        else if (isTag (chunk, "fmt ") && size >= 16)
        {
            formatCode = le16 (fields);
            channels = le16 (fields + 2);
            rate = le32 (fields + 4);
            blockAlign = le16 (fields + 12);
            bits = le16 (fields + 14);
            if (formatCode == 0xFFFE && size >= 40)
                formatCode = le16 (fields + 24); // the sub-format GUID begins with the format code
            haveFmt = true;
        }
        // Chunks begin on even offsets, so an odd size is followed by one pad byte that the size
        // does not count. A chunk of 35 bytes moves the position on by 8 + 36.
        position = body + size + (size & 1);
    }

    checkChannelsAndRate (path, (int) channels, (double) rate);
    PcmLayout layout;
    // The sample width comes from the frame size, not from the bit count, so samples stored in
    // wider slots are stepped over correctly. Stereo with blockAlign 6 gives 3 bytes; blockAlign 5
    // does not divide evenly and gives 0, which both tests below refuse.
    layout.bytesPerSample = blockAlign % channels == 0 ? (int) (blockAlign / channels) : 0;
    layout.isFloat = formatCode == 3;
    // The bit count may be smaller than the slot: 24 bits in a 4-byte slot pass, and are reported
    // as 32-bit further down. Passing either test also guarantees that blockAlign is not 0 when it
    // is divided by later.
    const bool integerOk = formatCode == 1 && layout.bytesPerSample >= 1 && layout.bytesPerSample <= 4 && bits <= 32;
    const bool floatOk = formatCode == 3 && ((layout.bytesPerSample == 4 && bits == 32) || (layout.bytesPerSample == 8 && bits == 64));
    if (! integerOk && ! floatOk)
    {
        char code[16];
        std::snprintf (code, sizeof code, "0x%04X", formatCode);
        throw RenderError ("input " + path + " is a WAV file in a sample format this tool cannot read (format code " + code + ", "
                           + std::to_string (bits) + " bits)");
    }
    layout.unsignedBytes = ! layout.isFloat && layout.bytesPerSample == 1;

    AudioStreamInfo info;
    info.container = Container::wav;
    info.format = { 8 * layout.bytesPerSample, layout.isFloat };
    info.sampleRate = rate;
    info.channels = (int) channels;
    info.declaredFrames = (std::int64_t) (dataSize / blockAlign);
    // The declared and the really available length are kept apart so that a cut file can be told
    // from a whole one. With 4-byte frames, a declared 1000 bytes and 600 bytes left in the file,
    // declaredFrames is 250 and availableFrames 150.
    const auto held = (std::uint64_t) std::max<std::int64_t> (0, fileSize - dataStart);
    info.availableFrames = (std::int64_t) (std::min (dataSize, held) / blockAlign);
    return std::make_unique<PcmFileReader> (path, std::move (in), info, layout, dataStart);
}

// Works like openWav with big-endian sizes, but does not stop at the audio: "COMM" may come after
// "SSND", so the walk goes on to the end of the file unless the audio is cut off.
std::unique_ptr<AudioFileReader> openAiff (const std::string& path, std::unique_ptr<juce::FileInputStream> in)
{
    const std::int64_t fileSize = in->getTotalLength();
    auto damaged = [&] (const std::string& what) { return RenderError ("input " + path + " is damaged: " + what); };

    std::uint8_t head[12] = {};
    in->read (head, 12);
    const bool aifc = isTag (head + 8, "AIFC");
    if (! aifc && ! isTag (head + 8, "AIFF"))
        throw RenderError ("input " + path + " is not a WAV, AIFF or FLAC file this tool can read");

    bool haveComm = false, haveSsnd = false;
    std::uint32_t channels = 0, frames = 0, sampleSize = 0;
    double rate = 0;
    // Plain AIFF has no compression field, so it keeps this default and is read as big-endian
    // integers. AIFF-C overwrites it from its "COMM" chunk.
    std::uint8_t compression[4] = { 'N', 'O', 'N', 'E' };
    std::int64_t position = 12, dataStart = 0, ssndBytes = 0;
    while (position + 8 <= fileSize)
    {
        std::uint8_t chunk[8];
        if (! in->setPosition (position) || in->read (chunk, 8) != 8)
            throw RenderError ("cannot read input " + path);
        const std::uint32_t size = be32 (chunk + 4);
        const std::int64_t body = position + 8;
        const bool runsPast = body + size > fileSize;

        if (isTag (chunk, "SSND"))
        {
            std::uint8_t fields[8] = {};
            if (size < 8 || in->read (fields, 8) != 8)
                throw damaged ("its \"SSND\" chunk is too small");
            const std::uint32_t offset = be32 (fields);
            dataStart = body + 8 + offset;
            // The chunk size covers the two 4-byte fields ahead of the samples, and the offset
            // skips more bytes after them. A size of 1008 with offset 0 leaves 1000 bytes of
            // audio; an offset larger than the chunk leaves 0, not a negative count.
            ssndBytes = std::max<std::int64_t> (0, (std::int64_t) size - 8 - offset);
            haveSsnd = true;
            if (runsPast)
                break; // a cut file: its audio runs to the end
        }
        else if (runsPast)
            throw damaged ("its " + chunkText (chunk) + " chunk declares " + std::to_string (size) + " bytes, past the end of the file");
        else if (isTag (chunk, "COMM") && size >= 18)
        {
            std::uint8_t fields[22] = {};
            // Reads the 18 bytes common to both kinds and the 4-byte compression type if the chunk
            // has it. A result below 18 covers both a failed read and a short one.
            if (in->read (fields, (int) std::min<std::uint32_t> (size, 22)) < 18)
                throw RenderError ("cannot read input " + path);
            channels = be16 (fields);
            frames = be32 (fields + 2);
            sampleSize = be16 (fields + 6);
            rate = fromExtended (fields + 8);
            if (aifc && size >= 22)
                std::memcpy (compression, fields + 18, 4);
            haveComm = true;
        }
        position = body + size + (size & 1);
    }
    if (! haveComm)
        throw damaged ("its AIFF header has no format (\"COMM\" chunk)");

    checkChannelsAndRate (path, (int) channels, rate);
    PcmLayout layout;
    layout.bigEndian = true;
    if (isTag (compression, "NONE") || isTag (compression, "twos") || isTag (compression, "sowt"))
    {
        if (sampleSize < 1 || sampleSize > 32)
            throw RenderError ("input " + path + " has " + std::to_string (sampleSize) + "-bit samples, which this tool cannot read");
        // Sample sizes are rounded up to whole bytes, so 20-bit samples take (20 + 7) / 8 = 3
        // bytes and are then treated as 24-bit.
        layout.bytesPerSample = (int) (sampleSize + 7) / 8;
        // "sowt" marks integer samples stored with the low byte first, the one accepted type here
        // that departs from big-endian.
        layout.bigEndian = ! isTag (compression, "sowt");
    }
    else if (isTag (compression, "fl32") || isTag (compression, "FL32") || isTag (compression, "fl64") || isTag (compression, "FL64"))
    {
        layout.isFloat = true;
        // The third character tells the width in either spelling: "fl32" has '3' there and "fl64"
        // has '6'.
        layout.bytesPerSample = compression[2] == '3' ? 4 : 8;
    }
    else
        throw RenderError ("input " + path + " is an AIFF-C file compressed as " + chunkText (compression)
                           + ", which this tool cannot read");

    AudioStreamInfo info;
    info.container = Container::aiff;
    info.format = { 8 * layout.bytesPerSample, layout.isFloat };
    info.sampleRate = rate;
    info.channels = (int) channels;
    info.declaredFrames = frames;
    const std::int64_t frameBytes = layout.bytesPerSample * (std::int64_t) channels;
    const std::int64_t held = haveSsnd ? std::min (ssndBytes, std::max<std::int64_t> (0, fileSize - dataStart)) : 0;
    info.availableFrames = std::min<std::int64_t> (frames, held / frameBytes);
    // Without an "SSND" chunk held is 0, so read returns 0 at once; position 12 is just a place
    // the reader's constructor can seek to.
    return std::make_unique<PcmFileReader> (path, std::move (in), info, layout, haveSsnd ? dataStart : 12);
}

// FLAC through libFLAC directly: the decoder reports every frame it delivers, so the
// audio really decoded can be held against the length STREAMINFO declares.
class FlacFileReader : public AudioFileReader
{
public:
    // Decodes the metadata up front, so streamInfo is complete when the constructor returns. The
    // callbacks get this object as their context, so it must stay at one address while the decoder
    // lives.
    FlacFileReader (std::string p, std::unique_ptr<juce::FileInputStream> stream) : path (std::move (p)), in (std::move (stream))
    {
        decoder.reset (FLAC__stream_decoder_new());
        if (decoder == nullptr)
            throw RenderError ("cannot start the FLAC decoder");
        // Has to be set before the decoder is initialised; libFLAC then compares the checksum of
        // the decoded audio when it is finished, which decodeFrame relies on.
        FLAC__stream_decoder_set_md5_checking (decoder.get(), true);
        if (FLAC__stream_decoder_init_stream (decoder.get(), readCallback, nullptr, nullptr, nullptr, eofCallback, writeCallback,
                                              metadataCallback, errorCallback, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            throw RenderError ("cannot start the FLAC decoder");
        FLAC__stream_decoder_process_until_end_of_metadata (decoder.get());
        // haveInfo is set by metadataCallback. A stream that merely looks like FLAC at the start
        // ends here if no STREAMINFO could be read.
        if (! haveInfo)
            throw RenderError ("input " + path + " is damaged: its FLAC header (STREAMINFO) cannot be read");
        checkChannelsAndRate (path, streamInfo.channels, streamInfo.sampleRate);
        reservoir.resize ((size_t) streamInfo.channels);
    }

    // Copies from the reservoir and refills it whenever it runs dry, so callers need not know the
    // FLAC block size. With a 4096-frame block and maxFrames 1000, four calls are served from it,
    // and the fifth takes the remaining 96 frames and 904 from the next block.
    int read (float* const* channels, int maxFrames) override
    {
        int copied = 0;
        while (copied < maxFrames)
        {
            if (next == available)
            {
                // Both indexes are cleared before decoding: decodeFrame loops while available is
                // 0, and writeCallback fills the channels from the start. The old frames are
                // already counted in delivered.
                next = available = 0;
                if (ended || ! decodeFrame())
                    break;
                continue;
            }
            const int n = std::min (maxFrames - copied, available - next);
            for (int c = 0; c < streamInfo.channels; ++c)
                std::copy_n (reservoir[(size_t) c].data() + next, n, channels[c] + copied);
            next += n;
            copied += n;
            delivered += n;
        }
        return copied;
    }

    // Damage followed by more audio leaves a hole in the middle, which no option makes
    // whole; damage where the audio stops is how a cut file ends.
    std::string decodingProblem() const override
    {
        return audioAfterProblem || fatal ? problem : std::string();
    }
    // True when a problem was met and no further audio followed it. The two queries exclude each
    // other, and the answer is final only once read has reached the end.
    bool endsInDamage() const override { return ! problem.empty() && ! audioAfterProblem && ! fatal; }

private:
    // Decodes one more frame into the reservoir; false at the end of the audio.
    bool decodeFrame()
    {
        // One call to libFLAC may pass over metadata or damaged data without producing a frame, so
        // this repeats until writeCallback has set available or the stream has ended.
        while (available == 0 && ! ended)
        {
            const bool going = FLAC__stream_decoder_process_single (decoder.get()) != 0;
            // The state is fetched before the decoder is finished below, because finishing resets
            // it and the reason for stopping would be lost.
            const auto state = FLAC__stream_decoder_get_state (decoder.get());
            if (! going || state == FLAC__STREAM_DECODER_END_OF_STREAM || state >= FLAC__STREAM_DECODER_OGG_ERROR)
            {
                ended = true;
                if (state != FLAC__STREAM_DECODER_END_OF_STREAM && problem.empty())
                {
                    problem = "the FLAC decoder stopped (" + std::string (FLAC__StreamDecoderStateString[state]) + ")";
                    fatal = true;
                }
                // The checksum only means something for a stream decoded whole.
                const bool whole = streamInfo.declaredFrames < 0 || delivered + available >= streamInfo.declaredFrames;
                // The finish call stands first in the condition so that it runs in every case. Its
                // false result signals a checksum mismatch, and counts only if all declared frames
                // arrived and no earlier problem explains it.
                if (! FLAC__stream_decoder_finish (decoder.get()) && whole && problem.empty())
                {
                    problem = "its audio does not match the MD5 checksum in its FLAC header";
                    fatal = true;
                }
            }
        }
        return available > 0;
    }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self)
    {
        auto& reader = *static_cast<FlacFileReader*> (self);
        // The request is capped at 1 MiB so that it fits the int that the stream takes; libFLAC
        // asks again for the rest. A negative result is reported as 0 bytes.
        const int got = reader.in->read (buffer, (int) std::min<size_t> (*bytes, 1 << 20));
        *bytes = (size_t) std::max (got, 0);
        if (got > 0)
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        // Nothing read can mean the end or an I/O error, and the stream status tells them apart.
        // An error aborts the decoder, so it shows up as a fatal problem and not as a file that
        // was cut short.
        return reader.in->getStatus().failed() ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* self)
    {
        return static_cast<FlacFileReader*> (self)->in->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* self)
    {
        auto& reader = *static_cast<FlacFileReader*> (self);
        const auto& header = frame->header;
        // The channel count and bit depth were fixed by STREAMINFO, and the reservoir is sized for
        // that channel count. A frame that differs would index past it or be scaled wrongly for
        // the caller.
        if ((int) header.channels != reader.streamInfo.channels || (int) header.bits_per_sample != reader.streamInfo.format.bits)
        {
            reader.problem = "its format changes in the middle of the audio";
            reader.fatal = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // A frame arriving after a recorded problem shows that the damage lies inside the audio,
        // which moves it from endsInDamage to decodingProblem.
        if (! reader.problem.empty())
            reader.audioAfterProblem = true;
        // Scales full range to [-1, 1): for 16 bits the factor is 2^-15, so 16384 becomes 0.5.
        const double scale = std::ldexp (1.0, 1 - (int) header.bits_per_sample);
        for (int c = 0; c < reader.streamInfo.channels; ++c)
        {
            auto& out = reader.reservoir[(size_t) c];
            out.resize (header.blocksize);
            for (unsigned i = 0; i < header.blocksize; ++i)
                out[i] = (float) (buffer[c][i] * scale);
        }
        reader.available = (int) header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        auto& reader = *static_cast<FlacFileReader*> (self);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        reader.streamInfo.container = Container::flac;
        reader.streamInfo.format = { (int) info.bits_per_sample, false };
        reader.streamInfo.sampleRate = info.sample_rate;
        reader.streamInfo.channels = (int) info.channels;
        // A sample count of 0 in STREAMINFO means that the length is unknown, kept here as -1.
        // availableFrames is -1 as well, since the amount of decodable audio shows only by
        // decoding.
        reader.streamInfo.declaredFrames = info.total_samples > 0 ? (std::int64_t) info.total_samples : -1;
        reader.streamInfo.availableFrames = -1;
        reader.haveInfo = true;
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
    {
        auto& reader = *static_cast<FlacFileReader*> (self);
        // Keeps the first problem; later errors are mostly its consequences and would hide where
        // the trouble began.
        if (! reader.problem.empty())
            return;
        const char* what = status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC            ? "data that is not FLAC audio"
                           : status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER         ? "a damaged frame header"
                           : status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH ? "a frame whose checksum does not match"
                                                                                            : "data it cannot parse";
        // delivered plus available is the number of frames decoded so far. Each frame is counted
        // once, because read clears available only after all of it has gone into delivered.
        reader.problem = std::string ("the FLAC decoder met ") + what + " after " + lengthText (reader.delivered + reader.available,
                                                                                               reader.streamInfo.sampleRate)
                         + " of audio";
    }

    std::string path;
    std::unique_ptr<juce::FileInputStream> in;
    struct DecoderDeleter
    {
        void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
    };
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder;
    std::vector<std::vector<float>> reservoir;
    int next = 0, available = 0;
    bool haveInfo = false, ended = false, audioAfterProblem = false, fatal = false;
    std::string problem;
};

// The temporary name sits in the destination folder, so the final rename cannot cross
// file systems.
fs::path temporaryPathFor (const fs::path& destination)
{
    // A random suffix keeps two runs writing the same destination from sharing a temporary file.
    // "mix.wav" becomes something like ".mix.wav.partial-123", in the same folder.
    std::random_device random;
    return destination.parent_path() / ("." + destination.filename().string() + ".partial-" + std::to_string (random()));
}

// The put helpers append to a header under construction, so the size of the vector is at any time
// the file offset of the next field. put32le turns 0x01020304 into 04 03 02 01, put32be into 01 02
// 03 04.
void put16le (std::vector<std::uint8_t>& b, std::uint32_t v) { b.insert (b.end(), { (std::uint8_t) v, (std::uint8_t) (v >> 8) }); }
void put32le (std::vector<std::uint8_t>& b, std::uint32_t v) { put16le (b, v & 0xFFFF); put16le (b, v >> 16); }
void put64le (std::vector<std::uint8_t>& b, std::uint64_t v) { put32le (b, (std::uint32_t) v); put32le (b, (std::uint32_t) (v >> 32)); }
void put16be (std::vector<std::uint8_t>& b, std::uint32_t v) { b.insert (b.end(), { (std::uint8_t) (v >> 8), (std::uint8_t) v }); }
void put32be (std::vector<std::uint8_t>& b, std::uint32_t v) { put16be (b, v >> 16); put16be (b, v & 0xFFFF); }
void putTag (std::vector<std::uint8_t>& b, const char* tag) { b.insert (b.end(), tag, tag + 4); }
} // namespace

std::string containerName (Container container)
{
    return container == Container::wav ? "WAV" : container == Container::aiff ? "AIFF" : "FLAC";
}

std::optional<Container> containerForPath (const std::string& path)
{
    const auto extension = lowerExtension (path);
    if (extension == ".wav")
        return Container::wav;
    if (extension == ".aif" || extension == ".aiff")
        return Container::aiff;
    if (extension == ".flac")
        return Container::flac;
    return std::nullopt;
}

std::string lengthText (std::int64_t frames, double sampleRate)
{
    // 72000 frames at 48000 Hz read as "1.50 s (72000 samples)". snprintf cuts the text to the
    // buffer should the numbers get very long.
    char text[64];
    std::snprintf (text, sizeof text, "%.2f s (%lld samples)", (double) frames / sampleRate, (long long) frames);
    return text;
}

std::string SampleFormat::describe() const
{
    return std::to_string (bits) + "-bit" + (isFloat ? " float" : "");
}

std::unique_ptr<AudioFileReader> openAudioFile (const std::string& path)
{
    std::error_code error;
    const auto status = fs::status (path, error);
    if (! fs::exists (status))
        throw RenderError ("input " + path + " does not exist");
    if (! fs::is_regular_file (status))
        throw RenderError ("input " + path + " is not a file");

    auto in = openInput (path);
    // The type is decided by content, not by the file name. A file shorter than four bytes leaves
    // zeros here and falls through to the error at the end.
    std::uint8_t magic[4] = {};
    in->read (magic, 4);
    // The parsers and the FLAC decoder all expect to see the stream from its first byte, so the
    // four bytes just read are handed back.
    in->setPosition (0);
    if (isTag (magic, "RIFF") || isTag (magic, "RF64") || isTag (magic, "BW64"))
        return openWav (path, std::move (in));
    if (isTag (magic, "FORM"))
        return openAiff (path, std::move (in));
    // libFLAC skips an ID3 tag ahead of its stream marker. Some other file that starts with such a
    // tag also comes this way and is turned away when no STREAMINFO is found.
    if (isTag (magic, "fLaC") || std::memcmp (magic, "ID3", 3) == 0)
        return std::make_unique<FlacFileReader> (path, std::move (in));
    throw RenderError ("input " + path + " is not a WAV, AIFF or FLAC file this tool can read");
}

// Starts from the input's format and changes it only where the container cannot hold it or float
// was asked for. Each change the user did not ask for leaves a note; asking for float gives 32
// bits even for 64-bit float input.
OutputFormat chooseOutputFormat (Container container, const SampleFormat& input, double sampleRate, bool wantFloat)
{
    OutputFormat output;
    output.container = container;
    output.format = input;
    const auto name = containerName (container);
    if (wantFloat)
    {
        if (container == Container::flac)
            throw RenderError ("FLAC holds integer samples only; for a float output name it .wav or .aif");
        output.format = { 32, true };
    }
    else if (input.isFloat && container == Container::flac)
    {
        output.format = { 24, false };
        output.notes.push_back ("FLAC holds integer samples only: the " + input.describe() + " input is written as 24-bit FLAC");
    }
    else if (! input.isFloat && container != Container::flac && input.bits % 8 != 0)
    {
        // WAV and AIFF samples are written in whole bytes, so odd depths are rounded up: 20 bits
        // become 27 / 8 · 8 = 24, and 12 become 16. Such depths come from FLAC input, since the
        // PCM parsers report multiples of 8.
        output.format.bits = (input.bits + 7) / 8 * 8;
        output.notes.push_back ("the " + input.describe() + " input is written as " + output.format.describe() + " " + name);
    }
    // AIFF is exempt because its 80-bit rate field takes fractions. For the others 44100.5 Hz is
    // written as 44101 Hz, matching the rounding done when the header is written.
    if (container != Container::aiff && sampleRate != std::round (sampleRate))
        output.notes.push_back (name + " holds whole-number sample rates: " + std::to_string (sampleRate) + " Hz is written as "
                                + std::to_string ((long long) std::llround (sampleRate)) + " Hz");
    return output;
}

// Throws unless the path names a regular file or a free name in an existing folder. It creates
// nothing and says nothing about permissions, so opening the file can still fail.
void checkOutputPath (const std::string& path)
{
    std::error_code error;
    const auto status = fs::status (path, error);
    // Folders are tested first because they would also match the next condition and get the
    // message about devices and pipes.
    if (fs::is_directory (status))
        throw RenderError ("cannot write " + path + ": it is a folder");
    if (fs::exists (status) && ! fs::is_regular_file (status))
        throw RenderError ("cannot write " + path + ": it exists and is not a regular file (a device or a pipe), "
                           "which this tool does not replace; name a file");
    const auto folder = fs::absolute (fs::path (path)).parent_path();
    if (! fs::is_directory (folder, error))
        throw RenderError ("cannot write " + path + ": folder " + folder.string() + " does not exist");
}

OutputFile::OutputFile (const std::string& path) : destination (path)
{
    // A link is followed, so that the rename replaces the file it points to, not the link.
    std::error_code error;
    if (fs::is_symlink (fs::symlink_status (path, error)))
    {
        const auto target = fs::weakly_canonical (fs::path (path), error);
        if (! error && ! target.empty())
            destination = target.string();
    }
    checkOutputPath (path);
    temporary = temporaryPathFor (fs::absolute (fs::path (destination))).string();
}

OutputFile::~OutputFile()
{
    // Without a successful commit the temporary file is removed and the destination stays as it
    // was. The error is swallowed because a destructor must not throw, and because the file may
    // not have been created at all.
    if (! committed)
    {
        std::error_code ignored;
        fs::remove (temporary, ignored);
    }
}

void OutputFile::commit()
{
    // The destination is checked again: it may have become a device or a folder meanwhile,
    // and a rename would replace it.
    checkOutputPath (destination);
    std::error_code error;
    fs::rename (temporary, fs::absolute (fs::path (destination)), error);
    if (error)
        throw RenderError ("cannot write " + destination + ": " + error.message());
    // Set only after the rename succeeded; if anything above throws, the destructor still clears
    // the temporary file away.
    committed = true;
}

// Holds the state shared by the start, write and finish steps. frames grows with each write and is
// what the WAV and AIFF finish steps compute their sizes from; bytes and flacChannels are scratch
// buffers kept between calls.
struct AudioFileWriter::Impl
{
    std::string path;
    OutputFormat output;
    int channels = 0;
    std::unique_ptr<juce::FileOutputStream> out;
    FLAC__StreamEncoder* encoder = nullptr;
    std::int64_t frames = 0, headerBytes = 0;
    // framesPosition stays -1 when the header has no frame count to fill in, as in integer WAV.
    // The offsets are taken from the header's length as it is built.
    std::int64_t sizePosition = 0, framesPosition = -1, dataSizePosition = 0; // header fields filled in at the end
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<FLAC__int32>> flacChannels;

    int bytesPerSample() const { return output.format.bits / 8; }

    void writeBytes (const std::vector<std::uint8_t>& data)
    {
        if (! out->write (data.data(), data.size()))
            throw RenderError ("cannot write " + path + ": " + out->getStatus().getErrorMessage().toStdString());
    }

    // Overwrites bytes inside the header and leaves the stream positioned there. Anything that
    // belongs at the end of the file, such as the pad byte, must therefore be written before the
    // first patch.
    void patch (std::int64_t position, const std::vector<std::uint8_t>& data)
    {
        if (! out->setPosition (position))
            throw RenderError ("cannot write " + path);
        writeBytes (data);
    }

    void startWav (double rate)
    {
        const auto& f = output.format;
        const auto blockAlign = (std::uint32_t) (channels * bytesPerSample());
        std::vector<std::uint8_t> h;
        putTag (h, "RIFF");
        put32le (h, 0);
        putTag (h, "WAVE");
        // Room for the RF64 size chunk, should the file grow past 4 GB.
        putTag (h, "JUNK");
        // 28 bytes are exactly the content of the "ds64" chunk that finishWav may put here: three
        // 64-bit sizes and one 32-bit table length. The chunk can then be replaced in place
        // without moving the audio.
        put32le (h, 28);
        h.insert (h.end(), 28, 0);
        putTag (h, "fmt ");
        put32le (h, f.isFloat ? 18 : 16);
        put16le (h, f.isFloat ? 3 : 1);
        put16le (h, (std::uint32_t) channels);
        put32le (h, (std::uint32_t) std::llround (rate));
        put32le (h, (std::uint32_t) std::llround (rate) * blockAlign);
        put16le (h, blockAlign);
        put16le (h, (std::uint32_t) f.bits);
        if (f.isFloat)
        {
            put16le (h, 0);
            putTag (h, "fact");
            put32le (h, 4);
            framesPosition = (std::int64_t) h.size();
            put32le (h, 0);
        }
        putTag (h, "data");
        dataSizePosition = (std::int64_t) h.size();
        put32le (h, 0);
        headerBytes = (std::int64_t) h.size();
        writeBytes (h);
    }

    void finishWav()
    {
        const std::int64_t dataBytes = frames * channels * bytesPerSample();
        // The pad byte keeps the file even and counts in the outer size but not in the "data"
        // size. Five frames of 8-bit mono after the 80-byte header give a data size of 5 and an
        // outer size of 80 + 5 + 1 - 8 = 78.
        if (dataBytes % 2 != 0)
            writeBytes ({ 0 });
        const std::int64_t riffSize = headerBytes + dataBytes + dataBytes % 2 - 8;
        std::vector<std::uint8_t> b;
        if (riffSize <= fourGigabytes)
        {
            put32le (b, (std::uint32_t) riffSize);
            patch (4, b);
            b.clear();
            put32le (b, (std::uint32_t) dataBytes);
            patch (dataSizePosition, b);
            if (framesPosition >= 0)
            {
                b.clear();
                put32le (b, (std::uint32_t) std::min<std::int64_t> (frames, fourGigabytes));
                patch (framesPosition, b);
            }
            return;
        }
        // RF64: the sizes move into the "ds64" chunk that replaces "JUNK".
        putTag (b, "RF64");
        put32le (b, 0xFFFFFFFFu);
        patch (0, b);
        b.clear();
        putTag (b, "ds64");
        put32le (b, 28);
        put64le (b, (std::uint64_t) riffSize);
        put64le (b, (std::uint64_t) dataBytes);
        put64le (b, (std::uint64_t) frames);
        put32le (b, 0);
        // Offset 12 is where "JUNK" began, right after "RIFF", its size and "WAVE". The 36 bytes
        // written cover that chunk completely, so "fmt " follows without a gap.
        patch (12, b);
        b.clear();
        put32le (b, 0xFFFFFFFFu);
        // The marker value in the "data" size is what sends openWav to the "ds64" field when it
        // reads the file back.
        patch (dataSizePosition, b);
        if (framesPosition >= 0)
            patch (framesPosition, b);
    }

    void startAiff (double rate)
    {
        const auto& f = output.format;
        std::vector<std::uint8_t> h;
        putTag (h, "FORM");
        put32be (h, 0);
        putTag (h, f.isFloat ? "AIFC" : "AIFF");
        if (f.isFloat)
        {
            putTag (h, "FVER");
            put32be (h, 4);
            put32be (h, 0xA2805140u);
        }
        putTag (h, "COMM");
        // The extra bytes of the float form are the 4-byte type and 14 for the name: one length
        // byte, 12 characters and one pad byte. Both names have 12 characters, so a change to
        // either must be carried into this sum.
        put32be (h, f.isFloat ? 18 + 4 + 14 : 18);
        put16be (h, (std::uint32_t) channels);
        framesPosition = (std::int64_t) h.size();
        put32be (h, 0);
        put16be (h, (std::uint32_t) f.bits);
        std::uint8_t extended[10];
        toExtended (rate, extended);
        h.insert (h.end(), extended, extended + 10);
        if (f.isFloat)
        {
            putTag (h, f.bits == 32 ? "fl32" : "fl64");
            const std::string name = f.bits == 32 ? "32-bit float" : "64-bit float";
            h.push_back ((std::uint8_t) name.size());
            h.insert (h.end(), name.begin(), name.end());
            h.push_back (0); // a Pascal string padded to an even length
        }
        putTag (h, "SSND");
        dataSizePosition = (std::int64_t) h.size();
        put32be (h, 0);
        put32be (h, 0); // offset
        put32be (h, 0); // block size
        headerBytes = (std::int64_t) h.size();
        writeBytes (h);
    }

    void finishAiff()
    {
        const std::int64_t dataBytes = frames * channels * bytesPerSample();
        if (dataBytes % 2 != 0)
            writeBytes ({ 0 });
        const std::int64_t formSize = headerBytes + dataBytes + dataBytes % 2 - 8;
        // The size is tested again here because the constructor could only go by the expected
        // length, which may have been unknown or too low.
        if (formSize > fourGigabytes)
            throw RenderError ("cannot write " + path + ": an AIFF file holds at most 4 GB; name the output .wav or .flac");
        std::vector<std::uint8_t> b;
        put32be (b, (std::uint32_t) formSize);
        patch (4, b);
        b.clear();
        put32be (b, (std::uint32_t) frames);
        patch (framesPosition, b);
        b.clear();
        // The chunk size includes the offset and block size fields ahead of the samples, hence the
        // 8; openAiff takes them off again.
        put32be (b, (std::uint32_t) (dataBytes + 8));
        patch (dataSizePosition, b);
    }

    // All settings must be made before the init call, after which libFLAC refuses to change them.
    // Init already writes through writeCallback, so the output stream has to be open by then.
    void startFlac (double rate, std::int64_t expectedFrames)
    {
        encoder = FLAC__stream_encoder_new();
        if (encoder == nullptr)
            throw RenderError ("cannot start the FLAC encoder");
        const auto hz = (std::uint32_t) std::llround (rate);
        FLAC__stream_encoder_set_channels (encoder, (std::uint32_t) channels);
        FLAC__stream_encoder_set_bits_per_sample (encoder, (std::uint32_t) output.format.bits);
        FLAC__stream_encoder_set_sample_rate (encoder, hz);
        FLAC__stream_encoder_set_compression_level (encoder, 5);
        // Past 24 bits or 655,350 Hz FLAC leaves its "subset", which libFLAC otherwise refuses.
        FLAC__stream_encoder_set_streamable_subset (encoder, output.format.bits <= 24 && hz <= 655350);
        if (expectedFrames > 0)
            FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) expectedFrames);
        const auto status = FLAC__stream_encoder_init_stream (encoder, writeCallback, seekCallback, tellCallback, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            throw RenderError ("FLAC cannot hold " + std::to_string (channels) + " channel(s) of " + output.format.describe()
                               + " audio at " + std::to_string (hz) + " Hz");
        flacChannels.resize ((size_t) channels);
    }

    void finishFlac()
    {
        // Finishing encodes the samples still held back and then returns to the start through
        // seekCallback to complete STREAMINFO. Write errors can therefore appear as late as this.
        const bool done = FLAC__stream_encoder_finish (encoder) != 0;
        if (! done || out->getStatus().failed())
            throw RenderError ("cannot write " + path + ": " + out->getStatus().getErrorMessage().toStdString());
    }

    static FLAC__StreamEncoderWriteStatus writeCallback (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                         uint32_t, uint32_t, void* self)
    {
        return static_cast<Impl*> (self)->out->write (buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                      : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    static FLAC__StreamEncoderSeekStatus seekCallback (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self)
    {
        return static_cast<Impl*> (self)->out->setPosition ((juce::int64) offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                                  : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamEncoderTellStatus tellCallback (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self)
    {
        *offset = (FLAC__uint64) static_cast<Impl*> (self)->out->getPosition();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

AudioFileWriter::AudioFileWriter (const std::string& path, const OutputFormat& format, double sampleRate, int channels,
                                  std::int64_t expectedFrames)
    : impl (std::make_unique<Impl>())
{
    impl->path = path;
    impl->output = format;
    impl->channels = channels;
    // Refuses a hopeless AIFF before the file is opened, so that a long render is not lost at the
    // end. An unknown length given as a negative number passes, and finishAiff decides then.
    if (format.container == Container::aiff && expectedFrames * channels * (format.format.bits / 8) > fourGigabytes - 64)
        throw RenderError ("an AIFF file holds at most 4 GB, too little for " + lengthText (expectedFrames, sampleRate)
                           + " of " + std::to_string (channels) + "-channel " + format.format.describe()
                           + " audio; name the output .wav or .flac");

    impl->out = std::make_unique<juce::FileOutputStream> (juce::File (path));
    if (impl->out->failedToOpen())
        throw RenderError ("cannot write " + path + ": " + impl->out->getStatus().getErrorMessage().toStdString());

    switch (format.container)
    {
        case Container::wav: impl->startWav (sampleRate); break;
        case Container::aiff: impl->startAiff (sampleRate); break;
        case Container::flac: impl->startFlac (sampleRate, expectedFrames); break;
    }
}

AudioFileWriter::~AudioFileWriter()
{
    // The encoder is deleted in the body, before impl and the output stream that its callbacks use
    // are destroyed.
    if (impl->encoder != nullptr)
        FLAC__stream_encoder_delete (impl->encoder);
}

// Converts one block of separate float channels to the output format and appends it. Float formats
// take the samples as they are, beyond ±1 too; integer formats go through quantise, which counts
// what it has to clip.
void AudioFileWriter::write (const float* const* channels, int numFrames)
{
    auto& d = *impl;
    const auto& f = d.output.format;
    const double scale = std::ldexp (1.0, f.bits - 1);

    // An integer sample, rounded and clipped to the format's range.
    auto quantise = [&] (float sample) -> std::int32_t
    {
        // Rounding comes before the range test, because a value just below full scale can round up
        // to it. At 16 bits the scale is 32768: 0.5 gives 16384, 1.0 gives 32768 and is clipped to
        // 32767, while -1.0 gives -32768 and fits.
        const double value = std::round ((double) sample * scale);
        // NaN would slip through both range comparisons, and converting it to an integer is
        // undefined, so it becomes silence.
        if (std::isnan (value))
            return 0;
        if (value >= scale || value < -scale)
        {
            ++clipped;
            clipPeak = std::max (clipPeak, std::abs ((double) sample));
            return value >= scale ? (std::int32_t) (scale - 1.0) : (std::int32_t) -scale;
        }
        return (std::int32_t) value;
    };

    if (d.output.container == Container::flac)
    {
        for (int c = 0; c < d.channels; ++c)
        {
            auto& out = d.flacChannels[(size_t) c];
            out.resize ((size_t) numFrames);
            for (int i = 0; i < numFrames; ++i)
                out[(size_t) i] = quantise (channels[c][i]);
        }
        // For mono the second pointer stays null; libFLAC reads as many channels as it was
        // configured for.
        const FLAC__int32* pointers[2] = { d.flacChannels[0].data(), d.channels > 1 ? d.flacChannels[1].data() : nullptr };
        if (! FLAC__stream_encoder_process (d.encoder, pointers, (std::uint32_t) numFrames))
            throw RenderError ("cannot write " + d.path + ": "
                               + (d.out->getStatus().failed() ? d.out->getStatus().getErrorMessage().toStdString()
                                                              : FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state (d.encoder)]));
        d.frames += numFrames;
        return;
    }

    const bool bigEndian = d.output.container == Container::aiff;
    const int width = d.bytesPerSample();
    d.bytes.resize ((size_t) numFrames * (size_t) d.channels * (size_t) width);
    auto* b = d.bytes.data();
    for (int i = 0; i < numFrames; ++i)
        for (int c = 0; c < d.channels; ++c, b += width)
        {
            std::uint64_t raw;
            if (f.isFloat && f.bits == 64)
            {
                const double value = channels[c][i];
                std::memcpy (&raw, &value, 8);
            }
            else if (f.isFloat)
            {
                std::uint32_t word;
                std::memcpy (&word, &channels[c][i], 4);
                raw = word;
            }
            else
            {
                // Going through 32 unsigned bits keeps the two's complement pattern, of which the
                // loop below writes the low bytes. At 16 bits -2 is 0xFFFFFFFE and is stored as FE
                // FF in WAV and FF FE in AIFF.
                raw = (std::uint64_t) (std::uint32_t) quantise (channels[c][i]);
                if (width == 1 && ! bigEndian)
                    raw ^= 0x80; // 8-bit WAV is unsigned
            }
            for (int k = 0; k < width; ++k)
                b[bigEndian ? width - 1 - k : k] = (std::uint8_t) (raw >> (8 * k));
        }
    d.writeBytes (d.bytes);
    d.frames += numFrames;
}

// Completes the file and closes it; until this has run, the sizes in a WAV or AIFF header are
// still zero. It is the last call on a writer, as the stream is gone afterwards.
void AudioFileWriter::finish()
{
    auto& d = *impl;
    switch (d.output.container)
    {
        case Container::wav: d.finishWav(); break;
        case Container::aiff: d.finishAiff(); break;
        case Container::flac: d.finishFlac(); break;
    }
    d.out->flush();
    if (d.out->getStatus().failed())
        throw RenderError ("cannot write " + d.path + ": " + d.out->getStatus().getErrorMessage().toStdString());
    // Closing the stream here lets the caller rename the file next, which Windows can refuse while
    // a handle is open.
    d.out.reset();
}

void writeAudioFile (const std::string& path, const AudioFileData& data)
{
    const auto container = containerForPath (path);
    if (! container)
        throw RenderError ("cannot write " + path + ": name it .wav, .aif, .aiff or .flac");
    // The order of declaration matters: if something throws, the writer is destroyed first and
    // closes its stream, and then the OutputFile removes the temporary file.
    OutputFile file (path);
    const int channels = data.audio.getNumChannels(), length = data.audio.getNumSamples();
    AudioFileWriter writer (file.temporaryPath(), chooseOutputFormat (*container, data.format, data.sampleRate, false),
                            data.sampleRate, channels, length);
    writer.write (data.audio.getArrayOfReadPointers(), length);
    writer.finish();
    file.commit();
}

void writeFileAtomically (const std::string& path, const void* bytes, size_t size)
{
    std::error_code error;
    const auto status = fs::status (path, error);
    // Devices and pipes are written to directly, since a rename would put a regular file in their
    // place. A folder is let through to OutputFile, whose check gives the fitting message.
    if (fs::exists (status) && ! fs::is_regular_file (status) && ! fs::is_directory (status))
    {
        std::ofstream out (path, std::ios::binary);
        out.write (static_cast<const char*> (bytes), (std::streamsize) size);
        out.flush();
        if (! out)
            throw RenderError ("cannot write " + path);
        return;
    }

    // errno is cleared first, so that a failure never borrows an older cause (or "Success").
    auto failure = [&]
    {
        return RenderError ("cannot write " + path + (errno != 0 ? std::string (": ") + std::strerror (errno) : std::string()));
    };
    OutputFile file (path);
    {
        errno = 0;
        std::ofstream out (file.temporaryPath(), std::ios::binary);
        if (! out)
            throw failure();
        out.write (static_cast<const char*> (bytes), (std::streamsize) size);
        // Closed explicitly before the test, because buffered data may reach the disk only now and
        // a full disk would show up here. The rename that follows also needs the file closed.
        out.close();
        if (! out)
            throw failure();
    }
    file.commit();
}
