/*
 * Captures a run's start instant and command words, and later turns a finished run's facts into
 * its execution entry.
 */
#include "tevo_core/run_start.h"

#include "tevo_core/text.h"
#include "tevo_core/version.h"

#include <chrono>
#include <csignal>

namespace tevo_core {

std::string RunStart::command_line() const {
  std::string out = program;
  for (const auto& w : args) {
    // The space is added only when something comes before it, so an empty program path gives no
    // leading blank.
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

RunStart begin_run(int argc, char** argv) {
  RunStart run;
  run.start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 0) run.program = lossy_utf8(argv[0]);
  for (int i = 1; i < argc; ++i) {
    run.words.emplace_back(argv[i]);
    run.args.push_back(lossy_utf8(argv[i]));
  }
  return run;
}

ExecutionEntry execution_entry(const RunFacts& facts, SteadyTime start) {
  ExecutionEntry e;
  e.tool = facts.tool;
  e.command = facts.command;
  e.args = facts.args;
  e.exit_code = facts.exit_code;
  // Both the duration and the timestamp are taken at this call, not when the facts were gathered.
  e.duration_ms = elapsed_ms(start);
  e.timestamp = now_utc();
  e.tool_version = kToolVersion;
  if (facts.output) e.output_path = display(*facts.output);
  e.dry_run = facts.dry_run;
  return e;
}

}  // namespace tevo_core
