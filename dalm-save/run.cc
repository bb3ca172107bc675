#include "run.h"

#include "dalm_save/evaluation.h"
#include "dalm_save/request.h"
#include "dalm_unfinished/document_folder.h"
#include "execute.h"
#include "record.h"
#include "registry.h"
#include "save_run.h"
#include "tevo_core/cli.h"
#include "tevo_core/config.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/outcome.h"
#include "tevo_core/plan_lines.h"
#include "tevo_core/save_request.h"
#include "tevo_core/templates.h"

#include <string>
#include <utility>
#include <vector>

namespace dalm_save {

using namespace tevo_core;

namespace {

// A configuration whose database path is empty or the bare root was not loaded from anywhere.
// (dalm-init's plan names the --config path or the default file instead: the two texts differ.)
std::string config_source(const TevoConfig& config) {
  const auto parts = components(config.db_path);
  const bool bare = parts.empty() || (parts.size() == 1 && parts.front() == "/");
  return bare ? "default" : "loaded";
}

// True when the save is going to write: a verdict that does not deny, outside a dry
// run, with a document to write.
bool will_write(const SaveEvaluation& ev, bool dry_run) {
  return !dry_run && ev.verdict.verdict != GateDecision::Deny && ev.rendered_content && ev.schema_version;
}

// Takes the document's folder through the one call of every writer: the document's
// name checked, the folder locked and, for a run that will write, what an unfinished
// save left there rolled back, with the restored row on the run's own connection.
// Whether anything was rolled back.
Result<bool> take_folder(LockedFolder& folder, const Path& document, Registry& reg, bool dry_run) {
  using dalm_unfinished::FolderUse;
  auto taken = dalm_unfinished::take_document_folder(document, dry_run ? FolderUse::Judge : FolderUse::Write,
                                                     [&reg] { return reg.db(); });
  if (!taken) return std::unexpected(std::move(taken.error()));
  folder = std::move(taken->folder);
  return taken->rolled_back.found;
}

// Every writer of one document waits for the others: the save holds the lock of the
// document's folder from the evaluation, which reads the document, the receipt and a
// spare, through its last write, and works on the folder through the lock's
// descriptor. It takes the folder through take_document_folder: a document at a name
// reserved beside another is refused first, and right after it takes the lock, a save
// that will write rolls back what an unfinished save left there. A folder that does not
// exist yet has nothing to read, so its request is evaluated unlocked; only a save that
// will write makes the folder, locks it (and rolls back), and evaluates again if a
// document, a receipt or anything to roll back arrived there meanwhile. A folder that
// cannot be made is left to the save, which reports it. The lock is dropped before the
// run prints and records its ending.
tevo_db::ToolEnding locked_save(const SaveRun& run, ArtifactSaveRequest request, bool dry_run) {
  using tevo_db::ToolEnding;
  const Path receipt_path = ArtifactReceipt::sidecar_path(request.output_path);
  Registry reg(run.config);
  LockedFolder folder;
  if (auto taken = take_folder(folder, request.output_path, reg, dry_run); !taken)
    return ToolEnding::failed(kTool, std::move(taken.error()));
  std::optional<ArtifactSaveRequest> again;
  if (!folder.held()) again = request;
  auto ev = evaluate_structured_save(run.config, std::move(request), &folder);
  if (!ev) return ToolEnding::error(std::move(ev.error()));
  if (!folder.held() && will_write(*ev, dry_run) && create_dir_all(name_parent(receipt_path))) {
    auto rolled = take_folder(folder, ev->output_path, reg, dry_run);
    if (!rolled) return ToolEnding::failed(kTool, std::move(rolled.error()));
    if (folder.held() && (*rolled || folder.exists(ev->output_path) || folder.exists(ev->receipt_path))) {
      ev = evaluate_structured_save(run.config, std::move(*again), &folder);
      if (!ev) return ToolEnding::error(std::move(ev.error()));
    }
  }
  if (ev->verdict.verdict == GateDecision::Deny)
    return with_registry(failure_ending(run, ev->request, "save denied by gate", ev->output_path,
                                        [verdict = std::make_shared<const GateVerdict>(std::move(ev->verdict))] {
                                          return verdict_to_json(*verdict);
                                        }),
                         reg);
  return execute_save(run, std::move(*ev), dry_run, folder, reg);
}

// The lines of the --explain plan; the schema is read when its file exists, and a
// schema that does not load is the error ("reading template schema {}", "parsing template TOML {}").
Result<std::vector<std::string>> plan_lines(const TevoConfig& config, const ArtifactSaveRequest& request,
                                            bool dry_run) {
  std::vector<std::string> lines = {
      "config_source: " + config_source(config),
      plan_enum_line("request_mode", label(request.mode)),
      "doc_type: " + request.doc_type,
      "title: " + request.title,
      "output_path: " + display(request.output_path),
      "artifact_id: " + request.resolved_artifact_id(),
      plan_bool_line("dry_run", dry_run),
      tevo_core::plan_tool_version_line(),
  };
  if (request.template_) {
    const TemplatePaths paths = resolve_template_paths(config.templates_dir, *request.template_);
    lines.push_back("template_schema: " + display(paths.schema_path));
    lines.push_back("template_body: " + display(paths.body_path));
    if (path_exists(paths.schema_path)) {
      auto schema = load_template_schema(paths.schema_path);
      if (!schema) return std::unexpected(std::move(schema.error()));
      lines.push_back("schema_version: " + schema->schema_version);
    }
  }
  return lines;
}

}  // namespace

Result<void> run(const Cli& cli, const RunStart& start) {
  auto config = TevoConfig::load(cli.config);
  if (!config) return config_failed(kTool, config.error(), cli.common);
  auto tool_run = tevo_db::ToolRun::of(*config, kTool, start);
  const SaveRun save_run{std::move(*config), cli.common, std::move(tool_run)};

  auto request = load_request(cli.from);
  if (!request) return std::unexpected(std::move(request.error()));
  if (auto valid = request->validate(); !valid) {
    const std::string text = valid.error().text();
    return failed_outcome(kTool, "invalid request: " + text, text, cli.common);
  }
  const bool dry_run = effective_dry_run(save_run, *request);

  if (cli.common.explain) {
    auto lines = plan_lines(save_run.config, *request, dry_run);
    if (!lines) return std::unexpected(std::move(lines.error()));
    emit_outcome(CommandOutcome::plan(kTool, "Execution plan for dalm-save", std::move(*lines)), cli.common);
    return {};
  }

  if (request->mode == ArtifactSaveMode::RawMarkdown)
    return end_run(save_run, failure_ending(save_run, *request, "raw_markdown mode is not implemented in this P0 slice",
                                            request->output_path, {}));

  return end_run(save_run, locked_save(save_run, std::move(*request), dry_run));
}

}  // namespace dalm_save
