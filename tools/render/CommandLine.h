#pragma once

#include <string>
#include <utility>
#include <vector>

using SettingTexts = std::vector<std::pair<std::string, std::string>>; // ID=VALUE, in order

// One curve of a family: its own settings on top of the common ones.
struct CurveOption
{
    std::string name; // "group|label", or one text for both
    SettingTexts settings;
};

struct RenderOptions
{
    std::string input, output;
    SettingTexts settings; // the --set before any --curve
    std::vector<CurveOption> curves;
    std::string plotCsv, title;
    double rangeLowDb = 0.0, rangeHighDb = 0.0; // both 0: chosen from the curves
    std::string stateFile, saveStateFile, plugin;
    std::string responsePng, responseCsv, demoDir;
    double responseRate = 0.0; // 0: the input file's rate, else 48 kHz
    int blockSize = 512;
    bool allowShort = false; // render a file that ends before its header says
    bool floatOutput = false; // write 32-bit float whatever the input holds
    bool help = false;
    bool listPresets = false; // print the factory presets' names and jobs
};

// Throws RenderError for malformed arguments.
RenderOptions parseCommandLine (int argc, char** argv);

const char* usageText();
