/*
 * Reads the file as text and parses it as one save request, wrapping either failure's outermost
 * message with the path into a single new message.
 */
#include "dalm_save/request.h"

#include "tevo_core/files.h"

namespace dalm_save {

using namespace tevo_core;

Result<ArtifactSaveRequest> load_request(const Path& path) {
  auto text = read_text_file(path);
  if (!text) return fail("failed to read request '" + display(path) + "': " + text.error().outermost());
  auto request = read_save_request(*text);
  if (!request) return fail("failed to parse request '" + display(path) + "': " + request.error().outermost());
  return request;
}

}  // namespace dalm_save
