// artifact and session, through the built program.
#include "status_fixture.h"
#include "tevo_core/receipt.h"

#include <sys/stat.h>

namespace tevo_status {
namespace {

using nlohmann::json;
using tevo_testing::write_file;

// The eleven row keys in byte order: keys() on a plain nlohmann::json object yields them sorted,
// so these lists are written sorted.
const std::vector<std::string> kRowKeys = {"agent_id",   "created_at",   "file_path",   "id",
                                           "session_id", "slots_filled", "slots_total", "status",
                                           "title",      "type",         "updated_at"};

std::vector<std::string> keys(const json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// Blocker reason, decision, target and previous session stay unset, so they come out null. The
// closed time has a half-second fraction, which the receipt shows with three digits.
tevo_core::ArtifactReceipt closed_receipt(const tevo_core::Path& doc) {
  tevo_core::ArtifactReceipt r;
  r.artifact_id = "WO-001";
  r.artifact_path = doc;
  r.doc_type = "wo";
  r.title = "T";
  r.schema_version = "1.0";
  r.tool_version = "0.1.0";
  r.agent_id = "cc";
  r.session_id = "12345678-aaaa";
  r.status = "complete";
  r.terminal_kind = tevo_core::TerminalKind::Done;
  r.overwrite_class = tevo_core::OverwriteClass::SelfUpdate;
  // value() throws if the text does not parse, so a bad literal fails the test at once.
  r.closed_at = tevo_core::parse_rfc3339("2026-03-04T05:06:07.5Z").value();
  r.close_summary = "shipped";
  r.proof_paths = {"proof/a.txt", "b.log"};
  r.slots_total = 2;
  r.slots_filled = 1;
  r.has_empty_slots = true;
  tevo_core::GateVerdict v;
  v.stage = tevo_core::GateStage::Close;
  v.derived.suggested_next_action = "close";
  r.gate_verdict = v;
  return r;
}

TEST_F(StatusE2E, ArtifactWithItsReceiptFacts) {
  // a relative file_path is taken from the working directory
  exec_sql(
      "INSERT INTO artifact_registry (id, type, status, title, file_path, slots_total, slots_filled, agent_id, "
      "created_at, updated_at) VALUES ('WO-001', 'wo', 'complete', 'T', 'docs/wo.md', 2, 1, 'cc', "
      "'2026-01-01 00:00:00', '2026-01-02 00:00:00')");
  auto text = tevo_core::write_receipt(closed_receipt("docs/wo.md"));
  ASSERT_TRUE(text);
  write_file(work / "docs/wo.md.receipt.json", *text);

  auto r = status({"artifact", "WO-001", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto j = outcome(r);
  EXPECT_EQ(j["summary"], "Artifact WO-001: complete");
  const json& d = j["data"];
  // Eleven row keys and thirteen receipt keys, merged into one object and listed in byte order: 24
  // in all.
  EXPECT_EQ(keys(d), (std::vector<std::string>{"agent_id",
                                               "blocker_reason",
                                               "close_summary",
                                               "closed_at",
                                               "created_at",
                                               "decision_needed",
                                               "file_path",
                                               "gate_verdict",
                                               "has_empty_slots",
                                               "id",
                                               "overwrite_class",
                                               "previous_session_id",
                                               "proof_paths",
                                               "receipt",
                                               "receipt_path",
                                               "session_id",
                                               "slots_filled",
                                               "slots_total",
                                               "status",
                                               "target",
                                               "terminal_kind",
                                               "title",
                                               "type",
                                               "updated_at"}));
  EXPECT_EQ(d["terminal_kind"], "done");
  EXPECT_EQ(d["close_summary"], "shipped");
  EXPECT_EQ(d["closed_at"], "2026-03-04T05:06:07.500Z");
  EXPECT_EQ(d["proof_paths"], json::array({"proof/a.txt", "b.log"}));
  EXPECT_EQ(d["overwrite_class"], "SELF_UPDATE");
  EXPECT_EQ(d["gate_verdict"]["stage"], "close");
  EXPECT_EQ(d["has_empty_slots"], true);
  // session_id stays null because the row has none; the receipt's own session id shows up only
  // under "receipt" and never replaces the row key.
  EXPECT_TRUE(d["blocker_reason"].is_null() && d["target"].is_null() && d["session_id"].is_null());
  EXPECT_EQ(d["receipt_path"], "docs/wo.md.receipt.json");
  EXPECT_EQ(d["receipt"]["artifact_id"], "WO-001");
  EXPECT_EQ(d["slots_total"], 2);

  // Without --json only the summary line is printed.
  EXPECT_EQ(status({"artifact", "WO-001"}).out, "Artifact WO-001: complete\n");
}

// Each of these ends with the row's keys alone and exit 0: no path, no sidecar, text that is not
// JSON, nesting too deep for the reader, and a FIFO that must not be read. "created" is the status
// column's default, since none of the inserts sets a status.
TEST_F(StatusE2E, ArtifactWithoutAReadableReceiptShowsTheRowAlone) {
  exec_sql(
      "INSERT INTO artifact_registry (id, type, file_path) VALUES ('no-path', 'wo', NULL), "
      "('missing', 'wo', 'docs/missing.md'), ('bad', 'wo', 'docs/bad.md'), ('deep', 'wo', 'docs/deep.md'), "
      "('minimal', 'ar', 'docs/min.md'), ('fifo', 'wo', 'docs/fifo.md')");
  write_file(work / "docs/bad.md.receipt.json", "{not json");
  write_file(work / "docs/deep.md.receipt.json", std::string(200000, '[') + std::string(200000, ']'));
  ASSERT_EQ(::mkfifo((work / "docs/fifo.md.receipt.json").c_str(), 0600), 0);  // a read would block
  for (const char* id : {"no-path", "missing", "bad", "deep", "fifo"}) {
    auto r = status({"artifact", id, "--json"});
    EXPECT_EQ(r.exit_code, 0) << id << r.err;
    auto j = outcome(r);
    EXPECT_EQ(keys(j["data"]), kRowKeys) << id;
    EXPECT_EQ(j["summary"], std::string("Artifact ") + id + ": created");
  }

  // a receipt without verdict, class and proofs; a deep unknown member is skipped
  auto minimal = closed_receipt("docs/min.md");
  minimal.gate_verdict.reset();
  minimal.overwrite_class.reset();
  minimal.proof_paths.clear();
  minimal.closed_at.reset();
  auto text = tevo_core::write_receipt(minimal).value();
  // Inserting at index 1 puts "extra" as the first member, right after the opening brace that the
  // written receipt is expected to begin with.
  text.insert(1, "\"extra\": " + std::string(100000, '[') + std::string(100000, ']') + ",");
  write_file(work / "docs/min.md.receipt.json", text);
  auto j = outcome(status({"artifact", "minimal", "--json"}));
  const json& d = j["data"];
  EXPECT_TRUE(d["gate_verdict"].is_null());
  EXPECT_TRUE(d["overwrite_class"].is_null());
  EXPECT_TRUE(d["closed_at"].is_null());
  EXPECT_EQ(d["proof_paths"], json::array());
  // The "receipt" object is built from the parsed record, so members the reader skipped or left
  // unset are missing from it.
  EXPECT_FALSE(d["receipt"].contains("gate_verdict") || d["receipt"].contains("proof_paths") ||
               d["receipt"].contains("extra"));
}

// Text in the database that is not UTF-8 (a row written by another tool, or damaged)
// is shown with U+FFFD in its place, in text and JSON alike; the receipt is still
// found by the path's own bytes.
TEST_F(StatusE2E, TextThatIsNotUtf8IsShownLossily) {
  const std::string bad = "CAST(X'5469746C65FF' AS TEXT)";  // "Title" and a stray byte
  const std::string shown = "Title\xEF\xBF\xBD";
  // A case gives the command, the SQL that seeds it, the expected text line, and the JSON
  // pointer/text pairs its --json outcome must hold.
  struct Case {
    std::vector<std::string> args;
    std::string sql;
    std::string out;
    std::vector<std::pair<std::string, std::string>> data;  // JSON pointer, text
  } cases[] = {
      {{"summary"},
       "INSERT INTO execution_log (tool, timestamp) VALUES ('t', " + bad + ")",
       "Artifacts: 0 total, 0 incomplete | Journal: (none) | Snapshot: (none) | Last run: " + shown + "\n",
       {{"/last_tool_run", shown}}},
      {{"artifact", "WO-001"},
       "INSERT INTO artifact_registry (id, type, status, title, file_path) VALUES ('WO-001', 'wo', " + bad + ", " +
           bad + ", CAST(X'64FF2F776F2E6D64' AS TEXT))",
       "Artifact WO-001: " + shown + "\n",
       {{"/status", shown}, {"/title", shown}, {"/file_path", "d\xEF\xBF\xBD/wo.md"}, {"/terminal_kind", "done"}}},
      {{"session", "cc"},
       "INSERT INTO counters (id, agent_id, date, seq) VALUES ('cc_1', " + bad +
           ", '1', 1);"
           "INSERT INTO execution_log (tool, session_id, timestamp) VALUES ('t', 'cc', " +
           bad + ")",
       "Session cc: 1 counter(s), 1 execution(s)\n",
       {{"/counters/0/agent_id", shown}, {"/recent_executions/0/timestamp", shown}}},
  };
  // The folder name holds the raw 0xFF byte of the stored file_path. A "done" terminal_kind in the
  // artifact case shows the receipt was found by those bytes, even though file_path is shown
  // lossily.
  write_file(work / "d\xFF/wo.md.receipt.json", tevo_core::write_receipt(closed_receipt("wo.md")).value());
  for (const auto& c : cases) {
    // Removing the database with its WAL and shared-memory files means each case sees only its own
    // rows; the summary line, for example, counts 0 artifacts.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path.string() + suffix);
    exec_sql(c.sql);
    auto r = status(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.out);
    auto args = c.args;
    args.push_back("--json");
    auto j = status(args);
    EXPECT_EQ(j.exit_code, 0) << c.args[0] << j.err;
    auto o = outcome(j);
    if (!o.is_object()) continue;  // not JSON: outcome() has said so
    EXPECT_EQ(o["summary"].get<std::string>() + "\n", c.out);
    for (const auto& [pointer, text] : c.data) EXPECT_EQ(o["data"][json::json_pointer(pointer)], text) << pointer;
  }
}

// Matching is exact: a prefix, a different case, or text with quotes finds nothing. A row whose
// slots_total is text does not read and is reported as not found, with null data.
TEST_F(StatusE2E, ArtifactNotFound) {
  exec_sql("INSERT INTO artifact_registry (id, type) VALUES ('WO-001', 'wo'), ('bad-kind', 'wo')");
  exec_sql("UPDATE artifact_registry SET slots_total = 'many' WHERE id = 'bad-kind'");  // a column of the wrong kind
  for (const char* code : {"WO-00", "wo-001", "WO-001' OR '1'='1", "bad-kind"}) {
    auto r = status({"artifact", code, "--json"});
    EXPECT_EQ(r.exit_code, 4) << code;
    auto j = outcome(r);
    EXPECT_EQ(j["status"], "failed");
    EXPECT_EQ(j["summary"], std::string("Artifact '") + code + "' not found");
    EXPECT_TRUE(j["data"].is_null());
  }
}

// Running out of memory while a row or a receipt is read tells nothing of it: artifact,
// session and summary end with the query's failure, in text and JSON, where an
// unlimited run finds what is there; never "not found" (4), a row or a receipt left
// out, or an abort. Each limit lets the program start and read what comes before, and
// is too small for a row holding 20 MB (SQLite's own allocation or the copy out of it)
// or for the parse of a receipt with a 50 MB member the reader skips (read whole, within it).
TEST_F(StatusE2E, RunningOutOfMemoryIsAQueryErrorNeverAnAnswer) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  // The 20 MB values are built by SQLite's printf, so the test process never holds them. `mb <<
  // 20` turns MiB into bytes: 40 gives 41943040.
  const std::string big = "printf('%.*c', 20971520, 't')";  // 20 MB, made by the database itself
  exec_sql("INSERT INTO artifact_registry (id, type, title) VALUES ('big', 'wo', " + big +
           ");"
           "INSERT INTO artifact_registry (id, type, file_path) VALUES ('small', 'wo', 'docs/big.md');"
           "INSERT INTO counters (id, agent_id, date, seq) VALUES ('cc_' || " +
           big +
           ", 'cc', 'd', 1);"
           "INSERT INTO execution_log (tool, command, session_id, timestamp) VALUES ('t', 'c', 's', " +
           big + ")");
  const std::string receipt = tevo_core::write_receipt(closed_receipt("docs/big.md")).value();
  // The 50 MB "notes" member comes before the receipt's own members, so the whole text has to be
  // read and parsed past it.
  write_file(work / "docs/big.md.receipt.json",
             "{\"notes\": \"" + std::string(50u << 20, 'n') + "\"," + receipt.substr(1));
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string answer;  // the start of the unlimited run's line
    unsigned long long mb;
  } cases[] = {
      {"an artifact's row", {"artifact", "big"}, "Artifact big: created", 40},
      {"an artifact's receipt", {"artifact", "small"}, "Artifact small: created", 120},
      {"a session's counter", {"session", "cc_"}, "Session cc_: 1 counter(s), 0 execution(s)", 40},
      {"the summary's last run", {"summary"}, "Artifacts: 2 total, 2 incomplete | Journal: (none)", 40},
  };
  for (const auto& c : cases) {
    // The unlimited run proves the rows are there and readable, so a limited run's failure can
    // only come from memory.
    auto unlimited = status(c.args);
    EXPECT_EQ(unlimited.exit_code, 0) << c.name << ": " << unlimited.err;
    EXPECT_EQ(unlimited.out.substr(0, c.answer.size()), c.answer) << c.name;
    for (bool as_json : {false, true}) {
      std::vector<std::string> args = c.args;
      if (as_json) args.push_back("--json");
      auto r =
          tevo_testing::run_with_memory_limit(c.mb << 20, tevo_testing::bin_path("tevo-status"), args, env, "", work);
      // Exit 10 in both forms: the failure is a query error, never "not found" (4) or a partial
      // answer.
      EXPECT_EQ(r.exit_code, 10) << c.name << (as_json ? " --json: " : ": ") << r.out << r.err;
      if (as_json) {
        auto o = outcome(r);
        EXPECT_EQ(o["status"], "failed") << c.name;
        EXPECT_EQ(o["summary"], "Query error: Cannot allocate memory") << c.name;
      } else {
        EXPECT_EQ(r.out, "Query error: Cannot allocate memory\n") << c.name;
      }
    }
  }
}

// What was read whole is shown whole, or the run fails as a query: a 10 MB status and last
// run, read within the lower limits, then outgrow them as their outcome is built or
// printed (the summary's text, the data, the line written); never an abort.
TEST_F(StatusE2E, RunningOutOfMemoryWhileShowingIsAQueryError) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  const std::string big = "printf('%.*c', 10485760, 's')";
  exec_sql("INSERT INTO artifact_registry (id, type, status) VALUES ('big', 'wo', " + big +
           ");"
           "INSERT INTO execution_log (tool, timestamp) VALUES ('t', " +
           big + ")");
  const struct {
    std::vector<std::string> args;
    std::string answer;  // the start of the line shown whole
  } cases[] = {
      {{"summary"}, "Artifacts: 1 total, 1 incomplete | Journal: (none) | Snapshot: (none) | Last run: sss"},
      {{"artifact", "big"}, "Artifact big: sss"},
  };
  for (const auto& c : cases) {
    std::size_t failed = 0;
    // Whether a limit fails depends on where memory runs out, so each run may fail as a query or
    // succeed. At least one of the three has to fail, and every run must leave stderr empty.
    for (unsigned long long mb : {40, 60, 120}) {
      auto r =
          tevo_testing::run_with_memory_limit(mb << 20, tevo_testing::bin_path("tevo-status"), c.args, env, "", work);
      const std::string at = c.args[0] + " at " + std::to_string(mb) + " MiB";
      EXPECT_EQ(r.err, "") << at;
      if (r.exit_code == 10) {
        EXPECT_EQ(r.out, "Query error: Cannot allocate memory\n") << at;
        ++failed;
      } else {
        EXPECT_EQ(r.exit_code, 0) << at;
        EXPECT_EQ(r.out.substr(0, c.answer.size()), c.answer) << at;
        // A success must carry the whole 10 MiB value (10u << 20 bytes), not a truncated one.
        EXPECT_GT(r.out.size(), 10u << 20) << at;
      }
    }
    EXPECT_GT(failed, 0u) << c.args[0];
  }
}

// A receipt that fits is shown whole, or its outcome fails in the printer.
TEST_F(StatusE2E, ArtifactWithALargeReceiptThatFitsIsShownWhole) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  exec_sql("INSERT INTO artifact_registry (id, type, file_path) VALUES ('big', 'wo', 'docs/big.md')");
  auto receipt = closed_receipt("docs/big.md");
  // An 8 MiB close summary. The text form prints only the summary line, so it succeeds, while
  // --json either prints the summary whole or fails in the serializer with exit 10.
  receipt.close_summary = std::string(8u << 20, 's');
  write_file(work / "docs/big.md.receipt.json", tevo_core::write_receipt(receipt).value());
  auto text = run_program_in_low_memory("tevo-status", {"artifact", "big"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "Artifact big: created\n");
  auto js = run_program_in_low_memory("tevo-status", {"artifact", "big", "--json"});
  if (js.exit_code == 10) {
    EXPECT_EQ(js.err, "error: failed to serialize outcome: Cannot allocate memory\n");
  } else {
    EXPECT_EQ(js.exit_code, 0) << js.err;
    EXPECT_EQ(outcome(js)["data"]["close_summary"].get<std::string>().size(), 8u << 20);
  }
}

// The pattern is "%cc_%" and "_" matches any character: cc_260101 and ccx260102 match, but
// wo_260101 does not, since "cc" is never followed by another character.
TEST_F(StatusE2E, SessionMatchesCountersAndRecentRuns) {
  exec_sql(
      "INSERT INTO counters (id, agent_id, date, seq, updated_at) VALUES "
      "('cc_260101', 'cc', '260101', 3, '2026-01-01 00:00:00'), ('ccx260102', 'cc', '260102', 1, 'u'), "
      "('wo_260101', 'wo', '260101', 2, 'u')");
  std::string rows;
  for (int i = 0; i < 12; ++i)
    rows += std::string(i ? "," : "") + "('dalm-init', 'wo', 0, " + std::to_string(i) + ", 'CC-abc', '2026-01-" +
            (i < 9 ? "0" : "") + std::to_string(i + 1) + "')";
  exec_sql("INSERT INTO execution_log (tool, command, exit_code, duration_ms, session_id, timestamp) VALUES " + rows);
  // This session id matches "KIVO" only because case is ignored; its command is NULL, so the
  // command comes out null.
  exec_sql("INSERT INTO execution_log (tool, session_id, timestamp) VALUES ('kivo-fetch', 'kivo-fetch', '2026-02-01')");

  auto j = outcome(status({"session", "cc_", "--json"}));  // "_" matches any character; case is ignored
  EXPECT_EQ(j["summary"], "Session cc_: 2 counter(s), 10 execution(s)");
  EXPECT_EQ(j["data"]["session"], "cc_");
  EXPECT_EQ(j["data"]["counters"][0].dump(),
            R"j({"agent_id":"cc","date":"260101","id":"cc_260101","seq":3,"updated_at":"2026-01-01 00:00:00"})j");
  const json& execs = j["data"]["recent_executions"];
  ASSERT_EQ(execs.size(), 10u);
  EXPECT_EQ(execs[0]["timestamp"], "2026-01-12");  // newest first
  EXPECT_EQ(execs[9]["timestamp"], "2026-01-03");
  EXPECT_EQ(execs[0].dump(),
            R"j({"command":"wo","duration_ms":11,"exit_code":0,"timestamp":"2026-01-12","tool":"dalm-init"})j");

  auto only_exec = outcome(status({"session", "KIVO", "--json"}));
  EXPECT_EQ(only_exec["summary"], "Session KIVO: 0 counter(s), 1 execution(s)");
  EXPECT_EQ(only_exec["data"]["counters"], json::array());
  EXPECT_TRUE(only_exec["data"]["recent_executions"][0]["command"].is_null());

  auto none = status({"session", "nobody"});
  EXPECT_EQ(none.exit_code, 4);
  EXPECT_EQ(none.out, "Session 'nobody' not found\n");
}

TEST_F(StatusE2E, SessionQueryErrorAndUnreadableRows) {
  // The 'x' seq is text, so that counter row does not read and is skipped, leaving 1.
  exec_sql("INSERT INTO counters (id, agent_id, date, seq) VALUES ('cc_1', 'cc', '1', 1), ('cc_2', 'cc', '2', 'x')");
  auto j = outcome(status({"session", "cc", "--json"}));
  EXPECT_EQ(j["summary"], "Session cc: 1 counter(s), 0 execution(s)");  // the text seq is skipped

  // With the table dropped the statement fails to prepare, and SQLite's message is shown after
  // "Query error: ", with exit 10.
  exec_sql("DROP TABLE execution_log");
  auto r = status({"session", "cc"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "Query error: no such table: execution_log\n");
}

}  // namespace
}  // namespace tevo_status
