/*
 * Turns a template argument into a schema path and a body path, loads and checks the TOML schema,
 * loads the body text, and renders the body by substituting the declared fields.
 * resolve_template_paths works on the argument's text alone. load_template_schema reads the file,
 * parses it with parse_toml and walks the tree in schema_from. It puts a context line naming the
 * step and the path over every error. render builds an ordered list of substitutions from the
 * schema and the caller's variables and hands it to substitute_in_order, and it turns
 * std::bad_alloc into an error.
 */
#include "tevo_core/templates.h"

#include "tevo_core/files.h"
#include "tevo_core/substitution.h"
#include "tevo_core/toml_read.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace tevo_core {

namespace {

// Byte range [first, second) of the argument's last component, as components() counts
// them (empty and non-leading "." segments skipped); none when only a root is left.
std::optional<std::pair<std::size_t, std::size_t>> last_segment(const std::string& s) {
  // Overwritten by each later kept segment, so it ends as the last one; it stays empty for "" and
  // for text made only of slashes.
  std::optional<std::pair<std::size_t, std::size_t>> last;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string_view seg(s.data() + i, j - i);
    // A "." is kept only at offset 0: for "t/wo/." the last kept segment is "wo", the range [2,
    // 4).
    if (!seg.empty() && !(seg == "." && i != 0)) last = std::pair{i, j};
    i = j + 1;
  }
  return last;
}

// The text of `s` with the extension of its last component replaced by `ext`; the
// rest of the text (a trailing "/" included) stays as it was.
std::string replace_last_extension(const std::string& s, std::string_view ext) {
  auto seg = last_segment(s);
  if (!seg) return s;
  // The search runs back from the segment's last byte, so it can land on a dot in an earlier
  // directory, as in "t.d/wo".
  auto dot = s.rfind('.', seg->second - 1);
  // A dot before the segment, or at its first byte as in ".hidden", means there is no extension,
  // and the text comes back unchanged.
  if (dot == std::string::npos || dot <= seg->first) return s;
  // For "t/a.b.toml" the segment is [2, 10) and the dot is at 5, giving "t/a.b.body.md"; for
  // "wo.toml/" the trailing "/" follows, giving "wo.body.md/".
  return s.substr(0, dot + 1) + std::string(ext) + s.substr(seg->second);
}

// Schema errors are worded for people; only the outer context reaches summaries.
Error schema_error(std::string msg) { return Error(std::move(msg)); }

// A missing key and a value that is not a string give different messages, each naming `where`.
Result<std::string> required_string(const toml::table& t, std::string_view key, std::string_view where) {
  const toml::node* n = t.get(key);
  if (!n) return std::unexpected(schema_error(fmt::format("missing field `{}` in {}", key, where)));
  if (!n->is_string())
    return std::unexpected(schema_error(fmt::format("invalid type for `{}` in {}: expected a string", key, where)));
  return n->as_string()->get();
}

// Keys other than meta's two strings and each field's name, required and default are never read;
// the first problem ends the walk.
Result<TemplateSchema> schema_from(const toml::table& root) {
  const toml::node* meta_node = root.get("meta");
  if (!meta_node) return std::unexpected(schema_error("missing field `meta`"));
  const toml::table* meta = meta_node->as_table();
  if (!meta) return std::unexpected(schema_error("invalid type for `meta`: expected a table"));

  TemplateSchema schema;
  // template_name is checked first, so a meta table missing both fields reports template_name.
  auto tn = required_string(*meta, "template_name", "RawTemplateMeta");
  if (!tn) return std::unexpected(tn.error());
  auto sv = required_string(*meta, "schema_version", "RawTemplateMeta");
  if (!sv) return std::unexpected(sv.error());
  schema.template_name = *tn;
  schema.schema_version = *sv;

  const toml::node* fields_node = root.get("fields");
  // A schema without `fields` is valid and has no fields.
  if (!fields_node) return schema;
  const toml::array* fields = fields_node->as_array();
  if (!fields) return std::unexpected(schema_error("invalid type for `fields`: expected an array of tables"));
  for (std::size_t i = 0; i < fields->size(); ++i) {
    // get(i) is in bounds here; as_table() is null for an element that is not a table, such as a
    // bare string.
    const toml::table* f = fields->get(i)->as_table();
    // Entries are counted from 1 in messages, so the third one reads "fields entry 3".
    std::string where = fmt::format("RawTemplateField (fields entry {})", i + 1);
    if (!f) return std::unexpected(schema_error("invalid type for " + where + ": expected a table"));
    auto name = required_string(*f, "name", where);
    if (!name) return std::unexpected(name.error());
    bool required = false;
    if (const toml::node* r = f->get("required")) {
      if (!r->is_boolean())
        return std::unexpected(
            schema_error(fmt::format("invalid type for `required` in {}: expected a boolean", where)));
      required = r->as_boolean()->get();
    }
    // An optional field without `default` defaults to the empty text.
    std::string default_;
    if (const toml::node* d = f->get("default")) {
      if (!d->is_string())
        return std::unexpected(schema_error(fmt::format("invalid type for `default` in {}: expected a string", where)));
      default_ = d->as_string()->get();
    }
    // A required field's `default` is type-checked but not stored; a name declared required twice
    // is pushed twice.
    if (required) {
      schema.required_fields.push_back(*name);
    } else {
      // A later optional declaration of a name replaces the earlier default; a name can be in both
      // lists when it is declared both ways.
      schema.optional_fields.insert_or_assign(*name, std::move(default_));
    }
  }
  return schema;
}

}  // namespace

TemplatePaths resolve_template_paths(const Path& templates_dir, std::string_view template_arg) {
  const std::string arg(template_arg);
  const Path as_path(arg);
  if (extension(as_path)) {
    // The name is the file stem, or empty without one; only the last extension changes, so "wo.md"
    // gets the body "wo.body.md".
    return {file_stem(as_path).value_or(""), as_path, Path(replace_last_extension(arg, "body.md"))};
  }
  auto parts = components(as_path);
  if (parts.size() >= 2) {
    // A last component of ".." has no name, so the name is "doc" and both paths are the argument
    // as given.
    if (parts.back() == "..") return {"doc", as_path, as_path};
    // The suffixes go on the argument as written, so "t/wo/" yields "t/wo/.toml" while the name is
    // "wo".
    return {parts.back(), Path(arg + ".toml"), Path(arg + ".body.md")};
  }
  // One component or none: "wo", ".hidden", "" and "wo/" all resolve inside templates_dir, and
  // "wo/" keeps its slash as its name.
  return {arg, templates_dir / (arg + ".toml"), templates_dir / (arg + ".body.md")};
}

Result<TemplateSchema> load_template_schema(const Path& path) {
  auto text = read_regular_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading template schema " + display(path)));
  const std::string parse_context = "parsing template TOML " + display(path);
  auto root = parse_toml(*text);
  if (!root) {
    // The parse error becomes a message carrying its line and column, then takes the parsing
    // context, so it holds two messages.
    return std::unexpected(Error(root.error().message(TomlPosition::AtLineColumn)).context(parse_context));
  }
  Result<TemplateSchema> schema;
  // An allocation failure while building the schema's strings, vector or map becomes
  // out_of_memory_error() and takes the same parsing context.
  try {
    schema = schema_from(*root);
  } catch (const std::bad_alloc&) {
    schema = std::unexpected(out_of_memory_error());
  }
  // Schema errors share the parsing context with TOML syntax errors, so both show the same
  // outermost message.
  if (!schema) return std::unexpected(std::move(schema.error()).context(parse_context));
  return schema;
}

Result<std::string> load_body(const Path& path) {
  auto text = read_regular_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading template body " + display(path)));
  return text;
}

Result<std::string> render(const TemplateSchema& schema, std::string_view body, const Variables& variables) {
  try {
    std::vector<Substitution> steps;
    // Each declared entry adds at most one step, so this capacity covers every push.
    steps.reserve(schema.required_fields.size() + schema.optional_fields.size());
    // The caller's variable comes first, then `default_` when one is given; with neither, no step
    // is added and the placeholder stays.
    auto add = [&](const std::string& name, const std::string* default_) {
      if (auto v = variables.find(name); v != variables.end())
        steps.push_back({name, v->second});
      else if (default_)
        steps.push_back({name, *default_});
    };
    // Required fields come first, in file order with their repeats; a required field also declared
    // optional falls back to that default.
    for (const auto& name : schema.required_fields) {
      auto d = schema.optional_fields.find(name);
      add(name, d != schema.optional_fields.end() ? &d->second : nullptr);
    }
    // The optional fields follow in the map's name order, and a name declared both ways gets a
    // second step here.
    for (const auto& [name, default_] : schema.optional_fields) add(name, &default_);
    // Each step works on the text the earlier steps left, so a value holding a later field's
    // placeholder is expanded and one holding an earlier field's placeholder is not.
    return substitute_in_order(body, steps);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

}  // namespace tevo_core
