#include "run.h"

#include "tevo_core/files.h"
#include "tevo_core/finish.h"

#include <utility>

namespace tevo_status {

tevo_core::Result<std::string> read_regular_text(const tevo_core::Path& p) {
  return tevo_core::read_regular_text_file(p);
}

CommandOutcome outcome(OutcomeStatus status, std::string summary) {
  return CommandOutcome::make(kTool, status, std::move(summary));
}

std::optional<TevoDb> open_or_report(const TevoConfig& cfg, const CommonArgs& common) {
  auto db = TevoDb::open(cfg.db_path);
  if (db) return std::move(*db);
  tevo_core::emit_failed(kTool, "Cannot open DB: " + db.error().outermost(), common);
  return std::nullopt;
}

int run(const Cli& cli) {
  const TevoConfig cfg = TevoConfig::load_or_defaults(cli.config);
  const CommonArgs& common = cli.common;
  struct Dispatch {
    const TevoConfig& cfg;
    const CommonArgs& common;
    int operator()(const Summary&) const { return cmd_summary(cfg, common); }
    int operator()(const Health&) const { return cmd_health(cfg, common); }
    int operator()(const Artifact& a) const { return cmd_artifact(cfg, common, a.code); }
    int operator()(const Session& s) const { return cmd_session(cfg, common, s.session); }
    int operator()(const Quality&) const { return cmd_quality(cfg, common); }
  };
  return std::visit(Dispatch{cfg, common}, cli.command);
}

}  // namespace tevo_status
