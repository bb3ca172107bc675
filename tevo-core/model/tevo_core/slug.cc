#include "tevo_core/slug.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include "tevo_core/text.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace tevo_core {

namespace {

// One character of the classes a slug keeps, compiled on the first non-ASCII title.
const pcre2_code* kept_char() {
  static const pcre2_code* re = [] {
    int err = 0;
    PCRE2_SIZE offset = 0;
    const char* pattern = "[\\p{Alphabetic}\\p{Nd}\\p{Nl}\\p{No}]";
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK, &err, &offset, nullptr);
    if (!code) {
      std::fputs("compile-time-constant SLUG_KEPT_CHAR\n", stderr);
      std::abort();
    }
    return code;
  }();
  return re;
}

// True for a character of Alphabetic, Nd, Nl or No, given as its valid UTF-8 bytes.
bool kept_non_ascii(std::string_view ch, pcre2_match_data* md) {
  return pcre2_match(kept_char(), reinterpret_cast<PCRE2_SPTR>(ch.data()), ch.size(), 0, PCRE2_NO_UTF_CHECK, md,
                     nullptr) > 0;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string slugify(std::string_view title) {
  pcre2_match_data* md = nullptr;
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
        if (!md) md = pcre2_match_data_create(1, nullptr);
        keep = kept_non_ascii(title.substr(start, pos - start), md);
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
  if (md) pcre2_match_data_free(md);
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
