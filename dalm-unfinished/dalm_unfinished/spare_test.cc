// Keeping the receipt a save replaces as its spare, and putting it back after a failed
// save without needing room on the disk.
#include "dalm_unfinished/spare.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace dalm_unfinished {
namespace {

namespace fs = std::filesystem;
using tevo_testing::read_file;
using tevo_testing::write_file;

std::uint64_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

TEST(Spare, KeepsTheReceiptAndPutsItBack) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the receipt before the save; none: no receipt
    bool dangling = false;              // without a receipt, a link to nothing at its name
  };
  const Case cases[] = {{"a receipt: linked, then renamed back", "old"},
                        {"no receipt: an empty spare", std::nullopt},
                        {"a link to nothing: an empty spare", std::nullopt, true}};
  for (const auto& c : cases) {
    tevo_testing::TempDir tmp;
    const fs::path receipt = tmp / "doc.md.receipt.json";
    const fs::path spare = tmp / ".doc.md.receipt~";
    if (c.before) write_file(receipt, *c.before);
    if (c.dangling) fs::create_symlink(tmp / "nowhere", receipt);
    auto lock = tevo_core::lock_folder_of(receipt);
    ASSERT_TRUE(lock && lock->held()) << c.name;
    auto empty = keep_spare(*lock, receipt, spare);
    ASSERT_TRUE(empty) << c.name;
    EXPECT_EQ(*empty, !c.before) << c.name;
    EXPECT_FALSE(fs::is_symlink(spare)) << c.name;  // a spare that a later run can read
    EXPECT_EQ(read_file(spare), c.before.value_or("")) << c.name;
    if (c.before) {
      EXPECT_EQ(inode(spare), inode(receipt)) << c.name;  // no byte copied
    }

    ASSERT_TRUE(lock->write(receipt, "new")) << c.name;  // a new file at the name, as a save writes it
    testing::internal::CaptureStderr();
    put_back_receipt(*lock, receipt, spare, *empty);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(fs::exists(receipt), c.before.has_value()) << c.name;
    if (c.before) {
      EXPECT_EQ(read_file(receipt), *c.before) << c.name;
    }
    EXPECT_FALSE(fs::exists(spare)) << c.name;
  }
}

TEST(Spare, WarnsOnlyWhenAReceiptMayHaveStayed) {
  tevo_testing::TempDir tmp;
  struct Case {
    const char* name;
    fs::path path;
    bool warns;
  };
  fs::create_directories(tmp / "dir.md.receipt.json");
  const Case cases[] = {
      {"nothing there", tmp / "gone.md.receipt.json", false},
      {"a name no file system holds", tmp / (std::string(253, 'n') + ".receipt.json"), false},
      {"a folder in its place", tmp / "dir.md.receipt.json", true},
  };
  for (const auto& c : cases) {
    const fs::path spare = tmp / ".spare~";
    write_file(spare, "");
    testing::internal::CaptureStderr();
    put_back_receipt(tevo_core::LockedFolder(), c.path, spare, true);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.warns)
      EXPECT_EQ(err, "warning: failed to remove stale receipt '" + c.path.string() + "': Is a directory\n") << c.name;
    else
      EXPECT_EQ(err, "") << c.name;
    EXPECT_EQ(fs::exists(spare), c.warns) << c.name;  // kept for the next run to judge against
  }
}

}  // namespace
}  // namespace dalm_unfinished
