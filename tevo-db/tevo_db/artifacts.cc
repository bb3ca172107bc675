/*
 * Stores and looks up rows of artifact_registry. upsert_artifact writes a whole record, inserting
 * it or overwriting the row with the same id, and register_artifact builds a minimal record for
 * it. find_artifact reads a record back through read_record, and registered_id only checks that an
 * id exists, turning every failure except running out of memory into none. load_registry_by_id and
 * load_registry_by_path share one query that differs only in its WHERE column. The count, date and
 * status-row readers at the end serve the status report.
 */
#include "tevo_db/artifacts.h"

#include "tevo_core/text.h"
#include "tevo_db/statement_run.h"
#include "tevo_db/tables.h"

#include <utility>

namespace tevo_db {

using detail::all;
using tevo_core::display;

Result<void> upsert_artifact(TevoDb& db, const ArtifactRecord& r) {
  // On conflict every data column takes the new value and updated_at is reset to now, while
  // created_at keeps the value from the first insert.
  return detail::run_statement(
      db,
      "INSERT INTO artifact_registry (id, type, status, title, file_path, schema_version, tool_version, "
      "slots_total, slots_filled, agent_id, session_id, parent_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(id) DO UPDATE SET type = excluded.type, status = excluded.status, title = excluded.title, "
      "file_path = excluded.file_path, schema_version = excluded.schema_version, "
      "tool_version = excluded.tool_version, slots_total = excluded.slots_total, "
      "slots_filled = excluded.slots_filled, agent_id = excluded.agent_id, session_id = excluded.session_id, "
      "parent_id = excluded.parent_id, updated_at = datetime('now')",
      "upserting artifact " + r.id, [&](Statement& s) {
        // file_path is bound as its display() text, the same text load_registry_by_path compares
        // against, so a path stored here is found by that lookup.
        return all({s.bind_text(1, r.id), s.bind_text(2, r.type), s.bind_text(3, r.status), s.bind_opt_text(4, r.title),
                    s.bind_text(5, display(r.file_path)), s.bind_opt_text(6, r.schema_version),
                    s.bind_opt_text(7, r.tool_version), s.bind_int64(8, r.slots_total), s.bind_int64(9, r.slots_filled),
                    s.bind_opt_text(10, r.agent_id), s.bind_opt_text(11, r.session_id),
                    s.bind_opt_text(12, r.parent_id)});
      });
}

namespace {

// The columns of one artifact_registry row, read strictly into `r`.
Result<void> read_record(const Statement& s, ArtifactRecord& r) {
  // The three lambdas share one shape: read a column, pass its error up unchanged, or move the
  // value into the field.
  auto text = [&](int col, std::string& out) -> Result<void> {
    auto v = s.column_text(col);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
  auto opt_text = [&](int col, std::optional<std::string>& out) -> Result<void> {
    auto v = s.column_opt_text(col);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
  auto count = [&](int col, std::int64_t& out) -> Result<void> {
    auto v = s.column_opt_int64(col);
    if (!v) return std::unexpected(std::move(v.error()));
    // A NULL slot count becomes 0 because ArtifactRecord holds plain integers; a row with
    // slots_total NULL reads back as slots_total 0.
    out = v->value_or(0);
    return {};
  };
  std::optional<std::string> file_path;
  auto read =
      all({text(0, r.id), text(1, r.type), text(2, r.status), opt_text(3, r.title), opt_text(4, file_path),
           opt_text(5, r.schema_version), opt_text(6, r.tool_version), count(7, r.slots_total),
           count(8, r.slots_filled), opt_text(9, r.agent_id), opt_text(10, r.session_id), opt_text(11, r.parent_id)});
  // A NULL file_path becomes an empty Path. The assignment also happens after a failed read, but
  // the caller discards the record on any error.
  r.file_path = Path(file_path.value_or(""));
  return read;
}

}  // namespace

Result<std::optional<ArtifactRecord>> find_artifact(TevoDb& db, std::string_view id) {
  // Built once so that every failure below carries the same "reading artifact {id}" context.
  const std::string context = "reading artifact " + std::string(id);
  auto stmt = db.prepare(
      "SELECT id, type, status, title, file_path, schema_version, tool_version, slots_total, slots_filled, "
      "agent_id, session_id, parent_id FROM artifact_registry WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()).context(context));
  if (auto b = stmt->bind_text(1, id); !b) return std::unexpected(std::move(b.error()).context(context));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()).context(context));
  // No row is not an error: the answer is an empty optional.
  if (!*row) return std::optional<ArtifactRecord>();
  ArtifactRecord r;
  if (auto read = read_record(*stmt, r); !read) return std::unexpected(std::move(read.error()).context(context));
  return std::optional<ArtifactRecord>(std::move(r));
}

Result<void> delete_artifact(TevoDb& db, std::string_view id) {
  return detail::run_statement(db, "DELETE FROM artifact_registry WHERE id = ?1",
                               "deleting artifact " + std::string(id),
                               [&](Statement& s) { return s.bind_text(1, id); });
}

Result<void> register_artifact(TevoDb& db, std::string_view agent_id, std::string_view id, std::string_view type,
                               const Path& file_path) {
  ArtifactRecord r;
  r.id = id;
  r.type = type;
  // All other fields keep their defaults (no title, no session, no parent, slots 0). Because the
  // write is an upsert, registering an id that already exists overwrites those columns of the
  // existing row with these defaults.
  r.status = "created";
  r.file_path = file_path;
  r.agent_id = std::string(agent_id);
  return upsert_artifact(db, r);
}

Result<std::optional<std::string>> registered_id(TevoDb& db, const std::optional<std::string>& id) {
  using Found = std::optional<std::string>;
  // A missing id answers none without touching the database.
  if (!id) return Found();
  // Running out of memory is passed up because the lookup learned nothing; any other failure, such
  // as a renamed table, counts as "not registered".
  auto none_unless_memory = [](Error e) -> Result<Found> {
    if (tevo_core::is_out_of_memory(e)) return std::unexpected(std::move(e));
    return Found();
  };
  auto stmt = detail::prepare_with_text(db, "SELECT id FROM artifact_registry WHERE id = ?1", *id);
  if (!stmt) return none_unless_memory(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return none_unless_memory(std::move(row.error()));
  // No row means the id is not registered.
  if (!*row) return Found();
  auto found = stmt->column_text(0);
  if (!found) return none_unless_memory(std::move(found.error()));
  return Found(std::move(*found));
}

namespace {

// The close's query selects the row's nine descriptive columns and reads three of them.
constexpr const char* kRegistryQuery =
    "SELECT id, type, title, file_path, schema_version, tool_version, agent_id, session_id, parent_id "
    "FROM artifact_registry WHERE ";

Result<std::optional<RegistryArtifact>> load_registry(TevoDb& db, const char* column, std::string_view key) {
  // `column` is pasted into the SQL text, so it must be a fixed column name ("id" or "file_path"
  // from the two wrappers below); the key itself is always bound.
  auto stmt = db.prepare(std::string(kRegistryQuery) + column + " = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind_text(1, key); !b) return std::unexpected(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<RegistryArtifact>();
  // Of the nine selected columns only id (0), file_path (3) and session_id (7) are read; id and
  // file_path must be text, and session_id may be NULL.
  auto id = stmt->column_text(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto file_path = stmt->column_text(3);
  if (!file_path) return std::unexpected(std::move(file_path.error()));
  auto session_id = stmt->column_opt_text(7);
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  return RegistryArtifact{std::move(*id), std::move(*file_path), std::move(*session_id)};
}

}  // namespace

Result<std::optional<RegistryArtifact>> load_registry_by_id(TevoDb& db, std::string_view id) {
  return load_registry(db, "id", id);
}

Result<std::optional<RegistryArtifact>> load_registry_by_path(TevoDb& db, const Path& path) {
  // The path's display text must equal the stored text byte for byte; no normalisation happens
  // here.
  return load_registry(db, "file_path", display(path));
}

Result<std::int64_t> count_incomplete_artifacts(TevoDb& db) {
  // Rows with a NULL status are not counted, since NULL != 'complete' is not true in SQL.
  return count_on_table(db, "artifact_registry",
                        "SELECT COUNT(*) FROM artifact_registry WHERE status != 'complete' AND status != 'archived'");
}

Result<std::optional<std::string>> latest_artifact_date(TevoDb& db, std::string_view type) {
  auto stmt = prepare_on_table(db, "artifact_registry",
                               "SELECT substr(MAX(updated_at), 1, 10) FROM artifact_registry WHERE type = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The registry is absent, so there is no date rather than an error.
  if (!*stmt) return std::optional<std::string>();
  if (auto b = (*stmt)->bind_text(1, type); !b) return std::unexpected(std::move(b.error()));
  return detail::single_text(**stmt);
}

namespace {

// The eleven columns, read strictly; the first that does not read is the error.
Result<ArtifactStatusRow> read_status_row(const Statement& s) {
  using detail::read_column;
  ArtifactStatusRow r;
  // As in find_artifact_status's reader, every column read runs before all() picks the first
  // failure.
  auto read =
      detail::all({read_column(s, 0, r.id), read_column(s, 1, r.type), read_column(s, 2, r.status),
                   read_column(s, 3, r.title), read_column(s, 4, r.file_path), read_column(s, 5, r.slots_total),
                   read_column(s, 6, r.slots_filled), read_column(s, 7, r.agent_id), read_column(s, 8, r.session_id),
                   read_column(s, 9, r.created_at), read_column(s, 10, r.updated_at)});
  if (!read) return std::unexpected(std::move(read.error()));
  return r;
}

}  // namespace

// The id is bound as text and compared exactly, so a differently cased id finds no row.
Result<std::optional<ArtifactStatusRow>> find_artifact_status(TevoDb& db, std::string_view id) {
  auto stmt = detail::prepare_with_text(
      db,
      "SELECT id, type, status, title, file_path, slots_total, slots_filled, agent_id, session_id, created_at, "
      "updated_at FROM artifact_registry WHERE id = ?1",
      id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<ArtifactStatusRow>();
  auto r = read_status_row(*stmt);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<ArtifactStatusRow>(std::move(*r));
}

}  // namespace tevo_db
