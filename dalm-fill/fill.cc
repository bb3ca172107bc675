#include "fill.h"

#include "tevo_core/atomic_write.h"
#include "tevo_core/cli.h"
#include "tevo_core/code_blocks.h"
#include "tevo_core/document.h"
#include "tevo_core/env.h"
#include "tevo_core/file_lock.h"
#include "tevo_core/files.h"
#include "tevo_core/json_write.h"
#include "tevo_core/jsonl_log.h"
#include "tevo_core/outcome.h"
#include "tevo_core/run.h"
#include "tevo_core/slots.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"
#include "tevo_db/db.h"
#include "tevo_db/run_record.h"
#include "tevo_db/slot_fill_log.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <string_view>

namespace dalm_fill {

using namespace tevo_core;

namespace {

constexpr const char* kTool = "dalm-fill";

void warn(const std::string& line) { warn_line(line); }

std::unexpected<Error> fail_over(const Error& cause, std::string outer) {
  Error e = cause;
  e.context(std::move(outer));
  return std::unexpected(std::move(e));
}

std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += sep;
    out += n;
  }
  return out;
}

// Leftover temporary files ("*.tmp") beside the document: a warning for each.
void warn_stale_tmp(const std::string& file) {
  // The directory part as written: "dir" also for "dir/doc.md/", none for a bare
  // name or the root.
  std::string_view f = file;
  while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
  const Path named{std::string(f)};
  if (!named.has_filename()) return;
  const Path dir = named.parent_path();
  if (dir.empty() || has_nul(dir)) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    if (lossy_utf8(name).ends_with(".tmp")) names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    warn("Warning: stale .tmp file detected: " + display(dir / name));
    warn("  \xE2\x86\x92 Previous operation may have failed. Inspect or delete before continuing.");
  }
}

bool has_name(const std::vector<SlotInfo>& slots, std::string_view name) {
  return std::any_of(slots.begin(), slots.end(), [&](const SlotInfo& s) { return s.name == name; });
}

// True when the START line of `name` stands in the text on a line outside code
// blocks: an example of an envelope inside a code block is no envelope.
bool has_start_line_outside_code(const std::string& text, const std::string& name) {
  const std::string start = envelope_start_line(name);
  std::optional<CodeLines> code;
  std::size_t line = 1, counted = 0;  // the line number of byte `counted`
  for (std::size_t p = text.find(start); p != std::string::npos; p = text.find(start, p + 1)) {
    if (!code) code = code_block_lines(text);
    line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                text.begin() + static_cast<std::ptrdiff_t>(p), '\n'));
    counted = p;
    if (!code->contains(line)) return true;
  }
  return false;
}

// Writes one slot_fill_log row; the connection is opened by the first fill that
// needs it (each fill tries again while it does not open) and kept for the run's
// record. Failures are warnings.
void log_fill(const TevoConfig& config, std::optional<tevo_db::TevoDb>& db, const std::string& file,
              const std::string& name, std::size_t length) {
  const std::string filler = env_text("TEVO_AGENT_ID").value_or(kTool);
  if (!db) {
    auto opened = tevo_db::TevoDb::open(config.db_path);
    if (!opened) {
      warn("warning: failed to open database for slot fill logging: " + opened.error().outermost());
      return;
    }
    db = std::move(*opened);
  }
  if (auto r = tevo_db::log_slot_fill(*db, file, name, filler, static_cast<std::int64_t>(length)); !r)
    warn("warning: failed to log slot fill to SQLite: " + r.error().outermost());
}

// Records a finished run: the short JSONL line, then the execution_log row (on `db`
// when the run opened it). Failures are warnings on standard error only.
void record(const TevoConfig& config, const std::string& command, const Cli& cli, const RunStart& start,
            tevo_db::TevoDb* db) {
  RunFacts facts{
      .tool = kTool, .command = command, .args = start.args, .output = Path(cli.file), .dry_run = cli.common.dry_run};
  tevo_db::RecordOptions rec;
  rec.jsonl_path = config.log_dir / "execution.jsonl";
  rec.jsonl_form = tevo_db::JsonlForm::Short;
  // only a log that cannot be opened is reported; a failed write is let pass
  rec.jsonl_warning = "warning: failed to write JSONL log to ";
  rec.jsonl_warning_form = tevo_db::JsonlWarning::PathUnlessWrite;
  rec.db_path = config.db_path;
  rec.db = db;
  rec.session_id = kTool;
  rec.row_output = tevo_db::RowOutputPath::AsGiven;
  rec.db_open_warning = "warning: failed to open database for logging: ";
  rec.db_write_warning = "warning: failed to write SQLite log: ";
  tevo_db::record_run(facts, start.start, rec);
}

Result<void> list_mode(const Cli& cli, const TevoConfig& config, const std::string& text, const RunStart& start) {
  std::vector<std::string> empty_names, legacy;
  for (auto& s : tevo_core::list_empty(text)) {
    if (s.legacy) legacy.push_back(s.name);
    empty_names.push_back(std::move(s.name));
  }
  const SlotCounts counts = count_slots(text);
  const std::uint64_t total = counts.total;
  const std::uint64_t count = empty_names.size();
  const std::uint64_t filled = counts.filled;
  if (!legacy.empty())
    warn(fmt::format("warning: {} slot(s) without envelope wrapper (legacy): {}", legacy.size(), join(legacy, ", ")));
  auto o = CommandOutcome::make("dalm-fill list-empty", OutcomeStatus::Applied, fmt::format("{} empty slot(s)", count));
  o = std::move(o).with_data(Json{
      {"empty", std::move(empty_names)}, {"file", cli.file}, {"filled", filled}, {"legacy", legacy}, {"total", total}});
  emit_outcome(o, cli.common);
  record(config, "list-empty", cli, start, nullptr);
  return {};
}

// The (name, value) pairs to fill, in command-line order.
Result<std::vector<std::pair<std::string, std::string>>> slot_pairs(const Cli& cli) {
  if (!cli.from_stdin && !cli.from_file) {
    if (cli.slot.empty()) return fail("no slots specified. Use --slot NAME VALUE, --from-stdin, or --from-file");
    return cli.slot;
  }
  // The command line is checked before anything is read.
  if (cli.slot.empty()) return fail("--from-stdin/--from-file requires a --slot NAME to identify which slot to fill");
  if (cli.slot.size() > 1) return fail("--from-stdin/--from-file can only be used with a single --slot NAME");
  std::string value;
  if (cli.from_stdin) {
    auto in = read_stdin();
    if (!in) return std::unexpected(std::move(in.error()));
    if (!valid_utf8(*in)) return fail(kInvalidUtf8);
    value = std::move(*in);
  } else {
    auto in = read_text_file(*cli.from_file);
    if (!in)
      return fail_over(in.error(),
                       fmt::format("cannot read from-file '{}': {}", display(*cli.from_file), in.error().outermost()));
    value = std::move(*in);
  }
  return std::vector<std::pair<std::string, std::string>>{{cli.slot.front().first, std::move(value)}};
}

}  // namespace

std::optional<int> parse_cli(std::vector<std::string> words, Cli& cli) {
  struct {
    std::string from_file;
    std::string config;
  } text;  // raw texts of the path options, kept only when given
  auto app = make_app(kTool, "Fill {{AGENT:}} slot markers in documents");
  app->add_option("FILE", cli.file, "Target file to process")->required()->type_name("")->check(utf8_text());
  add_pairs(*app, "--slot", cli.slot, "VALUE", "Slot name-value pairs: --slot name \"value\"");
  app->add_flag("--list-empty", cli.list_empty, "List empty (unfilled) slots")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app->add_flag("--from-stdin", cli.from_stdin, "Read slot value from stdin (use with a single --slot NAME)")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app->add_option("--from-file", text.from_file, "Read slot value from file (use with a single --slot NAME)")
      ->type_name("FROM_FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app->add_flag("--replace", cli.replace, "Replace content in already-filled envelope slots")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app->add_flag("--force", cli.force, "Force overwrite already-filled slots")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CommonArgs::augment_args(*app, cli.common);
  CLI::Option* config = add_config_option(*app, text.config);
  if (auto code = parse_or_exit(*app, std::move(words))) return code;
  if (app->get_option("--from-file")->count() > 0) cli.from_file = Path(text.from_file);
  cli.config = given_path(config, text.config);
  return std::nullopt;
}

Result<void> run(const Cli& cli, const RunStart& start) {
  const CommonArgs& common = cli.common;
  TevoConfig config = TevoConfig::load(cli.config).value_or(TevoConfig::defaults());

  if (common.explain) {
    auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned, "Execution plan for dalm-fill");
    o.explain = std::vector<std::string>{
        "file: " + cli.file,
        "db_path: " + display(config.db_path),
        "log_dir: " + display(config.log_dir),
        std::string("dry_run: ") + (common.dry_run ? "true" : "false"),
        std::string("tool_version: ") + kToolVersion,
    };
    emit_outcome(o, common);
    return {};
  }

  warn_stale_tmp(cli.file);

  // Fills of one document wait for each other from the read to the replace, so
  // that no fill is lost to another's replace; the lock ends with the process.
  const FileLock lock = cli.list_empty || common.dry_run ? FileLock() : lock_file(Path(cli.file));

  auto read = read_text_file(Path(cli.file));
  if (!read) return fail_over(read.error(), fmt::format("cannot read '{}': {}", cli.file, read.error().outermost()));
  std::string working = std::move(*read);
  working.shrink_to_fit();  // the read grew its buffer by doubling

  if (cli.list_empty) return list_mode(cli, config, working, start);

  auto pairs = slot_pairs(cli);
  if (!pairs) return std::unexpected(std::move(pairs.error()));

  const bool dry = common.dry_run;
  std::vector<std::string> filled, skipped;
  std::optional<tevo_db::TevoDb> db;
  for (const auto& [name, value] : *pairs) {
    const bool e = has_name(tevo_core::list_empty(working), name);
    const bool b = has_start_line_outside_code(working, name);
    bool fill = false;
    bool replace = cli.replace;
    if (e) {
      fill = true;
    } else if (b && cli.replace) {
      fill = true;
      replace = true;
    } else if (has_name(find_slots(working), name)) {
      warn(fmt::format("warning: slot '{}' only found inside a code block; skipping", name));
    } else if (!b && !cli.force) {
      warn(fmt::format("warning: slot '{}' is already filled; skipping (use --force to suppress this warning)", name));
    }
    if (!fill) {
      skipped.push_back(name);
      continue;
    }
    auto next = fill_slot(working, name, value, replace);
    if (!next)
      return fail_over(next.error(), fmt::format("failed to fill slot '{}': {}", name, next.error().outermost()));
    working = std::move(*next);
    filled.push_back(name);
    if (!dry) log_fill(config, db, cli.file, name, value.size());
  }

  const std::uint64_t remaining = tevo_core::list_empty(working).size();
  if (!dry && !filled.empty()) {
    if (auto w = atomic_write(Path(cli.file), working); !w)
      return fail_over(w.error(), "atomic write failed: " + w.error().outermost());
  }

  Json data{{"dry_run", dry},
            {"file", cli.file},
            {"slots_filled", filled},
            {"slots_remaining", remaining},
            {"slots_skipped", skipped}};
  CommandOutcome o;
  const std::string names = join(filled, ", ");
  if (!filled.empty() && !dry) {
    o = CommandOutcome::make(kTool, OutcomeStatus::Applied,
                             fmt::format("Filled {} slot(s) in {}: {}", filled.size(), cli.file, names))
            .with_change("file", cli.file, "update");
  } else if (!filled.empty()) {
    o = CommandOutcome::make(kTool, OutcomeStatus::Planned,
                             fmt::format("dry-run: would fill {} slot(s) in {}: {}", filled.size(), cli.file, names));
  } else if (!dry) {
    o = CommandOutcome::make(kTool, OutcomeStatus::Noop,
                             fmt::format("no slots filled in {} (all already filled or not found)", cli.file));
  } else {
    o = CommandOutcome::make(kTool, OutcomeStatus::Noop, fmt::format("dry-run: no slots to fill in {}", cli.file));
  }
  o = std::move(o).with_data(std::move(data));
  emit_outcome(o, common);
  record(config, dry ? "fill --dry-run" : "fill", cli, start, db ? &*db : nullptr);
  return {};
}

}  // namespace dalm_fill
