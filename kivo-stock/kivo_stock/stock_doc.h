// The road both stock document programs share: command line, variables from the
// command line and a stock data file, the template of the type or mode, the day's
// number, the create-only write, registration and run recording. Each program
// supplies its own texts (summaries, error messages, outcome data) through a
// StockProgram; the order of the steps lives here once.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/config.h"
#include "tevo_core/document.h"
#include "tevo_core/error.h"
#include "tevo_core/json_write.h"
#include "tevo_core/outcome.h"
#include "tevo_core/paths.h"
#include "tevo_core/run_start.h"

#include <date/date.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo_stock {

using tevo_core::CommonArgs;
using tevo_core::Path;

// One program's command line. `variant` is the journal type or the snapshot mode.
struct StockArgs {
  std::string ticker;
  std::optional<std::string> name;  // the journal's --name
  std::string variant;
  std::optional<Path> data_file;
  std::optional<Path> config;
  CommonArgs common;
};

// What a program's command line declares besides --ticker, --data-file and --config.
struct CliSpec {
  std::string program;  // "kivo-journal"
  std::string about;
  bool has_name = false;           // --name NAME
  std::string variant_option;      // "--type"
  std::string variant_value_name;  // "TYPE"
  std::string variant_default;     // "decision"
  std::string variant_help;        // "Journal type"
};

// Parses the words after the program name, or gives the exit code after help or
// version (0) or a usage error (2).
std::expected<StockArgs, int> parse_stock_cli(const CliSpec& shape, std::vector<std::string> words);

// The steps that can fail, each with its own texts in each program (Render: the
// document could not be built, memory having run out; Write: the document could not be
// written, or placed, its path not made for want of memory: "Cannot allocate memory",
// nothing written and, before the number is committed, the counter as it stood).
enum class Step { Config, DataFile, StockName, TemplateMissing, Template, Db, Render, Write };

// A failed step: `text` is the failing operation's outermost message ("template
// schema not found: {}" or "template body not found: {}" for a missing file).
struct Failure {
  Step step;
  std::string text;
};

// Everything known before the templates are read.
struct Job {
  tevo_core::TevoConfig config;
  date::year_month_day today;  // the operational date, taken once per run
  std::string template_name;
  Path schema_path;
  Path body_path;
  tevo_core::Variables vars;              // ticker, date, stock_name (journal --name), then the data file's
  std::optional<std::string> stock_name;  // the final "stock_name" variable, untrimmed
};

// Where a document goes.
struct Placement {
  std::uint32_t number = 0;  // 0 in a dry run
  Path dir;
  std::string file;
  Path path;
};

// A stock document program: its names and its texts.
class StockProgram {
 public:
  virtual ~StockProgram() = default;

  virtual std::string tool() const = 0;             // "kivo-journal": tool, agent id and session id
  virtual std::string kind() const = 0;             // "journal": template prefix, counter, registry type
  virtual std::string artifact_prefix() const = 0;  // "JOURNAL"
  // The template variable that receives the document's number in three digits
  // ("journal_number" holds "007"); none: the template is given no number.
  virtual std::optional<std::string> padded_number_variable() const = 0;
  // The document directory below the output root.
  virtual Path document_dir(const Path& output_root, const Job& job) const = 0;

  // The summary and the error message of a failed step.
  virtual std::pair<std::string, std::string> failure_texts(const Failure& f) const = 0;
  // A program's own check of the variables after the data file; none to go on.
  virtual std::optional<Failure> check(const Job& job) const = 0;
  // The outcome of --explain.
  virtual tevo_core::CommandOutcome plan(const Job& job, const StockArgs& args) const = 0;
  // The data of a dry run's and a created document's outcome; a created one's also
  // holds the number under number_data_key().
  virtual tevo_core::Json placed_data(const Job& job, const StockArgs& args, const Placement& p) const = 0;
  // The key under which a created document's outcome data holds its number, as an
  // integer ("journal_number" holds 7).
  virtual std::string number_data_key() const = 0;
};

// The plan data both programs show: "data_file" (null without one), "db_path", "dry_run",
// "log_dir", "template_body", "template_schema", "ticker", "tool", "tool_version".
tevo_core::Json plan_data(const Job& job, const StockArgs& args, const std::string& tool);

// The summary and error message of a missing template file, the same in both programs:
// the failure's text, and "TEMPLATE_NOT_FOUND: " followed by it.
std::pair<std::string, std::string> template_missing_texts(const Failure& f);

// The whole run of one command line. Prints every outcome, the failed ones too; an
// error carries the message for the program's "error:" line. A dry run and a created
// document are recorded with `start`'s instant and words.
tevo_core::Result<void> run_stock_doc(const StockProgram& program, const StockArgs& args,
                                      const tevo_core::RunStart& start);

}  // namespace kivo_stock
