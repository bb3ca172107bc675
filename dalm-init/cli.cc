#include "cli.h"

#include <CLI/CLI.hpp>

#include <utility>

#include "tevo_core/cli.h"

namespace dalm_init {

using namespace tevo_core;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The global options as one command level holds them. On a subcommand that has an
// option of its own with a global's name (wo's --title, every --force), that option
// serves as the global too and `title_opt`/`force_opt` point at it.
struct Level {
  CommonArgs common;
  std::string config, template_, title;
  bool force = false;
  CLI::Option* config_opt = nullptr;
  CLI::Option* template_opt = nullptr;
  CLI::Option* title_opt = nullptr;
  CLI::Option* force_opt = nullptr;

  bool given(const CLI::Option* o) const { return o && o->count() > 0; }
};

CLI::Option* once(CLI::Option* o) { return o->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

CLI::Validator u32_decimal() {
  return CLI::Validator(
      [](std::string& s) {
        return is_u32_decimal(s) ? std::string()
                                 : "value must be an unsigned 32-bit decimal number: " + s;
      },
      "", "");
}

// The common flags and the global options that this level has no own option for.
void add_globals(CLI::App& app, Level& lv) {
  CommonArgs::augment_args(app, lv.common);
  lv.config_opt = once(app.add_option("--config", lv.config, "Override config file path")->type_name("CONFIG"));
  lv.template_opt = once(app.add_option("--template", lv.template_, "Use a custom template (basename, without extension)")
                             ->type_name("TEMPLATE"));
  if (!lv.title_opt)
    lv.title_opt = once(app.add_option("--title", lv.title, "Document title (used with --template)")
                            ->type_name("TITLE")
                            ->check(utf8_text()));
  if (!lv.force_opt) lv.force_opt = once(app.add_flag("--force", lv.force, "Force overwrite if file already exists"));
}

// A repeatable option taking exactly NAME and a second value per occurrence.
CLI::Option* add_pairs(CLI::App& app, const std::string& name, Pairs& storage, const std::string& second,
                       const std::string& help) {
  return app.add_option(name, storage, help)
      ->type_name("NAME " + second)
      ->allow_extra_args(false)
      ->check(utf8_text());
}

std::vector<std::string> flatten(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& [a, b] : pairs) {
    out.push_back(a);
    out.push_back(b);
  }
  return out;
}

}  // namespace

bool is_u32_decimal(const std::string& text) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 4294967295ull) return false;
  }
  return true;
}

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Initialize TEVO documents from templates");
  app->require_subcommand(0, 1);

  Level top;
  add_globals(*app, top);

  Wo wo;
  Level wo_lv;
  CLI::App* wo_cmd = app->add_subcommand("wo", "Create a new Work Order");
  wo_lv.title_opt = once(wo_cmd->add_option("--title", wo.title)->type_name("TITLE")->required()->check(utf8_text()));
  once(wo_cmd->add_option("--priority", wo.priority)->type_name("PRIORITY")->default_val("P1")->check(utf8_text()));
  once(wo_cmd->add_option("--target", wo.target)->type_name("TARGET")->required()->check(utf8_text()));
  once(wo_cmd->add_option("--scope", wo.scope)->type_name("SCOPE")->check(utf8_text()));
  wo_lv.force_opt = once(wo_cmd->add_flag("--force", wo.force));
  add_globals(*wo_cmd, wo_lv);

  Ar ar;
  std::string ar_wo, ar_title, ar_executor;
  Level ar_lv;
  CLI::App* ar_cmd = app->add_subcommand("ar", "Create an Activity Report");
  once(ar_cmd->add_option("--wo", ar_wo)->type_name("WO")->required()->check(u32_decimal()));
  ar_lv.title_opt = once(ar_cmd->add_option("--title", ar_title)->type_name("TITLE")->check(utf8_text()));
  CLI::Option* executor_opt =
      once(ar_cmd->add_option("--executor", ar_executor)->type_name("EXECUTOR")->check(utf8_text()));
  ar_lv.force_opt = once(ar_cmd->add_flag("--force", ar.force));
  add_globals(*ar_cmd, ar_lv);

  RenderArgs render;
  std::string output, slot_stdin;
  Pairs var, slot, slot_file;
  Level render_lv;
  CLI::App* render_cmd =
      app->add_subcommand("render", "Render a template in one shot with variables and slot content");
  render_cmd->add_option("TEMPLATE_NAME", render.template_name,
                         "Template basename (for example: wo, ar, journal-decision)")
      ->type_name("")
      ->required()
      ->check(utf8_text());
  once(render_cmd->add_option("--output", output, "Final output path")->type_name("OUTPUT")->required());
  add_pairs(*render_cmd, "--var", var, "VALUE", "Template variable pairs: --var NAME VALUE");
  add_pairs(*render_cmd, "--slot", slot, "VALUE", "Slot content pairs: --slot NAME VALUE");
  add_pairs(*render_cmd, "--slot-file", slot_file, "PATH", "Slot content from file: --slot-file NAME PATH");
  CLI::Option* stdin_opt = once(render_cmd->add_option("--slot-stdin", slot_stdin, "Read one slot's content from stdin")
                                    ->type_name("NAME")
                                    ->check(utf8_text()));
  render_lv.force_opt = once(render_cmd->add_flag("--force", render.force));
  add_globals(*render_cmd, render_lv);

  add_help_subcommand(*app);

  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);

  // merge: the level of the subcommand given (if any) over the top level
  const Level* sub = wo_cmd->parsed() ? &wo_lv : ar_cmd->parsed() ? &ar_lv : render_cmd->parsed() ? &render_lv : nullptr;
  Cli cli;
  cli.common = sub ? top.common.merged(sub->common) : top.common;
  auto pick = [&](CLI::Option* Level::*opt, const std::string& top_value,
                  const std::string& sub_value) -> std::optional<std::string> {
    if (sub && sub->given(sub->*opt)) return sub_value;
    if (top.given(top.*opt)) return top_value;
    return std::nullopt;
  };
  if (auto v = pick(&Level::config_opt, top.config, sub ? sub->config : "")) cli.config = Path(*v);
  if (auto v = pick(&Level::template_opt, top.template_, sub ? sub->template_ : "")) cli.template_ = Path(*v);
  const std::string sub_title = wo_cmd->parsed() ? wo.title : ar_cmd->parsed() ? ar_title : render_lv.title;
  cli.title = pick(&Level::title_opt, top.title, sub_title);
  const bool sub_force = sub && sub->given(sub->force_opt);
  cli.force = top.force || sub_force;

  if (wo_cmd->parsed()) {
    wo.force = cli.force;
    cli.command = wo;
  } else if (ar_cmd->parsed()) {
    ar.wo = static_cast<std::uint32_t>(std::stoul(ar_wo));
    ar.title = cli.title;
    if (executor_opt->count() > 0) ar.executor = ar_executor;
    ar.force = cli.force;
    cli.command = ar;
  } else if (render_cmd->parsed()) {
    render.output = Path(output);
    render.var = flatten(var);
    render.slot = flatten(slot);
    render.slot_file = flatten(slot_file);
    if (stdin_opt->count() > 0) render.slot_stdin = slot_stdin;
    render.force = cli.force;
    cli.command = Render{std::move(render)};
  }
  return cli;
}

}  // namespace dalm_init
