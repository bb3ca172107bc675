/*
 * Defines the journal program as a set of hooks that kivo_stock::run_stock_doc calls: naming, the
 * document's folder, the wording of each failure step, the stock-name check, the --explain plan
 * and the data of a placed document. A journal needs a stock name, from --name or from the data
 * file, and check() rejects a missing or blank one before any hook that reads it. The padded
 * number fills the template's journal_number variable and is reported under the same data key.
 */
#include "run.h"

#include "tevo_core/document.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

namespace kivo_journal {

using namespace tevo_core;
using kivo_stock::Failure;
using kivo_stock::Job;
using kivo_stock::Placement;
using kivo_stock::Step;

namespace {

// Wording of the StockName failure, used as both the summary and the error text.
constexpr const char* kNameRequired = "--name is required unless --data-file provides stock_name";

class Journal final : public kivo_stock::StockProgram {
 public:
  std::string tool() const override { return kTool; }
  std::string kind() const override { return "journal"; }
  std::string artifact_prefix() const override { return "JOURNAL"; }
  std::optional<std::string> padded_number_variable() const override { return "journal_number"; }

  // Every journal of a stock lies in its "decision_" folder, whatever its type.
  Path document_dir(const Path& output_root, const Job& job) const override {
    return output_root / "Stock" / "journal" / ("decision_" + flatten_slashes(name(job)));
  }

  // The code-prefixed text goes first in the pair and the bare cause second; the bare cause is the
  // error message that main prints on its "error:" line.
  std::pair<std::string, std::string> failure_texts(const Failure& f) const override {
    const std::string& e = f.text;
    switch (f.step) {
      case Step::Config:
        return {e, e};
      case Step::DataFile:
        return {"DATA_FILE_ERROR: " + e, e};
      case Step::StockName:
        return {e, e};
      case Step::TemplateMissing:
        return kivo_stock::template_missing_texts(f);
      case Step::Template:
        return {"TEMPLATE_ERROR: " + e, e};
      case Step::Db:
        return {"DB_ERROR: " + e, e};
      case Step::Render:
        return {"RENDER_ERROR: " + e, e};
      case Step::Write:
        return {"WRITE_ERROR: " + e, e};
    }
    // Reached only for a Step value outside the listed cases; it falls back to the bare text for
    // both.
    return {e, e};
  }

  std::optional<Failure> check(const Job& job) const override {
    // A name that is_blank rejects counts as missing, so name() below can dereference stock_name
    // without a check.
    if (!job.stock_name || is_blank(*job.stock_name)) return Failure{Step::StockName, kNameRequired};
    return std::nullopt;
  }

  CommandOutcome plan(const Job& job, const Cli& cli) const override {
    Json data = kivo_stock::plan_data(job, cli, kTool);
    data["name"] = name(job);
    data["type"] = cli.variant;
    return CommandOutcome::make(kTool, OutcomeStatus::Planned,
                                fmt::format("Would create {} journal for {} ({})", cli.variant, name(job), cli.ticker))
        .with_data(std::move(data));
  }

  std::string number_data_key() const override { return "journal_number"; }

  Json placed_data(const Job& job, const Cli& cli, const Placement& p) const override {
    return {{"dir", display(p.dir)}, {"dry_run", cli.common.dry_run}, {"file", p.file},
            {"name", name(job)},     {"ticker", cli.ticker},          {"type", cli.variant}};
  }

 private:
  static const std::string& name(const Job& job) { return *job.stock_name; }  // present after check()
};

}  // namespace

// A fresh Journal, which has no fields, is handed to the shared stock document flow on each run.
Result<void> run(const Cli& cli, const RunStart& start) { return kivo_stock::run_stock_doc(Journal{}, cli, start); }

}  // namespace kivo_journal
