#pragma once

#include "Response.h"

#include <string>

// Draws the response (20 Hz to 20 kHz, log axis, dB grid, one curve per channel)
// with the settings as its title, and writes it as a PNG.
void writeResponsePng (const std::string& path, const MagnitudeResponse& response, const std::string& title);
