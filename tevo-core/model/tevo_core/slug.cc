#include "tevo_core/slug.h"

#include "tevo_core/regex.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace tevo_core {

namespace {

// One character of the classes a slug keeps, compiled on the first non-ASCII title;
// it only ever meets one valid character. Running out of memory while compiling is
// std::bad_alloc (the pattern is compiled again on the next use); any other compile
// error is a defect of the program.
const Regex& kept_char() {
  static const Regex re = [] {
    auto r = Regex::compile_for_valid_text("[\\p{Alphabetic}\\p{Nd}\\p{Nl}\\p{No}]");
    if (!r) {
      throw_if_out_of_memory(r.error());
      warn_line("compile-time-constant SLUG_KEPT_CHAR");
      std::abort();
    }
    return std::move(*r);
  }();
  return re;
}

// True for a character of Alphabetic, Nd, Nl or No, given as its valid UTF-8 bytes. A
// match that ran out of memory has not told: std::bad_alloc, never "not kept", so that a
// name never loses a character it should keep.
bool kept_non_ascii(std::string_view ch, RegexMatcher& matcher) {
  auto hit = matcher.match_valid_at(ch, 0);
  if (!hit) throw_if_out_of_memory(hit.error());
  return hit && *hit;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string slugify(std::string_view title) {
  std::optional<RegexMatcher> matcher;
  std::string slug;
  std::size_t chars = 0;       // characters in the slug
  std::size_t kept_chars = 0;  // characters up to the last kept one
  std::size_t kept_bytes = 0;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t start = pos;
    bool keep;
    if (static_cast<unsigned char>(title[pos]) < 0x80) {
      keep = ascii_alnum(title[pos]);
      ++pos;
    } else {
      auto cp = decode_utf8(title, pos);  // advances past the character or the bad bytes
      if (!cp) {
        keep = false;
      } else {
        if (!matcher) matcher.emplace(kept_char());
        keep = kept_non_ascii(title.substr(start, pos - start), *matcher);
      }
    }
    if (keep) {
      for (std::size_t i = start; i < pos; ++i) {
        char c = title[i];
        slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
      ++chars;
      kept_chars = chars;
      kept_bytes = slug.size();
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
      ++chars;
    }
  }
  // no "-" at the end, then the first 30 characters
  slug.resize(kept_bytes);
  chars = kept_chars;
  if (chars > 30) {
    std::size_t cut = 0;
    for (std::size_t n = 0; n < 30; ++n) {
      ++cut;
      while (cut < slug.size() && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80) ++cut;
    }
    slug.resize(cut);
  }
  return slug;
}

}  // namespace tevo_core
