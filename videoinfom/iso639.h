// English names of the ISO 639-2 language codes that containers store for their streams
// ("ger" and "deu" both give "German"). Pure function over a constant table: any thread.
#pragma once

#include <string_view>

// The language's English name, or empty for an unknown code. Case does not matter; the
// two-letter codes of ISO 639-1, which a few muxers store instead, are named too.
std::string_view LanguageNameFromCode(std::string_view code);
