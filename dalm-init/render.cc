#include "render.h"

#include "dalm_unfinished/document_folder.h"
#include "plan.h"
#include "tevo_core/cli.h"
#include "tevo_core/document.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/name_values.h"
#include "tevo_core/outcome.h"
#include "tevo_core/plan_lines.h"
#include "tevo_core/slots.h"
#include "tevo_core/templates.h"
#include "tevo_core/text.h"
#include "tevo_db/run_record.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

namespace dalm_init {

using namespace tevo_core;

namespace {

// What one render run works with besides its template.
struct RenderRun {
  const TevoConfig& config;
  const CommonArgs& common;
  const Render& args;
  const RunStart& start;
};

// The template, the variables and the slot list of a render command line.
struct RenderJob {
  TemplatePaths tpl;
  LoadedTemplate loaded;
  Variables vars;
  Pairs slots;
  std::string output;  // the output path as display text
};

// The rendered and filled text, and its slot counts.
struct RenderedText {
  std::string text;
  SlotCounts counts;  // of the final text
};

// Records a render after its outcome; `output` is none for a dry run.
// The row goes on `db` when the run has a connection open.
void record(const RenderRun& run, const std::string& command, const std::optional<Path>& output, bool dry_run,
            tevo_db::TevoDb* db = nullptr) {
  tevo_db::record_guarded(tevo_db::kJsonlWarning, [&] {
    RunFacts facts{.tool = kTool, .command = command, .args = run.start.args, .output = output, .dry_run = dry_run};
    auto options = tevo_db::RecordOptions::of(run.config, kTool);
    options.db = db;
    tevo_db::record_run(facts, run.start.start, options);
  });
}

// The template's files, loaded; a failure is printed.
Result<LoadedTemplate> load_render_template(const TemplatePaths& tpl, const CommonArgs& common) {
  auto loaded = load_template(tpl.schema_path, tpl.body_path);
  if (loaded) return loaded;
  const Error& e = loaded.error();
  return failed_outcome(kTool, e.cause == Cause::NotFound ? e.outermost() : "template error: " + e.outermost(), common);
}

// The --var pairs (a later value of a name wins) and `date`, unless a pair names it.
Variables render_variables(const Render& args, const std::string& today) {
  Variables vars;
  for (const auto& [name, value] : args.var) vars.insert_or_assign(name, value);
  vars.try_emplace("date", today);
  return vars;
}

// The --slot pairs, then each --slot-file's text, then standard input for --slot-stdin;
// a read failure is printed.
Result<Pairs> slot_list(const Render& args, const CommonArgs& common) {
  Pairs slots = args.slot;
  for (const auto& [name, file] : args.slot_file) {
    auto content = read_text_file(Path(file));
    if (!content)
      return failed_outcome(
          kTool, fmt::format("cannot read slot file '{}': {}", display(Path(file)), content.error().outermost()),
          common);
    slots.emplace_back(name, std::move(*content));
  }
  if (args.slot_stdin) {
    auto content = read_stdin();
    if (content && !valid_utf8(*content)) content = fail(kInvalidUtf8);
    if (!content)
      return failed_outcome(
          kTool, fmt::format("failed to read stdin for slot '{}': {}", *args.slot_stdin, content.error().outermost()),
          common);
    slots.emplace_back(*args.slot_stdin, std::move(*content));
  }
  return slots;
}

// Everything the plan shows and the render needs, read and checked: the template, the
// variables (every required field among them) and the slot contents.
Result<RenderJob> render_job(const RenderRun& run, const std::string& today) {
  RenderJob job;
  job.tpl = resolve_template_paths(run.config.templates_dir, run.args.template_name);
  auto loaded = load_render_template(job.tpl, run.common);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  job.loaded = std::move(*loaded);
  job.vars = render_variables(run.args, today);

  std::vector<std::string> missing;
  for (const auto& name : job.loaded.schema.required_fields)
    if (!job.vars.contains(name)) missing.push_back(name);
  if (!missing.empty())
    return failed_outcome(kTool,
                          fmt::format("missing required vars for template '{}': {}", job.tpl.name, join(missing, ", ")),
                          run.common);

  auto slots = slot_list(run.args, run.common);
  if (!slots) return std::unexpected(std::move(slots.error()));
  job.slots = std::move(*slots);
  job.output = display(run.args.output);
  return job;
}

void print_render_plan(const RenderJob& job, const std::string& config_source, const CommonArgs& common) {
  std::vector<std::string> names;
  for (const auto& s : job.slots) names.push_back(s.first);
  emit_outcome(CommandOutcome::plan(kTool, "Execution plan for dalm-init render",
                                    {
                                        "config_source: " + config_source,
                                        "template: " + job.tpl.name,
                                        "template_schema: " + display(job.tpl.schema_path),
                                        "template_body: " + display(job.tpl.body_path),
                                        "output: " + job.output,
                                        variables_line(job.vars),
                                        "slots: " + join(names, ", "),
                                        tevo_core::plan_bool_line("dry_run", common.dry_run),
                                        "schema_version: " + job.loaded.schema.schema_version,
                                        tevo_core::plan_tool_version_line(),
                                    }),
               common);
}

// The document: the template rendered, its slots filled, and the final text counted.
// Slot contents (a file, standard input) may make the document larger than memory
// allows: rendering and counting then fail as the template does, filling as its slot.
Result<RenderedText> render_text(const RenderJob& job, const CommonArgs& common) {
  auto template_failed = [&](const Error& e) {
    return failed_outcome(kTool, "template error: " + e.outermost(), common);
  };
  RenderedText out;
  auto rendered = render_document(job.loaded, job.vars);
  if (!rendered) return template_failed(rendered.error());
  auto filled = fill_slots(std::move(*rendered), job.slots);
  if (!filled)
    return failed_outcome(
        kTool, fmt::format("slot fill error for '{}': {}", filled.error().name, filled.error().error.outermost()),
        common);
  out.text = std::move(*filled);
  auto counts = count_slots(out.text);
  if (!counts) return template_failed(counts.error());
  out.counts = *counts;
  return out;
}

Json render_data(const RenderJob& job, const RenderedText& r, bool dry_run) {
  return Json{{"dry_run", dry_run},
              {"output", job.output},
              {"slots_filled", r.counts.filled},
              {"slots_remaining", r.counts.empty},
              {"slots_total", r.counts.total},
              {"template", job.tpl.name}};
}

// The output already exists and may not be replaced: the same text is a recorded noop,
// anything else (or an unreadable file) a noop that is not recorded.
Result<void> existing_noop(const RenderRun& run, const RenderJob& job, const RenderedText& r) {
  // found by path, not given as input: anything but a regular file counts as other content
  auto current = read_regular_text_file(run.args.output);
  const bool same = current && *current == r.text;
  const std::string summary = same ? "render noop: " + job.output + " already matches requested content"
                                   : "render noop: " + job.output + " already exists (use --force to overwrite)";
  emit_outcome(CommandOutcome::make(kTool, OutcomeStatus::Noop, summary).with_data(render_data(job, r, false)),
               run.common);
  if (same) record(run, "render", run.args.output, false);
  return {};
}

// Writes the document to the output (its parent created first), then prints and records.
Result<void> write_output(const RenderRun& run, const RenderJob& job, const RenderedText& r) {
  const Path& output = run.args.output;
  // "nd/" names a folder, not a file in one: there is no parent to create, and the
  // write fails.
  if (has_parent_dir(output) && !names_directory(output)) {
    const Path parent = output.parent_path();
    if (auto made = create_dir_all(parent); !made)
      return failed_outcome(
          kTool, fmt::format("failed to create output dir '{}': {}", display(parent), made.error().outermost()),
          run.common);
  }
  Result<CreateResult> written = CreateResult::Created;
  std::optional<tevo_db::TevoDb> db;  // opened only to restore the row of an unfinished save
  if (run.args.force) {
    // A forced render replaces the document, so it waits for the other writers of its
    // folder (fills, saves, closes) as they wait for each other, and writes through the
    // folder it locked. The lock goes before the outcome is printed.
    // It takes the folder as every writer does (take_document_folder): right after the
    // lock, what an unfinished save left beside the document is rolled back, so that the
    // document replaced stands beside its own receipt.
    auto taken =
        dalm_unfinished::take_document_folder(output, dalm_unfinished::FolderUse::Write, [&]() -> tevo_db::TevoDb* {
          if (!db) {
            auto opened = tevo_db::TevoDb::open(run.config.db_path);
            if (!opened) return nullptr;
            db = std::move(*opened);
          }
          return &*db;
        });
    if (!taken) {
      emit_failed(kTool, taken.error().outermost(), run.common);
      return std::unexpected(std::move(taken.error()));
    }
    if (auto w = taken->folder.write(output, r.text); !w) written = std::unexpected(std::move(w.error()));
  } else {
    // Without --force the output is only created, never replaced, even when another
    // process put a file there after the existence check.
    written = write_document(output, r.text, false);
  }
  if (!written) return failed_outcome(kTool, "atomic write failed: " + written.error().outermost(), run.common);
  if (*written == CreateResult::NameTaken) return existing_noop(run, job, r);

  emit_outcome(
      CommandOutcome::make(kTool, OutcomeStatus::Applied,
                           fmt::format("Rendered {} to {} ({} slot fills)", job.tpl.name, job.output, job.slots.size()))
          .with_data(render_data(job, r, false))
          .with_change("file", job.output, "create"),
      run.common);
  record(run, "render", output, false, db ? &*db : nullptr);
  return {};
}

}  // namespace

Result<void> run_render(const TevoConfig& config, const CommonArgs& common, const std::string& config_source,
                        const Render& args, const RunStart& start, const std::string& today) {
  const RenderRun run{config, common, args, start};
  auto job = render_job(run, today);
  if (!job) return std::unexpected(std::move(job.error()));
  if (common.explain) {
    print_render_plan(*job, config_source, common);
    return {};
  }

  auto rendered = render_text(*job, common);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // A name reserved beside a document is none, whether the render would create it,
  // replace it or only plan to: refused before anything at the output is looked at.
  if (auto named = dalm_unfinished::not_a_reserved_name(args.output); !named)
    return failed_outcome(kTool, named.error().outermost(), common);
  if (path_exists(args.output) && !args.force && !common.dry_run) return existing_noop(run, *job, *rendered);

  if (common.dry_run) {
    emit_outcome(CommandOutcome::make(kTool, OutcomeStatus::Planned,
                                      fmt::format("dry-run: would render {} to {} ({} slot fills)", job->tpl.name,
                                                  job->output, job->slots.size()))
                     .with_data(render_data(*job, *rendered, true)),
                 common);
    record(run, "render --dry-run", std::nullopt, true);
    return {};
  }
  return write_output(run, *job, *rendered);
}

}  // namespace dalm_init
