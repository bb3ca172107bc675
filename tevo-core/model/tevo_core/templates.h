// Templates: a TOML schema beside a Markdown body, their lookup, loading and
// the substitution of ${name} placeholders.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/name_values.h"
#include "tevo_core/paths.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// A parsed template schema.
struct TemplateSchema {
  std::string template_name;
  std::string schema_version;
  std::vector<std::string> required_fields;            // in file order, repeats kept
  std::map<std::string, std::string> optional_fields;  // name -> default (last declaration wins)
};

// The files of a template and the name it goes by.
struct TemplatePaths {
  std::string name;
  Path schema_path;
  Path body_path;
};

// The two files a template argument names: a bare name looks in `templates_dir`
// ("{}.toml", "{}.body.md"); an argument with an extension or a directory part is a
// path of its own. Never touches the file system.
TemplatePaths resolve_template_paths(const Path& templates_dir, std::string_view template_arg);

// Reads and parses a schema file, which must be a regular file (a FIFO or a device is
// a read error, found without blocking). Errors: "reading template schema {}",
// "parsing template TOML {}" (the path), over the underlying cause (the TOML guard's
// and reader's, "Cannot allocate memory" included; see toml_read.h).
Result<TemplateSchema> load_template_schema(const Path& path);

// The body file's whole UTF-8 text, unchanged; a regular file only, as the schema.
// Error: "reading template body {}".
Result<std::string> load_body(const Path& path);

// The body with each declared field's placeholder replaced, one field after another on
// the text the ones before it left (substitute_in_order): the required fields in order,
// then the optional ones by name; a variable wins over a default, a required field with
// neither is left alone, and so is an undeclared name. Time and work bound as
// substitute_in_order's. Errors: "Cannot allocate memory" when memory runs out;
// "rendering exceeds its work limit" (cause WorkLimit) past the work bound. The
// programs render every variable, declared or not (render_document, document.h); kept
// as the library's named entry point of a declared-fields render.
Result<std::string> render(const TemplateSchema& schema, std::string_view body, const Variables& variables);

}  // namespace tevo_core
