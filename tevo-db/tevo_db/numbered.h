// Numbered documents: the day's next number is drawn until a document of that number
// can be created. Numbers restart every day and the names carry no date, so a name
// may be taken by an earlier day's document (or by any file after a database reset);
// a numbered document never replaces a file, it takes the next number.
#pragma once

#include "tevo_core/atomic_write.h"
#include "tevo_core/error.h"
#include "tevo_db/db.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

namespace tevo_db {

// How many numbers one document draws at the most before it gives up.
inline constexpr int kMaxNumberDraws = 1000;

// The step that ended the drawing without a document.
enum class NumberedStep {
  Counter,     // drawing the next number failed
  Place,       // the place of a number's document could not be made: that number is not committed
  Create,      // the create-only write of a number's document failed
  NoFreeName,  // every number drawn named a taken name
};

struct NumberedFailure {
  NumberedStep step;
  Error error;
};

// The create-only write of the document under number `n`: Created, or NameTaken when
// its name is taken and nothing was written; an error ends the drawing.
using CreateNumbered = std::function<Result<tevo_core::CreateResult>(std::uint32_t n)>;

// What the document under number `n` needs before `n` is committed (its place: the
// path it goes to); an error ends the drawing with the counter as it stood.
using PlaceNumbered = std::function<Result<void>(std::uint32_t n)>;

// Draws numbers from the counter "{agent_id}_{date}" (next_counter) and calls `create`
// with each until it answers Created; gives that number. With `place`, each number is
// placed before it is committed (next_counter's before_commit). At most kMaxNumberDraws
// numbers are drawn. Failures: Counter with next_counter's error, Place with `place`'s
// (the number rolled back), Create with `create`'s, NoFreeName with "no free document
// name after 1000 numbers" when every name was taken (the counter then stands 1000
// further on).
std::expected<std::uint32_t, NumberedFailure> create_numbered(TevoDb& db, std::string_view agent_id,
                                                              std::string_view date, const CreateNumbered& create,
                                                              const PlaceNumbered& place = {});

}  // namespace tevo_db
