// Text measures and trimming the screens share. Lengths are counted as the
// Parts count them: UTF-16 code units, not bytes and not code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zenquil {

// Code points, plus one for each at or above U+10000. Bytes that are not
// UTF-8 count as one unit each (GTK never hands us such text).
size_t utf16Length(std::string_view utf8);

// Removes Unicode White_Space and U+FEFF from both ends.
std::string_view trimUnicode(std::string_view utf8);

}  // namespace zenquil
