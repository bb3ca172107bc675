#include "net_harness/fake_service.h"

#include <cstdlib>
#include <sstream>

namespace kivo_fetch_net_harness {

tevo_testing::Path with_fake_service_script() {
  return tevo_testing::Path(KIVO_FETCH_NET_HARNESS_DIR) / "with_fake_service.sh";
}

std::vector<nlohmann::json> FakeRun::events(std::string_view kind) const {
  std::vector<nlohmann::json> out;
  for (const auto& e : log)
    if (e.value("event", "") == kind) out.push_back(e);
  return out;
}

FakeRun run_with_fake_service(const nlohmann::json& scenario, const tevo_testing::Path& program,
                              const std::vector<std::string>& args, const tevo_testing::Env& env,
                              const std::vector<std::string>& extra, const tevo_testing::Path& cwd) {
  tevo_testing::TempDir scratch;
  tevo_testing::write_file(scratch / "scenario.json", scenario.dump());
  std::vector<std::string> words{"--log", (scratch / "fake.log").string()};
  for (const auto& e : extra) {
    words.push_back("--env");
    words.push_back(e);
  }
  words.push_back((scratch / "scenario.json").string());
  words.push_back("--");
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());

  // The certificates are made once per build tree, or once in the folder that this test
  // program's own KIVO_FAKE_CERT_CACHE names (a run as another account keeps them in its
  // scratch folder, so that it needs no write access to the build tree).
  tevo_testing::Env full = env;
  const char* cache = std::getenv("KIVO_FAKE_CERT_CACHE");
  full.try_emplace("KIVO_FAKE_CERT_CACHE", cache && *cache ? cache : KIVO_FETCH_CERT_CACHE);
  FakeRun run;
  run.result = tevo_testing::run(with_fake_service_script(), words, full, "", cwd);
  constexpr std::string_view marker = "with_fake_service: skipped: ";
  if (auto at = run.result.err.find(marker); run.result.exit_code == 77 && at != std::string::npos) {
    run.skipped = true;
    auto rest = run.result.err.substr(at + marker.size());
    run.skip_reason = rest.substr(0, rest.find('\n'));
    return run;
  }
  std::istringstream lines(tevo_testing::read_file(scratch / "fake.log"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) run.log.push_back(nlohmann::json::parse(line, nullptr, false));
  return run;
}

}  // namespace kivo_fetch_net_harness
