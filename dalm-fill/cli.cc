/*
 * Builds dalm-fill's parser and turns the words into a Cli, or into an exit code when parsing
 * stops. Path options are first read as raw text and become Paths only afterwards, and only when
 * given.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace dalm_fill {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  Cli cli;
  struct {
    std::string from_file;
    std::string config;
  } text;  // raw texts of the path options, kept only when given
  auto app = make_app(kTool, "Fill {{AGENT:}} slot markers in documents");
  app->add_option("FILE", cli.file, "Target file to process")->required()->type_name("")->check(utf8_text());
  add_pairs(*app, "--slot", cli.slot, "VALUE", "Slot name-value pairs: --slot name \"value\"");
  once(app->add_flag("--list-empty", cli.list_empty, "List empty (unfilled) slots"));
  once(app->add_flag("--from-stdin", cli.from_stdin, "Read slot value from stdin (use with a single --slot NAME)"));
  once(app->add_option("--from-file", text.from_file, "Read slot value from file (use with a single --slot NAME)")
           ->type_name("FROM_FILE"));
  once(app->add_flag("--replace", cli.replace, "Replace content in already-filled envelope slots"));
  once(app->add_flag("--force", cli.force, "Force overwrite already-filled slots"));
  CommonArgs::augment_args(*app, cli.common);
  CLI::Option* config = add_config_option(*app, text.config);
  // On help, version or a usage error the exit code is returned and no Cli is built.
  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);
  // --from-file becomes a Path only when the option was counted, so an absent option stays none
  // rather than an empty path.
  if (app->get_option("--from-file")->count() > 0) cli.from_file = Path(text.from_file);
  cli.config = given_path(config, text.config);
  return cli;
}

}  // namespace dalm_fill
