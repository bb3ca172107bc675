// End-to-end fixture of the artifact programs (dalm-close, tevo-gate): a scratch
// home and work folder, saved documents with receipts and registry rows made
// directly, the JSONL lines and database rows the runs left, and digests of files.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "tevo_core/receipt.h"
#include "tevo_db/db.h"

namespace tevo_testing {

class ArtifactE2E : public ::testing::Test {
 protected:
  TempDir root;
  Env env = clean_env(root.path());
  Path work = root / "work";
  Path state = root / "home/.local/state/tevo-tools";
  Path db_path = state / "state.db";

  void SetUp() override { std::filesystem::create_directories(work); }

  RunResult run_tool(const std::string& tool, const std::vector<std::string>& args) {
    return run(bin_path(tool), args, env, "", work);
  }

  // A receipt as a save leaves it for the document `rel` (relative to the work folder).
  static tevo_core::ArtifactReceipt saved_receipt(const std::string& id, const std::string& rel) {
    tevo_core::ArtifactReceipt r;
    r.artifact_id = id;
    r.artifact_path = rel;
    r.doc_type = "work_order";
    r.title = "Title of " + id;
    r.schema_version = "1.0";
    r.tool_version = "0.1.0";
    r.saved_at = tevo_core::now_utc();
    r.agent_id = "agent-a";
    r.session_id = "11111111-2222-3333-4444-555555555555";
    r.status = "created";
    return r;
  }

  // Writes the document and its receipt under the work folder; with `registered`
  // also the registry row a save makes (status "created").
  void save_document(const tevo_core::ArtifactReceipt& r, const std::string& text, bool registered = true) {
    const Path doc = work / r.artifact_path;
    write_file(doc, text);
    write_file(tevo_core::ArtifactReceipt::sidecar_path(doc), tevo_core::write_receipt(r).value());
    if (!registered) return;
    auto db = tevo_db::TevoDb::open(db_path);
    ASSERT_TRUE(db);
    tevo_db::ArtifactRecord row{r.artifact_id,   r.doc_type,     r.status,   r.title,          r.artifact_path,
                                r.schema_version, r.tool_version, 0,          0,                r.agent_id,
                                r.session_id,     std::nullopt};
    ASSERT_TRUE(db->upsert_artifact(row));
  }

  std::string receipt_text(const std::string& rel) const {
    return read_file(tevo_core::ArtifactReceipt::sidecar_path(work / rel));
  }

  // The outcome of a --json run.
  static nlohmann::json outcome(const RunResult& r) {
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    return j;
  }

  std::vector<nlohmann::json> jsonl() const {
    std::vector<nlohmann::json> lines;
    const std::string text = read_file(state / "logs/execution.jsonl");
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t nl = text.find('\n', pos);
      lines.push_back(nlohmann::json::parse(text.substr(pos, nl - pos)));
      pos = nl + 1;
    }
    return lines;
  }

  // The rows of a query as `cols` tab-joined columns (NULL as "NULL").
  std::vector<std::string> rows(const std::string& sql, int cols) const {
    std::vector<std::string> out;
    auto db = tevo_db::TevoDb::open(db_path);
    EXPECT_TRUE(db);
    if (!db) return out;
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return out;
    while (true) {
      auto more = stmt->step();
      if (!more || !*more) break;
      std::string row;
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

  // Every file under the work folder with its bytes (a digest that shows any change).
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work))
      if (e.is_regular_file()) out[std::filesystem::relative(e.path(), work).string()] = read_file(e.path());
    return out;
  }
};

}  // namespace tevo_testing
