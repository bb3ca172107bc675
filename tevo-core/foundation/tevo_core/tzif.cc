/*
 * Finds a zone's UTC offset at one instant straight from TZif bytes. tzif_offset checks the first
 * header. For version 2 and later files it skips the 32-bit data block and reads the second
 * header, so transition times are read as 64-bit values. It then locates the transition times,
 * type indices and type records from the header counts and binary-searches the times. Past the
 * last transition of such a file, the footer's POSIX string decides, and footer_offset accepts
 * only a string without a daylight-saving part.
 */
#include "tevo_core/tzif.h"

#include <cctype>
#include <cstdint>

namespace tevo_core {

namespace {

// Reads `bytes` big-endian bytes at pos without any bounds check. A 4-byte value is sign-extended,
// so FF FF FF FF gives -1.
std::int64_t be(std::string_view d, std::size_t pos, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(d[pos + static_cast<std::size_t>(i)]);
  if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

struct Header {
  std::int64_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

// The six counts sit at offsets 20 through 40 of the 44-byte header. typecnt must be at least one,
// so type 0 always exists as a fallback.
std::optional<Header> header_at(std::string_view d, std::size_t pos) {
  if (d.size() < pos + 44 || d.substr(pos, 4) != "TZif") return std::nullopt;
  Header h{be(d, pos + 20, 4), be(d, pos + 24, 4), be(d, pos + 28, 4),
           be(d, pos + 32, 4), be(d, pos + 36, 4), be(d, pos + 40, 4)};
  if (h.isutcnt < 0 || h.isstdcnt < 0 || h.leapcnt < 0 || h.timecnt < 0 || h.typecnt <= 0 || h.charcnt < 0)
    return std::nullopt;
  return h;
}

// The standard offset of a POSIX TZ string without a daylight-saving part ("KST-9").
std::optional<std::chrono::seconds> footer_offset(std::string_view tz) {
  std::size_t i = 0;
  if (i < tz.size() && tz[i] == '<') {
    i = tz.find('>');
    if (i == std::string_view::npos) return std::nullopt;
    ++i;
  } else {
    while (i < tz.size() && std::isalpha(static_cast<unsigned char>(tz[i]))) ++i;
    if (i < 3) return std::nullopt;
  }
  // Worked example: "KST-9" ends its name at index 3, takes sign -1 and hours 9, and returns
  // -(-1)*9*3600 = 32400 seconds.
  int sign = 1;
  if (i < tz.size() && (tz[i] == '+' || tz[i] == '-')) sign = tz[i++] == '-' ? -1 : 1;
  long parts[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    std::size_t start = i;
    while (i < tz.size() && std::isdigit(static_cast<unsigned char>(tz[i]))) {
      if (i - start == 3) return std::nullopt;  // hours run to 167, minutes and seconds to 59
      parts[p] = parts[p] * 10 + (tz[i++] - '0');
    }
    // Each field holds one to three digits. A colon moves on to minutes, then seconds, and a colon
    // after the seconds leaves text that the end check rejects.
    if (i == start || parts[p] > (p == 0 ? 167 : 59)) return std::nullopt;
    if (i < tz.size() && tz[i] == ':' && p < 2) {
      ++i;
      continue;
    }
    break;
  }
  if (i != tz.size()) return std::nullopt;  // a daylight-saving rule follows
  // POSIX offsets count west of Greenwich: "KST-9" is nine hours east
  return std::chrono::seconds(-sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]));
}

}  // namespace

std::optional<std::chrono::seconds> tzif_offset(std::string_view d, std::chrono::sys_seconds t) {
  auto h = header_at(d, 0);
  if (!h) return std::nullopt;
  int time_size = 4;
  std::size_t pos = 44;
  // d[4] exists because header_at saw 44 bytes. The v1 block holds 5 bytes per transition, 6 per
  // type and 8 per leap record.
  if (d[4] >= '2') {
    // skip the 32-bit block; the 64-bit block and the footer follow
    pos += static_cast<std::size_t>(h->timecnt * 5 + h->typecnt * 6 + h->charcnt + h->leapcnt * 8 + h->isstdcnt +
                                    h->isutcnt);
    h = header_at(d, pos);
    if (!h) return std::nullopt;
    pos += 44;
    time_size = 8;
  }
  const std::size_t times = pos;
  const std::size_t indices = times + static_cast<std::size_t>(h->timecnt * time_size);
  const std::size_t types = indices + static_cast<std::size_t>(h->timecnt);
  // end is where the data block closes and where a version 2+ footer's opening newline sits.
  const std::size_t end = types + static_cast<std::size_t>(h->typecnt * 6 + h->charcnt + h->leapcnt * (time_size + 4) +
                                                           h->isstdcnt + h->isutcnt);
  if (d.size() < end) return std::nullopt;
  const std::int64_t when = t.time_since_epoch().count();

  auto offset_of_type = [&](std::int64_t type) -> std::optional<std::chrono::seconds> {
    if (type < 0 || type >= h->typecnt) return std::nullopt;
    const std::int64_t off = be(d, types + static_cast<std::size_t>(type) * 6, 4);
    // -89999 and 93599 are one second short of 25 hours west and 26 hours east.
    if (off < -89999 || off > 93599) return std::nullopt;  // no zone lies a day or more off
    return std::chrono::seconds(off);
  };
  // No transitions, or an instant before the first one, takes type 0. This case returns before the
  // footer is ever read.
  if (h->timecnt == 0 || when < be(d, times, time_size)) return offset_of_type(0);
  std::int64_t lo = 0, hi = h->timecnt - 1;  // the last transition at or before `when`
  while (lo < hi) {
    // mid rounds up so that lo always advances. With times 10, 20, 30 and when 25 the search
    // settles on index 1.
    const std::int64_t mid = (lo + hi + 1) / 2;
    if (be(d, times + static_cast<std::size_t>(mid * time_size), time_size) <= when)
      lo = mid;
    else
      hi = mid - 1;
  }
  // Only the 64-bit block at its final transition reaches the footer. An empty footer line falls
  // through to that transition's type, and a footer with a daylight-saving rule yields none.
  if (lo == h->timecnt - 1 && time_size == 8 && end < d.size() && d[end] == '\n') {
    // past the last transition the footer's rule holds
    const auto close = d.find('\n', end + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tz = d.substr(end + 1, close - end - 1);
    if (!tz.empty()) return footer_offset(tz);
  }
  // The index byte is read unsigned, and offset_of_type rejects any index at or past typecnt.
  return offset_of_type(static_cast<unsigned char>(d[indices + static_cast<std::size_t>(lo)]));
}

}  // namespace tevo_core
