/*
 * Defines the snapshot program as the hooks that kivo_stock::run_stock_doc calls. Unlike the
 * journal, a snapshot needs no stock name, keeps every stock and mode in one folder, and gives the
 * template no padded number variable, so only the outcome data carries snapshot_number. Failure
 * codes go into the error message, which holds ": " so main adds no error line. Summaries stay
 * bare except for data-file failures.
 */
#include "run.h"

#include <fmt/format.h>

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
  // With no variable set, a body's ${snapshot_number} stays unreplaced, as the tests show.
  std::optional<std::string> padded_number_variable() const override { return std::nullopt; }

  // One folder for the snapshots of every stock and mode.
  Path document_dir(const Path& output_root, const Job&) const override { return output_root / "Stock" / "snapshot"; }

  std::pair<std::string, std::string> failure_texts(const Failure& f) const override {
    const std::string& e = f.text;
    switch (f.step) {
      case Step::Config:
        return {e, "CONFIG_ERROR: " + e};
      case Step::DataFile:
        // Unlike the other steps worded here, the summary keeps the code as well.
        return {"DATA_FILE_ERROR: " + e, "DATA_FILE_ERROR: " + e};
      case Step::StockName:
        return {e, e};  // never: a snapshot needs no stock name
      case Step::TemplateMissing:
        return kivo_stock::template_missing_texts(f);
      case Step::Template:
        return {e, "TEMPLATE_ERROR: " + e};
      case Step::Db:
        return {e, "DB_ERROR: " + e};
      case Step::Render:
        return {e, "RENDER_ERROR: " + e};
      case Step::Write:
        return {e, "WRITE_ERROR: " + e};
    }
    return {e, e};
  }

  std::optional<Failure> check(const Job&) const override { return std::nullopt; }

  CommandOutcome plan(const Job& job, const Cli& cli) const override {
    Json data = kivo_stock::plan_data(job, cli, kTool);
    data["mode"] = cli.variant;
    // Null when no data file gave a stock name, while placed_data below reports an empty string in
    // the same case.
    data["stock_name"] = job.stock_name ? Json(*job.stock_name) : Json(nullptr);
    return CommandOutcome::make(kTool, OutcomeStatus::Planned,
                                fmt::format("explain: snapshot {} mode={}", cli.ticker, cli.variant))
        .with_data(std::move(data));
  }

  std::string number_data_key() const override { return "snapshot_number"; }

  Json placed_data(const Job& job, const Cli& cli, const Placement& p) const override {
    return {{"dry_run", cli.common.dry_run},
            {"file", p.file},
            {"mode", cli.variant},
            {"stock_name", job.stock_name.value_or("")},
            {"ticker", cli.ticker}};
  }
};

}  // namespace

Result<void> run(const Cli& cli, const RunStart& start) { return kivo_stock::run_stock_doc(Snapshot{}, cli, start); }

}  // namespace kivo_snapshot
