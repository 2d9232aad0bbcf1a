#pragma once

#include <string>
#include <utility>
#include <vector>

struct RenderOptions
{
    std::string input, output;
    std::vector<std::pair<std::string, std::string>> settings; // --set ID=VALUE, in order
    std::string stateFile, saveStateFile, plugin;
    std::string responsePng, responseCsv, demoDir;
    double responseRate = 0.0; // 0: the input file's rate, else 48 kHz
    int blockSize = 512;
    bool help = false;
};

// Throws RenderError for malformed arguments.
RenderOptions parseCommandLine (int argc, char** argv);

const char* usageText();
