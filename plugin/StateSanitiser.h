#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Reads the XML out of a saved-state blob ("VC2!", length, UTF-8 text, zero byte),
// the same layout AudioProcessor::copyXmlToBinary writes. Returns null for anything
// unusable. The text is checked by checkStateText (StateText.h) before the framework's
// parser sees it, so whatever reaches the parser is small, shallow and plain.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// The tree to make live from a saved-state blob, or an invalid tree when the blob is
// unusable: refused by readStateXml, a root other than the state type of apvts (in any
// letter case), or a tree whose next save our own reader would refuse.
juce::ValueTree readStateTree (const void* data, int sizeInBytes, juce::AudioProcessorValueTreeState& apvts);

// The tree to make live from a restored element, prepared so that binding it changes
// only what it really sets:
// - the root carries our state type whatever letter case the saved tag used;
// - a "value" that is not a number ("nan", "abc", "") would put its parameter outside
//   every range, so it is replaced by the parameter's current value;
// - a number beyond every double ("1e309") is limited to the parameter's range, as any
//   other out-of-range value is;
// - a parameter the tree does not mention gets a child of its own, appended after the
//   restored ones, holding its current value (the framework would otherwise bind it
//   to an empty child and reset it to its default).
juce::ValueTree restoredStateTree (const juce::XmlElement& xml, juce::AudioProcessorValueTreeState& apvts);
