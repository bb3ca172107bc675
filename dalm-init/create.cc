#include "create.h"

#include "plan.h"
#include "tevo_core/cli.h"
#include "tevo_core/config.h"
#include "tevo_core/dirs.h"
#include "tevo_core/document.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/outcome.h"
#include "tevo_core/plan_lines.h"
#include "tevo_core/run_start.h"
#include "tevo_core/slug.h"
#include "tevo_core/templates.h"
#include "tevo_core/text.h"
#include "tevo_core/unicode_case.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"
#include "tevo_db/numbered.h"
#include "tevo_db/run_record.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace dalm_init {

using namespace tevo_core;

namespace {

// The document type of a --template path: its file stem, or "doc" when it has none
// or the stem is not UTF-8. Holds no "/", so it cannot lead out of the output folder.
std::string template_type(const Path& template_path) {
  auto stem = file_stem(template_path);
  if (!stem || !valid_utf8(*stem)) return "doc";
  return *stem;
}

// What the command line asks for: the type, its template files and its variables.
struct Job {
  std::string type;
  Path schema_path;
  Path body_path;
  Variables variables;
};

// Where and under which name the document goes.
struct Target {
  Path output_dir;
  std::string type_upper;
  std::string slug;
  std::string today;        // the run's operational date, "2025-03-07"
  std::string counter_day;  // the same date as the counters key it, "250307"
};

// The job of a wo, an ar or a --template command line (render is not one).
Result<Job> job_of(const Cli& cli, const TevoConfig& config) {
  Job job;
  if (cli.command && std::holds_alternative<Wo>(*cli.command)) {
    const Wo& wo = std::get<Wo>(*cli.command);
    job.type = "wo";
    job.variables = {{"title", wo.title}, {"priority", wo.priority}, {"target_env", wo.target}, {"scope", wo.scope}};
  } else if (cli.command && std::holds_alternative<Ar>(*cli.command)) {
    const Ar& ar = std::get<Ar>(*cli.command);
    job.type = "ar";
    job.variables = {{"wo_ref", "WO-" + pad3(ar.wo)},
                     {"title", ar.title.value_or("AR for WO-" + pad3(ar.wo))},
                     {"executor", ar.executor.value_or("CC")}};
  } else {
    if (!cli.template_)
      return failed_outcome(kTool, "Provide a subcommand (wo, ar) or --template", "MISSING_SUBCOMMAND", cli.common);
    if (!cli.title) return failed_outcome(kTool, "--title is required with --template", "MISSING_TITLE", cli.common);
    job.type = template_type(*cli.template_);
    job.schema_path = with_extension(*cli.template_, "toml");
    job.body_path = with_extension(*cli.template_, "body.md");
    job.variables = {{"title", *cli.title}};
  }
  if (cli.command) {
    job.schema_path = config.templates_dir / (job.type + ".toml");
    job.body_path = config.templates_dir / (job.type + ".body.md");
  }
  return job;
}

// A template that could not be read, or rendered (when memory ran out), printed.
std::unexpected<Error> template_failed(const Error& e, const CommonArgs& common) {
  return failed_outcome(kTool, "template error: " + e.outermost(), e.outermost(), common);
}

// The template's files, loaded; a failure is printed.
Result<LoadedTemplate> load(const Job& job, const CommonArgs& common) {
  auto tpl = load_template(job.schema_path, job.body_path);
  if (tpl) return tpl;
  const Error& e = tpl.error();
  if (e.cause == Cause::NotFound) return failed_outcome(kTool, e.outermost(), common);
  return template_failed(e, common);
}

void print_plan(const Job& job, const Target& t, const LoadedTemplate& tpl, const std::string& config_source,
                const CommonArgs& common) {
  emit_outcome(CommandOutcome::plan(kTool, "Execution plan for dalm-init",
                                    {
                                        "config_source: " + config_source,
                                        "template_schema: " + display(job.schema_path),
                                        "template_body: " + display(job.body_path),
                                        "output_dir: " + display(t.output_dir),
                                        "output: " + fmt::format("{}-NNN_{}.md", t.type_upper, t.slug),
                                        variables_line(job.variables),
                                        fmt::format("auto: {}_number=<next>, date={}", job.type, t.today),
                                        tevo_core::plan_bool_line("dry_run", common.dry_run),
                                        "schema_version: " + tpl.schema.schema_version,
                                        tevo_core::plan_tool_version_line(),
                                    }),
               common);
}

// The variable that holds a document's number.
std::string number_var_of(const Job& job) { return job.type == "wo" ? "wo_number" : "ar_number"; }

// The variables every created document gets besides the command line's.
void add_auto_variables(Variables& vars, const std::string& number_var, std::uint32_t n, const std::string& today) {
  vars["date"] = today;
  vars[number_var] = pad3(n);
  vars.try_emplace("agent_line", "(TBD)");
  vars.try_emplace("issuer", "Partner");
  vars.try_emplace("status", "draft");
}

// A numbered document: its number, file name, path, text and slot names.
struct Numbered {
  std::uint32_t n = 0;
  std::string file_name;
  Path path;
  std::string text;
  std::vector<std::string> slots;
};

// The document under number `n` (none for a dry run). Error: the rendering's or the
// slot listing's, when memory runs out.
Result<Numbered> numbered(Job& job, const Target& t, const LoadedTemplate& tpl, std::uint32_t n, bool dry) {
  add_auto_variables(job.variables, number_var_of(job), n, t.today);
  Numbered d;
  d.n = n;
  d.file_name = numbered_document_name(t.type_upper, n, t.slug, dry);
  d.path = t.output_dir / d.file_name;
  auto text = render_document(tpl, job.variables);
  if (!text) return std::unexpected(std::move(text.error()));
  d.text = std::move(*text);
  auto slots = slot_names(d.text);
  if (!slots) return std::unexpected(std::move(slots.error()));
  d.slots = std::move(*slots);
  return d;
}

// Draws numbers until the document's name is free and creates it there
// (tevo_db::create_numbered): a numbered document never replaces a file, with or
// without --force, it takes the next number. Finding every name taken fails as a write;
// a document that cannot be rendered fails as its template.
Result<Numbered> create_numbered(Job& job, const Target& t, const LoadedTemplate& tpl, tevo_db::TevoDb& db,
                                 const CommonArgs& common) {
  Numbered d;
  std::optional<Error> render_failure;
  auto created = tevo_db::create_numbered(db, job.type, t.counter_day, [&](std::uint32_t n) -> Result<CreateResult> {
    auto made = numbered(job, t, tpl, n, false);
    if (!made) {
      render_failure = made.error();
      return std::unexpected(std::move(made.error()));
    }
    d = std::move(*made);
    return write_document(d.path, d.text, /*replace=*/false);
  });
  if (render_failure) return template_failed(*render_failure, common);
  if (created) return d;
  const std::string& e = created.error().error.outermost();
  if (created.error().step == tevo_db::NumberedStep::Counter)
    return failed_outcome(kTool, "DB write error: " + e, e, common);
  return failed_outcome(kTool, "atomic write failed: " + e, e, common);
}

// Records a wo, ar or --template run. A created document (`created`, its row on the
// run's connection `db`) warns of a failed line only; a dry run (none created) writes
// its line alone, best effort and silently.
void record(const TevoConfig& config, const Job& job, const RunStart& start, const std::optional<Path>& created,
            tevo_db::TevoDb* db) {
  tevo_db::record_guarded(created ? std::optional(tevo_db::kJsonlWarning) : std::nullopt, [&] {
    RunFacts facts{.tool = kTool, .command = job.type, .args = start.args, .output = created, .dry_run = !created};
    auto options = tevo_db::RecordOptions::of(config, kTool);
    options.row_output = tevo_db::RowOutputPath::EmptyUnlessUtf8;
    if (created) {
      options.db = db;
      options.db_write_warning.reset();
    } else {
      options.jsonl_warning.reset();
      options.sqlite_enabled = false;
    }
    tevo_db::record_run(facts, start.start, options);
  });
}

// The outcome's data of the document `d`, with its number unless a dry run.
// It names every slot, so it may be large: built only for the JSON form, and released
// without allocating should memory run out (emit_outcome).
Json document_data(const Job& job, const Numbered& d, bool dry) {
  Json j = Json::object();
  ReleaseOnThrow keep(j);
  j["dry_run"] = dry;
  j["file"] = d.file_name;
  Json& slots = j["slots"];
  slots = d.slots;
  j["slots_total"] = d.slots.size();
  j["type"] = job.type;
  if (!dry) j[number_var_of(job)] = d.n;
  return j;
}

// The number, the document, its write, its registration and the run's record.
Result<void> create(Job& job, const Target& t, const LoadedTemplate& tpl, const TevoConfig& config,
                    const CommonArgs& common, const RunStart& start) {
  if (common.dry_run) {
    auto made = numbered(job, t, tpl, 0, true);
    if (!made) return template_failed(made.error(), common);
    const Numbered& d = *made;
    emit_outcome(
        CommandOutcome::make(kTool, OutcomeStatus::Planned,
                             fmt::format("[dry-run] Would create {} ({} slots)", d.file_name, d.slots.size())),
        [&] { return document_data(job, d, true); }, common);
    record(config, job, start, std::nullopt, nullptr);
    return {};
  }

  auto opened = tevo_db::TevoDb::open(config.db_path);
  if (!opened)
    return failed_outcome(kTool, "DB error: " + opened.error().outermost(), opened.error().outermost(), common);
  tevo_db::TevoDb& db = *opened;
  auto made = create_numbered(job, t, tpl, db, common);
  if (!made) return std::unexpected(std::move(made.error()));
  const Numbered& d = *made;

  // registered under its file name's prefix and number, so that no two types share an id
  const std::string artifact_id = fmt::format("{}-{:03}", t.type_upper, d.n);
  if (auto r = tevo_db::register_artifact(db, kTool, artifact_id, t.type_upper, d.path); !r)
    return failed_outcome(kTool, "DB write error: " + r.error().outermost(), r.error().outermost(), common);
  record(config, job, start, d.path, &db);

  emit_outcome(
      CommandOutcome::make(kTool, OutcomeStatus::Applied,
                           fmt::format("Created {} ({} slots)", d.file_name, d.slots.size()))
          .with_change("file", d.file_name, "create"),
      [&] { return document_data(job, d, false); }, common);
  return {};
}

}  // namespace

Result<void> run_create(const Cli& cli, const TevoConfig& config, const std::string& config_source,
                        const RunStart& start, const date::year_month_day& day) {
  const CommonArgs& common = cli.common;
  auto job = job_of(cli, config);
  if (!job) return std::unexpected(std::move(job.error()));
  auto tpl = load(*job, common);
  if (!tpl) return std::unexpected(std::move(tpl.error()));

  const Target target{document_output_dir(), to_upper_full(job->type),
                      slugify(job->variables.count("title") ? job->variables.at("title") : ""), format_ymd(day),
                      format_yymmdd(day)};
  if (common.explain) {
    print_plan(*job, target, *tpl, config_source, common);
    return {};
  }
  return create(*job, target, *tpl, config, common, start);
}

}  // namespace dalm_init
