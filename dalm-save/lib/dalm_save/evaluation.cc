#include "dalm_save/evaluation.h"

#include "dalm_unfinished/unfinished_save.h"
#include "tevo_core/clock.h"
#include "tevo_core/document.h"
#include "tevo_core/files.h"
#include "tevo_core/save_gate.h"
#include "tevo_core/slots.h"
#include "tevo_core/templates.h"
#include "tevo_core/text.h"
#include "tevo_core/version.h"
#include "tevo_core/version_header.h"
#include "tevo_core/warn.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <utility>

namespace dalm_save {

using namespace tevo_core;

namespace {

bool is_placeholder_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The receipt status: complete once a terminal save has every slot filled.
std::string receipt_status(TerminalKind kind, std::uint64_t filled, std::uint64_t total) {
  if (kind != TerminalKind::None && filled == total) return "complete";
  if (filled == 0) return "created";
  return "in_progress";
}

// The text the template gives for the request, with its slots filled.
struct Rendered {
  std::string text;
  std::vector<std::string> placeholders;
};

// Running out of memory while the template is made into the document (rendering,
// counting, the header, the verdict) fails as the template does; a render past its
// work limit says so alone.
std::unexpected<Error> template_failed(const Error& cause) {
  if (cause.cause == Cause::WorkLimit) return std::unexpected(cause);
  return fail("template error: " + cause.outermost());
}

// The template rendered with every variable, its bare markers wrapped, the request's slots filled.
Result<Rendered> render_filled(const LoadedTemplate& tpl, const Variables& vars,
                               const std::map<std::string, std::string>& slots) {
  auto rendered = render_document(tpl, vars);
  if (!rendered) return template_failed(rendered.error());
  Pairs fills;
  try {
    fills.assign(slots.begin(), slots.end());
  } catch (const std::bad_alloc&) {  // fails as the first fill would
    return fail("slot fill error for '" + slots.begin()->first + "': " + sys_message(ENOMEM), Cause::OutOfMemory);
  }
  auto filled = fill_slots(std::move(*rendered), fills);
  if (!filled) return fail("slot fill error for '" + filled.error().name + "': " + filled.error().error.outermost());
  auto placeholders = unresolved_placeholders(*filled);
  if (!placeholders) return template_failed(placeholders.error());
  return Rendered{std::move(*filled), std::move(*placeholders)};
}

// What one receipt path holds.
struct FoundReceipt {
  bool exists = false;                         // something is there, read or not
  std::optional<ArtifactReceipt> receipt;      // read and parsed
  std::optional<tevo_core::Error> unreadable;  // there, but its bytes could not be read
  bool empty = false;                          // read, and empty
};

// "Exists" for a receipt: stat(2) succeeds, or fails for another reason than that
// nothing is or could be there (no such file, a file where a folder should be, a name
// too long for any file system). A receipt that is there but whose bytes cannot be
// read (its bytes, or its parse for want of memory) is told apart from one that reads
// but is not a receipt (not UTF-8, not JSON, not a receipt), which a save may replace. With `spare`, an empty file is
// the spare of a document that had no receipt, and no receipt to parse.
bool nothing_there(int probe) { return probe == ENOENT || probe == ENOTDIR || probe == ENAMETOOLONG; }

FoundReceipt load_existing_receipt(const LockedFolder& at, const Path& path, bool spare) {
  FoundReceipt found;
  const int err = at.probe(path);
  if (nothing_there(err)) return found;
  found.exists = true;
  auto warn_unreadable = [&](const std::string& cause) {
    warn_line("warning: failed to read existing receipt '" + display(path) + "': " + cause);
  };
  Result<std::string> bytes = err != 0 ? fail(sys_message(err))
                              : spare  ? at.read_own_regular(path)
                                       : at.read_regular(path);
  if (!bytes) {
    warn_unreadable(bytes.error().outermost());
    found.unreadable = std::move(bytes.error());
    return found;
  }
  if (spare && bytes->empty()) {
    found.empty = true;
    return found;
  }
  if (!valid_utf8(*bytes)) {
    warn_unreadable(kInvalidUtf8);
    return found;
  }
  auto receipt = read_receipt(*bytes);
  if (!receipt && is_out_of_memory(receipt.error())) {  // not read, which is not "not a receipt"
    warn_unreadable(receipt.error().outermost());
    found.unreadable = std::move(receipt.error());
    return found;
  }
  if (!receipt) {
    warn_line("warning: failed to parse existing receipt '" + display(path) + "': " + receipt.error().outermost());
    return found;
  }
  found.receipt = std::move(*receipt);
  return found;
}

// The evaluation's names and paths: the template's files, the document, its receipt
// and the receipt's spare.
SaveEvaluation paths_of(const TevoConfig& config, const ArtifactSaveRequest& request) {
  SaveEvaluation ev;
  TemplatePaths paths = resolve_template_paths(config.templates_dir, *request.template_);
  ev.template_name = std::move(paths.name);
  ev.schema_path = std::move(paths.schema_path);
  ev.body_path = std::move(paths.body_path);
  ev.artifact_id = request.resolved_artifact_id();
  ev.output_path = request.output_path;
  auto names = dalm_unfinished::ReservedNames::of(ev.output_path);
  ev.receipt_path = std::move(names.receipt);
  ev.spare_path = std::move(names.spare);
  ev.pending_path = std::move(names.pending);
  return ev;
}

// The gate's facts that come from the request alone.
SaveGateInput request_facts(const ArtifactSaveRequest& request) {
  SaveGateInput gate;
  gate.agent_id = request.provenance.agent_id;
  gate.session_id = request.provenance.session_id;
  gate.allow_overwrite = request.constraints.allow_overwrite;
  gate.state_transition_allowed = true;
  return gate;
}

// The missing template: nothing is read, and the gate denies.
void judge_missing_template(SaveEvaluation& ev, SaveGateInput& gate, const LockedFolder& at) {
  gate.template_exists = false;
  gate.required_fields_ok = true;
  gate.artifact_exists = at.exists(ev.output_path);
  gate.receipt_exists = !nothing_there(at.probe(ev.receipt_path));
  ev.verdict = build_save_verdict(gate);
  ev.status = "created";
}

// The request's fields as texts, with the defaults of "title" and "date"; as many and
// as large as the request.
Result<Variables> request_variables(const ArtifactSaveRequest& request) try {
  auto fields = request.fields_as_strings();
  if (!fields) return fail("invalid field payload: " + fields.error().text());
  Variables vars = std::move(*fields);
  vars.try_emplace("title", request.title);
  vars.try_emplace("date", format_ymd(operational_date()));
  return vars;
} catch (const std::bad_alloc&) {
  return fail("invalid field payload: " + sys_message(ENOMEM), Cause::OutOfMemory);
}

bool has_required_fields(const TemplateSchema& schema, const Variables& vars) {
  return std::ranges::all_of(schema.required_fields, [&](const std::string& name) { return vars.contains(name); });
}

// The document: rendered, filled and counted, with its version header when no
// placeholder is left, and compared with the document at the output path.
Result<void> make_document(SaveEvaluation& ev, SaveGateInput& gate, const LoadedTemplate& tpl, const Variables& vars,
                           const std::map<std::string, std::string>& slots, const LockedFolder& at) {
  auto doc = render_filled(tpl, vars, slots);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto counts = count_slots(doc->text);
  if (!counts) return template_failed(counts.error());
  ev.slots_total = counts->total;
  ev.slots_remaining = counts->empty;
  ev.slots_filled = counts->filled;
  if (doc->placeholders.empty()) {
    try {
      ev.rendered_content = upsert_markdown_version_header(doc->text, tpl.schema.schema_version, kToolVersion);
    } catch (const std::bad_alloc&) {
      return template_failed(out_of_memory_error());
    }
  }
  gate.unresolved_placeholders = std::move(doc->placeholders);
  if (ev.rendered_content && at.exists(ev.output_path)) {
    ev.existing_document = at.read_regular_text(ev.output_path);
    gate.content_identical = *ev.existing_document && **ev.existing_document == *ev.rendered_content;
  }
  return {};
}

// The receipt beside the document and its spare, as read.
struct Receipts {
  FoundReceipt receipt;
  FoundReceipt spare;

  // While a save is unfinished, the spare says what stood before it: the gate and the
  // noop judge against it, as if that save were rolled back.
  const FoundReceipt& judged() const { return spare.exists ? spare : receipt; }
  FoundReceipt& judged() { return spare.exists ? spare : receipt; }
};

// Reads the receipt, then the spare where receipt_in_place puts it in the receipt's
// place (the pending document keeps it standing); notes the spare and the first
// unreadable one.
Receipts load_receipts(SaveEvaluation& ev, const LockedFolder& at) {
  Receipts r;
  r.receipt = load_existing_receipt(at, ev.receipt_path, false);
  if (const auto in_place = dalm_unfinished::receipt_in_place(at, ev.names()); in_place.spare) {
    r.spare = load_existing_receipt(at, in_place.path, true);
    if (r.spare.exists) ev.spare = r.spare.empty ? Spare::Empty : Spare::Kept;
  } else if (dalm_unfinished::find_leftovers(at, ev.names()).spare) {
    ev.spare = Spare::Stale;
  }
  if (r.receipt.unreadable)
    ev.unreadable_receipt = UnreadableReceipt{ev.receipt_path, std::move(*r.receipt.unreadable)};
  else if (r.spare.unreadable)
    ev.unreadable_receipt = UnreadableReceipt{ev.spare_path, std::move(*r.spare.unreadable)};
  return r;
}

// The gate's verdict on the template's document and the receipt judged, and the
// overwrite class it names.
Result<void> judge(SaveEvaluation& ev, SaveGateInput& gate, const FoundReceipt& judged, const LockedFolder& at) {
  gate.template_exists = true;
  gate.slots_total = ev.slots_total;
  gate.slots_filled = ev.slots_filled;
  gate.artifact_exists = at.exists(ev.output_path);
  gate.receipt_exists = judged.exists && !judged.empty;
  if (judged.receipt) {
    gate.existing_agent_id = judged.receipt->agent_id;
    gate.existing_session_id = judged.receipt->session_id;
  }
  try {  // a reason for each placeholder left
    ev.verdict = build_save_verdict(gate);
  } catch (const std::bad_alloc&) {
    return template_failed(out_of_memory_error());
  }
  ev.overwrite_class = overwrite_class_of(ev.verdict);
  if (judged.receipt &&
      (ev.overwrite_class == OverwriteClass::SelfUpdate || ev.overwrite_class == OverwriteClass::StaleSessionUpdate))
    ev.previous_session_id = judged.receipt->session_id;
  return {};
}

}  // namespace

Result<std::vector<std::string>> unresolved_placeholders(std::string_view text) try {
  // A scan for the fixed pattern \$\{[A-Za-z0-9_]+\}: non-overlapping, leftmost first.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = text.find("${", i);
    if (at == std::string_view::npos) break;
    std::size_t j = at + 2;
    while (j < text.size() && is_placeholder_name_char(text[j])) ++j;
    if (j > at + 2 && j < text.size() && text[j] == '}') {
      out.emplace_back(text.substr(at, j + 1 - at));
      i = j + 1;
    } else {
      i = at + 1;
    }
  }
  return out;
} catch (const std::bad_alloc&) {
  return out_of_memory();
}

Result<SaveEvaluation> evaluate_structured_save(const TevoConfig& config, ArtifactSaveRequest request,
                                                const LockedFolder* folder) {
  if (!request.template_) return fail("structured save requires template");
  const LockedFolder by_path;
  const LockedFolder& at = folder ? *folder : by_path;

  SaveEvaluation ev = paths_of(config, request);
  SaveGateInput gate = request_facts(request);
  if (!path_exists(ev.schema_path) || !path_exists(ev.body_path)) {
    judge_missing_template(ev, gate, at);
    ev.request = std::move(request);
    return ev;
  }

  auto loaded = load_template(ev.schema_path, ev.body_path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const LoadedTemplate& tpl = *loaded;
  auto vars = request_variables(request);
  if (!vars) return std::unexpected(std::move(vars.error()));
  gate.required_fields_ok = has_required_fields(tpl.schema, *vars);
  if (gate.required_fields_ok) {
    if (auto made = make_document(ev, gate, tpl, *vars, request.slots, at); !made)
      return std::unexpected(std::move(made.error()));
  }

  Receipts receipts = load_receipts(ev, at);
  ev.status = receipt_status(request.intent.terminal_kind, ev.slots_filled, ev.slots_total);
  if (auto judged = judge(ev, gate, receipts.judged(), at); !judged) return std::unexpected(std::move(judged.error()));
  ev.schema_version = tpl.schema.schema_version;
  ev.existing_receipt = std::move(receipts.judged().receipt);
  ev.request = std::move(request);
  return ev;
}

}  // namespace dalm_save
