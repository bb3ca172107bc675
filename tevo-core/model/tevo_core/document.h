// From a template to a document: loading schema and body together, rendering every
// variable, wrapping envelopes, filling slots, counting them, naming and writing
// the document create-only.
#pragma once

#include "tevo_core/atomic_write.h"
#include "tevo_core/error.h"
#include "tevo_core/name_values.h"
#include "tevo_core/paths.h"
#include "tevo_core/slots.h"
#include "tevo_core/templates.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo_core {

// A template's schema and body, loaded together.
struct LoadedTemplate {
  TemplateSchema schema;
  std::string body;
};

// Checks that both files exist, then loads the schema and the body. Errors (cause
// NotFound): "template schema not found: {path}", "template body not found: {path}";
// else those of load_template_schema and load_body (cause Other).
Result<LoadedTemplate> load_template(const Path& schema_path, const Path& body_path);

// The body with every variable substituted, declared by the schema or not: render of
// the schema with each undeclared variable added as an optional field (so the required
// fields in order, then the optional fields and the undeclared variables together by
// name; a variable wins over a schema default), then every bare slot marker wrapped in
// its envelope. Time and work bound as render's, the variables read once. Errors:
// "Cannot allocate memory" when memory runs out; "rendering exceeds its work limit"
// (cause WorkLimit) past the work bound.
Result<std::string> render_document(const LoadedTemplate& tpl, const Variables& variables);

// A slot that could not be filled, and why (fill_slot's error).
struct SlotFillFailure {
  std::string name;
  Error error;
};

// Fills the slots in order, each as fill_slot without replace would on the text the
// fills before it left (in one reading of the text; see SlotFills); running out of
// memory is the failure of the slot being filled ("Cannot allocate memory").
std::expected<std::string, SlotFillFailure> fill_slots(std::string text, const Pairs& slots);

// The slots of a text as the walk visits them (slots.h: each envelope whose START line
// stands outside code blocks and outside the bodies of the envelopes before it, filled
// or empty, and each bare marker outside code blocks and outside those bodies whose
// name has no envelope; a marker inside a body or a code block is no slot), the empty
// ones among them (list_empty's), and the filled rest (total less empty), all from one
// walk (tally_slots). Error: "Cannot allocate memory" when memory runs out.
struct SlotCounts {
  std::size_t total = 0;
  std::size_t empty = 0;
  std::size_t filled = 0;
};
Result<SlotCounts> count_slots(std::string_view text);

// The same counts from the tally of a text already read (tally_slots), for a caller
// that reads the text's slots for more than their counts and reads it no third time.
SlotCounts count_slots(const SlotTally& tally);

// The names of the slots count_slots counts, one per slot in text order
// (list_slot_names). Error: "Cannot allocate memory" when memory runs out.
Result<std::vector<std::string>> slot_names(std::string_view text);

// `p` with the extension of its last component set to `ext` (added, or replacing the
// last one); a trailing "/" goes. A path without a file name stays as it is.
Path with_extension(const Path& p, const std::string& ext);

// A numbered document's file name: "{TYPE}-{n:03}_{slug}.md", or "{TYPE}-DRY_{slug}.md"
// for a dry run (which has no number).
std::string numbered_document_name(const std::string& type_upper, std::uint32_t n, const std::string& slug,
                                   bool dry_run);

// The number with at least three digits, as numbered documents carry it: 7 gives
// "007", 1234 stays "1234".
std::string pad3(std::uint32_t n);

// `text` with each "/" replaced by "_", so that it stays one file name component.
std::string flatten_slashes(std::string_view text);

// A stock document's file name: "{kind}-{variant}-{number:03}_{ticker}.md", or
// "{kind}-{variant}-DRY_{ticker}.md" for a dry run; the slashes of variant and ticker
// flattened.
std::string stock_document_name(std::string_view kind, std::string_view variant, std::uint32_t number,
                                std::string_view ticker, bool dry_run);

// Writes `text` to `path` as a whole. With `replace` whatever stands there is
// replaced (Created); without, the file is only ever created and a taken name answers
// NameTaken with nothing written. Errors: those of atomic_write / atomic_create.
Result<CreateResult> write_document(const Path& path, std::string_view text, bool replace);

}  // namespace tevo_core
