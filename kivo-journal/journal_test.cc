// kivo-journal run as a program.
#include "kivo_stock/stock_fixture.h"

#include <fmt/format.h>

#include <set>
#include <thread>

namespace kivo_journal {
namespace {

using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::write_file;
namespace fs = std::filesystem;

constexpr auto npos = std::string::npos;

// The stock end-to-end fixture, with journal() running the built kivo-journal program on the given
// arguments. The tests use its folders (work, root, state, examples), its env map, and its
// database and log helpers.
class JournalE2E : public kivo_stock::StockE2E {
 protected:
  tevo_testing::RunResult journal(const std::vector<std::string>& args) const {
    return run_program("kivo-journal", args);
  }
};

// A first run with no data file and the default templates.
TEST_F(JournalE2E, AJournalIsNumberedWrittenRegisteredAndRecorded) {
  auto r = journal({"--ticker", "005930", "--name", "삼성전자"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Documents land under Stock/journal/decision_<name>/ as journal-<type>-<NNN>_<ticker>.md, with
  // the number padded to three digits. Without a data file the price reads n/a, and agent slots
  // stay as markers.
  const std::string path = "./Stock/journal/decision_삼성전자/journal-decision-001_005930.md";
  EXPECT_EQ(r.out, "Created " + path + "\n");
  EXPECT_EQ(r.err, "");
  const std::string doc = read_file(work / path);
  EXPECT_NE(doc.find("# Journal 001: 삼성전자 (005930)\n"), npos) << doc;
  EXPECT_NE(doc.find("| Date | " + today() + " |\n| Price | n/a |"), npos) << doc;
  EXPECT_NE(doc.find("<!-- TEVO:SLOT thesis START -->\n{{AGENT:thesis"), npos) << doc;

  // rows(query, n) gives each row's n columns joined by tabs. The registry id is JOURNAL- plus the
  // number, and the two tables hold different session_id values.
  EXPECT_EQ(rows("SELECT id, type, status, file_path, agent_id, session_id FROM artifact_registry", 6),
            std::vector<std::string>{"JOURNAL-001\tjournal\tcreated\t" + path + "\tkivo-journal\tNULL"});
  EXPECT_EQ(
      rows("SELECT tool, command, exit_code, output_path, dry_run, session_id, tool_version FROM execution_log", 7),
      std::vector<std::string>{"kivo-journal\tdecision\t0\t" + path + "\t0\tkivo-journal\t0.1.0"});
  auto log = jsonl();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["tool"], "kivo-journal");
  EXPECT_EQ(log[0]["command"], "decision");
  // The log keeps the arguments exactly as given.
  EXPECT_EQ(log[0]["args"], json({"--ticker", "005930", "--name", "삼성전자"}));
  EXPECT_EQ(log[0]["output_path"], path);
  EXPECT_EQ(log[0]["dry_run"], false);
  EXPECT_EQ(log[0]["exit_code"], 0);

  // the day's number is shared by every type and ticker; the type names the file, not the folder
  write_file(root / "tpl/journal-patterns.toml", "[meta]\ntemplate_name = \"p\"\nschema_version = \"1\"\n");
  write_file(root / "tpl/journal-patterns.body.md", "${journal_number} ${ticker} ${stock_name} ${date}\n");
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();
  // Another type, ticker and name on the same day, in JSON mode.
  auto again = journal({"--json", "--ticker", "000660", "--name", "SK", "--type", "patterns"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  auto o = outcome(again);
  EXPECT_EQ(o["status"], "applied");
  // The number is 002 although type and ticker differ, and the folder still takes the decision_
  // prefix. In data, journal_number is the plain integer 2.
  EXPECT_EQ(o["summary"], "Created ./Stock/journal/decision_SK/journal-patterns-002_000660.md");
  EXPECT_EQ(o["data"], json::parse(R"({"dir": "./Stock/journal/decision_SK", "dry_run": false,
      "file": "journal-patterns-002_000660.md", "journal_number": 2, "name": "SK", "ticker": "000660",
      "type": "patterns"})"));
  EXPECT_EQ(o.count("changes"), 0u);
  EXPECT_EQ(read_file(work / "Stock/journal/decision_SK/journal-patterns-002_000660.md"),
            "002 000660 SK " + today() + "\n");
  // One counter row, now at 2.
  EXPECT_EQ(rows("SELECT seq FROM counters", 1), std::vector<std::string>{"2"});
}

TEST_F(JournalE2E, DataFileVariablesWinAndFillUndeclaredPlaceholders) {
  // The schema declares sector with a default, which fills ${sector} when no data supplies it.
  write_file(
      root / "tpl/journal-decision.toml",
      "[meta]\ntemplate_name = \"j\"\nschema_version = \"1\"\n[[fields]]\nname = \"sector\"\ndefault = \"none\"\n");
  write_file(root / "tpl/journal-decision.body.md",
             "${stock_name}|${date}|${price}|${volume}|${market_cap}|${sector}|${open}|${change_pct}|${journal_number}|"
             "${ticker}\n");
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();

  // The data file's stock name wins over --name. Placeholders that no variable supplies, here
  // ${open} and ${change_pct}, stay in the text untouched.
  auto flat = journal({"--ticker", "005930", "--name", "ignored", "--data-file", data("samsung.json")});
  ASSERT_EQ(flat.exit_code, 0) << flat.err;
  EXPECT_EQ(read_file(work / "Stock/journal/decision_삼성전자/journal-decision-001_005930.md"),
            "삼성전자|2025-03-07|71000|12345678|423850000000000|none|${open}|${change_pct}|001|005930\n");

  // The nested daily form supplies more values, open, change_pct and sector among them, by finding
  // the ticker's row. The name comes from the data because --name is absent.
  auto daily = journal({"--ticker", "005930", "--data-file", data("collect-daily.json"), "--json"});
  ASSERT_EQ(daily.exit_code, 0) << daily.err;
  EXPECT_EQ(outcome(daily)["data"]["name"], "삼성전자");
  EXPECT_EQ(read_file(work / "Stock/journal/decision_삼성전자/journal-decision-002_005930.md"),
            "삼성전자|2025-03-07|71000|12345678|423850000000000|전기전자|71300|-0.42|002|005930\n");
  // the counter follows the operational date, not the data file's
  const std::string yymmdd = today_yymmdd();
  // The counter id is journal_ plus today's yymmdd, one row per day.
  EXPECT_EQ(rows("SELECT id, seq FROM counters", 2), std::vector<std::string>{"journal_" + yymmdd + "\t2"});

  // blanks around a name are kept as given; a stock name holding "/" stays one folder
  write_file(root / "weird.json", R"({"stock_name": "A/B", "price": 2.0})");
  auto slash = journal({"--ticker", "x", "--data-file", (root / "weird.json").string()});
  ASSERT_EQ(slash.exit_code, 0) << slash.err;
  // The slash becomes an underscore, so A/B makes the single folder decision_A_B.
  EXPECT_TRUE(fs::exists(work / "Stock/journal/decision_A_B/journal-decision-003_x.md"));
}

TEST_F(JournalE2E, ExplainAndDryRunWriteNothingButTheDryRunLogLine) {
  env["TEVO_TEMPLATES_DIR"] = (root / "none").string();
  // With both --explain and --dry-run the plan wins: the status is planned, and data lists the
  // paths a run would use, templates included, without reading them.
  auto plan = journal({"--explain", "--json", "--ticker", "005930", "--name", "Samsung", "--dry-run"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  auto o = outcome(plan);
  EXPECT_EQ(o["status"], "planned");
  EXPECT_EQ(o["summary"], "Would create decision journal for Samsung (005930)");
  const std::string state_dir = state.string();
  EXPECT_EQ(o["data"], json({{"data_file", nullptr},
                             {"db_path", state_dir + "/state.db"},
                             {"dry_run", true},
                             {"log_dir", state_dir + "/logs"},
                             {"name", "Samsung"},
                             {"template_body", (root / "none/journal-decision.body.md").string()},
                             {"template_schema", (root / "none/journal-decision.toml").string()},
                             {"ticker", "005930"},
                             {"tool", "kivo-journal"},
                             {"tool_version", "0.1.0"},
                             {"type", "decision"}}));
  // A text plan still reads the data file and takes the name from it.
  auto plan_text = journal({"--explain", "--ticker", "1", "--data-file", data("samsung.json")});
  EXPECT_EQ(plan_text.exit_code, 0);
  EXPECT_EQ(plan_text.out, "Would create decision journal for 삼성전자 (1)\n");

  // a dry run still needs its templates
  auto missing = journal({"--dry-run", "--ticker", "005930", "--name", "Samsung"});
  // The failure text goes to standard output with exit 1, and no log line is written.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "template schema not found: " + (root / "none/journal-decision.toml").string() + "\n");
  EXPECT_EQ(missing.err, "");
  EXPECT_FALSE(fs::exists(state / "logs/execution.jsonl"));

  env["TEVO_TEMPLATES_DIR"] = (examples / "templates").string();
  auto dry = journal({"--ticker", "005930", "--name", "Samsung", "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  o = outcome(dry);
  // A dry run puts DRY where the number goes. It draws no number and creates neither folders nor
  // the database, yet it logs one line with dry_run true and no output path.
  EXPECT_EQ(o["summary"], "[dry-run] Would create ./Stock/journal/decision_Samsung/journal-decision-DRY_005930.md");
  EXPECT_EQ(o["data"], json::parse(R"({"dir": "./Stock/journal/decision_Samsung", "dry_run": true,
      "file": "journal-decision-DRY_005930.md", "name": "Samsung", "ticker": "005930", "type": "decision"})"));
  EXPECT_FALSE(fs::exists(work / "Stock"));
  EXPECT_FALSE(db_exists());
  auto log = jsonl();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["dry_run"], true);
  EXPECT_EQ(log[0]["output_path"], nullptr);
  EXPECT_EQ(log[0]["command"], "decision");
}

TEST_F(JournalE2E, BadInputFailsWithItsTextsAndWritesNothing) {
  write_file(root / "bad/not-utf8.json", "{\"name\": \"\xff\"}");
  write_file(root / "bad/not-json.json", "{\"name\": ");
  // 200 nested arrays, refused as a parse error.
  write_file(root / "bad/deep.json", "{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}");
  write_file(root / "bad/array.json", "[{\"name\": \"x\"}]");
  // the JSON parser alone would end the text at the NUL byte
  write_file(root / "bad/nul.json", std::string("{\"stock_name\": \"A\"}\0garbage", 27));
  write_file(root / "bad/daily.json", R"({"sources": {"krx_ohlcv": {"data": [{"ISU_CD": "000660"}]}}})");
  write_file(root / "bad/blank.json", R"({"stock_name": "  ", "price": 1})");
  fs::create_directories(root / "bad/dir.json");
  write_file(root / "tpl-broken/journal-decision.toml", "[meta\n");
  write_file(root / "tpl-broken/journal-decision.body.md", "x\n");
  write_file(root / "tpl-nobody/journal-decision.toml", "[meta]\ntemplate_name = \"j\"\nschema_version = \"1\"\n");
  write_file(root / "config.toml", "[paths\n");
  const auto bad = [&](const char* f) { return (root / "bad" / f).string(); };
  const std::string tpl_broken = (root / "tpl-broken").string();
  const std::string tpl_nobody = (root / "tpl-nobody").string();
  // Blank or whitespace-only names, whether from --name or from the data file, count as missing.
  const std::string name_required = "--name is required unless --data-file provides stock_name";

  struct Case {
    std::vector<std::string> args;
    std::string templates;  // empty: the examples
    std::string summary;
    std::string error_line;  // standard error without --json
  };
  const Case cases[] = {
      {{}, "", name_required, "error: " + name_required + "\n"},
      {{"--name", " \t"}, "", name_required, "error: " + name_required + "\n"},
      {{"--name", "  ", "--data-file", bad("blank.json")}, "", name_required, "error: " + name_required + "\n"},
      {{"--name", "X", "--data-file", bad("missing.json")},
       "",
       "DATA_FILE_ERROR: reading data file " + bad("missing.json"),
       "error: reading data file " + bad("missing.json") + "\n"},
      {{"--name", "X", "--data-file", bad("dir.json")},
       "",
       "DATA_FILE_ERROR: reading data file " + bad("dir.json"),
       "error: reading data file " + bad("dir.json") + "\n"},
      {{"--name", "X", "--data-file", bad("not-utf8.json")},
       "",
       "DATA_FILE_ERROR: reading data file " + bad("not-utf8.json"),
       "error: reading data file " + bad("not-utf8.json") + "\n"},
      {{"--name", "X", "--data-file", bad("not-json.json")},
       "",
       "DATA_FILE_ERROR: parsing data file JSON " + bad("not-json.json"),
       "error: parsing data file JSON " + bad("not-json.json") + "\n"},
      {{"--name", "X", "--data-file", bad("deep.json")},
       "",
       "DATA_FILE_ERROR: parsing data file JSON " + bad("deep.json"),
       "error: parsing data file JSON " + bad("deep.json") + "\n"},
      {{"--data-file", bad("nul.json")},
       "",
       "DATA_FILE_ERROR: parsing data file JSON " + bad("nul.json"),
       "error: parsing data file JSON " + bad("nul.json") + "\n"},
      {{"--name", "X", "--data-file", bad("array.json")},
       "",
       "DATA_FILE_ERROR: flat data file must be a JSON object",
       "error: flat data file must be a JSON object\n"},
      {{"--name", "X", "--data-file", bad("daily.json")},
       "",
       "DATA_FILE_ERROR: ticker 005930 not found in " + bad("daily.json"),
       "error: ticker 005930 not found in " + bad("daily.json") + "\n"},
      {{"--name", "X"},
       tpl_broken,
       "TEMPLATE_ERROR: parsing template TOML " + tpl_broken + "/journal-decision.toml",
       "error: parsing template TOML " + tpl_broken + "/journal-decision.toml\n"},
      {{"--name", "X"}, tpl_nobody, "template body not found: " + tpl_nobody + "/journal-decision.body.md", ""},
      {{"--name", "X", "--config", (root / "config.toml").string()},
       "",
       "parsing config TOML from " + (root / "config.toml").string(),
       "error: parsing config TOML from " + (root / "config.toml").string() + "\n"},
  };
  // Each case runs twice. In text form the summary goes to standard output and the error line,
  // without its code prefix, to standard error. With --json the failed outcome carries the summary
  // and null data, and standard error stays empty. An empty templates field selects the examples.
  for (const auto& c : cases) {
    env["TEVO_TEMPLATES_DIR"] = c.templates.empty() ? (examples / "templates").string() : c.templates;
    std::vector<std::string> args = {"--ticker", "005930"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto text = journal(args);
    EXPECT_EQ(text.exit_code, 1) << c.summary;
    EXPECT_EQ(text.out, c.summary + "\n");
    EXPECT_EQ(text.err, c.error_line) << c.summary;
    args.push_back("--json");
    auto js = journal(args);
    EXPECT_EQ(js.exit_code, 1);
    EXPECT_EQ(js.err, "");
    auto o = outcome(js);
    EXPECT_EQ(o["status"], "failed");
    EXPECT_EQ(o["summary"], c.summary);
    EXPECT_EQ(o["data"], nullptr);
  }
  // No case leaves a document, a log folder or a database behind.
  EXPECT_FALSE(fs::exists(work / "Stock"));
  EXPECT_FALSE(fs::exists(state / "logs"));
  EXPECT_FALSE(db_exists());
}

TEST_F(JournalE2E, RunningOutOfMemoryEndsInTheFailedStep) {
  // Skipped where the memory limit cannot be applied.
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  // a document of many small rows, whose parsed form outgrows the limit
  std::string rows;
  // Rows are added until the text reaches 8 MiB (8u << 20 = 8,388,608 bytes). The wanted ticker
  // comes last, so the whole document must be parsed before its row is found.
  for (int i = 0; rows.size() < 8u << 20; ++i) rows += fmt::format("{{\"ISU_CD\":\"{}\",\"ISU_NM\":\"n\"}},", i);
  write_file(root / "big.json", R"({"sources":{"krx_ohlcv":{"data":[)" + rows + R"({"ISU_CD":"005930"}]}}})");
  // a name that fits, in a template that repeats it beyond the limit
  write_file(root / "long-name.json", R"({"stock_name":")" + std::string(4u << 20, 'n') + R"("})");
  write_file(root / "tpl/journal-decision.toml", "[meta]\ntemplate_name = \"j\"\nschema_version = \"1\"\n");
  std::string body;
  for (int i = 0; i < 30; ++i) body += "${stock_name}\n";
  write_file(root / "tpl/journal-decision.body.md", body);
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();
  const std::string big = (root / "big.json").string();
  const struct {
    std::string data_file;
    std::string summary;
  } cases[] = {
      {"/dev/zero", "DATA_FILE_ERROR: reading data file /dev/zero"},
      {big, "DATA_FILE_ERROR: parsing data file JSON " + big},
      {(root / "long-name.json").string(), "RENDER_ERROR: Cannot allocate memory"},
  };
  for (const auto& c : cases) {
    // Every case is a dry run, and none leaves a log line. /dev/zero never ends, so reading it
    // fails.
    auto r = run_program_in_low_memory("kivo-journal", {"--ticker", "005930", "--dry-run", "--data-file", c.data_file});
    EXPECT_EQ(r.exit_code, 1) << c.summary << "\n" << r.err;
    EXPECT_EQ(r.out, c.summary + "\n");
  }
  EXPECT_TRUE(jsonl_lines().empty());
}

// A stock name too long for the document's place to be made within the limit fails as
// the write, before the day's number is committed: nothing written, no number drawn, no
// row, no record.
TEST_F(JournalE2E, RunningOutOfMemoryWhilePlacingFailsAsTheWrite) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  const std::string name_file = (root / "name.json").string();
  // A 30 MiB name (31,457,280 bytes), tried under limits of 128 and 192 MiB (mb << 20).
  write_file(name_file, R"({"stock_name":")" + std::string(30u << 20, 'N') + R"("})");
  for (unsigned long long mb : {128, 192}) {
    auto r = tevo_testing::run_with_memory_limit(mb << 20, tevo_testing::bin_path("kivo-journal"),
                                                 {"--ticker", "005930", "--data-file", name_file}, env, "", work);
    // Both limits fail the same way, with the code on standard output and the plain message on
    // standard error.
    EXPECT_EQ(r.exit_code, 1) << mb << " MiB: " << r.err;
    EXPECT_EQ(r.out, "WRITE_ERROR: Cannot allocate memory\n") << mb << " MiB";
    EXPECT_EQ(r.err, "error: Cannot allocate memory\n") << mb << " MiB";
  }
  EXPECT_FALSE(fs::exists(work / "Stock"));
  EXPECT_TRUE(rows("SELECT id FROM counters", 1).empty());
  EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty());
  EXPECT_TRUE(rows("SELECT id FROM execution_log", 1).empty());
  EXPECT_TRUE(jsonl_lines().empty());
}

// A render past its work bound fails as the render step, in the place of the
// out-of-memory text, dry run or not; nothing is written.
TEST_F(JournalE2E, ARenderPastItsWorkBoundEndsInTheRenderStep) {
  // The helper's template makes the render exceed its work bound.
  tevo_testing::write_overworked_template(root / "tpl", "journal-decision");
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();
  for (const std::string dry : {"", "--dry-run"}) {
    std::vector<std::string> args = {"--ticker", "005930", "--name", "X"};
    if (!dry.empty()) args.push_back(dry);
    auto r = journal(args);
    EXPECT_EQ(r.exit_code, 1) << dry;
    EXPECT_EQ(r.out, "RENDER_ERROR: rendering exceeds its work limit\n") << dry;
    EXPECT_EQ(r.err, "error: rendering exceeds its work limit\n") << dry;
  }
  EXPECT_FALSE(fs::exists(work / "Stock"));
}

TEST_F(JournalE2E, DatabaseAndWriteFailuresReportTheirCodes) {
  // the database's folder is a regular file
  write_file(root / "blocker", "");
  env["TEVO_DB_PATH"] = (root / "blocker/state.db").string();
  // The database step fails before any document is written.
  auto db = journal({"--ticker", "1", "--name", "X"});
  EXPECT_EQ(db.exit_code, 1);
  EXPECT_EQ(db.out.rfind("DB_ERROR: creating database directory ", 0), 0u) << db.out;
  EXPECT_EQ(db.err, "error: creating database directory " + (root / "blocker").string() + "\n");

  EXPECT_FALSE(fs::exists(work / "Stock"));

  // the output root is a regular file: the number is used up, nothing is registered or recorded
  env.erase("TEVO_DB_PATH");
  // With the database reachable again, the number is drawn before the write fails. The counter
  // stays at 1, while the registry, the execution log and the JSONL log get nothing.
  env["TEVO_OUTPUT_DIR"] = (root / "blocker").string();
  auto write = journal({"--ticker", "1", "--name", "X"});
  EXPECT_EQ(write.exit_code, 1);
  EXPECT_EQ(write.out,
            "WRITE_ERROR: creating parent directory " + (root / "blocker/Stock/journal/decision_X").string() + "\n");
  EXPECT_EQ(rows("SELECT seq FROM counters", 1), std::vector<std::string>{"1"});
  EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty());
  EXPECT_TRUE(rows("SELECT id FROM execution_log", 1).empty());
  EXPECT_FALSE(fs::exists(state / "logs"));

  // a stock name holding a NUL byte never reaches the file system cut short
  env.erase("TEVO_OUTPUT_DIR");
  write_file(root / "nul.json", R"({"stock_name": "a\u0000b"})");
  auto nul = journal({"--ticker", "1", "--data-file", (root / "nul.json").string()});
  EXPECT_EQ(nul.exit_code, 1);
  EXPECT_EQ(nul.out.rfind("WRITE_ERROR: creating parent directory ./Stock/journal/decision_a", 0), 0u) << nul.out;
  EXPECT_FALSE(fs::exists(work / "Stock"));
}

TEST_F(JournalE2E, AFailedRegistrationKeepsTheWrittenDocument) {
  ASSERT_EQ(journal({"--ticker", "1", "--name", "X"}).exit_code, 0);
  // rows with 0 columns just runs a statement. The trigger aborts every later registry insert.
  rows("CREATE TRIGGER refuse BEFORE INSERT ON artifact_registry BEGIN SELECT RAISE(ABORT, 'refused'); END", 0);
  auto r = journal({"--ticker", "1", "--name", "X"});
  EXPECT_EQ(r.exit_code, 1);
  // Document 002 is written before the registration fails, and the failed run is not logged.
  EXPECT_EQ(r.out.rfind("DB_ERROR: upserting artifact JOURNAL-002", 0), 0u) << r.out;
  EXPECT_TRUE(fs::exists(work / "Stock/journal/decision_X/journal-decision-002_1.md"));
  EXPECT_EQ(jsonl().size(), 1u);  // only the first run was recorded
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), std::vector<std::string>{"1"});
}

TEST_F(JournalE2E, AnExistingDocumentIsNeverReplaced) {
  // yesterday's first journal carries the name today's first one would get
  const auto dir = work / "Stock/journal/decision_X";
  // A file at 001 and a directory at 002 leave 003 as the first free name. The number reported and
  // registered follows the name actually taken.
  write_file(dir / "journal-decision-001_1.md", "earlier day\n");
  fs::create_directories(dir / "journal-decision-002_1.md");
  auto r = journal({"--ticker", "1", "--name", "X", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto o = outcome(r);
  EXPECT_EQ(o["data"]["file"], "journal-decision-003_1.md");
  EXPECT_EQ(o["data"]["journal_number"], 3);
  EXPECT_EQ(read_file(dir / "journal-decision-001_1.md"), "earlier day\n");
  EXPECT_NE(read_file(dir / "journal-decision-003_1.md").find("# Journal 003: X (1)"), npos);
  EXPECT_EQ(rows("SELECT id, file_path FROM artifact_registry", 2),
            std::vector<std::string>{"JOURNAL-003\t./Stock/journal/decision_X/journal-decision-003_1.md"});
  // no temporary files are left beside the documents
  EXPECT_EQ(files_below(dir), (std::vector<std::string>{"journal-decision-001_1.md", "journal-decision-003_1.md"}));
}

TEST_F(JournalE2E, AThousandTakenNamesInARowFailAsAWrite) {
  const auto dir = work / "Stock/journal/decision_X";
  // {:03} gives 001 to 999 and then 1000, the same names a run would try.
  for (int n = 1; n <= 1000; ++n) write_file(dir / fmt::format("journal-decision-{:03}_1.md", n), "taken");
  auto r = journal({"--ticker", "1", "--name", "X"});
  EXPECT_EQ(r.exit_code, 1);
  // After 1000 taken names the run stops, having drawn 1000 numbers, and registers nothing.
  EXPECT_EQ(r.out, "WRITE_ERROR: no free document name after 1000 numbers\n");
  EXPECT_EQ(r.err, "error: no free document name after 1000 numbers\n");
  EXPECT_EQ(rows("SELECT seq FROM counters", 1), std::vector<std::string>{"1000"});
  EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty());
  EXPECT_EQ(files_below(dir).size(), 1000u);
}

TEST_F(JournalE2E, SlashesInTickerAndTypeStayInsideTheOutputFolder) {
  // the template of a type is looked up with "/" flattened too, never below a folder
  write_file(root / "tpl/journal-a_b.toml", "[meta]\ntemplate_name = \"j\"\nschema_version = \"1\"\n");
  write_file(root / "tpl/journal-a_b.body.md", "${ticker}\n");
  // A decoy under journal-a/ with a different body. The output checked below shows that the
  // flattened journal-a_b template was the one read.
  write_file(root / "tpl/journal-a/b.toml", "[meta]\ntemplate_name = \"j\"\nschema_version = \"6\"\n");
  write_file(root / "tpl/journal-a/b.body.md", "read through the folder\n");
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();
  env["TEVO_OUTPUT_DIR"] = "out";
  // Each slash in ticker, name and type becomes an underscore, so ../ cannot climb out of out/.
  auto r = journal({"--ticker", "../../x", "--name", "../n", "--type", "a/b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created out/Stock/journal/decision_.._n/journal-a_b-001_.._.._x.md\n");
  EXPECT_EQ(files_below(work), std::vector<std::string>{"out/Stock/journal/decision_.._n/journal-a_b-001_.._.._x.md"});
  EXPECT_EQ(read_file(work / "out/Stock/journal/decision_.._n/journal-a_b-001_.._.._x.md"), "../../x\n");

  // an empty output folder means the working directory
  env["TEVO_OUTPUT_DIR"] = "";
  auto empty = journal({"--ticker", "t", "--name", "n", "--type", "a/b"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  // An empty folder gives paths without the ./ prefix that an unset one gives. The number 002
  // continues from the run above.
  EXPECT_EQ(empty.out, "Created Stock/journal/decision_n/journal-a_b-002_t.md\n");
}

TEST_F(JournalE2E, RunsStartedAtOnceGetTheirOwnNumbersAndDocuments) {
  constexpr int kRuns = 8;
  std::vector<tevo_testing::RunResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] { results[i] = journal({"--ticker", "005930", "--name", "Same", "--json"}); });
  for (auto& t : threads) t.join();
  std::set<int> numbers;
  for (const auto& r : results) {
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    numbers.insert(outcome(r)["data"]["journal_number"].get<int>());
  }
  // Every number from 1 to 8 appears exactly once, each with its own document, registry row and
  // log line.
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  const auto docs = files_below(work / "Stock/journal/decision_Same");
  ASSERT_EQ(docs.size(), 8u);
  for (int n = 1; n <= kRuns; ++n) {
    const std::string doc =
        read_file(work / "Stock/journal/decision_Same" / fmt::format("journal-decision-{:03}_005930.md", n));
    EXPECT_NE(doc.find(fmt::format("# Journal {:03}: Same", n)), npos);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM artifact_registry", 1), std::vector<std::string>{"8"});
  EXPECT_EQ(jsonl().size(), 8u);
}

}  // namespace
}  // namespace kivo_journal
