/*
 * Builds dalm-init's command line with CLI11 and turns it into a Cli. The options from globals()
 * go on the top level and again on each of the wo, ar and render subcommands, so they may stand
 * before or after a subcommand. Each subcommand hands its own --force, and wo and ar their
 * --title, to GlobalOptions, so both levels feed one merged value. A subcommand's options are
 * bound to a local struct. Only after parse_or_exit succeeds does parse_cli read the merged
 * globals and finish the one subcommand that was parsed.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace dalm_init {

using namespace tevo_core;

namespace {

// The global options of every level, in their help order.
GlobalOptions globals() {
  GlobalOptions g;
  // Built once per parse and added to every level. Here --title and --force are the names that the
  // subcommands' own options are matched to in add_to.
  g.text("--config", "CONFIG", "Override config file path")
      .text("--template", "TEMPLATE", "Use a custom template (basename, without extension)")
      .text("--title", "TITLE", "Document title (used with --template)", true)
      .flag("--force", "Force overwrite if file already exists");
  return g;
}

// The wo subcommand, its options bound to `wo`.
CLI::App* add_wo(CLI::App& app, GlobalOptions& g, Wo& wo) {
  CLI::App* wo_cmd = app.add_subcommand("wo", "Create a new Work Order");
  CLI::Option* wo_title =
      once(wo_cmd->add_option("--title", wo.title)->type_name("TITLE")->required()->check(utf8_text()));
  // A wo without --priority keeps P1, and help shows it as PRIORITY=P1.
  once(wo_cmd->add_option("--priority", wo.priority)->type_name("PRIORITY")->default_val("P1")->check(utf8_text()));
  once(wo_cmd->add_option("--target", wo.target)->type_name("TARGET")->required()->check(utf8_text()));
  once(wo_cmd->add_option("--scope", wo.scope)->type_name("SCOPE")->check(utf8_text()));
  CLI::Option* wo_force = once(wo_cmd->add_flag("--force", wo.force));
  // Links wo's --title and --force to the globals of the same name. parse_cli later copies the
  // merged flag back into wo.force.
  g.add_to(*wo_cmd, {{"--title", {wo_title, &wo.title}}, {"--force", {wo_force, nullptr}}});
  return wo_cmd;
}

// What the ar subcommand's options are bound to.
struct ArWords {
  Ar ar;
  std::string wo, title, executor;
  // Set by add_ar. finish reads its count to tell a missing --executor from an empty one.
  CLI::Option* executor_opt = nullptr;

  // The Ar of the words parsed, with the merged globals.
  Ar finish(const Cli& cli) {
    // This runs only after a successful parse with ar chosen. The tests show words like 0x10, -1,
    // +1 or 4294967296 end the parse with code 2 before this point, while 007 gives 7.
    ar.wo = *parse_u32_decimal(wo);
    // The merged --title, so a top-level --title X reaches the report when ar gives none of its
    // own.
    ar.title = cli.title;
    // Left unset unless --executor was given, so an absent executor stays nullopt rather than
    // empty text.
    if (executor_opt->count() > 0) ar.executor = executor;
    ar.force = cli.force;
    return ar;
  }
};

CLI::App* add_ar(CLI::App& app, GlobalOptions& g, ArWords& w) {
  CLI::App* ar_cmd = app.add_subcommand("ar", "Create an Activity Report");
  // The --wo word stays text in w.wo until finish converts it.
  add_u32_option(*ar_cmd, "--wo", w.wo, "WO")->required();
  CLI::Option* ar_title_opt = once(ar_cmd->add_option("--title", w.title)->type_name("TITLE")->check(utf8_text()));
  w.executor_opt = once(ar_cmd->add_option("--executor", w.executor)->type_name("EXECUTOR")->check(utf8_text()));
  CLI::Option* ar_force = once(ar_cmd->add_flag("--force", w.ar.force));
  g.add_to(*ar_cmd, {{"--title", {ar_title_opt, &w.title}}, {"--force", {ar_force, nullptr}}});
  return ar_cmd;
}

// What the render subcommand's options are bound to.
struct RenderWords {
  Render render;
  std::string output, slot_stdin;
  CLI::Option* stdin_opt = nullptr;

  // The Render of the words parsed, with the merged globals.
  Render finish(const Cli& cli) {
    render.output = Path(output);
    // Only a --slot-stdin that was given sets slot_stdin. Otherwise it stays absent, as the tests
    // expect.
    if (stdin_opt->count() > 0) render.slot_stdin = slot_stdin;
    render.force = cli.force;
    // Moves the bound Render out, so finish must be called at most once after the parse.
    return std::move(render);
  }
};

CLI::App* add_render(CLI::App& app, GlobalOptions& g, RenderWords& w) {
  Render& render = w.render;
  CLI::App* render_cmd = app.add_subcommand("render", "Render a template in one shot with variables and slot content");
  // The positional template name. After --, even a word such as --force lands here, as the tests
  // show.
  render_cmd
      ->add_option("TEMPLATE_NAME", render.template_name, "Template basename (for example: wo, ar, journal-decision)")
      ->type_name("")
      ->required()
      ->check(utf8_text());
  once(render_cmd->add_option("--output", w.output, "Final output path")->type_name("OUTPUT")->required());
  // Each --var takes two words, NAME and VALUE, appended in command-line order. An empty VALUE is
  // kept; a missing one is a usage error.
  add_pairs(*render_cmd, "--var", render.var, "VALUE", "Template variable pairs: --var NAME VALUE");
  add_pairs(*render_cmd, "--slot", render.slot, "VALUE", "Slot content pairs: --slot NAME VALUE");
  add_pairs(*render_cmd, "--slot-file", render.slot_file, "PATH", "Slot content from file: --slot-file NAME PATH");
  w.stdin_opt = once(render_cmd->add_option("--slot-stdin", w.slot_stdin, "Read one slot's content from stdin")
                         ->type_name("NAME")
                         ->check(utf8_text()));
  CLI::Option* render_force = once(render_cmd->add_flag("--force", render.force));
  g.add_to(*render_cmd, {{"--force", {render_force, nullptr}}});
  return render_cmd;
}

}  // namespace

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Initialize TEVO documents from templates");
  // Zero or one subcommand. A bare --template run has none, and a second subcommand, as in wo ...
  // ar, is a usage error.
  app->require_subcommand(0, 1);

  GlobalOptions g = globals();
  g.add_to(*app);
  Wo wo;
  ArWords ar;
  RenderWords render;
  CLI::App* wo_cmd = add_wo(*app, g, wo);
  CLI::App* ar_cmd = add_ar(*app, g, ar);
  CLI::App* render_cmd = add_render(*app, g, render);
  // help alone prints the program's help, help wo prints the subcommand's help, and help bogus is
  // a usage error.
  add_help_subcommand(*app);

  // Help and version give 0, and usage errors give 2. In each of these cases no Cli is built.
  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);

  // merge: the level of the subcommand given (if any) over the top level
  Cli cli;
  // Merged across levels: a value given after the subcommand wins (--config a.toml ... wo ...
  // --config b.toml gives b.toml), and flags from both levels add up.
  cli.common = g.common();
  cli.config = g.path("--config");
  cli.template_ = g.path("--template");
  cli.title = g.value("--title");
  cli.force = g.flag_set("--force");

  // At most one subcommand can be parsed. With none, command stays empty and only the globals are
  // filled.
  if (wo_cmd->parsed()) {
    // wo's own --force is folded into the merged flag, so --force at either level forces the work
    // order.
    wo.force = cli.force;
    cli.command = wo;
  } else if (ar_cmd->parsed()) {
    cli.command = ar.finish(cli);
  } else if (render_cmd->parsed()) {
    cli.command = render.finish(cli);
  }
  return cli;
}

}  // namespace dalm_init
