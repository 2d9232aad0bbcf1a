#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Reads the XML out of a saved-state blob ("VC2!", length, UTF-8 text, zero byte),
// the same layout AudioProcessor::copyXmlToBinary writes. Returns null for anything
// unusable, including text that is not valid UTF-8. Text our own writer never
// produces is refused before parsing, where the XML parser is known to fail: markup
// beyond elements, attributes and the predefined entities (it loops forever on a
// processing instruction followed by text), and nesting deeper than kMaxStateNesting
// (it recurses once per level, and a few hundred thousand levels overflow the stack).
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

inline constexpr int kMaxStateNesting = 64;

// Prepares a restored tree so that binding it changes only what it really sets:
// - a "value" that is not a finite number ("nan", "abc", "") would put its parameter
//   outside every range, so it is replaced by the parameter's current value;
// - a parameter the tree does not mention gets a child of its own, appended after the
//   restored ones, holding its current value (the framework would otherwise bind it
//   to an empty child and reset it to its default).
void keepCurrentValuesWhereUnset (juce::ValueTree& restored, juce::AudioProcessorValueTreeState& apvts);
