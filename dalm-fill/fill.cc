#include "fill.h"

#include "record.h"
#include "tevo_core/atomic_write.h"
#include "tevo_core/code_blocks.h"
#include "tevo_core/files.h"
#include "tevo_core/outcome.h"
#include "tevo_core/slots.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"
#include "tevo_db/db.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace dalm_fill {

using namespace tevo_core;

namespace {

std::unexpected<Error> fail_over(const Error& cause, std::string outer) {
  Error e = cause;
  e.context(std::move(outer));
  return std::unexpected(std::move(e));
}

std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += sep;
    out += n;
  }
  return out;
}

bool has_name(const std::vector<SlotInfo>& slots, std::string_view name) {
  return std::any_of(slots.begin(), slots.end(), [&](const SlotInfo& s) { return s.name == name; });
}

// True when the START line of `name` stands in the text on a line outside code
// blocks: an example of an envelope inside a code block is no envelope.
bool has_start_line_outside_code(const std::string& text, const std::string& name) {
  const std::string start = envelope_start_line(name);
  std::optional<CodeLines> code;
  std::size_t line = 1, counted = 0;  // the line number of byte `counted`
  for (std::size_t p = text.find(start); p != std::string::npos; p = text.find(start, p + 1)) {
    if (!code) code = code_block_lines(text);
    line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                text.begin() + static_cast<std::ptrdiff_t>(p), '\n'));
    counted = p;
    if (!code->contains(line)) return true;
  }
  return false;
}

// The (name, value) pairs to fill, in command-line order.
Result<std::vector<std::pair<std::string, std::string>>> slot_pairs(const Cli& cli) {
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
  return std::vector<std::pair<std::string, std::string>>{{cli.slot.front().first, std::move(value)}};
}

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

Result<void> fill_document(const Cli& cli, const TevoConfig& config, std::string working, const RunStart& start) {
  const CommonArgs& common = cli.common;
  auto pairs = slot_pairs(cli);
  if (!pairs) return std::unexpected(std::move(pairs.error()));

  const bool dry = common.dry_run;
  std::vector<std::string> filled, skipped;
  std::optional<tevo_db::TevoDb> db;
  for (const auto& [name, value] : *pairs) {
    const bool e = has_name(tevo_core::list_empty(working), name);
    const bool b = has_start_line_outside_code(working, name);
    bool fill = false;
    bool replace = cli.replace;
    if (e) {
      fill = true;
    } else if (b && cli.replace) {
      fill = true;
      replace = true;
    } else if (has_name(find_slots(working), name)) {
      warn_line(fmt::format("warning: slot '{}' only found inside a code block; skipping", name));
    } else if (!b && !cli.force) {
      warn_line(
          fmt::format("warning: slot '{}' is already filled; skipping (use --force to suppress this warning)", name));
    }
    if (!fill) {
      skipped.push_back(name);
      continue;
    }
    auto next = fill_slot(working, name, value, replace);
    if (!next)
      return fail_over(next.error(), fmt::format("failed to fill slot '{}': {}", name, next.error().outermost()));
    working = std::move(*next);
    filled.push_back(name);
    if (!dry) log_fill(config, db, cli.file, name, value.size());
  }

  const std::uint64_t remaining = tevo_core::list_empty(working).size();
  if (!dry && !filled.empty()) {
    if (auto w = atomic_write(Path(cli.file), working); !w)
      return fail_over(w.error(), "atomic write failed: " + w.error().outermost());
  }

  emit_outcome(fill_outcome(cli, filled, skipped, remaining), common);
  record_execution(config, dry ? "fill --dry-run" : "fill", cli, start, db ? &*db : nullptr);
  return {};
}

}  // namespace dalm_fill
