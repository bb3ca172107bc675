// dalm-session: hands out a session code and an agent id for today.
#include "session.h"
#include "tevo_core/run.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  dalm_session::Args args;
  if (auto code = dalm_session::parse_cli(start.words, args)) return *code;
  return dalm_session::run(args, start);
}
