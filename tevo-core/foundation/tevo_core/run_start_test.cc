/*
 * Checks the one-line JSON form of an execution entry: seven fields in a fixed order and a UTC
 * timestamp in whole seconds.
 */
#include "tevo_core/run_start.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

TEST(ShortJsonlLine, FieldsInOrderAndWholeSecondsFrom1970) {
  ExecutionEntry e;
  e.tool = "dalm-fill";
  e.command = "fill";
  e.args = {"doc.md", "--slot", "a \"b\""};
  e.duration_ms = 7;
  e.tool_version = "0.1.0";
  // 86400 s plus 999 ms prints as the next day at midnight, so the milliseconds are dropped, not
  // rounded.
  e.timestamp = SysNanos(std::chrono::seconds(86400) + std::chrono::milliseconds(999));
  EXPECT_EQ(short_jsonl_line(e),
            "{\"tool\":\"dalm-fill\",\"command\":\"fill\",\"args\":[\"doc.md\",\"--slot\",\"a \\\"b\\\"\"],"
            "\"exit_code\":0,\"duration_ms\":7,\"tool_version\":\"0.1.0\",\"timestamp\":\"1970-01-02T00:00:00Z\"}");
  // A time before 1970 prints as the epoch itself.
  e.timestamp = SysNanos(-std::chrono::seconds(5));
  EXPECT_NE(short_jsonl_line(e).find("\"timestamp\":\"1970-01-01T00:00:00Z\""), std::string::npos);
}

}  // namespace
}  // namespace tevo_core
