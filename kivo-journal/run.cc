#include "run.h"

#include <fmt/format.h>

#include "tevo_core/cli.h"
#include "tevo_core/text.h"

namespace kivo_journal {

using namespace tevo_core;
using kivo_stock::Failure;
using kivo_stock::Job;
using kivo_stock::Placement;
using kivo_stock::Step;

namespace {

constexpr const char* kNameRequired = "--name is required unless --data-file provides stock_name";

class Journal final : public kivo_stock::StockProgram {
 public:
  std::string tool() const override { return kTool; }
  std::string kind() const override { return "journal"; }
  std::string artifact_prefix() const override { return "JOURNAL"; }
  std::optional<std::string> number_variable() const override { return "journal_number"; }

  // Every journal of a stock lies in its "decision_" folder, whatever its type.
  Path document_dir(const Path& output_root, const Job& job) const override {
    return output_root / "Stock" / "journal" / ("decision_" + kivo_stock::flatten_slashes(name(job)));
  }

  std::pair<std::string, std::string> failure_texts(const Failure& f) const override {
    const std::string& e = f.text;
    switch (f.step) {
      case Step::Config: return {e, e};
      case Step::DataFile: return {"DATA_FILE_ERROR: " + e, e};
      case Step::StockName: return {e, e};
      case Step::SchemaMissing: return missing("template schema not found: " + e);
      case Step::BodyMissing: return missing("template body not found: " + e);
      case Step::Template: return {"TEMPLATE_ERROR: " + e, e};
      case Step::Db: return {"DB_ERROR: " + e, e};
      case Step::Render: return {"RENDER_ERROR: " + e, e};
      case Step::Write: return {"WRITE_ERROR: " + e, e};
    }
    return {e, e};
  }

  std::optional<Failure> check(const Job& job) const override {
    if (!job.stock_name || is_blank(*job.stock_name)) return Failure{Step::StockName, kNameRequired};
    return std::nullopt;
  }

  CommandOutcome plan(const Job& job, const Cli& cli) const override {
    Json data = {{"data_file", cli.data_file ? Json(display(*cli.data_file)) : Json(nullptr)},
                 {"db_path", display(job.config.db_path)},
                 {"dry_run", cli.common.dry_run},
                 {"log_dir", display(job.config.log_dir)},
                 {"name", name(job)},
                 {"template_body", display(job.body_path)},
                 {"template_schema", display(job.schema_path)},
                 {"ticker", cli.ticker},
                 {"tool", kTool},
                 {"tool_version", kToolVersion},
                 {"type", cli.variant}};
    return CommandOutcome::make(kTool, OutcomeStatus::Planned,
                                fmt::format("Would create {} journal for {} ({})", cli.variant, name(job), cli.ticker))
        .with_data(std::move(data));
  }

  CommandOutcome dry_run(const Job& job, const Cli& cli, const Placement& p) const override {
    return CommandOutcome::make(kTool, OutcomeStatus::Planned, "[dry-run] Would create " + display(p.path))
        .with_data(placed_data(job, cli, p));
  }

  CommandOutcome created(const Job& job, const Cli& cli, const Placement& p) const override {
    Json data = placed_data(job, cli, p);
    data["journal_number"] = p.number;
    return CommandOutcome::make(kTool, OutcomeStatus::Applied, "Created " + display(p.path)).with_data(std::move(data));
  }

 private:
  static const std::string& name(const Job& job) { return *job.stock_name; }  // present after check()

  static std::pair<std::string, std::string> missing(const std::string& summary) {
    return {summary, "TEMPLATE_NOT_FOUND: " + summary};
  }

  static Json placed_data(const Job& job, const Cli& cli, const Placement& p) {
    return {{"dir", display(p.dir)},      {"dry_run", cli.common.dry_run}, {"file", p.file},
            {"name", name(job)},          {"ticker", cli.ticker},          {"type", cli.variant}};
  }
};

}  // namespace

Result<void> run(const Cli& cli, SteadyTime start, const std::vector<std::string>& words) {
  return kivo_stock::run_stock_doc(Journal{}, cli, start, words);
}

}  // namespace kivo_journal
