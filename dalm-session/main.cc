// dalm-session: hands out a session code and an agent id for today.
#include <csignal>

#include "session.h"
#include "tevo_core/text.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  dalm_session::Args args;
  if (auto code = dalm_session::parse_cli({argv + (argc > 0 ? 1 : 0), argv + argc}, args)) return *code;
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(tevo_core::lossy_utf8(argv[i]));
  return dalm_session::run(args, start, words);
}
