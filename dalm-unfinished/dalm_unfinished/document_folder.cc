/*
 * Implements take_document_folder in a fixed order. First the reserved-name check, except for a
 * plan. Then the lock on the folder of the receipt's sidecar path. Then, only for a writing run
 * that holds the lock, the rollback of an unfinished save.
 */
#include "dalm_unfinished/document_folder.h"

#include "tevo_core/receipt.h"

#include <utility>

namespace dalm_unfinished {

Result<TakenFolder> take_document_folder(const Path& document, FolderUse use, const RegistryOf& registry,
                                         std::chrono::milliseconds wait) {
  if (use != FolderUse::Plan) {
    if (auto named = not_a_reserved_name(document); !named) return std::unexpected(std::move(named.error()));
  }
  auto lock = tevo_core::lock_folder_of(tevo_core::ArtifactReceipt::sidecar_path(document), wait);
  if (!lock) return std::unexpected(std::move(lock.error()));
  TakenFolder taken{std::move(*lock), {}};
  // An unheld lock lets the run go on unlocked, but no rollback runs without the lock.
  if (use != FolderUse::Write || !taken.folder.held()) return taken;
  auto rolled = roll_back_unfinished_save(taken.folder, document, registry);
  if (!rolled) return std::unexpected(std::move(rolled.error()));
  taken.rolled_back = std::move(*rolled);
  return taken;
}

}  // namespace dalm_unfinished
