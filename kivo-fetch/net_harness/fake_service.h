// Running a command against the fake stock price service from a gtest: the
// C++ side of with_fake_service.sh (which documents the scenario format and the
// log). Nothing leaves the machine: the command runs in a loopback-only network
// namespace with https_proxy pointing at the fake. Typical use:
//
//   auto r = kivo_fetch_net_harness::run_with_fake_service(
//       {{"answers", {{{"status", 200}, {"body_json", answer}}}}},
//       tevo_testing::bin_path("kivo-fetch"), {"price", "--ticker", "005930"}, env);
//   if (r.skipped) GTEST_SKIP() << r.skip_reason;
//   EXPECT_EQ(r.events("request").size(), 1u);
#pragma once

#include "testing/testing.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kivo_fetch_net_harness {

// The script: kivo-fetch/net_harness/with_fake_service.sh in the source tree.
tevo_testing::Path with_fake_service_script();

struct FakeRun {
  bool skipped = false;             // namespaces or tools not available here
  std::string skip_reason;          // the script's reason, for GTEST_SKIP
  tevo_testing::RunResult result;   // the command's status and streams
  std::vector<nlohmann::json> log;  // the fake's events, in order

  // The events whose "event" is `kind` ("connect", "request", "tls_error", ...).
  std::vector<nlohmann::json> events(std::string_view kind) const;
};

// Runs `program` with `args` and the environment `env` (plus what the script
// sets) against the fake playing `scenario` ({"answers": [...]}). `extra` are the
// script's --env words, NAME=VALUE with "{proxy}" for the fake's address; naming
// a proxy variable there replaces the default https_proxy. The fake's certificates
// are made once in the build tree's fake-service-certs, or in the folder that this
// process's KIVO_FAKE_CERT_CACHE names where it is set (unless `env` names one).
FakeRun run_with_fake_service(const nlohmann::json& scenario, const tevo_testing::Path& program,
                              const std::vector<std::string>& args, const tevo_testing::Env& env,
                              const std::vector<std::string>& extra = {}, const tevo_testing::Path& cwd = {});

}  // namespace kivo_fetch_net_harness
