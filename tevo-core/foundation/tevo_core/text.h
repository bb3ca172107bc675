// UTF-8 and Unicode white space: validity, lossy display text, trimming; joining texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool valid_utf8(std::string_view s);

// `s` with each maximal ill-formed subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view s);

// Decodes the code point at `pos` and advances past it; nullopt (and `pos`
// past the maximal ill-formed subsequence) when the bytes there are not UTF-8.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// `s` without Unicode white space at either end.
std::string_view trim_ws(std::string_view s);

// True when `s` is empty after trimming Unicode white space.
bool is_blank(std::string_view s);

// Number of code points in valid UTF-8 text (ill-formed bytes count one each run).
std::size_t code_points(std::string_view s);

// The items in order with `sep` between each two of them: an empty item keeps its
// separators ({"", "a"} gives ", a" for ", "); no items give the empty text.
std::string join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace tevo_core
