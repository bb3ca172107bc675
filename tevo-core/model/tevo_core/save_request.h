// The save request an agent writes: its records, its strict reader, its checks, the
// artifact id it names and its field values as text.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/json_read.h"
#include "tevo_core/json_write.h"
#include "tevo_core/paths.h"
#include "tevo_core/receipt.h"

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// How the document is produced: rendered from a template, or given whole.
enum class ArtifactSaveMode { Structured, RawMarkdown };
enum class SaveOperation { Create, Update };

template <>
struct JsonEnum<ArtifactSaveMode> {
  static constexpr std::string_view type = "ArtifactSaveMode";
  static constexpr std::array<std::string_view, 2> names = {"structured", "raw_markdown"};
};
template <>
struct JsonEnum<SaveOperation> {
  static constexpr std::string_view type = "SaveOperation";
  static constexpr std::array<std::string_view, 2> names = {"create", "update"};
};

// The diagnostic names: "Structured", "RawMarkdown".
std::string_view label(ArtifactSaveMode m);

// Who saves.
struct ProvenanceRef {
  std::string agent_id;
  std::string session_id;
  std::optional<std::string> thread_root_id;
  std::optional<std::string> task_id;
  std::vector<std::string> source_artifacts;  // artifact ids of the document's sources

  bool operator==(const ProvenanceRef&) const = default;
};

// What the save means.
struct ArtifactIntent {
  SaveOperation save_mode = SaveOperation::Create;
  TerminalKind terminal_kind = TerminalKind::None;
  std::optional<std::string> summary;
  std::optional<std::string> blocker_reason;
  std::optional<std::string> decision_needed;
  std::optional<std::string> target;

  bool operator==(const ArtifactIntent&) const = default;
};

// The request's switches.
struct ArtifactConstraints {
  bool allow_overwrite = false;  // an existing document with other content may be replaced
  bool dry_run = false;

  bool operator==(const ArtifactConstraints&) const = default;
};

// A failed request check.
struct ArtifactError {
  enum class Kind { MissingOutputPath, MissingTemplate, MissingRawMarkdown, NonScalarField };
  Kind kind = Kind::MissingOutputPath;
  std::string field;  // NonScalarField: the field's name

  // "missing output_path", "missing template for structured save",
  // "missing raw_markdown for raw_markdown save",
  // "field '{}' must be a scalar string/number/boolean/null".
  std::string text() const;

  bool operator==(const ArtifactError&) const = default;
};

// The request of a save.
struct ArtifactSaveRequest {
  ArtifactSaveMode mode = ArtifactSaveMode::Structured;
  std::string doc_type;
  std::string title;
  Path output_path;
  std::optional<std::string> artifact_id;
  std::optional<std::string> template_;
  std::map<std::string, Json> fields;  // template field values, any JSON kind
  std::map<std::string, std::string> slots;
  std::optional<std::string> raw_markdown;
  ProvenanceRef provenance;
  ArtifactIntent intent;
  ArtifactConstraints constraints;

  bool operator==(const ArtifactSaveRequest&) const = default;

  // The first failing check: an empty output path, then a missing or blank text for
  // the mode (raw_markdown for raw Markdown, template for structured).
  std::expected<void, ArtifactError> validate() const;

  // `artifact_id` when present (unchanged); else the output path's file stem when it
  // is valid UTF-8; else "artifact".
  std::string resolved_artifact_id() const;

  // The field values as text: null "", booleans "true"/"false", strings unchanged,
  // numbers as their number text; an array or object fails with NonScalarField.
  std::expected<std::map<std::string, std::string>, ArtifactError> fields_as_strings() const;
};

// Reads a save request (strict: see json_read.h; depth limit 127; a path holding a
// NUL byte is refused).
Result<ArtifactSaveRequest> read_save_request(std::string_view json);

}  // namespace tevo_core
