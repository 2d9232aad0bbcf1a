#pragma once

#include "AudioFiles.h"

// A few seconds of test programme, stereo, 48 kHz, 24-bit WAV: pink noise, then a
// chord of tones from the low bass to the top octave.
AudioFileData makeDemoProgramme();
