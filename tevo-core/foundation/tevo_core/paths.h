// Lexical path helpers with the suite's own rules where std::filesystem differs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tevo_core {

using Path = std::filesystem::path;

// The path as text for people: invalid UTF-8 bytes become U+FFFD.
std::string display(const Path& p);

// True when the path holds a NUL byte (it could not reach the system intact).
bool has_nul(const Path& p);

// Segments split on "/", without empty and non-leading "." segments; an
// absolute path starts with the segment "/".
std::vector<std::string> components(const Path& p);

// True when both paths have the same components (inner "." and trailing "/" ignored).
bool components_equal(const Path& a, const Path& b);

// True when both are spellings of one document's path: the same components, a leading
// "." ignored as well ("./docs/a.md", "docs//a.md", "docs/./a.md" and "docs/a.md").
bool same_document_path(const Path& a, const Path& b);

// The last component unless it is "..", "." or the root; "out/doc.md/" gives "doc.md".
std::optional<std::string> file_name(const Path& p);

// The file name cut at its last "." unless that dot is its first character.
std::optional<std::string> file_stem(const Path& p);

// The text after the file name's last "." (empty but present for "x."); none for
// ".bashrc" or a name without a dot.
std::optional<std::string> extension(const Path& p);

// The directory that holds `p`: "." for a bare name, the empty path or a root.
Path parent_of(const Path& p);

// True when the path has a directory part that would have to exist ("a/b" yes, "b" no).
bool has_parent_dir(const Path& p);

// True when the path ends with "/" or "/.": it names a directory, never a file to
// write, and has no parent part to create ("nd/" and "nd/." are the folder nd itself).
bool names_directory(const Path& p);

// The folder that holds the file a path names: trailing "/" and "." components are
// dropped first, so "out/doc.md/" and "out/doc.md/." give "out" (the file name is
// "doc.md"); the empty path for a bare name, the root kept ("/doc.md" gives "/").
Path name_parent(const Path& p);

}  // namespace tevo_core
