// Which translations may stand in for an English string.
//
// Many UI strings are format texts ("%d of %d connected (%d in swarm)") that the program hands
// to StrFormat together with its own arguments. A translation that asks for other arguments
// ("%s" where a number is passed, one "%d" too many) would read garbage or crash, and a list
// entry with fewer items would leave a drop-down short. So a translation is taken only when it
// has as many items as the English entry and each item takes the same arguments in the same
// order; width, precision, flags and the words around them are the translator's.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The arguments one format text takes, one letter each, in order: 'i' an int ('*' widths and
// precisions, %c), 'd' a signed and 'u' an unsigned 32-bit number, 'D'/'U' their 64-bit forms
// ('L'), 's' a text, 'p' a pointer, 'b' the bytes of %U. "%%" and unknown conversions take
// none. Follows StrFormat's grammar, stopping at the first NUL.
std::string FormatArguments(std::string_view format);

// `english` and `translation` are whole entries whose items are separated by NUL bytes (as
// the split string table holds them). True when both have the same item count and every item
// takes the same arguments as its English counterpart.
bool TranslationFits(std::string_view english, std::string_view translation);

}  // namespace kv
