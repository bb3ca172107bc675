// The options that name a close and its terminal data, as dalm-close and the close
// subcommand of tevo-gate both take them.
#pragma once

#include "tevo_core/paths.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tevo_core {

// The parsed close options.
struct CloseArgs {
  std::optional<std::string> artifact_id;
  std::optional<Path> artifact_path;
  std::string terminal_kind;     // checked by the run, not the parser
  std::string summary;           // may be empty
  std::vector<Path> proof_path;  // in the order given
  std::optional<std::string> blocker_reason;
  std::optional<std::string> decision_needed;
  std::optional<std::string> target;
};

// Declares on `app`, in help order: --artifact-id and --artifact-path (exactly one of
// them), --terminal-kind and --summary (required), --proof-path (repeatable), and
// --blocker-reason, --decision-needed, --target. Every option but --proof-path may
// be given once. Text options must be valid UTF-8; paths keep their bytes.
// The declarations refer to this object: it stays where it is until parsing is done.
class CloseOptions {
 public:
  explicit CloseOptions(CLI::App& app);
  CloseOptions(const CloseOptions&) = delete;
  CloseOptions& operator=(const CloseOptions&) = delete;

  // The values after a successful parse.
  CloseArgs values() const;

 private:
  std::string artifact_id_, artifact_path_, terminal_kind_, summary_, blocker_reason_, decision_needed_, target_;
  std::vector<std::string> proof_path_;
  CLI::Option* id_opt_ = nullptr;
  CLI::Option* path_opt_ = nullptr;
  CLI::Option* blocker_opt_ = nullptr;
  CLI::Option* decision_opt_ = nullptr;
  CLI::Option* target_opt_ = nullptr;
};

}  // namespace tevo_core
