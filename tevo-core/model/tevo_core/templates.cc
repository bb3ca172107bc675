#include "tevo_core/templates.h"

#include "tevo_core/files.h"
#include "tevo_core/toml_read.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

namespace tevo_core {

namespace {

// Byte range [first, second) of the argument's last component, as components() counts
// them (empty and non-leading "." segments skipped); none when only a root is left.
std::optional<std::pair<std::size_t, std::size_t>> last_segment(const std::string& s) {
  std::optional<std::pair<std::size_t, std::size_t>> last;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string_view seg(s.data() + i, j - i);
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
  auto dot = s.rfind('.', seg->second - 1);
  if (dot == std::string::npos || dot <= seg->first) return s;
  return s.substr(0, dot + 1) + std::string(ext) + s.substr(seg->second);
}

// Schema errors are worded for people; only the outer context reaches summaries.
Error schema_error(std::string msg) { return Error(std::move(msg)); }

Result<std::string> required_string(const toml::table& t, std::string_view key, std::string_view where) {
  const toml::node* n = t.get(key);
  if (!n) return std::unexpected(schema_error(fmt::format("missing field `{}` in {}", key, where)));
  if (!n->is_string())
    return std::unexpected(schema_error(fmt::format("invalid type for `{}` in {}: expected a string", key, where)));
  return n->as_string()->get();
}

Result<TemplateSchema> schema_from(const toml::table& root) {
  const toml::node* meta_node = root.get("meta");
  if (!meta_node) return std::unexpected(schema_error("missing field `meta`"));
  const toml::table* meta = meta_node->as_table();
  if (!meta) return std::unexpected(schema_error("invalid type for `meta`: expected a table"));

  TemplateSchema schema;
  auto tn = required_string(*meta, "template_name", "RawTemplateMeta");
  if (!tn) return std::unexpected(tn.error());
  auto sv = required_string(*meta, "schema_version", "RawTemplateMeta");
  if (!sv) return std::unexpected(sv.error());
  schema.template_name = *tn;
  schema.schema_version = *sv;

  const toml::node* fields_node = root.get("fields");
  if (!fields_node) return schema;
  const toml::array* fields = fields_node->as_array();
  if (!fields) return std::unexpected(schema_error("invalid type for `fields`: expected an array of tables"));
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const toml::table* f = fields->get(i)->as_table();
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
    std::string default_;
    if (const toml::node* d = f->get("default")) {
      if (!d->is_string())
        return std::unexpected(schema_error(fmt::format("invalid type for `default` in {}: expected a string", where)));
      default_ = d->as_string()->get();
    }
    if (required) {
      schema.required_fields.push_back(*name);
    } else {
      schema.optional_fields.insert_or_assign(*name, std::move(default_));
    }
  }
  return schema;
}

// Replaces every non-overlapping occurrence of `from` in one left-to-right pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  bool any = false;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    any = true;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (!any) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

TemplatePaths resolve_template_paths(const Path& templates_dir, std::string_view template_arg) {
  const std::string arg(template_arg);
  const Path as_path(arg);
  if (extension(as_path)) {
    return {file_stem(as_path).value_or(""), as_path, Path(replace_last_extension(arg, "body.md"))};
  }
  auto parts = components(as_path);
  if (parts.size() >= 2) {
    if (parts.back() == "..") return {"doc", as_path, as_path};
    return {parts.back(), Path(arg + ".toml"), Path(arg + ".body.md")};
  }
  return {arg, templates_dir / (arg + ".toml"), templates_dir / (arg + ".body.md")};
}

Result<TemplateSchema> load_template_schema(const Path& path) {
  auto text = read_regular_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading template schema " + display(path)));
  const std::string parse_context = "parsing template TOML " + display(path);
  auto root = parse_toml(*text);
  if (!root) {
    const TomlError& e = root.error();
    std::string cause = e.description;
    if (e.line > 0) cause += fmt::format(" at line {} column {}", e.line, e.column);
    return std::unexpected(Error(std::move(cause)).context(parse_context));
  }
  Result<TemplateSchema> schema;
  try {
    schema = schema_from(*root);
  } catch (const std::bad_alloc&) {
    schema = std::unexpected(Error(sys_message(ENOMEM)));
  }
  if (!schema) return std::unexpected(std::move(schema.error()).context(parse_context));
  return schema;
}

Result<std::string> load_body(const Path& path) {
  auto text = read_regular_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading template body " + display(path)));
  return text;
}

std::string render(const TemplateSchema& schema, std::string_view body, const Variables& variables) {
  std::string text(body);
  auto apply = [&](const std::string& name) {
    const std::string placeholder = "${" + name + "}";
    if (auto v = variables.find(name); v != variables.end()) {
      replace_all(text, placeholder, v->second);
    } else if (auto d = schema.optional_fields.find(name); d != schema.optional_fields.end()) {
      replace_all(text, placeholder, d->second);
    }
  };
  for (const auto& name : schema.required_fields) apply(name);
  for (const auto& [name, default_] : schema.optional_fields) apply(name);
  return text;
}

}  // namespace tevo_core
