/*
 * Builds a one-line schema and tool version header and puts it first in a Markdown text, replacing
 * a first line that already passes the header test.
 */
#include "tevo_core/version_header.h"

namespace tevo_core {

namespace {

constexpr std::string_view kHeaderStart = "<!-- schema_version: ";

// True for a version header line: at least 21 bytes, beginning with kHeaderStart and
// holding "tool_version:" anywhere.
bool is_version_header_line(std::string_view line) {
  // 21 is the length of kHeaderStart.
  return line.size() >= 21 && line.starts_with(kHeaderStart) && line.find("tool_version:") != std::string_view::npos;
}

}  // namespace

std::string upsert_markdown_version_header(std::string_view content, std::string_view schema_version,
                                           std::string_view tool_version) {
  std::string header = std::string(kHeaderStart);
  header += schema_version;
  header += " | tool_version: ";
  header += tool_version;
  header += " -->";

  const auto lf = content.find('\n');
  if (lf == std::string_view::npos) {
    // With no newline the whole text is the first line, and an empty text or a lone header becomes
    // just the header.
    if (content.empty() || is_version_header_line(content)) return header;
    return header + "\n\n" + std::string(content);
  }
  // Only the old line and its "\n" go, so a "\r" ending it is dropped and a blank line below
  // stays.
  if (is_version_header_line(content.substr(0, lf))) return header + "\n" + std::string(content.substr(lf + 1));
  return header + "\n\n" + std::string(content);
}

}  // namespace tevo_core
