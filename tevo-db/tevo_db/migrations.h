// The built-in schema migrations, applied in list order.
#pragma once

#include <span>

namespace tevo_db {

struct Migration {
  const char* name;
  const char* version;
  const char* description;
  const char* sql;
};

// "001_initial" (1.0) and "002_quality_snapshots" (1.1).
std::span<const Migration> builtin_migrations();

// The statement that creates schema_migrations when it does not exist.
extern const char* const kCreateSchemaMigrations;

}  // namespace tevo_db
