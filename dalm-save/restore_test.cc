// Putting a receipt back after a failed save, where the disk may have no room left.
#include "restore.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace dalm_save {
namespace {

namespace fs = std::filesystem;
using tevo_testing::read_file;
using tevo_testing::write_file;

// A full disk: no new file can be written.
tevo_core::Result<void> disk_full(const tevo_core::Path&, std::string_view) {
  // Fails as a full disk would, with ENOSPC and without touching the file system, so
  // put_back_receipt must fall back to removing the receipt.
  return tevo_core::sys_fail(ENOSPC, "creating temp file in docs");
}

// Every case starts from a receipt holding "new" and none may warn: old bytes come back when the
// writer succeeds, and with no old bytes or a failing writer the receipt is removed.
TEST(PutBackReceipt, OldBytesComeBackOrTheNewReceiptGoes) {
  tevo_testing::TempDir tmp;
  const fs::path receipt = tmp / "doc.md.receipt.json";
  struct Case {
    const char* name;
    Before before;
    FileWriter write;
    bool kept;  // a receipt is left at the path
  };
  const Case cases[] = {
      {"old bytes written back", std::string("old"), &tevo_core::atomic_write, true},
      {"no receipt before", std::nullopt, &tevo_core::atomic_write, false},
      {"full disk: the new one is removed", std::string("old"), &disk_full, false},
  };
  for (const auto& c : cases) {
    // Written again on each pass because the previous case may have removed it.
    write_file(receipt, "new");
    testing::internal::CaptureStderr();
    put_back_receipt(receipt, c.before, c.write);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(fs::exists(receipt), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(read_file(receipt), *c.before) << c.name;
    }
  }
}

// With no old bytes, put_back_receipt goes straight to unlink; only an error other than ENOENT or
// ENAMETOOLONG prints the warning.
TEST(PutBackReceipt, WarnsOnlyWhenAReceiptMayHaveStayed) {
  tevo_testing::TempDir tmp;
  struct Case {
    const char* name;
    fs::path path;
    bool warns;
  };
  // unlink on a folder fails with EISDIR, whose system text "Is a directory" ends the warning
  // expected below.
  fs::create_directories(tmp / "dir.md.receipt.json");
  const Case cases[] = {
      {"nothing there", tmp / "gone.md.receipt.json", false},
      {"a name no file system holds", tmp / (std::string(253, 'n') + ".receipt.json"), false},
      {"a folder in its place", tmp / "dir.md.receipt.json", true},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    put_back_receipt(c.path, std::nullopt, &disk_full);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.warns)
      EXPECT_EQ(err, "warning: failed to remove stale receipt '" + c.path.string() + "': Is a directory\n") << c.name;
    else
      EXPECT_EQ(err, "") << c.name;
  }
}

}  // namespace
}  // namespace dalm_save
