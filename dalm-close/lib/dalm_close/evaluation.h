// The close evaluation: what closing one artifact with a terminal state would meet.
// The artifact is found through the registry (by id) or by its path, its receipt
// and document are read, the document's slots counted, an earlier close compared
// with the request, and the close gate gives its verdict. Nothing is written and
// nothing is printed.
#pragma once

#include "tevo_core/close_cli.h"
#include "tevo_core/error.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/paths.h"
#include "tevo_core/receipt.h"
#include "tevo_db/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalm_close {

using tevo_core::ArtifactReceipt;
using tevo_core::GateVerdict;
using tevo_core::Path;
using tevo_core::Result;
using tevo_core::TerminalKind;
using tevo_db::TevoDb;

// A close as a command line asks for it.
struct CloseRequest {
  TerminalKind terminal_kind = TerminalKind::Done;
  std::string summary;
  std::vector<Path> proof_paths;           // in the order given
  std::optional<std::string> artifact_id;  // wins over artifact_path when both are given
  std::optional<Path> artifact_path;
  std::optional<std::string> blocker_reason;
  std::optional<std::string> decision_needed;
  std::optional<std::string> target;

  // The request the close options name, with their terminal kind parsed.
  static CloseRequest from(const tevo_core::CloseArgs& args, TerminalKind kind);
};

// The artifact as found, with its receipt and slot counts.
struct ResolvedTarget {
  std::string artifact_id;
  Path artifact_path;  // as stored in the registry or as given; relative to the working directory
  Path receipt_path;   // beside the document
  std::optional<ArtifactReceipt> existing_receipt;  // none when no receipt file exists
  // What stood in the receipt's place was the spare of a save left unfinished beside the
  // document (an empty one: no receipt), as a run that rolls nothing back reads it.
  bool receipt_is_spare = false;
  // none without a row or for a NULL column; the row of the spare's id as its rollback
  // would write it again from the spare (dalm_unfinished::row_in_place)
  std::optional<std::string> registry_session_id;
  std::uint64_t slots_total = 0;
  std::uint64_t slots_filled = 0;
  bool artifact_exists = false;
};

// The result of one evaluation; a denying verdict is a normal result.
struct CloseEvaluation {
  ResolvedTarget resolved_target;
  GateVerdict verdict;          // stage close; every reason is an error
  bool same_request = false;    // the receipt records exactly this close
  bool already_closed = false;  // the receipt has a close instant
};

// "done", "blocked" or "escalation", exactly (no trimming, no case folding; "none"
// is refused). Error: "invalid terminal kind '{}': expected done, blocked, or escalation".
Result<TerminalKind> parse_terminal_kind(std::string_view text);

// "failed to query artifact '{}' from registry: {}": the lookup of `what` (an id, or a
// path's display text) that failed with `e` (its outermost message).
std::string query_failure(std::string_view what, const tevo_core::Error& e);

// Finds the artifact, reads its receipt and document and counts the slots. Both are
// read only when they are regular files: a FIFO, a device or a directory is a read
// error ("not a regular file", "Is a directory"), found without blocking on it. While
// a save is unfinished beside the document, its spare is read in the receipt's place
// (an empty spare: no receipt), and the row of the spare's id is the one its rollback
// would write again from the spare, as if that save were rolled back. The receipt is read
// before the id is settled, and settles it: the artifact is the one the receipt beside
// the document names (its artifact_id, and that id's row read as a lookup by id reads
// it; no row is no error), by path and by id alike (by id, the document is the one the
// row's file_path names). Only without a receipt is a path the artifact of the row
// that holds the path's text, else of its file stem, else "artifact", and an id its own.
// A row under another id that names the same path stays as it is.
// Errors: "artifact '{}' not found in registry" (by id only); "failed to query artifact '{}' from
// registry: {}" (the id or the path's display text, the database's message);
// "failed to read receipt '{}': {}" (also for a parse that ran out of memory: "Cannot
// allocate memory"), "failed to parse receipt '{}': {}" (not a receipt),
// "failed to read artifact '{}': {}" (the path, the system's or reader's text;
// "Cannot allocate memory" also when its slots take more memory than there is).
// The files are reached through `folder` when one is held (dalm-close holds the lock
// of the document's folder; tevo-gate passes none and reads by path). Only
// evaluate_close_request calls it; kept public as the evaluation's named first step.
Result<ResolvedTarget> resolve_target(TevoDb& db, const CloseRequest& request,
                                      const tevo_core::LockedFolder* folder = nullptr);

// resolve_target, then the already-closed and same-request checks and the close
// gate. Reads through `db` only; errors are those of resolve_target.
Result<CloseEvaluation> evaluate_close_request(TevoDb& db, const CloseRequest& request,
                                               const tevo_core::LockedFolder* folder = nullptr);

}  // namespace dalm_close
