#include "run.h"

#include "dalm_unfinished/document_folder.h"
#include "fill.h"
#include "list.h"
#include "record.h"
#include "tevo_core/config.h"
#include "tevo_core/files.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/outcome.h"
#include "tevo_core/plan_lines.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"

#include <fmt/format.h>

#include <algorithm>
#include <dirent.h>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace dalm_fill {

using namespace tevo_core;

namespace {

void print_plan(const Cli& cli, const TevoConfig& config) {
  emit_outcome(CommandOutcome::plan(kTool, "Execution plan for dalm-fill",
                                    {
                                        "file: " + cli.file,
                                        "db_path: " + display(config.db_path),
                                        "log_dir: " + display(config.log_dir),
                                        tevo_core::plan_bool_line("dry_run", cli.common.dry_run),
                                        tevo_core::plan_tool_version_line(),
                                    }),
               cli.common);
}

// Leftover temporary files ("*.tmp") beside the document: a warning for each.
void warn_stale_tmp(const std::string& file) {
  // The directory part as written: "dir" also for "dir/doc.md/", none for a bare
  // name or the root.
  std::string_view f = file;
  while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
  const Path named{std::string(f)};
  if (!named.has_filename()) return;
  const Path dir = named.parent_path();
  if (dir.empty() || has_nul(dir)) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    if (lossy_utf8(name).ends_with(".tmp")) names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    warn_line("Warning: stale .tmp file detected: " + display(dir / name));
    warn_line("  \xE2\x86\x92 Previous operation may have failed. Inspect or delete before continuing.");
  }
}

// The document as text; the error names it as typed.
Result<std::string> read_document(const Cli& cli, const LockedFolder& folder) {
  auto read = folder.read_text(Path(cli.file));
  if (!read) {
    std::string outer = fmt::format("cannot read '{}': {}", cli.file, read.error().outermost());
    return std::unexpected(std::move(read.error()).context(std::move(outer)));
  }
  std::string working = std::move(*read);
  try {
    working.shrink_to_fit();  // the read grew its buffer by doubling
  } catch (const std::bad_alloc&) {
    // a copy of the exact size does not fit beside the buffer: keep the buffer
  }
  return working;
}

}  // namespace

Result<void> run(const Cli& cli, const RunStart& start) {
  const CommonArgs& common = cli.common;
  TevoConfig config = TevoConfig::load_or_defaults(cli.config);

  if (common.explain) {
    print_plan(cli, config);
    return {};
  }

  warn_stale_tmp(cli.file);

  if (cli.list_empty) {
    auto text = read_document(cli, LockedFolder());
    if (!text) return std::unexpected(std::move(text.error()));
    return list_empty_slots(cli, config, *text, start);
  }

  // The values are read before the document is locked: standard input may take its
  // time, and the other writers of the folder would wait meanwhile.
  auto pairs = slot_pairs(cli);
  // Fills, saves, closes and forced renders of the documents of one folder wait for
  // each other from the read to the replace, so that no write is lost to another's
  // replace. A run that will not write (a dry run, a bad command line) reads unlocked.
  // A fill takes the folder as every writer does (take_document_folder): a document at
  // a name reserved beside another is refused first, a dry run's too, and right after
  // it takes the lock, a fill rolls back what an unfinished save left beside the
  // document, so that it fills the document as it stands, beside its own receipt.
  LockedFolder folder;
  FillLog log;
  if (pairs && common.dry_run) {
    if (auto named = dalm_unfinished::not_a_reserved_name(Path(cli.file)); !named)
      return std::unexpected(std::move(named.error()));
  } else if (pairs) {
    auto taken = dalm_unfinished::take_document_folder(Path(cli.file), dalm_unfinished::FolderUse::Write,
                                                       [&] { return rollback_registry(config, log); });
    if (!taken) return std::unexpected(std::move(taken.error()));
    folder = std::move(taken->folder);
    note_rollback_failure(log, taken->rolled_back.row_failure);
  }
  auto text = read_document(cli, folder);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  auto ending = fill_document(cli, config, std::move(*text), *pairs, folder, std::move(log));
  folder = LockedFolder();  // printing and recording need no lock
  if (!ending) return std::unexpected(std::move(ending.error()));
  end_fill(cli, config, start, std::move(*ending));
  return {};
}

}  // namespace dalm_fill
