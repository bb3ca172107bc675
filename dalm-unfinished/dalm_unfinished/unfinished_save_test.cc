// The names an unfinished save leaves, how a reader sees them, and the rollback of
// each state a save can be cut short in.
#include "dalm_unfinished/unfinished_save.h"

#include "testing/testing.h"
#include "tevo_core/receipt.h"
#include "tevo_db/artifacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace dalm_unfinished {
namespace {

namespace fs = std::filesystem;
using tevo_testing::read_file;
using tevo_testing::write_file;

// The spare sits beside the receipt and the pending copy beside the document, under
// hidden names that no reader of receipts takes for one, and no leftover-file warning
// for ".tmp".
TEST(ReservedNames, BesideTheDocument) {
  struct Case {
    const char* document;
    const char* spare;
    const char* pending;
  } cases[] = {
      {"x.md", ".x.md.receipt~", ".x.md.new~"},
      {"docs/WO-1.md", "docs/.WO-1.md.receipt~", "docs/.WO-1.md.new~"},
      {"/doc.md", "/.doc.md.receipt~", "/.doc.md.new~"},
      {"out/..", "out/../.artifact.receipt~", "out/.artifact.new~"},
  };
  for (const auto& c : cases) {
    const ReservedNames names = ReservedNames::of(c.document);
    EXPECT_EQ(names.receipt, tevo_core::ArtifactReceipt::sidecar_path(c.document)) << c.document;
    EXPECT_EQ(names.spare.native(), c.spare) << c.document;
    EXPECT_EQ(names.pending.native(), c.pending) << c.document;
  }
}

// The check takes back exactly what ReservedNames spells: each document's spare and
// pending copy are reserved beside it, and the document itself is not.
TEST(ReservedNames, TheCheckFindsTheDocumentEachNameIsReservedBeside) {
  for (const char* document : {"k.md", "docs/k.md", "/doc.md", "a/b/.hidden", "docs/k.md.receipt.json", "x"}) {
    const ReservedNames names = ReservedNames::of(document);
    EXPECT_EQ(reserved_beside(names.spare), Path(document)) << document;
    EXPECT_EQ(reserved_beside(names.pending), Path(document)) << document;
    EXPECT_EQ(reserved_beside(document), std::nullopt) << document;
  }
  struct Case {
    const char* path;
    std::optional<Path> beside;
  } cases[] = {
      {"docs/.k.md.new~/", "docs/k.md"},               // a trailing "/" as file_name takes it
      {".a.receipt~.new~", "a.receipt~"},              // the pending copy of a document so named
      {"docs/.k.md.new~.receipt.json", std::nullopt},  // the receipt of a document at such a name
      {"..new~", std::nullopt},                        // X empty
      {"..receipt~", std::nullopt},
      {".new~", std::nullopt},
      {"k.md.new~", std::nullopt},  // no leading "."
      {".k.md.new", std::nullopt},
      {".k.md.receipt", std::nullopt},
      {"docs/.k.md.new~/..", std::nullopt},  // names no file
  };
  for (const auto& c : cases) EXPECT_EQ(reserved_beside(c.path), c.beside) << c.path;

  EXPECT_TRUE(not_a_reserved_name("docs/k.md"));
  auto refused = not_a_reserved_name("docs//.k.md.receipt~");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), "docs//.k.md.receipt~ is a name reserved beside docs/k.md");
}

class RollBack : public ::testing::Test {
 protected:
  tevo_testing::TempDir tmp;
  fs::path doc = tmp / "docs/k.md";
  ReservedNames names = ReservedNames::of(doc);
  tevo_db::TevoDb db = tevo_db::TevoDb::open(tmp / "state.db").value();

  RollBack() { write_file(doc, "the document on disk\n"); }

  static tevo_core::ArtifactReceipt receipt(const std::string& title, const std::string& status = "created") {
    tevo_core::ArtifactReceipt r;
    r.artifact_id = "AR-7";
    r.artifact_path = "docs/k.md";
    r.doc_type = "ar";
    r.title = title;
    r.schema_version = "1.0";
    r.tool_version = "0.1.0";
    r.bytes_written = 21;
    r.slots_total = 3;
    r.slots_filled = 1;
    r.agent_id = "CC-1";
    r.session_id = "s-1";
    r.status = status;
    return r;
  }
  static std::string text(const tevo_core::ArtifactReceipt& r) { return tevo_core::write_receipt(r).value(); }

  std::optional<tevo_db::ArtifactRecord> row() { return tevo_db::find_artifact(db, "AR-7").value(); }

  Result<RolledBack> roll_back() {
    return roll_back_unfinished_save(*tevo_core::lock_folder_of(doc), doc, [this] { return &db; });
  }
};

// Every state a save can be cut short in, from the spare's making to the spare's
// removal after the document: the rollback leaves the receipt and the row as they
// stood before that save, and nothing at the reserved names.
TEST_F(RollBack, EachCutShortStateEndsAsBeforeTheSave) {
  const std::string before = text(receipt("before", "complete")), cut_short = text(receipt("cut short"));
  struct Case {
    const char* name;
    std::optional<std::string> receipt;  // at the receipt's name; none: nothing
    std::optional<std::string> spare;    // none: no spare
    bool linked = false;                 // the spare is the receipt itself (killed before the receipt's rename)
    bool pending = true;
    std::optional<std::string> want;  // the receipt after; none: no receipt
    bool row_restored;
  };
  const Case cases[] = {
      {"the receipt replaced", cut_short, before, false, true, before, true},
      {"the receipt not yet replaced", before, std::nullopt, true, true, before, true},
      {"a first save's receipt written", cut_short, "", false, true, std::nullopt, false},
      {"a first save's receipt not yet written", std::nullopt, "", false, true, std::nullopt, false},
      {"a first save's receipt removed, its spare not yet", std::nullopt, "", false, true, std::nullopt, false},
      {"the pending copy alone", before, std::nullopt, false, true, before, false},
      {"a spare alone: its save finished", cut_short, before, false, false, cut_short, false},
  };
  for (const auto& c : cases) {
    fs::remove(names.receipt);
    fs::remove(names.spare);
    ASSERT_TRUE(tevo_db::delete_artifact(db, "AR-7"));
    if (c.receipt) write_file(names.receipt, *c.receipt);
    if (c.spare) write_file(names.spare, *c.spare);
    if (c.linked) fs::create_hard_link(names.receipt, names.spare);
    if (c.pending) write_file(names.pending, "the cut-short save's document\n");

    auto done = roll_back();
    ASSERT_TRUE(done) << c.name << done.error().chain();
    EXPECT_TRUE(done->found) << c.name;
    EXPECT_EQ(fs::exists(names.receipt) ? std::optional(read_file(names.receipt)) : std::nullopt, c.want) << c.name;
    EXPECT_FALSE(fs::exists(names.spare)) << c.name;
    EXPECT_FALSE(fs::exists(names.pending)) << c.name;
    EXPECT_EQ(read_file(doc), "the document on disk\n") << c.name;
    if (c.row_restored) {
      ASSERT_TRUE(row()) << c.name;
      EXPECT_EQ(row()->title, "before") << c.name;
      EXPECT_EQ(row()->status, "complete") << c.name;  // the spare's own status
      EXPECT_EQ(row()->file_path, "docs/k.md") << c.name;
      EXPECT_EQ(row()->slots_filled, 1) << c.name;
    } else {
      EXPECT_FALSE(row()) << c.name;
    }
  }
  auto again = roll_back();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->found);
}

TEST_F(RollBack, ASpareThatIsNoReceiptIsStillPutBackWithoutARow) {
  for (const std::string& spare : {std::string("{\"not\": \"a receipt\"}"), std::string("\xff\xfe")}) {
    write_file(names.receipt, text(receipt("cut short")));
    write_file(names.spare, spare);
    write_file(names.pending, "x");
    testing::internal::CaptureStderr();
    auto done = roll_back();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_TRUE(err.starts_with("warning: failed to parse existing receipt '" + names.spare.string() + "': ") ||
                err == "warning: failed to read existing receipt '" + names.spare.string() +
                           "': stream did not contain valid UTF-8\n")
        << err;
    EXPECT_EQ(read_file(names.receipt), spare);
    EXPECT_FALSE(row());
  }
}

TEST_F(RollBack, ARowThatCannotBeRestoredIsAWarning) {
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER refuse BEFORE INSERT ON artifact_registry "
              "BEGIN SELECT RAISE(ABORT, 'registry is read-only'); END"));
  write_file(names.receipt, text(receipt("cut short")));
  write_file(names.spare, text(receipt("before")));
  write_file(names.pending, "x");
  testing::internal::CaptureStderr();
  auto done = roll_back();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: failed to restore registry row 'AR-7': upserting artifact AR-7\n");
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->row_failure);
  EXPECT_EQ(read_file(names.receipt), text(receipt("before")));  // the rollback went on
  EXPECT_FALSE(fs::exists(names.pending));
}

// Whatever stands at a reserved name and is not a regular file is no save's: it goes;
// what cannot go, or a step that fails, ends the rollback with the run's failure text.
TEST_F(RollBack, ForeignEntriesGoAndFailedStepsAreTheRunsFailure) {
  for (const fs::path* at : {&names.spare, &names.pending}) {
    for (const char* kind : {"dangling link", "link to the receipt", "empty folder"}) {
      write_file(names.receipt, text(receipt("kept")));
      if (kind[0] == 'd') fs::create_symlink(tmp / "nowhere", *at);
      if (kind[0] == 'l') fs::create_symlink(names.receipt, *at);
      if (kind[0] == 'e') fs::create_directory(*at);
      auto done = roll_back();
      ASSERT_TRUE(done) << *at << kind << done.error().chain();
      EXPECT_TRUE(done->found);
      EXPECT_FALSE(fs::exists(fs::symlink_status(*at))) << *at << kind;
      EXPECT_EQ(read_file(names.receipt), text(receipt("kept"))) << *at << kind;
    }
    fs::create_directories(*at / "inside");
    auto stuck = roll_back();
    ASSERT_FALSE(stuck) << *at;
    EXPECT_EQ(stuck.error().msgs,
              (std::vector<std::string>{"Directory not empty", "cannot remove stale file " + at->string()}));
    fs::remove_all(*at);
  }

  // the receipt's name taken by a folder: the spare cannot be renamed over it
  fs::remove(names.receipt);
  fs::create_directories(names.receipt / "inside");
  write_file(names.spare, text(receipt("before")));
  write_file(names.pending, "x");
  auto failed = roll_back();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outermost(), "cannot roll back the unfinished save of " + doc.string());
  EXPECT_TRUE(fs::exists(names.spare));  // the next run tries again
  EXPECT_TRUE(fs::exists(names.pending));
}

// A run that rolls nothing back reads the spare in the receipt's place while the save
// is unfinished, and only then.
TEST_F(RollBack, ReadersTakeTheSpareWhileTheSaveIsUnfinished) {
  const tevo_core::LockedFolder unlocked;
  EXPECT_EQ(receipt_in_place(unlocked, names).path, names.receipt);
  write_file(names.spare, "");
  EXPECT_FALSE(receipt_in_place(unlocked, names).spare);
  fs::create_symlink(tmp / "nowhere", names.pending);  // a link is no pending copy
  EXPECT_FALSE(receipt_in_place(unlocked, names).spare);
  fs::remove(names.pending);
  write_file(names.pending, "x");
  const ReceiptInPlace in_place = receipt_in_place(unlocked, names);
  EXPECT_TRUE(in_place.spare);
  EXPECT_EQ(in_place.path, names.spare);
}

}  // namespace
}  // namespace dalm_unfinished
