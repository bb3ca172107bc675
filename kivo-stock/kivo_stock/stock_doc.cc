#include "kivo_stock/stock_doc.h"

#include "tevo_core/atomic_write.h"
#include "tevo_core/cli.h"
#include "tevo_core/dirs.h"
#include "tevo_core/document.h"
#include "tevo_core/finish.h"
#include "tevo_core/stock_data.h"
#include "tevo_core/version.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"
#include "tevo_db/numbered.h"
#include "tevo_db/run_record.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

namespace kivo_stock {

using namespace tevo_core;

namespace {

template <class T>
using StepResult = std::expected<T, Failure>;

std::unexpected<Failure> step_failed(Step step, const Error& e) {
  return std::unexpected(Failure{step, e.outermost()});
}

// Configuration, template paths and variables: the steps before the program's own check.
StepResult<Job> prepare(const StockProgram& program, const StockArgs& args) {
  auto config = TevoConfig::load(args.config);
  if (!config) return step_failed(Step::Config, config.error());
  Job job;
  job.config = std::move(*config);
  job.today = operational_date();
  // the template of the type or mode is looked up by its name, "/" flattened as in the
  // document's own name, so that it stays inside the templates folder
  job.template_name = program.kind() + "-" + flatten_slashes(args.variant);
  job.schema_path = job.config.templates_dir / (job.template_name + ".toml");
  job.body_path = job.config.templates_dir / (job.template_name + ".body.md");

  job.vars["ticker"] = args.ticker;
  job.vars["date"] = format_ymd(job.today);
  if (args.name) job.vars["stock_name"] = *args.name;
  if (args.data_file) {
    auto data = stock_data::load_stock_vars(*args.data_file, args.ticker);
    if (!data) return step_failed(Step::DataFile, data.error());
    for (auto& [name, value] : *data) job.vars[name] = std::move(value);
  }
  if (auto it = job.vars.find("stock_name"); it != job.vars.end()) job.stock_name = it->second;
  return job;
}

StepResult<LoadedTemplate> load_templates(const Job& job) {
  auto tpl = load_template(job.schema_path, job.body_path);
  if (!tpl)
    return step_failed(tpl.error().cause == Cause::NotFound ? Step::TemplateMissing : Step::Template, tpl.error());
  return std::move(*tpl);
}

// The document text for number `n`: every variable substituted, declared by the schema
// or not. Large variables (a data file's) can make it larger than memory allows.
StepResult<std::string> document_text(const StockProgram& program, const Job& job, const LoadedTemplate& tpl,
                                      std::uint32_t n) {
  try {
    Variables vars = job.vars;
    if (auto name = program.padded_number_variable()) vars[*name] = pad3(n);
    auto text = render_document(tpl, vars);
    if (!text) return std::unexpected(Failure{Step::Render, text.error().outermost()});
    return std::move(*text);
  } catch (const std::bad_alloc&) {  // the copy of the variables
    return std::unexpected(Failure{Step::Render, sys_message(ENOMEM)});
  }
}

// Where the document of number `n` goes (the folder below the output root, the name, the
// path); they may be as long as the variables that name them (a stock name). Error:
// "Cannot allocate memory" when memory runs out, the Write step's failure.
Result<Placement> place(const StockProgram& program, const Job& job, const StockArgs& args, std::uint32_t n,
                        bool dry) try {
  Placement p;
  p.number = n;
  p.dir = program.document_dir(output_root(), job);
  p.file = stock_document_name(program.kind(), args.variant, n, args.ticker, dry);
  p.path = p.dir / p.file;
  return p;
} catch (const std::bad_alloc&) {
  return out_of_memory();
}

// The create-only write; running out of memory on its way (the folder's path, an error's
// text) fails as the write, and leaves no file behind.
Result<CreateResult> create_at_place(const Placement& p, std::string_view text) try {
  return atomic_create(p.path, text);
} catch (const std::bad_alloc&) {
  return out_of_memory();
}

// Creates the document under the day's first number whose name is free: an existing
// document, of this day or an earlier one, is never replaced. Every name taken is a
// failed write. A number is committed only once its document has its place, so that
// running out of memory there leaves the counter as it stood.
StepResult<Placement> create_document(const StockProgram& program, const Job& job, const StockArgs& args,
                                      const LoadedTemplate& tpl, tevo_db::TevoDb& db) {
  Placement p;
  auto place_number = [&](std::uint32_t n) -> Result<void> {
    auto placed = place(program, job, args, n, false);
    if (!placed) return std::unexpected(std::move(placed.error()));
    p = std::move(*placed);
    return {};
  };
  std::optional<Failure> render_failure;  // the Render step's failure, not a write
  auto create = [&](std::uint32_t n) -> Result<CreateResult> {
    auto text = document_text(program, job, tpl, n);
    if (!text) {
      render_failure = std::move(text.error());
      return fail(render_failure->text);
    }
    return create_at_place(p, *text);
  };
  auto created = tevo_db::create_numbered(db, program.kind(), format_yymmdd(job.today), create, place_number);
  if (render_failure) return std::unexpected(std::move(*render_failure));
  if (!created)
    return step_failed(created.error().step == tevo_db::NumberedStep::Counter ? Step::Db : Step::Write,
                       created.error().error);
  return p;
}

// Records the run as both programs do: RecordOptions::of the configuration and the
// tool, the row on the run's own connection `db`, the row's failure silent. A dry run
// leaves its log line only, and a failure to write it goes unsaid.
void record(const StockProgram& program, const Job& job, const StockArgs& args, const RunStart& start,
            tevo_db::TevoDb* db, std::optional<Path> output) {
  const bool dry = args.common.dry_run;
  tevo_db::record_guarded(dry ? std::nullopt : std::optional(tevo_db::kJsonlWarning), [&] {
    tevo_db::RecordOptions rec = tevo_db::RecordOptions::of(job.config, program.tool());
    rec.db = db;
    rec.db_write_warning.reset();
    if (dry) {
      rec.jsonl_warning.reset();
      rec.sqlite_enabled = false;
    }
    tevo_db::record_run(RunFacts{.tool = program.tool(),
                                 .command = args.variant,
                                 .args = start.args,
                                 .output = std::move(output),
                                 .dry_run = dry},
                        start.start, rec);
  });
}

}  // namespace

std::expected<StockArgs, int> parse_stock_cli(const CliSpec& shape, std::vector<std::string> words) {
  auto app = make_app(shape.program, shape.about);
  StockArgs args;
  std::string name, data_file, config;
  once(app->add_option("--ticker", args.ticker, "Stock ticker code (e.g. 005930)")
           ->type_name("TICKER")
           ->required()
           ->check(utf8_text()));
  CLI::Option* name_opt = nullptr;
  if (shape.has_name)
    name_opt = once(app->add_option("--name", name, "Stock name (e.g. 삼성전자). Optional when --data-file provides it")
                        ->type_name("NAME")
                        ->check(utf8_text()));
  once(app->add_option(shape.variant_option, args.variant, shape.variant_help)
           ->type_name(shape.variant_value_name)
           ->default_val(shape.variant_default)
           ->check(utf8_text()));
  CLI::Option* data_opt =
      once(app->add_option("--data-file", data_file, "Path to flat stock JSON or collect-daily output JSON")
               ->type_name("DATA_FILE"));
  CLI::Option* config_opt = add_config_option(*app, config, "Override config file path");
  CommonArgs::augment_args(*app, args.common);

  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);
  if (name_opt && name_opt->count() > 0) args.name = name;
  args.data_file = given_path(data_opt, data_file);
  args.config = given_path(config_opt, config);
  return args;
}

Result<void> run_stock_doc(const StockProgram& program, const StockArgs& args, const RunStart& start) {
  const CommonArgs& common = args.common;
  auto failed = [&](const Failure& f) {
    auto [summary, message] = program.failure_texts(f);
    return failed_outcome(program.tool(), summary, message, common);
  };

  auto job = prepare(program, args);
  if (!job) return failed(job.error());
  if (auto f = program.check(*job)) return failed(*f);
  if (common.explain) {
    emit_outcome(program.plan(*job, args), common);
    return {};
  }
  auto tpl = load_templates(*job);
  if (!tpl) return failed(tpl.error());

  if (common.dry_run) {
    // the whole document is rendered, then only the run's log line is written
    if (auto text = document_text(program, *job, *tpl, 0); !text) return failed(text.error());
    const auto p = place(program, *job, args, 0, true);
    if (!p) return failed(Failure{Step::Write, p.error().outermost()});
    emit_outcome(
        CommandOutcome::make(program.tool(), OutcomeStatus::Planned, "[dry-run] Would create " + display(p->path))
            .with_data(program.placed_data(*job, args, *p)),
        common);
    record(program, *job, args, start, nullptr, std::nullopt);
    return {};
  }

  auto db = tevo_db::TevoDb::open(job->config.db_path);
  if (!db) return failed(Failure{Step::Db, db.error().outermost()});
  auto placed = create_document(program, *job, args, *tpl, *db);
  if (!placed) return failed(placed.error());
  const std::string artifact_id = program.artifact_prefix() + "-" + pad3(placed->number);
  if (auto r = tevo_db::register_artifact(*db, program.tool(), artifact_id, program.kind(), placed->path); !r)
    return failed(Failure{Step::Db, r.error().outermost()});

  record(program, *job, args, start, &*db, placed->path);

  Json data = program.placed_data(*job, args, *placed);
  data[program.number_data_key()] = placed->number;
  emit_outcome(CommandOutcome::make(program.tool(), OutcomeStatus::Applied, "Created " + display(placed->path))
                   .with_data(std::move(data)),
               common);
  return {};
}

Json plan_data(const Job& job, const StockArgs& args, const std::string& tool) {
  return {{"data_file", args.data_file ? Json(display(*args.data_file)) : Json(nullptr)},
          {"db_path", display(job.config.db_path)},
          {"dry_run", args.common.dry_run},
          {"log_dir", display(job.config.log_dir)},
          {"template_body", display(job.body_path)},
          {"template_schema", display(job.schema_path)},
          {"ticker", args.ticker},
          {"tool", tool},
          {"tool_version", kToolVersion}};
}

std::pair<std::string, std::string> template_missing_texts(const Failure& f) {
  return {f.text, "TEMPLATE_NOT_FOUND: " + f.text};
}

}  // namespace kivo_stock
