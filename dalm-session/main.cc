// dalm-session: hands out a session code and an agent id for today.
#include <csignal>

#include "session.h"
#include "tevo_core/cli.h"
#include "tevo_core/text.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  dalm_session::Args args;
  std::string config_text;
  auto app = dalm_session::build_cli(args, config_text);
  if (auto code = tevo_core::parse_or_exit(*app, argc, argv)) return *code;
  if (app->get_option("--config")->count() > 0) args.config = tevo_core::Path(config_text);
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(tevo_core::lossy_utf8(argv[i]));
  return dalm_session::run(args, start, words);
}
