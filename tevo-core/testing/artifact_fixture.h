// The program fixture with what the artifact programs' tests (dalm-save, dalm-close,
// tevo-gate) add: saved documents with receipts and registry rows made directly, and
// the files of the work folder with their bytes.
#pragma once

#include "testing/program_fixture.h"
#include "tevo_core/receipt.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"

#include <map>
#include <string>
#include <vector>

namespace tevo_testing {

class ArtifactE2E : public ProgramTest {
 protected:
  Path db_path = state / "state.db";

  // A receipt as a save leaves it for the document `rel` (relative to the work folder).
  static tevo_core::ArtifactReceipt saved_receipt(const std::string& id, const std::string& rel) {
    tevo_core::ArtifactReceipt r;
    r.artifact_id = id;
    r.artifact_path = rel;
    r.doc_type = "work_order";
    r.title = "Title of " + id;
    r.schema_version = "1.0";
    r.tool_version = "0.1.0";
    r.saved_at = tevo_core::now_utc();
    r.agent_id = "agent-a";
    r.session_id = "11111111-2222-3333-4444-555555555555";
    r.status = "created";
    return r;
  }

  // Writes the document and its receipt under the work folder; with `registered`
  // also the registry row a save makes (status "created").
  void save_document(const tevo_core::ArtifactReceipt& r, const std::string& text, bool registered = true) {
    const Path doc = work / r.artifact_path;
    write_file(doc, text);
    write_file(tevo_core::ArtifactReceipt::sidecar_path(doc), tevo_core::write_receipt(r).value());
    if (!registered) return;
    auto db = tevo_db::TevoDb::open(db_path);
    ASSERT_TRUE(db);
    tevo_db::ArtifactRecord row{r.artifact_id,  r.doc_type, r.status, r.title,    r.artifact_path, r.schema_version,
                                r.tool_version, 0,          0,        r.agent_id, r.session_id,    std::nullopt};
    ASSERT_TRUE(tevo_db::upsert_artifact(*db, row));
  }

  std::string receipt_text(const std::string& rel) const {
    return read_file(tevo_core::ArtifactReceipt::sidecar_path(work / rel));
  }

  // Every file under the work folder with its bytes, to show that a run changed none.
  std::map<std::string, std::string> files() const { return files_below(work); }
};

}  // namespace tevo_testing
