// The structured save evaluation: everything a save needs to know before anything
// is written. The request's template is rendered with its fields, its slots are
// filled and counted, the document and receipt already on disk are examined, and
// the save gate gives its verdict. Nothing is written; the only output is the
// warning lines named below.
#pragma once

#include "dalm_unfinished/unfinished_save.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/paths.h"
#include "tevo_core/receipt.h"
#include "tevo_core/save_request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalm_save {

using tevo_core::ArtifactReceipt;
using tevo_core::ArtifactSaveRequest;
using tevo_core::GateVerdict;
using tevo_core::OverwriteClass;
using tevo_core::Path;
using tevo_core::Result;
using tevo_core::TevoConfig;

// What the evaluation found beside the document at the reserved names of an unfinished
// save (dalm_unfinished): in a run that rolled it back, or found nothing, None.
enum class Spare {
  None,   // no save was left unfinished here
  Empty,  // a save cut short before its document, over a document without a receipt
  Kept,   // a save cut short before its document: the spare holds the receipt before it
  Stale,  // a spare alone, left by a save that wrote its document: says nothing
};

// A receipt (or spare) that is there but could not be read: its bytes, or their parse
// for want of memory (cause OutOfMemory).
struct UnreadableReceipt {
  Path path;
  tevo_core::Error cause;
};

// What the evaluation found; owns everything inside it.
struct SaveEvaluation {
  ArtifactSaveRequest request;  // handed back unchanged
  std::string template_name;
  Path schema_path;
  Path body_path;
  Path output_path;         // the request's output path, unchanged (relative to the working directory)
  std::string artifact_id;  // ArtifactSaveRequest::resolved_artifact_id
  Path receipt_path;        // ArtifactReceipt::sidecar_path of the output path
  std::string status;       // the receipt status: "complete", "created" or "in_progress"
  GateVerdict verdict;
  // The finished document with its version header; none when the template is
  // missing, a required field is missing, or a placeholder is left.
  std::optional<std::string> rendered_content;
  // The document at the output path as the evaluation read it, or why it could not be
  // read; none when nothing was there or no content was rendered to compare it with.
  std::optional<Result<std::string>> existing_document;
  std::optional<std::string> schema_version;       // none when the template is missing
  std::optional<std::string> previous_session_id;  // the existing receipt's, for a self or stale-session update
  std::uint64_t slots_total = 0;                   // the document's slots (count_slots), before the header
  std::uint64_t slots_filled = 0;                  // total less remaining
  std::uint64_t slots_remaining = 0;               // the empty ones, entries of list_empty
  std::optional<OverwriteClass> overwrite_class;   // from the verdict's reasons
  // The document's receipt, when it was read and parsed: the spare in its place while
  // a save is unfinished beside the document (receipt_in_place).
  std::optional<ArtifactReceipt> existing_receipt;
  Path spare_path;    // ReservedNames::spare of the output path
  Path pending_path;  // ReservedNames::pending of the output path
  Spare spare = Spare::None;
  // The receipt or the spare when something is there (stat(2) succeeds, or fails for
  // another reason than no such file) that cannot be read or is not a regular file.
  std::optional<UnreadableReceipt> unreadable_receipt;

  // The names beside the document, as the evaluation found them.
  dalm_unfinished::ReservedNames names() const { return {receipt_path, spare_path, pending_path}; }
};

// Evaluates a validated structured request against the templates directory of
// `config` and the files at its output path. The document and the receipt are read
// only when they are regular files: anything else (a FIFO, a device, a directory)
// is not read and counts as unreadable. A missing schema or body file is not
// an error: the evaluation then carries a verdict that denies (TEMPLATE_NOT_FOUND).
// While a save is unfinished beside the document (its pending copy and spare both
// standing), the spare stands for the receipt, in the gate and for the save's noop, as
// if that save were rolled back (an empty spare: as without a receipt); a writer that
// holds the folder's lock has rolled it back before. A spare alone is not read.
// The document's folder is reached through `folder` when one is held (dalm-save holds
// its lock; tevo-gate passes none and reads by path).
// A receipt is there unless stat(2) fails with "no such file", "not a directory" or
// "name too long". May print "warning: failed to read existing receipt '{}': {}" (it is
// there but cannot be read, is not a regular file, is not UTF-8, or its parse ran out of
// memory: "Cannot allocate memory") or "warning: failed
// to parse existing receipt '{}': {}" (it is not a receipt), for the spare too, and
// fill_slot's legacy warning.
// Errors: "structured save requires template"; the schema and body loading errors
// ("reading template schema {}", "parsing template TOML {}", "reading template body {}");
// "invalid field payload: {}" (the field error's text); "slot fill error for '{}': {}"
// (the slot name, the fill error's outermost message); "rendering exceeds its work
// limit" (cause WorkLimit) for a render past its work bound. Running out of memory
// fails as the step it ran out in, with "Cannot allocate memory" in the braces: the
// fields, a fill, or "template error: {}" for rendering, counting and judging the
// document.
Result<SaveEvaluation> evaluate_structured_save(const TevoConfig& config, ArtifactSaveRequest request,
                                                const tevo_core::LockedFolder* folder = nullptr);

// Every "${name}" placeholder left in `text` (name of ASCII letters, digits and "_"),
// in order, duplicates kept, each as the whole matched text. Error: "Cannot allocate
// memory" when memory runs out.
Result<std::vector<std::string>> unresolved_placeholders(std::string_view text);

}  // namespace dalm_save
