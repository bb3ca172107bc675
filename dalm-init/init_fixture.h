// dalm-init's tests on the shared program fixture, with the example templates.
#pragma once

#include "testing/program_fixture.h"

#include <string>
#include <vector>

namespace dalm_init {

inline constexpr auto npos = std::string::npos;

class InitE2E : public tevo_testing::ProgramTest {
 protected:
  InitE2E() { env["TEVO_TEMPLATES_DIR"] = TEVO_EXAMPLE_TEMPLATES; }

  tevo_testing::RunResult init(const std::vector<std::string>& args, const std::string& input = "") {
    return run_program("dalm-init", args, input);
  }
};

}  // namespace dalm_init
