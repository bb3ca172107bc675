#include "run.h"

#include "host.h"
#include "tevo_core/config.h"
#include "tevo_core/finish.h"
#include "tevo_core/outcome.h"
#include "tevo_core/plan_lines.h"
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

// Where and for whom the session is: the host, its location, today's counter key and
// the environment code.
struct Place {
  std::string host;
  std::string location;
  std::string date;  // "250307"
  std::string env;   // upper case
};

std::uint8_t print_plan(const Cli& cli, const TevoConfig& config, const Place& p) {
  // The standard file bare, also where the configuration was found elsewhere; dalm-init's
  // and dalm-save's plans word their "config_source" lines by their own contracts.
  const std::string config_line =
      "config: " + (cli.config ? display(*cli.config) : std::string("~/.config/tevo-tools/config.toml"));
  return emit_outcome(CommandOutcome::plan(kTool, "Execution plan for dalm-session",
                                           {
                                               config_line,
                                               "db: " + display(config.db_path),
                                               "env: " + p.env,
                                               "hostname: " + p.host + " -> " + p.location,
                                               "date: " + p.date,
                                               tevo_core::plan_bool_line("dry_run", cli.common.dry_run),
                                           }),
                      cli.common);
}

// The counter before and after the run's draw, and the connection that drew it (none
// for a dry run, which reads the counter and draws nothing).
struct Draw {
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  std::optional<tevo_db::TevoDb> db;  // the counter's connection records the run too
};

// The draw; an error holds the failed outcome's summary ("DB error: {}",
// "DB write error: {}"). At the counter's maximum a dry run fails as the run would.
Result<Draw> draw(const TevoConfig& config, const Place& p, bool dry_run) {
  Draw d;
  if (dry_run) {
    d.before = tevo_db::peek_counter(config.db_path, p.env, p.date);
    auto next = tevo_db::counter_successor(d.before);
    if (!next) return fail("DB write error: " + next.error().outermost());
    d.after = *next;
    return d;
  }
  auto opened = tevo_db::TevoDb::open(config.db_path);
  if (!opened) return fail("DB error: " + opened.error().outermost());
  d.db = std::move(*opened);
  d.before = tevo_db::peek_counter(*d.db, p.env, p.date);
  auto n = tevo_db::next_counter(*d.db, p.env, p.date);
  if (!n) return fail("DB write error: " + n.error().outermost());
  d.after = *n;
  return d;
}

// Records the run before its outcome is printed: the row under the environment code as
// its session, on the draw's connection when it has one, both warnings capitalised.
void record(const TevoConfig& config, const Place& p, Draw& d, const RunStart& start, bool dry_run) {
  constexpr std::string_view kJsonlWarning = "Warning: failed to write JSONL log: ";
  tevo_db::record_guarded(kJsonlWarning, [&] {
    RunFacts facts{.tool = kTool, .command = start.command_line(), .args = start.args, .dry_run = dry_run};
    auto options = tevo_db::RecordOptions::of(config, kTool);
    options.db = d.db ? &*d.db : nullptr;
    options.session_id = p.env;
    options.jsonl_warning = std::string(kJsonlWarning);
    options.db_write_warning = "Warning: failed to write SQLite execution log: ";
    tevo_db::record_run(facts, start.start, options);
  });
}

std::uint8_t print_session(const Place& p, const Draw& d, const CommonArgs& common) {
  const std::string session_code = fmt::format("{}_{}_{}-{:02}", p.date, p.location, p.env, d.after);
  const std::string agent_id = fmt::format("{}_{}_{:02}_HQ", p.env, p.date, d.after);
  const std::string agent_line =
      fmt::format("\xF0\x9F\x93\x8E Agent: {} | Model: {} | Session: {}", agent_id, "unknown", "claude-code");
  const bool dry = common.dry_run;
  auto o = CommandOutcome::make(kTool, dry ? OutcomeStatus::Planned : OutcomeStatus::Applied,
                                "Session " + session_code + (dry ? " planned" : " applied"));
  o = std::move(o).with_data(Json{{"agent_line", agent_line},
                                  {"counter_after", d.after},
                                  {"counter_before", d.before},
                                  {"date", p.date},
                                  {"dry_run", dry},
                                  {"env", p.env},
                                  {"location", p.location},
                                  {"session_code", session_code}});
  if (!dry) o = std::move(o).with_change("db", "counters", "update");
  return emit_outcome(o, common);
}

}  // namespace

std::uint8_t run(const Cli& cli, const RunStart& start) {
  const CommonArgs& common = cli.common;
  auto config = TevoConfig::load(cli.config);
  if (!config) return emit_failed(kTool, "config error: " + config.error().outermost(), common);

  Place p;
  p.host = host_name();
  p.location = location_code(p.host, config->hostname_map);
  p.date = format_yymmdd(operational_date());
  p.env = to_upper_full(cli.env);
  if (common.explain) return print_plan(cli, *config, p);

  auto d = draw(*config, p, common.dry_run);
  if (!d) return emit_failed(kTool, d.error().outermost(), common);
  record(*config, p, *d, start, common.dry_run);
  return print_session(p, *d, common);
}

}  // namespace dalm_session
