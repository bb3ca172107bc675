#include "quality.h"

#include "quality_detail.h"
#include "run.h"
#include "tevo_core/exit_codes.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/json_read.h"
#include "tevo_core/local_time.h"
#include "tevo_core/outcome.h"
#include "tevo_core/spawn.h"
#include "tevo_core/text.h"
#include "tevo_db/quality.h"

#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace tevo_status {

namespace fs = std::filesystem;

namespace {

// The (device, inode) of a directory, following links; none when it is not one.
std::optional<std::pair<dev_t, ino_t>> dir_id(const Path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// Walks `dir`; `visited` holds every directory walked so far. A directory is walked
// once however many links lead to it: a cycle ends, and a lattice of links costs its
// folders, not the number of paths through them.
void collect(const Path& dir, std::set<std::pair<dev_t, ino_t>>& visited, std::vector<Path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const Path p = it->path();
    if (auto id = dir_id(p)) {
      if (visited.insert(*id).second) collect(p, visited, out);
    } else if (tevo_core::extension(p) == std::optional<std::string>("rs")) {
      out.push_back(p);
    }
  }
}

std::uint64_t occurrences(std::string_view text, std::string_view needle) {
  std::uint64_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

bool has_component(const std::vector<std::string>& parts, std::string_view name) {
  for (const auto& c : parts)
    if (c == name) return true;
  return false;
}

std::uint64_t evals_in(const Path& file) {
  auto text = tevo_core::read_regular_text_file(file);
  if (!text) return 0;
  auto v = tevo_core::read_json_value(*text);
  if (!v) return 0;
  std::uint64_t n = v->is_array() ? v->size() : 0;
  if (v->is_object()) {
    auto it = v->find("evals");
    if (it != v->end() && it->is_array()) n = it->size();
  }
  tevo_core::release_json(*v);  // a large value goes without allocating
  return n;
}

}  // namespace

std::optional<Path> find_workspace_root(const Path& start) {
  Path dir = start;
  for (;;) {
    const Path manifest = dir / "Cargo.toml";
    if (tevo_core::path_exists(manifest)) {
      auto text = tevo_core::read_regular_text_file(manifest);
      if (text && text->find("[workspace]") != std::string::npos) return dir;
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::vector<Path> collect_rs_files(const Path& dir) {
  std::vector<Path> out;
  std::set<std::pair<dev_t, ino_t>> visited;
  if (auto id = dir_id(dir)) visited.insert(*id);
  collect(dir, visited, out);
  return out;
}

std::uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  return occurrences(text, "\n") + (text.back() == '\n' ? 0 : 1);
}

QualityMetrics measure(const Path& root) {
  QualityMetrics m;
  const Path crates = root / "crates";
  std::error_code ec;
  for (fs::directory_iterator it(crates, ec), end; !ec && it != end; it.increment(ec))
    if (dir_id(it->path())) ++m.crates;

  for (const Path& file : collect_rs_files(crates)) {
    auto text = tevo_core::read_regular_text_file(file);
    if (!text) continue;  // unreadable or not UTF-8: no figure
    const std::uint64_t lines = line_count(*text);
    m.tests += occurrences(*text, "#[test]");
    // judged below the root, so a workspace inside a "src" or "tests" folder is measured alike
    const auto parts = tevo_core::components(file.lexically_relative(root));
    const bool in_src = has_component(parts, "src");
    const bool in_tests = has_component(parts, "tests");
    if (in_src && !in_tests) m.unwrap_count += occurrences(*text, ".unwrap(") + occurrences(*text, ".expect(");
    if (in_src && tevo_core::file_name(file) == std::optional<std::string>("main.rs"))
      m.main_rs_max_lines = std::max(m.main_rs_max_lines, lines);
  }

  const Path base = root.has_parent_path() ? root.parent_path() : root;
  const Path claude = base / ".claude/skills/rust-tevo-tools";
  const Path codex = base / ".codex/skills/rust-tevo-tools";
  if (tevo_core::path_exists(claude) && tevo_core::path_exists(codex)) {
    auto diff = tevo_core::run_command("diff", {"-rq", claude.string(), codex.string()},
                                       {tevo_core::Capture::Discard, tevo_core::Capture::Discard});
    m.mirror_synced = diff && diff->succeeded();
  }
  if (auto skill = tevo_core::read_regular_text_file(claude / "SKILL.md")) m.skill_lines = line_count(*skill);
  m.evals_count = evals_in(claude / "evals/evals.json");
  return m;
}

namespace {

// The commit of the working directory: `git rev-parse --short HEAD`'s standard
// output trimmed (empty outside a repository), or "unknown" when git cannot be
// started or its output is not UTF-8.
std::string current_commit() {
  auto git = tevo_core::run_command("git", {"rev-parse", "--short", "HEAD"});
  if (!git || !tevo_core::valid_utf8(git->out)) return "unknown";
  return std::string(tevo_core::trim_ws(git->out));
}

}  // namespace

tevo_core::Json metrics_data(const QualityMetrics& m) {
  return {{"crates", m.crates},
          {"evals_count", m.evals_count},
          {"main_rs_max_lines", m.main_rs_max_lines},
          {"mirror_synced", m.mirror_synced},
          {"skill_lines", m.skill_lines},
          {"tests", m.tests},
          {"timestamp", m.timestamp},
          {"unwrap_count", m.unwrap_count}};
}

tevo_core::Result<std::string> snapshot_text(const QualityMetrics& m) {
  tevo_core::OrderedJson j = tevo_core::OrderedJson::object();
  j["timestamp"] = m.timestamp;
  j["crates"] = m.crates;
  j["tests"] = m.tests;
  j["main_rs_max_lines"] = m.main_rs_max_lines;
  j["unwrap_count"] = m.unwrap_count;
  j["mirror_synced"] = m.mirror_synced;
  j["skill_lines"] = m.skill_lines;
  j["evals_count"] = m.evals_count;
  return tevo_core::write_json(j, false);
}

int cmd_quality(const TevoConfig& cfg, const CommonArgs& common) {
  std::error_code ec;
  const Path cwd = fs::current_path(ec);  // empty when it cannot be determined
  const auto root = find_workspace_root(ec ? Path() : cwd);
  if (!root) {
    tevo_core::emit_failed(kTool, "Not inside a cargo workspace", common);
    return tevo_core::kExitOk;  // not a failure of the run: there is nothing to measure here
  }
  const std::string timestamp = tevo_core::rfc3339_local_now();
  QualityMetrics m = measure(*root);
  m.timestamp = timestamp;
  const std::string commit = current_commit();

  // the snapshot row is best effort: no database, no row, same outcome
  if (auto db = TevoDb::open(cfg.db_path)) {
    if (auto text = snapshot_text(m)) (void)tevo_db::insert_quality_snapshot(*db, commit, *text);
  }

  auto o = tevo_core::CommandOutcome::make(kTool, tevo_core::OutcomeStatus::Applied,
                                           fmt::format("Quality: {} crates, {} tests, {} unwrap, mirror={}", m.crates,
                                                       m.tests, m.unwrap_count, m.mirror_synced))
               .with_data(metrics_data(m));
  tevo_core::emit_outcome(o, common);
  return 0;
}

}  // namespace tevo_status
