#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Reads the XML out of a saved-state blob ("VC2!", length, UTF-8 text, zero byte),
// the same layout AudioProcessor::copyXmlToBinary writes. Returns null for anything
// unusable. Text our own writer could never produce is refused before parsing: a
// document type declaration (its entities can expand without bound or refer to
// themselves) and nesting deeper than kMaxStateNesting (the parser recurses per level).
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

inline constexpr int kMaxStateNesting = 64;

// A restored "value" that is not a finite number ("nan", "abc", "") would put its
// parameter outside every range; such a child takes the parameter's current value,
// so that part of the restore changes nothing.
void keepCurrentValuesWhereUnusable (juce::ValueTree& restored, juce::AudioProcessorValueTreeState& apvts);
