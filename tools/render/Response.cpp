/*
 * Measures the magnitude response of a plug-in and carries curves to and from CSV. A unit impulse
 * runs through a freshly configured instance, and the recorded output is evaluated at each
 * requested frequency, giving two decibel curves: left and right, or mid and side. The CSV writers
 * build their whole text in memory before handing it to writeFileAtomically. The reader recovers
 * group and label from the column headers; stroke widths are not stored and come back at their
 * default.
 */
#include "Response.h"

#include "AudioFiles.h"
#include "ParameterText.h"
#include "RenderError.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
// 65536 samples, about 1.37 s at 48 kHz; whatever still rings after that is cut off. This must
// stay a multiple of blockSize (here 16 blocks), because impulseResponse processes full blocks and
// would otherwise run past the buffers.
constexpr int impulseLength = 1 << 16;
constexpr int blockSize = 4096;

// The module's output for a unit impulse on one input channel (stereo instance).
std::vector<std::vector<float>> impulseResponse (PluginTarget& module, const std::function<void (PluginInstance&)>& configure,
                                                 double sampleRate, int impulseChannel)
{
    auto instance = module.createInstance();
    auto& plugin = *instance;
    configure (plugin);
    if (! plugin.prepare (sampleRate, blockSize, 2))
        throw RenderError ("the module refused to run in stereo at " + std::to_string ((int) sampleRate) + " Hz");

    std::vector<std::vector<float>> out (2, std::vector<float> (impulseLength, 0.0f));
    out[(size_t) impulseChannel][0] = 1.0f;
    for (int offset = 0; offset < impulseLength; offset += blockSize)
    {
        // The buffers are processed in place: each block is input on entry and output afterwards,
        // and only the first one holds the impulse.
        float* io[] = { out[0].data() + offset, out[1].data() + offset };
        if (! plugin.process (io, blockSize))
            throw RenderError ("the module failed to process");
    }
    return out;
}

// Level in dB of the Fourier sum of h at one frequency. Summing directly allows any frequency, not
// just FFT bin centres, at the cost of a full pass over h each time. The phasor turns by -w per
// sample: 12 kHz at 48 kHz is a quarter turn. Silence is floored at 1e-12, so it reads -240 dB
// rather than minus infinity.
double levelAt (const std::vector<double>& h, double frequency, double sampleRate)
{
    const double w = 2.0 * M_PI * frequency / sampleRate;
    const std::complex<double> rotation (std::cos (w), -std::sin (w));
    std::complex<double> phasor (1.0, 0.0), sum (0.0, 0.0);
    for (size_t n = 0; n < h.size(); ++n)
    {
        sum += h[n] * phasor;
        phasor *= rotation;
        if ((n & 1023) == 1023)
            phasor /= std::abs (phasor); // keep the rotation on the unit circle
    }
    return 20.0 * std::log10 (std::max (std::abs (sum), 1e-12));
}
} // namespace

// Neighbouring points keep an equal ratio: at 48 kHz a count of 4 gives 20, 200, 2000 and 20000
// Hz. At 32 kHz the last point drops to 16000. The count must be at least 2, since count - 1 is
// the divisor.
std::vector<double> logFrequencies (double sampleRate, int count)
{
    const double top = std::min (20000.0, 0.5 * sampleRate);
    std::vector<double> result;
    for (int i = 0; i < count; ++i)
        result.push_back (20.0 * std::pow (top / 20.0, (double) i / (count - 1)));
    return result;
}

MagnitudeResponse measureResponse (PluginTarget& module, const std::function<void (PluginInstance&)>& configure,
                                   double sampleRate, const std::vector<double>& frequencies)
{
    MagnitudeResponse response;
    response.sampleRate = sampleRate;
    response.frequencies = frequencies;
    {
        auto probe = module.createInstance();
        configure (*probe);
        response.midSide = probe->getParameter ("ms") > 0.5;
    }

    const auto fromLeft = impulseResponse (module, configure, sampleRate, 0);
    std::vector<double> curves[2];
    if (response.midSide)
    {
        // An impulse on the left feeds mid and side by half each: L + R is the mid
        // response, L − R the side response.
        for (int n = 0; n < impulseLength; ++n)
        {
            // A module that passes audio unchanged gives 1 on the left and 0 on the right in
            // sample 0, so sum and difference are both 1 and both curves read 0 dB.
            curves[0].push_back ((double) fromLeft[0][(size_t) n] + fromLeft[1][(size_t) n]);
            curves[1].push_back ((double) fromLeft[0][(size_t) n] - fromLeft[1][(size_t) n]);
        }
    }
    else
    {
        const auto fromRight = impulseResponse (module, configure, sampleRate, 1);
        // Only each input's own output is kept; what leaks into the opposite channel does not show
        // in the curves.
        curves[0].assign (fromLeft[0].begin(), fromLeft[0].end());
        curves[1].assign (fromRight[1].begin(), fromRight[1].end());
    }

    for (int c = 0; c < 2; ++c)
        for (double f : frequencies)
            response.levelDb[c].push_back (levelAt (curves[c], f, sampleRate));
    return response;
}

void writeResponseCsv (const std::string& path, const MagnitudeResponse& response)
{
    std::ostringstream out;
    out.precision (6);
    out << "frequency_hz," << (response.midSide ? "mid_db,side_db" : "left_db,right_db") << "\n";
    for (size_t i = 0; i < response.frequencies.size(); ++i)
        out << std::fixed << response.frequencies[i] << "," << response.levelDb[0][i] << "," << response.levelDb[1][i] << "\n";
    const auto text = out.str();
    writeFileAtomically (path, text.data(), text.size());
}

void writeCurvesCsv (const std::string& path, const CurveSet& curves)
{
    std::ostringstream out;
    out << "frequency_hz";
    for (const auto& c : curves.curves)
    {
        // Names keep the module's decimal comma, so they are quoted.
        const auto name = c.label == c.group ? c.group : c.group + "|" + c.label;
        out << "," << (name.find (',') == std::string::npos ? name : "\"" + name + "\"");
    }
    out << "\n" << std::fixed;
    for (size_t i = 0; i < curves.frequencies.size(); ++i)
    {
        // Precision persists on the stream, so each row sets three decimals for the frequency and
        // then six for the levels.
        out.precision (3);
        out << curves.frequencies[i];
        out.precision (6);
        for (const auto& c : curves.curves)
            out << "," << c.levelDb[i];
        out << "\n";
    }
    const auto text = out.str();
    writeFileAtomically (path, text.data(), text.size());
}

CurveSet readCurvesCsv (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw RenderError ("cannot read " + path);
    // Cells split at commas outside double quotes (no doubled quotes inside: names have none).
    auto split = [] (const std::string& line)
    {
        std::vector<std::string> cells (1);
        bool quoted = false;
        for (char c : line)
        {
            if (c == '"')
                quoted = ! quoted;
            else if (c == ',' && ! quoted)
                cells.emplace_back();
            else if (c != '\r')
                cells.back() += c;
        }
        return cells;
    };

    std::string line;
    std::getline (in, line);
    const auto header = split (line);
    if (header.size() < 2)
        throw RenderError (path + ": expected a frequency column and at least one curve");
    CurveSet curves;
    for (size_t c = 1; c < header.size(); ++c)
    {
        // A header "Low|+6 dB" becomes group "Low" and label "+6 dB"; without a bar the whole
        // header serves as both.
        const auto bar = header[c].find ('|');
        Curve curve;
        curve.group = header[c].substr (0, bar);
        curve.label = bar == std::string::npos ? header[c] : header[c].substr (bar + 1);
        curves.curves.push_back (curve);
    }
    while (std::getline (in, line))
    {
        const auto cells = split (line);
        if (cells.empty() || (cells.size() == 1 && cells[0].empty()))
            continue;
        // Equal cell counts keep every levelDb as long as frequencies, which the CSV writer and
        // the plot rely on when they index both by row.
        if (cells.size() != header.size())
            throw RenderError (path + ": a row has " + std::to_string (cells.size()) + " cells, the header "
                               + std::to_string (header.size()));
        curves.frequencies.push_back (std::strtod (cells[0].c_str(), nullptr));
        for (size_t c = 1; c < cells.size(); ++c)
            curves.curves[c - 1].levelDb.push_back (std::strtod (cells[c].c_str(), nullptr));
    }
    return curves;
}
