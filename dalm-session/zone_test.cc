// The operational time never fails: a zone file that does not read gives +09:00.
#include "testing/testing.h"
#include "tevo_core/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dalm_session {
namespace {

using tevo_testing::Path;

// Runs `program` with `args` in a private mount namespace in which `zone_file`
// stands in for the system's Asia/Seoul zone file.
tevo_testing::RunResult run_with_zone_file(const Path& zone_file, const Path& program, std::vector<std::string> args,
                                           const tevo_testing::Env& env, const Path& cwd) {
  // unshare -m with private propagation gives the child its own mount namespace. The bind mount
  // over the zone file is seen only by this run. Inside sh -c, $0 is "sh" and $1 is the zone file,
  // and shift leaves the program and its arguments as "$@" for exec.
  std::vector<std::string> words = {"-m",
                                    "--propagation",
                                    "private",
                                    "sh",
                                    "-c",
                                    "mount --bind \"$1\" /usr/share/zoneinfo/Asia/Seoul || exit 99; shift; exec \"$@\"",
                                    "sh",
                                    zone_file.string(),
                                    program.string()};
  // The program's own arguments follow its path, so they stay in "$@" after the shift.
  words.insert(words.end(), args.begin(), args.end());
  return tevo_testing::run("/usr/bin/unshare", words, env, "", cwd);
}

// The expected date comes from the test process's own reading of the real zone, so each broken
// file must still give the same day.
TEST(OperationalTime, ACorruptZoneFileGivesTheFixedOffset) {
  const std::string seoul = tevo_testing::read_file("/usr/share/zoneinfo/Asia/Seoul");
  ASSERT_FALSE(seoul.empty());
  const std::string today = tevo_core::format_yymmdd(tevo_core::operational_date());
  // Three unreadable zone files: text that is not a zone file, an empty file, and the real file
  // cut to 60 bytes.
  for (const std::string& data : {std::string("garbage"), std::string(), seoul.substr(0, 60)}) {
    tevo_testing::TempDir tmp;
    const Path zone = tmp / "Seoul";
    tevo_testing::write_file(zone, data);
    auto r = run_with_zone_file(zone, tevo_testing::bin_path("dalm-session"), {"--env", "ca", "--json"},
                                tevo_testing::clean_env(tmp.path()), tmp.path());
    // 99 is the script's own exit when mount --bind fails, so the test is skipped rather than
    // failed where the mount is not allowed.
    if (r.exit_code == 99) GTEST_SKIP() << "no private mount namespace here: " << r.err;
    // The data size identifies which of the three files failed.
    ASSERT_EQ(r.exit_code, 0) << data.size() << ": " << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["status"], "applied") << data.size();
    EXPECT_EQ(j["data"]["date"], today) << data.size();
  }
}

}  // namespace
}  // namespace dalm_session
