#pragma once

#include <juce_core/juce_core.h>

/** The one reader of JSON text the program has: files other runs wrote, service answers and the
    web-view helper's lines all come through here, never straight to the toolkit's parser. */
namespace qmPlatform
{
/** The deepest nesting of arrays and objects a JSON text may have. Our documents and answers
    nest fewer than ten levels; the toolkit's parser recurses once per level and overflows the
    stack some tens of thousands of levels down. */
inline constexpr int deepestJson = 64;

/** Parses `text` as the toolkit's JSON parser does (an object or an array at the top), after
    refusing, before that parser sees it, a text that is not well-formed UTF-8 (isUtf8), one
    nested deeper than deepestJson or one holding a
    number that does not fit: an integer part beyond a signed 64-bit integer, an exponent above
    308 or of more than 9 digits, a magnitude of 1e308 or more, or a minus sign not followed at
    once by a digit. On refusal or a syntax error `result` is void and the Result says why: "JSON
    text is not UTF-8.", "JSON nested deeper than 64 levels." or "JSON number out of range." for
    a refusal, the toolkit's description otherwise. Any thread. */
juce::Result parseJson (const juce::String& text, juce::var& result);

/** parseJson (text, result)'s value: void when the text is refused or is not JSON. */
juce::var parseJson (const juce::String& text);

/** parseJson() of bytes read as UTF-8 up to the first NUL character, if any; void when they are
    not well-formed UTF-8. */
juce::var parseJson (const void* data, size_t size);
} // namespace qmPlatform
