#include "render.h"

#include "plan.h"
#include "tevo_core/cli.h"
#include "tevo_core/document.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/jsonl_log.h"
#include "tevo_core/outcome.h"
#include "tevo_core/plan_lines.h"
#include "tevo_core/slots.h"
#include "tevo_core/templates.h"
#include "tevo_core/text.h"
#include "tevo_db/run_record.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <new>
#include <utility>

namespace dalm_init {

using namespace tevo_core;

namespace {

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

void log_render_execution(const TevoConfig& config, const std::string& command, const std::optional<Path>& output,
                          bool dry_run, const RunStart& start) {
  RunFacts facts{.tool = kTool, .command = command, .args = start.args, .output = output, .dry_run = dry_run};
  tevo_db::RecordOptions rec;
  rec.jsonl_path = config.log_dir / "execution.jsonl";
  rec.db_path = config.db_path;
  rec.session_id = kTool;
  rec.row_output = tevo_db::RowOutputPath::NullUnlessUtf8;
  tevo_db::record_run(facts, start.start, rec);
}

Result<void> run_render(const TevoConfig& config, const CommonArgs& common, const std::string& config_source,
                        const RenderArgs& args, const RunStart& start, const std::string& today) {
  auto fail_with = [&](const std::string& message) { return failed_outcome(kTool, message, message, common); };

  const TemplatePaths tpl = resolve_template_paths(config.templates_dir, args.template_name);
  auto loaded = load_template(tpl.schema_path, tpl.body_path);
  if (!loaded) {
    const Error& e = loaded.error();
    return fail_with(e.cause == Cause::NotFound ? e.outermost() : "template error: " + e.outermost());
  }
  const TemplateSchema* schema = &loaded->schema;

  std::map<std::string, std::string> vars;
  for (const auto& [name, value] : args.var) vars.insert_or_assign(name, value);
  vars.try_emplace("date", today);

  std::vector<std::string> missing;
  for (const auto& name : schema->required_fields)
    if (!vars.contains(name)) missing.push_back(name);
  if (!missing.empty())
    return fail_with(fmt::format("missing required vars for template '{}': {}", tpl.name, join(missing, ", ")));

  SlotPairs slots = args.slot;
  for (const auto& [name, file] : args.slot_file) {
    auto content = read_text_file(Path(file));
    if (!content)
      return fail_with(fmt::format("cannot read slot file '{}': {}", display(Path(file)), content.error().outermost()));
    slots.emplace_back(name, std::move(*content));
  }
  if (args.slot_stdin) {
    auto content = read_stdin();
    if (content && !valid_utf8(*content)) content = fail(kInvalidUtf8);
    if (!content)
      return fail_with(
          fmt::format("failed to read stdin for slot '{}': {}", *args.slot_stdin, content.error().outermost()));
    slots.emplace_back(*args.slot_stdin, std::move(*content));
  }

  const std::string output = display(args.output);
  if (common.explain) {
    std::vector<std::string> names;
    for (const auto& s : slots) names.push_back(s.first);
    auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned, "Execution plan for dalm-init render");
    o.explain = std::vector<std::string>{
        "config_source: " + config_source,
        "template: " + tpl.name,
        "template_schema: " + display(tpl.schema_path),
        "template_body: " + display(tpl.body_path),
        "output: " + output,
        variables_line(vars),
        "slots: " + join(names, ", "),
        tevo_core::plan_bool_line("dry_run", common.dry_run),
        "schema_version: " + schema->schema_version,
        tevo_core::plan_tool_version_line(),
    };
    emit_outcome(o, common);
    return {};
  }

  // Slot contents (a file, standard input) may make the document larger than memory
  // allows: rendering and counting then fail as the template does, filling as its slot.
  std::string rendered;
  std::size_t slots_total = 0;
  try {
    rendered = render_document(*loaded, vars);
    slots_total = slot_names(rendered).size();
  } catch (const std::bad_alloc&) {
    return fail_with("template error: " + sys_message(ENOMEM));
  }
  auto filled = fill_slots(std::move(rendered), slots);
  if (!filled)
    return fail_with(
        fmt::format("slot fill error for '{}': {}", filled.error().name, filled.error().error.outermost()));
  const std::string& text = *filled;
  std::size_t slots_remaining = 0;
  try {
    slots_remaining = count_slots(text).empty;
  } catch (const std::bad_alloc&) {
    return fail_with("template error: " + sys_message(ENOMEM));
  }
  const std::size_t slots_filled = slots_total > slots_remaining ? slots_total - slots_remaining : 0;

  auto data = [&](bool dry) {
    return Json{{"dry_run", dry},
                {"output", output},
                {"slots_filled", slots_filled},
                {"slots_remaining", slots_remaining},
                {"slots_total", slots_total},
                {"template", tpl.name}};
  };
  // The output already exists and may not be replaced: same text is a recorded noop,
  // anything else (or an unreadable file) a noop that is not recorded.
  auto existing_noop = [&]() -> Result<void> {
    // found by path, not given as input: anything but a regular file counts as other content
    auto current = read_regular_text_file(args.output);
    if (current && *current == text) {
      emit_outcome(CommandOutcome::make(kTool, OutcomeStatus::Noop,
                                        "render noop: " + output + " already matches requested content")
                       .with_data(data(false)),
                   common);
      log_render_execution(config, "render", args.output, false, start);
      return {};
    }
    emit_outcome(CommandOutcome::make(kTool, OutcomeStatus::Noop,
                                      "render noop: " + output + " already exists (use --force to overwrite)")
                     .with_data(data(false)),
                 common);
    return {};
  };

  if (path_exists(args.output) && !args.force && !common.dry_run) return existing_noop();

  if (common.dry_run) {
    emit_outcome(CommandOutcome::make(
                     kTool, OutcomeStatus::Planned,
                     fmt::format("dry-run: would render {} to {} ({} slot fills)", tpl.name, output, slots.size()))
                     .with_data(data(true)),
                 common);
    log_render_execution(config, "render --dry-run", std::nullopt, true, start);
    return {};
  }

  // "nd/" names a folder, not a file in one: there is no parent to create, and the
  // write fails.
  if (has_parent_dir(args.output) && !names_directory(args.output)) {
    const Path parent = args.output.parent_path();
    if (auto r = create_dir_all(parent); !r)
      return fail_with(fmt::format("failed to create output dir '{}': {}", display(parent), r.error().outermost()));
  }
  // Without --force the output is only created, never replaced, even when another
  // process put a file there after the check above.
  auto written = write_document(args.output, text, args.force);
  if (!written) return fail_with("atomic write failed: " + written.error().outermost());
  if (*written == CreateResult::NameTaken) return existing_noop();

  emit_outcome(CommandOutcome::make(kTool, OutcomeStatus::Applied,
                                    fmt::format("Rendered {} to {} ({} slot fills)", tpl.name, output, slots.size()))
                   .with_data(data(false))
                   .with_change("file", output, "create"),
               common);
  log_render_execution(config, "render", args.output, false, start);
  return {};
}

}  // namespace dalm_init
