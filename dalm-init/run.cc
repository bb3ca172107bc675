#include "run.h"

#include "create.h"
#include "render.h"
#include "run_detail.h"
#include "tevo_core/clock.h"
#include "tevo_core/config.h"
#include "tevo_core/finish.h"

#include <variant>

namespace dalm_init {

using namespace tevo_core;

namespace {

// The plan's "config_source" line without --config. dalm-save's line of that name says
// "default" or "loaded" by its own contract, and dalm-session's "config:" line names
// the standard file bare: each program words its plan itself.
constexpr const char* kDefaultConfigSource = "default (~/.config/tevo-tools/config.toml)";

}  // namespace

Result<void> run(const Cli& cli, const RunStart& start) { return run_at(cli, start, now_utc()); }

Result<void> run_at(const Cli& cli, const RunStart& start, SysNanos now) {
  const CommonArgs& common = cli.common;
  // One date for the whole run: the document's date and the counter's day.
  const date::year_month_day day = operational_date_at(now);

  auto config = TevoConfig::load(cli.config);
  if (!config) return config_failed(kTool, config.error(), common);
  const std::string config_source = cli.config ? display(*cli.config) : kDefaultConfigSource;
  if (cli.command && std::holds_alternative<Render>(*cli.command))
    return run_render(*config, common, config_source, std::get<Render>(*cli.command), start, format_ymd(day));
  return run_create(cli, *config, config_source, start, day);
}

}  // namespace dalm_init
