/*
 * Turns a template into a named, written document and reads the slots of a text. load_template
 * loads schema and body, render_all orders the substitutions from schema defaults and given
 * variables, and render_document then wraps slot markers in envelopes. fill_slots fills each named
 * slot in turn on one SlotFills reading of the text and stops at the first failure. Each entry
 * point turns std::bad_alloc into an error result. The naming helpers format file names with fmt,
 * and write_document chooses between create-only and replacing writes.
 */
#include "tevo_core/document.h"

#include "tevo_core/document_detail.h"
#include "tevo_core/files.h"
#include "tevo_core/slot_fills.h"
#include "tevo_core/slots.h"
#include "tevo_core/substitution.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

#include <cerrno>
#include <new>
#include <unordered_set>
#include <vector>

namespace tevo_core {

// Both existence checks run before any loading, so a missing file reports NotFound rather than a
// loader's error.
Result<LoadedTemplate> load_template(const Path& schema_path, const Path& body_path) {
  if (!path_exists(schema_path)) return fail("template schema not found: " + display(schema_path), Cause::NotFound);
  if (!path_exists(body_path)) return fail("template body not found: " + display(body_path), Cause::NotFound);
  auto schema = load_template_schema(schema_path);
  if (!schema) return std::unexpected(std::move(schema.error()));
  auto body = load_body(body_path);
  if (!body) return std::unexpected(std::move(body.error()));
  return LoadedTemplate{std::move(*schema), std::move(*body)};
}

Result<std::string> render_all(const TemplateSchema& schema, std::string_view body, const Variables& variables) {
  try {
    // the undeclared variables join the optional fields: walk both, which are sorted
    // alike, side by side
    std::unordered_set<std::string_view> required(schema.required_fields.begin(), schema.required_fields.end());
    std::vector<Substitution> steps;
    // An upper bound on the number of steps, so the pushes below do not reallocate.
    steps.reserve(schema.required_fields.size() + schema.optional_fields.size() + variables.size());
    // Required fields come first in schema order: the given value, else an optional default, else
    // no step at all.
    for (const auto& name : schema.required_fields) {
      if (auto v = variables.find(name); v != variables.end())
        steps.push_back({name, v->second});
      else if (auto d = schema.optional_fields.find(name); d != schema.optional_fields.end())
        steps.push_back({name, d->second});
    }
    auto d = schema.optional_fields.begin();
    auto v = variables.begin();
    while (d != schema.optional_fields.end() || v != variables.end()) {
      // Merge of two sorted sequences. Example: optional {a:1, c:3} and variables {b:x, c:y} give
      // steps a=1, b=x, c=y.
      if (v == variables.end() || (d != schema.optional_fields.end() && d->first < v->first)) {
        steps.push_back({d->first, d->second});
        ++d;
      } else if (d == schema.optional_fields.end() || v->first < d->first) {
        // A variable that is not optional is added as undeclared unless it names a required field.
        if (!required.contains(v->first)) steps.push_back({v->first, v->second});
        ++v;
      } else {  // declared optional and given: the variable wins
        steps.push_back({d->first, v->second});
        ++d;
        ++v;
      }
    }
    // The steps are applied in exactly the order built above.
    return substitute_in_order(body, steps);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

Result<std::string> render_document(const LoadedTemplate& tpl, const Variables& variables) {
  auto text = render_all(tpl.schema, tpl.body, variables);
  if (!text) return text;
  try {
    // Envelope wrapping runs only on successfully rendered text; its own allocation failure is
    // mapped the same way.
    return expand_slot_envelopes(*text);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

std::expected<std::string, SlotFillFailure> fill_slots(std::string text, const Pairs& slots) {
  // With no slots the text is returned as given, without building a SlotFills.
  if (slots.empty()) return text;
  // `current` names the slot blamed for a bad_alloc; it starts at the first name because building
  // `names` or SlotFills can throw before any fill.
  const std::string* current = &slots.front().first;
  try {
    std::vector<std::string> names;
    for (const auto& [name, content] : slots) names.push_back(name);
    // SlotFills receives every name before the first fill, and each fill is made with replace set
    // to false.
    SlotFills doc(std::move(text), names);
    for (const auto& [name, content] : slots) {
      current = &name;
      if (auto filled = doc.fill(name, content, false); !filled)
        return std::unexpected(SlotFillFailure{name, std::move(filled.error())});
    }
    return std::string(doc.text());
  } catch (const std::bad_alloc&) {  // a content or document larger than memory allows
    return std::unexpected(SlotFillFailure{*current, out_of_memory_error()});
  }
}

Result<std::vector<std::string>> slot_names(std::string_view text) {
  try {
    return list_slot_names(text);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

Result<SlotCounts> count_slots(std::string_view text) {
  try {
    return count_slots(tally_slots(text));
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

// For example, a tally of 5 slots with 2 empty gives 3 filled.
SlotCounts count_slots(const SlotTally& tally) {
  SlotCounts c;
  c.total = tally.slots;
  c.empty = tally.empty;
  c.filled = c.total - c.empty;  // the empty ones are among the slots
  return c;
}

// With no stem the path is returned as is; otherwise the scan finds where the last component
// starts.
Path with_extension(const Path& p, const std::string& ext) {
  auto stem = file_stem(p);
  if (!stem) return p;
  // the last component is the last segment that is neither empty nor a non-leading "."
  const std::string& s = p.native();
  std::size_t last_start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string_view seg(s.data() + i, j - i);
    // Example: "a/b.md/" has segments "a" at 0, "b.md" at 2 and "" at 7, so last_start is 2, the
    // prefix "a/" is kept and the trailing slash is dropped.
    if (!seg.empty() && !(seg == "." && i != 0)) last_start = i;
    i = j + 1;
  }
  return Path(s.substr(0, last_start) + *stem + "." + ext);
}

std::string numbered_document_name(const std::string& type_upper, std::uint32_t n, const std::string& slug,
                                   bool dry_run) {
  // A dry-run name carries no number, so `n` is unused.
  if (dry_run) return fmt::format("{}-DRY_{}.md", type_upper, slug);
  return fmt::format("{}-{:03}_{}.md", type_upper, n, slug);
}

std::string pad3(std::uint32_t n) { return fmt::format("{:03}", n); }

std::string flatten_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/') c = '_';
  return out;
}

std::string stock_document_name(std::string_view kind, std::string_view variant, std::uint32_t number,
                                std::string_view ticker, bool dry_run) {
  // Slashes in variant and ticker are flattened in both forms; kind is used as given.
  if (dry_run) return fmt::format("{}-{}-DRY_{}.md", kind, flatten_slashes(variant), flatten_slashes(ticker));
  return fmt::format("{}-{}-{:03}_{}.md", kind, flatten_slashes(variant), number, flatten_slashes(ticker));
}

Result<CreateResult> write_document(const Path& path, std::string_view text, bool replace) {
  // Without replace the create result, including NameTaken, passes through unchanged; with replace
  // every successful write reports Created.
  if (!replace) return atomic_create(path, text);
  if (auto r = atomic_write(path, text); !r) return std::unexpected(std::move(r.error()));
  return CreateResult::Created;
}

}  // namespace tevo_core
