// The beginning of a run and the execution entry built from its facts.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/jsonl_log.h"
#include "tevo_core/paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tevo_core {

// What a run knows from its first instant: when it started and its words.
struct RunStart {
  SteadyTime start{};
  std::string program;             // the program path as typed, as display text
  std::vector<std::string> words;  // the words after the program path, raw bytes (for the parser)
  std::vector<std::string> args;   // the same words as display text (for the record)

  // The program path and the words joined by single spaces.
  std::string command_line() const;
};

// Notes the start instant and the words, and ignores SIGPIPE (a closed pipe is then a
// write error, not the end of the process). Call it first in main.
RunStart begin_run(int argc, char** argv);

// The facts of a finished run that its execution entry and row are built from.
struct RunFacts {
  std::string tool{};
  std::string command{};            // the entry's and row's command text
  std::vector<std::string> args{};  // usually RunStart::args
  std::int32_t exit_code = 0;
  std::optional<Path> output{};  // the document the run wrote, if it names one
  bool dry_run = false;
};

// The entry of a run that started at `start`: duration up to now, timestamp now, the
// output shown as display text.
ExecutionEntry execution_entry(const RunFacts& facts, SteadyTime start);

}  // namespace tevo_core
