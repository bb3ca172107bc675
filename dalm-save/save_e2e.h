// End-to-end fixture: the built dalm-save in a scratch home with a templates folder,
// a work folder for the documents and the state folder's database and log.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "tevo_db/db.h"

namespace dalm_save {

// Two distinct session ids; request() puts kSessionA in its provenance.
inline constexpr const char* kSessionA = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kSessionB = "99999999-2222-4333-8444-555555555555";

// Each test gets its own scratch root: templates in root/templates, the documents and request
// files in work, where the program runs, and the database and log read back from state.
class SaveE2E : public ::testing::Test {
 protected:
  tevo_testing::TempDir root;
  // Declared after root: members are built in declaration order, so root's path exists when env,
  // work, templates and state are derived from it.
  tevo_testing::Env env = tevo_testing::clean_env(root.path());
  tevo_testing::Path work = root / "work";
  tevo_testing::Path templates = root / "templates";
  // rows, exec_sql and db_exists use state.db here, and jsonl reads logs/execution.jsonl.
  tevo_testing::Path state = root / "home/.local/state/tevo-tools";

  void SetUp() override;

  // A request for the "note" template saving into docs/<id>.md.
  static nlohmann::json request(const std::string& id = "note-1");

  // Writes `req` (a JSON value, or raw text) to work/<name> and runs dalm-save --from it.
  tevo_testing::RunResult save(const nlohmann::json& req, std::vector<std::string> extra = {},
                               const std::string& name = "req.json");
  tevo_testing::RunResult save_text(const std::string& text, std::vector<std::string> extra = {},
                                    const std::string& name = "req.json");
  tevo_testing::RunResult save_args(const std::vector<std::string>& args);

  static nlohmann::json outcome(const tevo_testing::RunResult& r);
  std::vector<nlohmann::json> jsonl() const;
  // Query rows as tab-joined columns (NULL as "NULL"); an empty list without a database.
  std::vector<std::string> rows(const std::string& sql, int cols) const;
  void exec_sql(const std::string& sql) const;
  bool db_exists() const { return std::filesystem::exists(state / "state.db"); }

  // Every file below `dir` with its bytes (the request files left out).
  std::map<std::string, std::string> snapshot(const tevo_testing::Path& dir) const;
};




// Writes the "note" template: schema_version 1.2, a required title, an owner defaulting to
// "nobody", and a body with two agent slots, summary and next.
inline void SaveE2E::SetUp() {
  std::filesystem::create_directories(work);
  env["TEVO_TEMPLATES_DIR"] = templates.string();
  tevo_testing::write_file(templates / "note.toml",
             "[meta]\ntemplate_name = \"note\"\nschema_version = \"1.2\"\n\n"
             "[[fields]]\nname = \"title\"\nrequired = true\n\n"
             "[[fields]]\nname = \"owner\"\ndefault = \"nobody\"\n");
  tevo_testing::write_file(templates / "note.body.md",
             "# ${title}\n\nDate: ${date}\nOwner: ${owner}\n\n## Summary\n\n{{AGENT:summary — what happened}}\n\n"
             "## Next\n\n{{AGENT:next — what comes next}}\n");
}

// Only the summary slot is filled, so a save of this request counts 2 slots with 1 filled.
inline nlohmann::json SaveE2E::request(const std::string& id) {
  return {
      {"mode", "structured"},
      {"doc_type", "note"},
      {"title", "Note " + id},
      {"output_path", "docs/" + id + ".md"},
      {"template", "note"},
      {"fields", {{"owner", "ops"}}},
      {"slots", {{"summary", "All good."}}},
      {"provenance", {{"agent_id", "CC-1"}, {"session_id", kSessionA}}},
      {"intent", {{"save_mode", "create"}, {"terminal_kind", "none"}}},
  };
}

// The request file is named relative to work, which is the program's working folder.
inline tevo_testing::RunResult SaveE2E::save_text(const std::string& text, std::vector<std::string> extra,
                                           const std::string& name) {
  tevo_testing::write_file(work / name, text);
  std::vector<std::string> args = {"--from", name};
  args.insert(args.end(), extra.begin(), extra.end());
  return save_args(args);
}

inline tevo_testing::RunResult SaveE2E::save(const nlohmann::json& req, std::vector<std::string> extra,
                                      const std::string& name) {
  return save_text(req.dump(), std::move(extra), name);
}

inline tevo_testing::RunResult SaveE2E::save_args(const std::vector<std::string>& args) {
  // Runs the built dalm-save with the fixture's env, empty standard input, in work.
  return tevo_testing::run(tevo_testing::bin_path("dalm-save"), args, env, "", work);
}

// Parses without throwing: output that is not JSON fails the test with out and err shown, and the
// discarded value is returned.
inline nlohmann::json SaveE2E::outcome(const tevo_testing::RunResult& r) {
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
  return j;
}

// Splits the log on newlines, so a last line without one is still read; each line must be valid
// JSON or parse throws.
inline std::vector<nlohmann::json> SaveE2E::jsonl() const {
  std::vector<nlohmann::json> lines;
  const std::string text = tevo_testing::read_file(state / "logs/execution.jsonl");
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(nlohmann::json::parse(text.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return lines;
}

// Each column is tried as text, then as an integer, then written as NULL; for example count(*) of
// 8 rows gives "8", and two columns join as "note-1\tNULL".
inline std::vector<std::string> SaveE2E::rows(const std::string& sql, int cols) const {
  std::vector<std::string> out;
  if (!db_exists()) return out;
  auto db = tevo_db::TevoDb::open(state / "state.db");
  EXPECT_TRUE(db);
  if (!db) return out;
  auto stmt = db->prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return out;
  while (true) {
    auto more = stmt->step();
    if (!more || !*more) break;
    std::string row;
    // cols must not exceed the query's column count.
    for (int c = 0; c < cols; ++c) {
      if (c) row += '\t';
      if (auto t = stmt->column_opt_text(c); t && *t) {
        row += **t;
      } else if (auto i = stmt->column_opt_int64(c); i && *i) {
        row += std::to_string(**i);
      } else {
        row += "NULL";
      }
    }
    out.push_back(row);
  }
  return out;
}

// A failed ASSERT here ends only exec_sql; the test goes on, marked failed.
inline void SaveE2E::exec_sql(const std::string& sql) const {
  auto db = tevo_db::TevoDb::open(state / "state.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(sql)) << sql;
}

// Errors end the walk quietly, so a folder that does not exist gives an empty map; folders map to
// "<dir>", files to their bytes.
inline std::map<std::string, std::string> SaveE2E::snapshot(const tevo_testing::Path& dir) const {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), dir).string();
    // Skips only top-level names ending in ".json" that are longer than ".json" and do not contain
    // "receipt", so receipts and files in subfolders stay in.
    if (rel.size() > 5 && rel.ends_with(".json") && rel.find('/') == std::string::npos &&
        rel.find("receipt") == std::string::npos)
      continue;  // the request files
    out[rel] = it->is_directory() ? "<dir>" : tevo_testing::read_file(it->path());
  }
  return out;
}

}  // namespace dalm_save
