#include "run.h"

#include "quality.h"
#include "queries.h"
#include "summary.h"
#include "tevo_core/finish.h"
#include "tevo_core/text.h"

#include <new>
#include <utility>
#include <variant>

namespace tevo_status {

std::optional<TevoDb> open_or_report(const TevoConfig& cfg, const CommonArgs& common) {
  auto db = TevoDb::open(cfg.db_path);
  if (db) return std::move(*db);
  tevo_core::emit_failed(kTool, "Cannot open DB: " + db.error().outermost(), common);
  return std::nullopt;
}

int query_error(const CommonArgs& common, const tevo_core::Error& e) {
  return tevo_core::emit_failed(kTool, "Query error: " + tevo_core::lossy_utf8(e.outermost()), common);
}

namespace {

int dispatch(const Cli& cli) {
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

}  // namespace

int run(const Cli& cli) {
  const CommonArgs& common = cli.common;
  // Every outcome is built and printed inside this guard: running out of memory on the
  // way (a row, a receipt, a summary, the text of a large value) leaves nothing printed
  // and ends with the failed outcome "Query error: Cannot allocate memory".
  try {
    return dispatch(cli);
  } catch (const std::bad_alloc&) {
    return query_error(common, tevo_core::out_of_memory_error());
  }
}

}  // namespace tevo_status
