// Text from outside (a file name, an argument) made safe to write to a terminal: escape codes
// in a name would otherwise move the cursor, retitle the window or hide the message. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace mp::tool {

// text with every control character (C0, DEL and the C1 range), every byte that is not UTF-8
// and every backslash written as an escape, as `ls --escape` writes names: \n, \t, \\, and
// three octal digits for the rest (ESC is \033). Printable text, in any script, is kept.
std::string Displayed(std::string_view text);

}  // namespace mp::tool
