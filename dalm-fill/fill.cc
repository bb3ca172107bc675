/*
 * Fills named slots of one document. slot_pairs settles the name-value pairs from the command line
 * or, for a single named slot, from standard input or a file. fill_document applies them in order
 * to one in-memory SlotFills, and writes the document once through the locked folder when
 * something was filled outside a dry run. end_fill prints the resulting outcome, then records the
 * run with the fill log.
 */
#include "fill.h"

#include "record.h"
#include "tevo_core/files.h"
#include "tevo_core/outcome.h"
#include "tevo_core/slot_fills.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"
#include "tevo_db/db.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace dalm_fill {

using namespace tevo_core;

namespace {

// Copies the cause, its Cause included, and adds `outer` as context; callers build `outer` around
// the cause's own outermost message.
std::unexpected<Error> fail_over(const Error& cause, std::string outer) {
  Error e = cause;
  e.context(std::move(outer));
  return std::unexpected(std::move(e));
}

}  // namespace

Result<Pairs> slot_pairs(const Cli& cli) {
  // Without --from-stdin or --from-file the --slot pairs are used as given, and at least one is
  // required.
  if (!cli.from_stdin && !cli.from_file) {
    if (cli.slot.empty()) return fail("no slots specified. Use --slot NAME VALUE, --from-stdin, or --from-file");
    return cli.slot;
  }
  // The command line is checked before anything is read.
  if (cli.slot.empty()) return fail("--from-stdin/--from-file requires a --slot NAME to identify which slot to fill");
  if (cli.slot.size() > 1) return fail("--from-stdin/--from-file can only be used with a single --slot NAME");
  std::string value;
  if (cli.from_stdin) {
    auto in = read_stdin();
    if (!in) return std::unexpected(std::move(in.error()));
    if (!valid_utf8(*in)) return fail(kInvalidUtf8);
    value = std::move(*in);
  } else {
    auto in = read_text_file(*cli.from_file);
    if (!in)
      return fail_over(in.error(),
                       fmt::format("cannot read from-file '{}': {}", display(*cli.from_file), in.error().outermost()));
    value = std::move(*in);
  }
  // The value is moved, never copied: it may be as large as memory allows.
  Pairs pairs;
  try {
    // Only the single --slot's name is kept; its command-line VALUE gives way to what was read, so
    // --slot notes x --from-stdin with input hi yields the one pair (notes, hi).
    pairs.emplace_back(cli.slot.front().first, std::move(value));
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  return pairs;
}

namespace {

// The outcome of a fill: applied, planned (dry run) or a noop when nothing was filled.
CommandOutcome fill_outcome(const Cli& cli, const std::vector<std::string>& filled,
                            const std::vector<std::string>& skipped, std::uint64_t remaining) {
  const bool dry = cli.common.dry_run;
  Json data{{"dry_run", dry},
            {"file", cli.file},
            {"slots_filled", filled},
            {"slots_remaining", remaining},
            {"slots_skipped", skipped}};
  CommandOutcome o;
  const std::string names = join(filled, ", ");
  // Filled outside a dry run is applied with a file change, filled in a dry run is planned, and
  // nothing filled is a noop either way, worded for the dry run.
  if (!filled.empty() && !dry) {
    o = CommandOutcome::make(kTool, OutcomeStatus::Applied,
                             fmt::format("Filled {} slot(s) in {}: {}", filled.size(), cli.file, names))
            .with_change("file", cli.file, "update");
  } else if (!filled.empty()) {
    o = CommandOutcome::make(kTool, OutcomeStatus::Planned,
                             fmt::format("dry-run: would fill {} slot(s) in {}: {}", filled.size(), cli.file, names));
  } else if (!dry) {
    o = CommandOutcome::make(kTool, OutcomeStatus::Noop,
                             fmt::format("no slots filled in {} (all already filled or not found)", cli.file));
  } else {
    o = CommandOutcome::make(kTool, OutcomeStatus::Noop, fmt::format("dry-run: no slots to fill in {}", cli.file));
  }
  return std::move(o).with_data(std::move(data));
}

}  // namespace

// pairs.front() is read before the loop, so `pairs` must hold at least one pair, as slot_pairs
// returns.
Result<FillEnding> fill_document(const Cli& cli, const TevoConfig& config, std::string working, const Pairs& pairs,
                                 const LockedFolder& folder, FillLog log) {
  const CommonArgs& common = cli.common;
  const bool dry = common.dry_run;
  std::vector<std::string> filled, skipped;
  std::uint64_t remaining = 0;
  std::string_view step = pairs.front().first;  // the slot being filled, for a failure
  try {
    // The document is read once; each pair's decisions and fill see it as the pairs
    // before it left it.
    std::vector<std::string> names;
    for (const auto& pair : pairs) names.push_back(pair.first);
    SlotFills doc(std::move(working), names);
    for (const auto& [name, value] : pairs) {
      step = name;
      const bool listed_empty = doc.listed_empty(name);  // the empty-slot listing names it
      const bool enveloped = doc.has_envelope(name);     // a START line of it outside code
      bool fill = false;
      bool replace = cli.replace;
      // Only two cases fill: a slot the empty listing names, or an enveloped one under --replace;
      // every other slot is skipped, and --force only silences the already-filled warning.
      if (listed_empty) {
        fill = true;
      } else if (enveloped && cli.replace) {
        fill = true;
        replace = true;
      } else if (doc.has_marker(name)) {
        if (doc.only_in_other_bodies(name))
          warn_line(fmt::format("warning: slot '{}' only found inside another slot's body; skipping", name));
        else
          warn_line(fmt::format("warning: slot '{}' only found inside a code block; skipping", name));
      } else if (!enveloped && !cli.force) {
        warn_line(
            fmt::format("warning: slot '{}' is already filled; skipping (use --force to suppress this warning)", name));
      }
      if (!fill) {
        skipped.push_back(name);
        continue;
      }
      auto changed = doc.fill(name, value, replace);
      if (!changed)
        return fail_over(changed.error(),
                         fmt::format("failed to fill slot '{}': {}", name, changed.error().outermost()));
      // A fill that leaves the text as it was fills nothing.
      if (!*changed) {
        skipped.push_back(name);
        continue;
      }
      filled.push_back(name);
      // A real fill logs the value's size in bytes, not the value.
      if (!dry) log_fill(config, log, cli.file, name, value.size());
    }
    // Counted after every pair, from the text in memory, so a dry run reports what would remain.
    remaining = doc.empty_count();
    if (!dry && !filled.empty()) {
      // From here a failure to allocate names the last filled slot.
      step = filled.back();
      if (auto w = folder.write(Path(cli.file), doc.text()); !w)
        return fail_over(w.error(), "atomic write failed: " + w.error().outermost());
    }
  } catch (const std::bad_alloc&) {
    // Building the filled text ran out of memory: the fill fails, the document stays.
    return fail(fmt::format("failed to fill slot '{}': {}", step, sys_message(ENOMEM)), Cause::OutOfMemory);
  }
  // A dry run is recorded as "fill --dry-run", anything else as "fill".
  return FillEnding{fill_outcome(cli, filled, skipped, remaining), dry ? "fill --dry-run" : "fill", std::move(log)};
}

void end_fill(const Cli& cli, const TevoConfig& config, const RunStart& start, FillEnding ending) {
  // The outcome is printed before the run is recorded.
  emit_outcome(ending.outcome, cli.common);
  record(config, ending.command, cli, start, &ending.log);
}

}  // namespace dalm_fill
