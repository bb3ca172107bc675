#include "run.h"

#include "host.h"
#include "tevo_core/config.h"
#include "tevo_core/finish.h"
#include "tevo_core/outcome.h"
#include "tevo_core/unicode_case.h"
#include "tevo_db/counters.h"
#include "tevo_db/db.h"
#include "tevo_db/run_record.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dalm_session {

using namespace tevo_core;

namespace {

std::uint8_t fail_with(const std::string& summary, const CommonArgs& common) {
  return emit_failed(kTool, summary, common);
}

}  // namespace

std::uint8_t run(const Cli& cli, const RunStart& start) {
  const CommonArgs& common = cli.common;
  auto config = TevoConfig::load(cli.config);
  if (!config) return fail_with("config error: " + config.error().outermost(), common);

  const std::string host = host_name();
  const std::string location = location_code(host, config->hostname_map);
  const std::string date = format_yymmdd(operational_date());
  const std::string env = to_upper_full(cli.env);

  if (common.explain) {
    auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned, "Execution plan for dalm-session");
    o.explain = std::vector<std::string>{
        "config: " + (cli.config ? display(*cli.config) : std::string("~/.config/tevo-tools/config.toml")),
        "db: " + display(config->db_path),
        "env: " + env,
        "hostname: " + host + " -> " + location,
        "date: " + date,
        std::string("dry_run: ") + (common.dry_run ? "true" : "false"),
    };
    return emit_outcome(o, common);
  }

  std::uint32_t before = 0;
  std::uint32_t after = 0;
  std::optional<tevo_db::TevoDb> db;  // the counter's connection records the run too
  if (common.dry_run) {
    before = tevo_db::peek_counter(config->db_path, env, date);
    // at the counter's maximum the plan fails as the run would
    auto next = tevo_db::counter_successor(before);
    if (!next) return fail_with("DB write error: " + next.error().outermost(), common);
    after = *next;
  } else {
    auto opened = tevo_db::TevoDb::open(config->db_path);
    if (!opened) return fail_with("DB error: " + opened.error().outermost(), common);
    db = std::move(*opened);
    before = tevo_db::peek_counter(*db, env, date);
    auto n = tevo_db::next_counter(*db, env, date);
    if (!n) return fail_with("DB write error: " + n.error().outermost(), common);
    after = *n;
  }

  const std::string session_code = fmt::format("{}_{}_{}-{:02}", date, location, env, after);
  const std::string agent_id = fmt::format("{}_{}_{:02}_HQ", env, date, after);
  const std::string agent_line =
      fmt::format("\xF0\x9F\x93\x8E Agent: {} | Model: {} | Session: {}", agent_id, "unknown", "claude-code");

  RunFacts facts{.tool = kTool, .command = start.command_line(), .args = start.args, .dry_run = common.dry_run};
  tevo_db::RecordOptions rec;
  rec.jsonl_path = config->log_dir / "execution.jsonl";
  rec.db_path = config->db_path;
  rec.db = db ? &*db : nullptr;
  rec.session_id = env;
  rec.jsonl_warning = "Warning: failed to write JSONL log: ";
  rec.db_write_warning = "Warning: failed to write SQLite execution log: ";
  tevo_db::record_run(facts, start.start, rec);

  const bool dry = common.dry_run;
  auto o = CommandOutcome::make(kTool, dry ? OutcomeStatus::Planned : OutcomeStatus::Applied,
                                "Session " + session_code + (dry ? " planned" : " applied"));
  o = std::move(o).with_data(Json{{"agent_line", agent_line},
                                  {"counter_after", after},
                                  {"counter_before", before},
                                  {"date", date},
                                  {"dry_run", dry},
                                  {"env", env},
                                  {"location", location},
                                  {"session_code", session_code}});
  if (!dry) o = std::move(o).with_change("db", "counters", "update");
  return emit_outcome(o, common);
}

}  // namespace dalm_session
