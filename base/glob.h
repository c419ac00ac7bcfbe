// Shell patterns, as a shell matches a word against them: '*' any text, '?' any one character,
// '[...]' one of a set ("[!...]" or "[^...]" none of it; ranges "a-z"; classes "[:digit:]"), and
// '\' takes the next character as it is (a '\' that ends the pattern matches nothing). No character
// is special in the text ('/' and a leading '.' included). The same on every system.
#pragma once

#include <string_view>

namespace k4 {

bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace k4
