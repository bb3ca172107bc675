/*
 * Inserts slot_fill_log rows with fill_method fixed to 'manual', and builds the context text that
 * each failure of that insert carries.
 */
#include "tevo_db/slot_fill_log.h"

#include "tevo_db/statement_run.h"

#include <string>

namespace tevo_db {

Result<void> log_slot_fill(TevoDb& db, std::string_view artifact_id, std::string_view slot_name,
                           std::string_view filled_by, std::int64_t content_length) {
  // The four binds follow placeholder order; all of them run before `all` returns the first
  // failure.
  return detail::run_statement(
      db,
      "INSERT INTO slot_fill_log (artifact_id, slot_name, filled_by, fill_method, content_length) "
      "VALUES (?1, ?2, ?3, 'manual', ?4)",
      slot_fill_context(artifact_id, slot_name), [&](Statement& s) {
        return detail::all({s.bind_text(1, artifact_id), s.bind_text(2, slot_name), s.bind_text(3, filled_by),
                            s.bind_int64(4, content_length)});
      });
}

// For example, ("a1", "intro") gives "logging slot fill for artifact 'a1' slot 'intro'".
std::string slot_fill_context(std::string_view artifact_id, std::string_view slot_name) {
  return "logging slot fill for artifact '" + std::string(artifact_id) + "' slot '" + std::string(slot_name) + "'";
}

}  // namespace tevo_db
