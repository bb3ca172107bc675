/*
 * Binds the save request's structs to the strict JSON reader through field tables, then checks a
 * read request, resolves its artifact id and turns its field values into text. read_save_request
 * fills the whole struct under a depth limit; validate, resolved_artifact_id and fields_as_strings
 * only read the finished struct, so they can be called in any order once it is read.
 */
#include "tevo_core/save_request.h"

#include "tevo_core/numbers.h"
#include "tevo_core/text.h"

namespace tevo_core {

namespace json_read {

// Each table lists a struct's JSON keys: a required key must appear, an optional one may be absent
// or null, and a defaulted one may be absent but not null, and then keeps the member's default.
template <>
struct Record<ProvenanceRef> {
  using R = ProvenanceRef;
  // This name is what type errors name, as in "expected struct ProvenanceRef".
  static constexpr std::string_view name = "struct ProvenanceRef";
  static constexpr Field<R> fields[] = {
      required<&R::agent_id>("agent_id"),
      required<&R::session_id>("session_id"),
      optional<&R::thread_root_id>("thread_root_id"),
      optional<&R::task_id>("task_id"),
      defaulted<&R::source_artifacts>("source_artifacts"),
  };
};

template <>
struct Record<ArtifactIntent> {
  using R = ArtifactIntent;
  static constexpr std::string_view name = "struct ArtifactIntent";
  static constexpr Field<R> fields[] = {
      required<&R::save_mode>("save_mode"),
      required<&R::terminal_kind>("terminal_kind"),
      optional<&R::summary>("summary"),
      optional<&R::blocker_reason>("blocker_reason"),
      optional<&R::decision_needed>("decision_needed"),
      optional<&R::target>("target"),
  };
};

template <>
struct Record<ArtifactConstraints> {
  using R = ArtifactConstraints;
  static constexpr std::string_view name = "struct ArtifactConstraints";
  static constexpr Field<R> fields[] = {
      defaulted<&R::allow_overwrite>("allow_overwrite"),
      defaulted<&R::dry_run>("dry_run"),
  };
};

template <>
struct Record<ArtifactSaveRequest> {
  using R = ArtifactSaveRequest;
  static constexpr std::string_view name = "struct ArtifactSaveRequest";
  // The keys are what a request must spell, not the member names: template_ is read from
  // "template". At the object's close, missing required keys are reported in table order, so title
  // is named before provenance.
  static constexpr Field<R> fields[] = {
      required<&R::mode>("mode"),
      required<&R::doc_type>("doc_type"),
      required<&R::title>("title"),
      required<&R::output_path>("output_path"),
      optional<&R::artifact_id>("artifact_id"),
      optional<&R::template_>("template"),
      defaulted<&R::fields>("fields"),
      defaulted<&R::slots>("slots"),
      optional<&R::raw_markdown>("raw_markdown"),
      required<&R::provenance>("provenance"),
      required<&R::intent>("intent"),
      defaulted<&R::constraints>("constraints"),
  };
};

}  // namespace json_read

// Anything other than Structured is labelled "RawMarkdown".
std::string_view label(ArtifactSaveMode m) { return m == ArtifactSaveMode::Structured ? "Structured" : "RawMarkdown"; }

std::string ArtifactError::text() const {
  switch (kind) {
    case Kind::MissingOutputPath:
      return "missing output_path";
    case Kind::MissingTemplate:
      return "missing template for structured save";
    case Kind::MissingRawMarkdown:
      return "missing raw_markdown for raw_markdown save";
    case Kind::NonScalarField:
      return "field '" + field + "' must be a scalar string/number/boolean/null";
  }
  // Reached only for a kind outside the four listed; it yields an empty text.
  return {};
}

// The checks run in order and stop at the first failure, so an empty path with no template reports
// only MissingOutputPath. The text of the other mode is never looked at, so a structured request
// may also carry raw_markdown.
std::expected<void, ArtifactError> ArtifactSaveRequest::validate() const {
  // Only emptiness counts here; a path of one space passes.
  if (output_path.empty()) return std::unexpected(ArtifactError{ArtifactError::Kind::MissingOutputPath, {}});
  if (mode == ArtifactSaveMode::RawMarkdown && (!raw_markdown || is_blank(*raw_markdown)))
    return std::unexpected(ArtifactError{ArtifactError::Kind::MissingRawMarkdown, {}});
  if (mode == ArtifactSaveMode::Structured && (!template_ || is_blank(*template_)))
    return std::unexpected(ArtifactError{ArtifactError::Kind::MissingTemplate, {}});
  return {};
}

// A present artifact_id wins even when it is empty or blank.
std::string ArtifactSaveRequest::resolved_artifact_id() const {
  if (artifact_id) return *artifact_id;
  // For "out/WO-001.md" the stem is "WO-001"; for "out/\xFF.md" the stem fails the UTF-8 check and
  // the result is "artifact".
  auto stem = file_stem(output_path);
  if (stem && valid_utf8(*stem)) return *stem;
  return "artifact";
}

// The map is walked in key order, so when several values are arrays or objects the error names the
// smallest such key. A null leaves text at its empty default.
std::expected<std::map<std::string, std::string>, ArtifactError> ArtifactSaveRequest::fields_as_strings() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : fields) {
    std::string text;
    switch (value.type()) {
      case Json::value_t::null:
        break;
      case Json::value_t::boolean:
        text = value.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::string:
        text = value.get_ref<const std::string&>();
        break;
      // Unsigned comes before signed, so 18446744073709551615 keeps all its digits instead of
      // becoming a double.
      case Json::value_t::number_unsigned:
        text = std::to_string(value.get<std::uint64_t>());
        break;
      case Json::value_t::number_integer:
        text = std::to_string(value.get<std::int64_t>());
        break;
      case Json::value_t::number_float:
        // format_double keeps ".0" on whole values, so 1e2 becomes "100.0", while 1e16 becomes
        // "1e+16".
        text = format_double(value.get<double>(), FloatStyle::FieldText);
        break;
      // Arrays, objects and any other kind end the walk at once, with no partial map returned.
      default:
        return std::unexpected(ArtifactError{ArtifactError::Kind::NonScalarField, key});
    }
    // The source map's keys are unique, so no emplace is dropped.
    out.emplace(key, std::move(text));
  }
  return out;
}

Result<ArtifactSaveRequest> read_save_request(std::string_view json) {
  // The limit counts the request object as level 1; the header gives it as 127.
  return json_read::read_json<ArtifactSaveRequest>(json, json_read::kSaveRecordMaxDepth);
}

}  // namespace tevo_core
