/*
 * Lexical path helpers that read only the path's native byte string and never touch the
 * filesystem. components is the shared split under components_equal, same_document_path and
 * file_name, file_stem and extension cut file_name's result, and parent_of and has_parent_dir
 * share one test on parent_path.
 */
#include "tevo_core/paths.h"

#include "tevo_core/text.h"

namespace tevo_core {

std::string display(const Path& p) { return lossy_utf8(p.native()); }

bool has_nul(const Path& p) { return p.native().find('\0') != std::string::npos; }

std::vector<std::string> components(const Path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  std::size_t i = 0;
  // Any run of leading slashes becomes a single "/" segment, so "//a" and "/a" split alike.
  if (!s.empty() && s[0] == '/') {
    out.push_back("/");
    while (i < s.size() && s[i] == '/') ++i;
  }
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string seg = s.substr(i, j - i);
    // Empty segments from doubled or trailing slashes are skipped, and "." is kept only as the
    // first segment of a relative path: "./a/./b/" gives [".", "a", "b"].
    if (!seg.empty() && !(seg == "." && !(out.empty() && i == 0))) out.push_back(std::move(seg));
    i = j + 1;
  }
  return out;
}

bool components_equal(const Path& a, const Path& b) { return components(a) == components(b); }

bool same_document_path(const Path& a, const Path& b) {
  auto without_dot = [](std::vector<std::string> parts) {
    if (!parts.empty() && parts.front() == ".") parts.erase(parts.begin());
    return parts;
  };
  return without_dot(components(a)) == without_dot(components(b));
}

std::optional<std::string> file_name(const Path& p) {
  auto parts = components(p);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  // The lone "/" segment of a root path counts as no name.
  if (last == ".." || last == "." || last == "/") return std::nullopt;
  return last;
}

std::optional<std::string> file_stem(const Path& p) {
  auto name = file_name(p);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // A dot at index 0 marks a name such as ".bashrc", which is kept whole; "b.tar.gz" is cut at its
  // last dot, giving "b.tar".
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::optional<std::string> extension(const Path& p) {
  auto name = file_name(p);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

Path parent_of(const Path& p) {
  Path parent = p.parent_path();
  // The root needs its own case because parent_path of "/" is "/" again.
  if (parent.empty() || p == p.root_path()) return Path(".");
  return parent;
}

bool has_parent_dir(const Path& p) {
  Path parent = p.parent_path();
  // This is the negation of parent_of's fallback test, so it is true exactly when parent_of
  // returns the real parent.
  return !parent.empty() && p != p.root_path();
}

bool names_directory(const Path& p) {
  const std::string& s = p.native();
  return s.ends_with('/') || s.ends_with("/.");
}

Path name_parent(const Path& p) {
  std::string s = p.native();
  for (;;) {
    // The size > 1 bound keeps a lone "/" as the root; "out//doc.md/./" strips down to
    // "out//doc.md".
    if (s.size() > 1 && s.back() == '/') {
      s.pop_back();
    } else if (s.size() > 1 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
    } else {
      break;
    }
  }
  const auto slash = s.rfind('/');
  if (slash == std::string::npos) return Path();
  s.resize(slash + 1);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return Path(s);
}

}  // namespace tevo_core
