/*
 * Draws counter numbers until the caller's create-only write takes one. An optional place callback
 * is wrapped into next_counter's before-commit hook, and a flag set by that hook tells a place
 * failure apart from a counter failure.
 */
#include "tevo_db/numbered.h"

#include "tevo_db/counters.h"

#include <string>
#include <utility>

namespace tevo_db {

std::expected<std::uint32_t, NumberedFailure> create_numbered(TevoDb& db, std::string_view agent_id,
                                                              std::string_view date, const CreateNumbered& create,
                                                              const PlaceNumbered& place) {
  bool unplaced = false;  // the draw failed in `place`
  BeforeCommit placed;
  if (place)
    placed = [&](std::uint32_t n) {
      auto r = place(n);
      unplaced = !r;
      return r;
    };
  for (int draw = 1; draw <= kMaxNumberDraws; ++draw) {
    auto n = next_counter(db, agent_id, date, placed);
    // When the flag is set, the failed draw was rolled back by `place`, and the failure is
    // reported as Place.
    if (!n)
      return std::unexpected(
          NumberedFailure{unplaced ? NumberedStep::Place : NumberedStep::Counter, std::move(n.error())});
    auto written = create(*n);
    if (!written) return std::unexpected(NumberedFailure{NumberedStep::Create, std::move(written.error())});
    // NameTaken loops to draw again; that number stays committed, so after 1000 taken names the
    // counter stands 1000 further on.
    if (*written == tevo_core::CreateResult::Created) return *n;
  }
  return std::unexpected(NumberedFailure{
      NumberedStep::NoFreeName, Error("no free document name after " + std::to_string(kMaxNumberDraws) + " numbers")});
}

}  // namespace tevo_db
