#include "run.h"

#include <fmt/format.h>

#include "tevo_core/cli.h"

namespace kivo_snapshot {

using namespace tevo_core;
using kivo_stock::Failure;
using kivo_stock::Job;
using kivo_stock::Placement;
using kivo_stock::Step;

namespace {

// Here the code stands in the error message and the bare cause in the summary.
class Snapshot final : public kivo_stock::StockProgram {
 public:
  std::string tool() const override { return kTool; }
  std::string kind() const override { return "snapshot"; }
  std::string artifact_prefix() const override { return "SNAPSHOT"; }
  std::optional<std::string> number_variable() const override { return std::nullopt; }

  // One folder for the snapshots of every stock and mode.
  Path document_dir(const Path& output_root, const Job&) const override {
    return output_root / "Stock" / "snapshot";
  }

  std::pair<std::string, std::string> failure_texts(const Failure& f) const override {
    const std::string& e = f.text;
    switch (f.step) {
      case Step::Config: return {e, "CONFIG_ERROR: " + e};
      case Step::DataFile: return {"DATA_FILE_ERROR: " + e, "DATA_FILE_ERROR: " + e};
      case Step::StockName: return {e, e};  // never: a snapshot needs no stock name
      case Step::SchemaMissing: return missing("template schema not found: " + e);
      case Step::BodyMissing: return missing("template body not found: " + e);
      case Step::Template: return {e, "TEMPLATE_ERROR: " + e};
      case Step::Db: return {e, "DB_ERROR: " + e};
      case Step::Render: return {e, "RENDER_ERROR: " + e};
      case Step::Write: return {e, "WRITE_ERROR: " + e};
    }
    return {e, e};
  }

  std::optional<Failure> check(const Job&) const override { return std::nullopt; }

  CommandOutcome plan(const Job& job, const Cli& cli) const override {
    Json data = {{"data_file", cli.data_file ? Json(display(*cli.data_file)) : Json(nullptr)},
                 {"db_path", display(job.config.db_path)},
                 {"dry_run", cli.common.dry_run},
                 {"log_dir", display(job.config.log_dir)},
                 {"mode", cli.variant},
                 {"stock_name", job.stock_name ? Json(*job.stock_name) : Json(nullptr)},
                 {"template_body", display(job.body_path)},
                 {"template_schema", display(job.schema_path)},
                 {"ticker", cli.ticker},
                 {"tool", kTool},
                 {"tool_version", kToolVersion}};
    return CommandOutcome::make(kTool, OutcomeStatus::Planned,
                                fmt::format("explain: snapshot {} mode={}", cli.ticker, cli.variant))
        .with_data(std::move(data));
  }

  CommandOutcome dry_run(const Job& job, const Cli& cli, const Placement& p) const override {
    return CommandOutcome::make(kTool, OutcomeStatus::Planned, "[dry-run] Would create " + display(p.path))
        .with_data(placed_data(job, cli, p));
  }

  CommandOutcome created(const Job& job, const Cli& cli, const Placement& p) const override {
    Json data = placed_data(job, cli, p);
    data["snapshot_number"] = p.number;
    return CommandOutcome::make(kTool, OutcomeStatus::Applied, "Created " + display(p.path)).with_data(std::move(data));
  }

 private:
  static std::pair<std::string, std::string> missing(const std::string& summary) {
    return {summary, "TEMPLATE_NOT_FOUND: " + summary};
  }

  static Json placed_data(const Job& job, const Cli& cli, const Placement& p) {
    return {{"dry_run", cli.common.dry_run},
            {"file", p.file},
            {"mode", cli.variant},
            {"stock_name", job.stock_name.value_or("")},
            {"ticker", cli.ticker}};
  }
};

}  // namespace

Result<void> run(const Cli& cli, SteadyTime start, const std::vector<std::string>& words) {
  return kivo_stock::run_stock_doc(Snapshot{}, cli, start, words);
}

}  // namespace kivo_snapshot
