// The version header: the first line of a saved document, naming its schema version
// and the version of the tool that wrote it.
#pragma once

#include <string>
#include <string_view>

namespace tevo_core {

// `content` with "<!-- schema_version: {} | tool_version: {} -->" as its first line:
// an existing header line (at least 21 bytes, beginning with "<!-- schema_version: "
// and holding "tool_version:" anywhere) is replaced, otherwise the header and an empty line go
// in front. Applying it twice with the same versions changes nothing more.
std::string upsert_markdown_version_header(std::string_view content, std::string_view schema_version,
                                           std::string_view tool_version);

}  // namespace tevo_core
