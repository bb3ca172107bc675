// Helpers of the row operations: one statement run to completion under one context.
#pragma once

#include "tevo_db/db.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tevo_db::detail {

// Prepares `sql`, binds through `bind`, steps once; every failure carries `context`.
template <class Bind>
Result<void> run_statement(TevoDb& db, std::string_view sql, const std::string& context, Bind bind) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()).context(context));
  if (auto b = bind(*stmt); !b) return std::unexpected(std::move(b.error()).context(context));
  if (auto s = stmt->step(); !s) return std::unexpected(std::move(s.error()).context(context));
  return {};
}

// The first failure of a chain of binds, else success.
inline Result<void> all(std::initializer_list<Result<void>> results) {
  for (const auto& r : results)
    if (!r) return r;
  return {};
}

// Runs a batch under `context`.
inline Result<void> exec_in(TevoDb& db, std::string_view sql, std::string context) {
  return tevo_core::with_context(db.exec(sql), std::move(context));
}

}  // namespace tevo_db::detail
