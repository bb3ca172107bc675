#include "key_redact.h"

#include <gtest/gtest.h>

namespace kivo_fetch {
namespace {

TEST(Redaction, EveryMessageLosesTheKey) {
  tevo_core::Error e("invalid type: string \"SECRETKEY\", expected x");
  e.context("outer SECRETKEY and SECRETKEY");
  redact_key(e, "SECRETKEY");
  EXPECT_EQ(e.chain(), "outer *** and ***: invalid type: string \"***\", expected x");
}

// The portal hands out its keys percent-encoded; the service may echo one as sent,
// decoded, or written into JSON.
TEST(Redaction, EveryFormOfTheKeyIsMasked) {
  const std::string key = "Ab12%2Fcd%2Bef%3D%3D";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"bad key Ab12%2Fcd%2Bef%3D%3D.", "bad key ***."},
      {"bad key Ab12%2fcd%2bef%3d%3d.", "bad key ***."},      // hex digits in the other case
      {"bad key Ab12/cd+ef==.", "bad key ***."},              // decoded
      {"{\"msg\":\"Ab12\\/cd+ef==\"}", "{\"msg\":\"***\"}"},  // JSON's "\/"
      {"{\"msg\":\"Ab12\\/cd+ef\\u003d\\u003D\"}", "{\"msg\":\"***\"}"},
      {"Ab12/cd%2Bef==Ab12%2Fcd+ef%3D=", "******"},  // mixed, twice, back to back
      {"key: Ab12%252Fcd", "key: Ab12%252Fcd"},      // encoded twice is another text
      {"Ab12/cd+ef=", "Ab12/cd+ef="},                // a part of the key
      {"Ab12/cd ef==", "Ab12/cd ef=="},              // the key's "+" came encoded: it stays a plus
  };
  for (const auto& c : cases) EXPECT_EQ(redact_key(c.text, key), c.want) << c.text;

  // A key holding a plain "+" (the portal's decoded form sent as it is) reaches the
  // service as a blank once decoded.
  EXPECT_EQ(redact_key("echo Ab12/cd ef== and Ab12%2Fcd%2Bef%3D%3D", "Ab12/cd+ef=="), "echo *** and ***");
  // "%" that starts no escape stands for itself; an empty key masks nothing.
  EXPECT_EQ(redact_key("k%zz9 k%25zz9", "k%zz9"), "*** ***");
  EXPECT_EQ(redact_key("text", ""), "text");
}

}  // namespace
}  // namespace kivo_fetch
