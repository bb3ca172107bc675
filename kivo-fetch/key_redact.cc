#include "key_redact.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kivo_fetch {

namespace {

// One byte of the key as the service receives it.
struct KeyByte {
  unsigned char byte;
  bool plus = false;  // a literal "+", which a query decoder reads as a blank
};

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The byte written by two hex digits at `at`, if there are two.
std::optional<unsigned char> hex_byte(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return std::nullopt;
  auto hi = hex_digit(s[at]);
  auto lo = hex_digit(s[at + 1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<unsigned char>(*hi * 16 + *lo);
}

// The key percent-decoded: "%XX" is the byte XX, anything else stands for itself.
std::vector<KeyByte> decode_key(std::string_view key) {
  std::vector<KeyByte> out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '%')
      if (auto b = hex_byte(key, i + 1)) {
        out.push_back({*b});
        i += 2;
        continue;
      }
    out.push_back({static_cast<unsigned char>(key[i]), key[i] == '+'});
  }
  return out;
}

// Appends to `ends` every position where a form of `k` that starts at `at` ends.
void forms_at(std::string_view t, std::size_t at, const KeyByte& k, std::vector<std::size_t>& ends) {
  if (at >= t.size()) return;
  const auto c = static_cast<unsigned char>(t[at]);
  if (c == k.byte || (k.plus && c == ' ')) ends.push_back(at + 1);
  if (c == '%' && hex_byte(t, at + 1) == k.byte) ends.push_back(at + 3);
  if (c != '\\' || at + 1 >= t.size()) return;
  if (t[at + 1] == static_cast<char>(k.byte) && (k.byte == '/' || k.byte == '"' || k.byte == '\\'))
    ends.push_back(at + 2);
  if (t[at + 1] == 'u' && k.byte < 0x80 && at + 6 <= t.size() && t[at + 2] == '0' && t[at + 3] == '0' &&
      hex_byte(t, at + 4) == k.byte)
    ends.push_back(at + 6);
}

// The end of the longest form of the whole key starting at `at`, if one does. The
// ends reached so far are kept in `here` and `next`, which the caller lends.
std::optional<std::size_t> match_at(std::string_view t, std::size_t at, const std::vector<KeyByte>& key,
                                    std::vector<std::size_t>& here, std::vector<std::size_t>& next) {
  here.assign(1, at);
  for (const auto& k : key) {
    next.clear();
    for (std::size_t p : here) forms_at(t, p, k, next);
    if (next.empty()) return std::nullopt;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    here.swap(next);
  }
  return here.back();
}

}  // namespace

std::string redact_key(std::string_view text, std::string_view key) {
  const auto bytes = decode_key(key);
  if (bytes.empty()) return std::string(text);
  std::string out;
  std::vector<std::size_t> here, next;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (auto end = match_at(text, i, bytes, here, next)) {
      out.append(text, copied, i - copied);
      out += "***";
      i = copied = *end;
    } else {
      ++i;
    }
  }
  out.append(text, copied);
  return out;
}

void redact_key(tevo_core::Error& e, std::string_view key) {
  for (auto& m : e.msgs) m = redact_key(m, key);
}

}  // namespace kivo_fetch
