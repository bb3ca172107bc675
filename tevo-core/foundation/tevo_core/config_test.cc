/*
 * Tests TevoConfig loading and the directory helpers in a controlled environment. Each fixture
 * gets a fresh temporary HOME with the XDG and TEVO_ variables unset, and write_config always
 * writes to the same config.toml in the temporary folder. The tests cover defaults, the precedence
 * of file over defaults and environment over file, rejected types and ranges, the parser guard,
 * FIFO handling, unreadable and missing files, the legacy hint and expand_tilde.
 */
#include "tevo_core/config.h"

#include "testing/testing.h"
#include "tevo_core/dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace tevo_core {
namespace {

using tevo_testing::TempDir;
using tevo_testing::write_file;

// Each test gets a fresh HOME and no XDG or TEVO_ variables; the process's own come
// back when it ends, whatever the test set meanwhile.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home_); }
  Path write_config(const std::string& text) {
    Path p = tmp_ / "config.toml";
    write_file(p, text);
    return p;
  }
  // The members must stay in this order: home_ is built from tmp_'s path and env_ from home_,
  // because members are initialised in order of declaration.
  TempDir tmp_;
  Path home_ = tmp_.path() / "home";
  tevo_testing::ScopedEnv env_{{{"HOME", home_.string()},
                                {"XDG_CONFIG_HOME", std::nullopt},
                                {"XDG_STATE_HOME", std::nullopt},
                                {"TEVO_DB_PATH", std::nullopt},
                                {"TEVO_TEMPLATES_DIR", std::nullopt},
                                {"TEVO_LOG_DIR", std::nullopt},
                                {"TEVO_ZORV_HOME", std::nullopt},
                                {"TEVO_ZORV_WORK", std::nullopt},
                                {"TEVO_OUTPUT_DIR", std::nullopt}}};
};

// With no file and no variables every field takes its default, and the state paths come from HOME
// because XDG_STATE_HOME is unset. An empty file afterwards changes nothing.
TEST_F(ConfigTest, DefaultsWithoutFileOrVariables) {
  auto c = TevoConfig::load(std::nullopt);
  ASSERT_TRUE(c);
  const Path state = home_ / ".local/state/tevo-tools";
  EXPECT_EQ(c->db_path, state / "state.db");
  EXPECT_EQ(c->log_dir, state / "logs");
  EXPECT_EQ(c->logging.jsonl_path, state / "logs/execution.jsonl");
  EXPECT_EQ(c->templates_dir, Path("./templates"));
  EXPECT_EQ(c->zorv_home, Path("./ZA_ZORV_HOME.md"));
  EXPECT_EQ(c->default_format, "text");
  EXPECT_EQ(c->api_krx.retry_count, 3u);
  EXPECT_EQ(c->api_krx.retry_delay_ms, 1000u);
  EXPECT_EQ(c->api_krx.timeout_ms, 10000u);
  EXPECT_TRUE(c->logging.jsonl_enabled);
  EXPECT_TRUE(c->logging.sqlite_enabled);
  EXPECT_TRUE(c->hostname_map.empty());
  EXPECT_EQ(c->api_krx.key_env, "TEVO_KRX_API_KEY");

  auto empty = TevoConfig::load(write_config(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->db_path, c->db_path);
  EXPECT_EQ(empty->templates_dir, c->templates_dir);
}

// An empty but set variable counts as given, so an empty XDG_STATE_HOME gives the relative
// "tevo-tools". A relative XDG value is kept as written, and without HOME the base falls back to
// ".".
TEST_F(ConfigTest, DirectoriesFollowXdgVariables) {
  ::setenv("XDG_STATE_HOME", "", 1);
  EXPECT_EQ(state_dir(), Path("tevo-tools"));
  ::setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(state_dir(), Path("/srv/state/tevo-tools"));
  ::setenv("XDG_CONFIG_HOME", "rel", 1);
  EXPECT_EQ(config_dir(), Path("rel/tevo-tools"));
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(config_dir(), Path("./.config/tevo-tools"));
}

// Traces precedence: "~/data/x.db" expands against HOME, and the empty TEVO_TEMPLATES_DIR replaces
// "/t" with an empty path. The non-UTF-8 TEVO_LOG_DIR is dropped, so "/logs" stays, and
// TEVO_ZORV_WORK, applied last, beats both TEVO_ZORV_HOME and the file. The keys "Unknown",
// "[Paths]" and "[other]" are ignored.
TEST_F(ConfigTest, FileKeysEnvironmentAndPrecedence) {
  Path p = write_config(R"(
[paths]
db = "~/data/x.db"
templates = "/t"
log_dir = "/logs"
zorv_work = "/work.md"
Unknown = 5
[session.hostname_map]
box = "W"
[api.krx]
retry_count = 0
[logging]
jsonl_enabled = false
[Paths]
db = "ignored"
[other]
x = [1, 2]
)");
  ::setenv("TEVO_TEMPLATES_DIR", "", 1);
  ::setenv("TEVO_ZORV_HOME", "/home.md", 1);
  ::setenv("TEVO_ZORV_WORK", "~/work.md", 1);
  ::setenv("TEVO_LOG_DIR", "/bad\xFF", 1);  // not UTF-8: ignored
  auto c = TevoConfig::load(p);
  ASSERT_TRUE(c) << c.error().chain();
  EXPECT_EQ(c->db_path, home_ / "data/x.db");
  EXPECT_EQ(c->templates_dir, Path(""));
  EXPECT_EQ(c->log_dir, Path("/logs"));
  EXPECT_EQ(c->zorv_home, home_ / "work.md");
  EXPECT_EQ(c->hostname_map.at("box"), "W");
  EXPECT_EQ(c->api_krx.retry_count, 0u);
  EXPECT_FALSE(c->logging.jsonl_enabled);
  EXPECT_TRUE(c->logging.sqlite_enabled);
  EXPECT_EQ(c->logging.jsonl_path, home_ / ".local/state/tevo-tools/logs/execution.jsonl");

  ::setenv("TEVO_DB_PATH", "/env.db", 1);
  // The environment is read again on each load, so a variable set after the first load still
  // counts.
  EXPECT_EQ(TevoConfig::load(p)->db_path, Path("/env.db"));
  auto both = TevoConfig::load(write_config("[paths]\nzorv_home = \"/h\"\nzorv_work = \"/w\"\n"));
  EXPECT_EQ(both->zorv_home, home_ / "work.md");  // TEVO_ZORV_WORK still wins
}

TEST_F(ConfigTest, WrongTypesAndSyntaxFailTheLoad) {
  // Wrong types, out-of-range numbers, a scalar or array where a table belongs, a syntax error and
  // a duplicate key all end under the same parsing context, whether the getters or the parser
  // refuse them.
  const char* bad[] = {
      "[api.krx]\nretry_count = -1\n",
      "[api.krx]\nretry_count = 4294967296\n",
      "[api.krx]\ntimeout_ms = -5\n",
      "[api.krx]\nretry_delay_ms = 1.5\n",
      "[logging]\njsonl_enabled = \"yes\"\n",
      "[paths]\ndb = 3\n",
      "paths = 1\n",
      "[[paths]]\ndb = \"x\"\n",
      "[session.hostname_map]\nbox = 1\n",
      "[unknown]\nx = = 1\n",
      "[paths]\ndb = \"a\"\ndb = \"b\"\n",
  };
  for (const char* text : bad) {
    auto c = TevoConfig::load(write_config(text));
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error().outermost(), "parsing config TOML from " + (tmp_ / "config.toml").string()) << text;
  }
  // The upper bound of retry_count is inclusive.
  EXPECT_TRUE(TevoConfig::load(write_config("[api.krx]\nretry_count = 4294967295\n")));
}

// Files that would take the TOML library to unreachable code, a failed assertion or a
// stack overflow are parse errors like any other.
TEST_F(ConfigTest, TomlTheLibraryCannotJudgeIsAParseError) {
  // A dotted key of 32000 parts tests the depth guard next to the other inputs the parser refuses.
  std::string deep = "a";
  for (int i = 1; i < 32000; ++i) deep += ".a";
  const std::string bad[] = {"\xD0\xA5", "x = 1 \xC3\xA9", "a\xE2\xB9\x80", "[~", "[${opt}]", deep + " = 1\n"};
  for (const auto& text : bad) {
    auto c = TevoConfig::load(write_config(text));
    ASSERT_FALSE(c) << text.substr(0, 20);
    EXPECT_EQ(c.error().outermost(), "parsing config TOML from " + (tmp_ / "config.toml").string());
  }
}

// The standard file is read only when it is a regular file; --config may be a pipe.
TEST_F(ConfigTest, StandardFileMustBeRegularWhileConfigMayBeAPipe) {
  const Path standard = home_ / ".config/tevo-tools/config.toml";
  std::filesystem::create_directories(standard.parent_path());
  // A FIFO at the standard path passes the stat check, but the regular-file read refuses it, so
  // the load fails with a reading error instead of waiting.
  ASSERT_EQ(::mkfifo(standard.c_str(), 0600), 0);  // a read would wait for a writer
  auto c = TevoConfig::load(std::nullopt);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().outermost(), "reading config from " + standard.string());

  const Path fifo = tmp_ / "pipe.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer must run on its own
  // thread while load reads.
  std::thread writer([&] { write_file(fifo, "[paths]\ndb = \"/piped.db\"\n"); });
  auto piped = TevoConfig::load(fifo);
  writer.join();
  ASSERT_TRUE(piped) << piped.error().chain();
  EXPECT_EQ(piped->db_path, Path("/piped.db"));
}

TEST_F(ConfigTest, UnreadableFilesAndMissingFiles) {
  // A directory passes the stat check but fails to read. Bytes that are not UTF-8 inside the file
  // are refused at reading, before parsing, and a missing explicit file is no error, so
  // TEVO_DB_PATH still applies.
  auto dir = TevoConfig::load(tmp_.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().outermost(), "reading config from " + tmp_.path().string());
  auto not_utf8 = TevoConfig::load(write_config("[paths]\ndb = \"\xFF\"\n"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().outermost().rfind("reading config from ", 0), 0u);
  ::setenv("TEVO_DB_PATH", "/env.db", 1);
  auto missing = TevoConfig::load(tmp_ / "nope.toml");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->db_path, Path("/env.db"));
}

TEST_F(ConfigTest, LegacyLocationHint) {
  // With only the legacy file present, both hint lines go to stderr and its db is not used. Once
  // the standard file exists, there is no hint and its value is read.
  write_file(home_ / ".tevo-tools/config.toml", "[paths]\ndb = \"/legacy.db\"\n");
  testing::internal::CaptureStderr();
  auto c = TevoConfig::load(std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "hint: found legacy config at ~/.tevo-tools/config.toml\n"
            "hint: consider moving to ~/.config/tevo-tools/config.toml\n");
  EXPECT_NE(c->db_path, Path("/legacy.db"));  // the legacy file is never read
  write_file(home_ / ".config/tevo-tools/config.toml", "[paths]\ndb = \"/std.db\"\n");
  testing::internal::CaptureStderr();
  c = TevoConfig::load(std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c->db_path, Path("/std.db"));
}

TEST_F(ConfigTest, ExpandTilde) {
  // HOME here is home_, with no trailing slash, so "~" expands to home_ followed by "/".
  EXPECT_EQ(expand_tilde("~").native(), home_.native() + "/");
  EXPECT_EQ(expand_tilde("~/a/b"), home_ / "a/b");
  EXPECT_EQ(expand_tilde("~//abs"), Path("/abs"));
  EXPECT_EQ(expand_tilde("~user/x"), Path("~user/x"));
  EXPECT_EQ(expand_tilde("a/~"), Path("a/~"));
  ::unsetenv("HOME");
  EXPECT_EQ(expand_tilde("~/a"), Path("~/a"));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(expand_tilde("~/a"), Path("a"));
}

}  // namespace
}  // namespace tevo_core
