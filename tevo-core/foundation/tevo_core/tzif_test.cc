#include "tevo_core/tzif.h"

#include "testing/testing.h"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

namespace tevo_core {
namespace {

using namespace std::chrono;

// The reader agrees with the full zone database at instants across each zone's history.
TEST(Tzif, AgreesWithTheZoneDatabase) {
  for (const char* name : {"Asia/Seoul", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"}) {
    const std::string data = tevo_testing::read_file(std::string("/usr/share/zoneinfo/") + name);
    ASSERT_FALSE(data.empty()) << name;
    const auto* zone = date::locate_zone(name);
    for (int year : {1900, 1950, 1987, 1988, 2000, 2025, 2037, 2100}) {
      for (unsigned month : {1u, 7u}) {
        const auto t = sys_seconds{date::sys_days{date::year{year} / month / 15}} + hours(12);
        auto off = tzif_offset(data, t);
        if (!off) continue;  // a daylight-saving footer this reader leaves to the database
        EXPECT_EQ(*off, zone->get_info(t).offset) << name << " " << year << "-" << month;
      }
    }
  }
  const std::string seoul = tevo_testing::read_file("/usr/share/zoneinfo/Asia/Seoul");
  EXPECT_EQ(tzif_offset(seoul, sys_seconds{date::sys_days{date::year{2200} / 1 / 1}}), hours(9));
  EXPECT_FALSE(tzif_offset("not a zone file", sys_seconds{}));
  EXPECT_FALSE(tzif_offset(seoul.substr(0, 100), sys_seconds{}));
}

}  // namespace
}  // namespace tevo_core
