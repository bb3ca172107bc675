// Statements over a table that an older schema may lack: a missing table is a fact
// (no rows), told apart from a statement that fails on a table that is there (a
// damaged file, an I/O error) by looking the table up in sqlite_master first.
#pragma once

#include "tevo_db/db.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tevo_db {

// The four working tables, in the order the health checks report them; the only
// table names that are ever put into SQL text.
inline constexpr std::array<std::string_view, 4> kWorkingTables = {"counters", "artifact_registry", "execution_log",
                                                                   "slot_fill_log"};

// True when sqlite_master lists a table named `table`. Errors: the database's
// message when the schema cannot be read ("database disk image is malformed").
Result<bool> table_exists(TevoDb& db, std::string_view table);

// `sql`, a statement that reads `table`, prepared when that table exists; nullopt
// when it does not. Errors: table_exists's, and the database's message when `sql`
// does not prepare.
Result<std::optional<Statement>> prepare_on_table(TevoDb& db, std::string_view table, std::string_view sql);

// The single integer of `sql`, a count over `table`: 0 when the table does not
// exist. Errors: prepare_on_table's; the database's message when the statement
// fails ("database disk image is malformed", "disk I/O error"); no row and a value
// that is not an integer as the strict reads give them.
Result<std::int64_t> count_on_table(TevoDb& db, std::string_view table, std::string_view sql);

// The number of rows of `table`, one of kWorkingTables: 0 when the table does not
// exist. Errors: count_on_table's; "not a working table: {table}" for any other name.
Result<std::int64_t> count_rows(TevoDb& db, std::string_view table);

}  // namespace tevo_db
