// The fixture of tests that print an outcome or end a run in this process: the standard
// output writer remembers its failures for the whole process (a run prints once), so
// each such test starts and leaves with nothing remembered.
#pragma once

#include "tevo_core/standard_output_detail.h"

#include <gtest/gtest.h>

namespace tevo_testing {

class FreshStandardOutput : public ::testing::Test {
 protected:
  void SetUp() override { tevo_core::forget_standard_output_failures(); }
  void TearDown() override { tevo_core::forget_standard_output_failures(); }
};

}  // namespace tevo_testing
