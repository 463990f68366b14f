/*
 * Checks payment-return detection against a table of URLs for one domain, and checks the redirect
 * target and log line built from a URL.
 */
#include "shell/payment_return.h"

#include <gtest/gtest.h>

namespace {

TEST(PaymentReturn, MatchesHostPathAndMarker) {
  const std::string_view domain = "pay.example.test";
  struct Case {
    const char* url;
    bool captured;
  };
  // Together the cases show the rules: the host is the domain or its www form, the path is exactly
  // /my with an optional slash, and a marker must appear in the query as a case-sensitive
  // substring.
  const Case cases[] = {
      {"https://pay.example.test/my/?a=1&out_trade_no=77&b=2", true},
      {"https://www.pay.example.test/my?pay_status=success", true},
      {"http://pay.example.test:8443/my?order_id=5#done", true},        // scheme and port are not looked at
      {"https://PAY.Example.test/my?order_id=5", true},                 // host names compare in lower case
      {"https://pay.example.test/my?xorder_id=1", true},                // a plain substring
      {"https://pay.example.test/my/orders?order_id=5", false},         // deeper path
      {"https://pay.example.test/My?order_id=5", false},
      {"https://shop.pay.example.test/my?order_id=5", false},           // another sub-domain
      {"https://pay.example.test.evil.test/my?order_id=5", false},
      {"https://unrelated.test/my?order_id=5", false},
      {"https://pay.example.test/my?ORDER_ID=5", false},                // markers are case-sensitive
      {"https://pay.example.test/my", false},                           // no query
      {"https://pay.example.test/my#order_id=5", false},                // the fragment is not the query
      {"mailto:someone@pay.example.test?order_id=1", false},            // no host
      {"app://localhost/?payment_return=1", false},
  };
  for (const auto& c : cases) {
    // Labels any failure below with the URL of the case.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(shell::is_payment_return(c.url, domain), c.captured);
  }
  // An empty domain captures nothing, even a URL the table captures.
  EXPECT_FALSE(shell::is_payment_return("https://pay.example.test/my?order_id=5", ""));
}

TEST(PaymentReturn, TargetAndLine) {
  // The target adds "/?payment_return=1" to the given origin, and the log line puts a fixed prefix
  // before the URL.
  EXPECT_EQ(shell::payment_return_target("app://localhost"), "app://localhost/?payment_return=1");
  EXPECT_EQ(shell::payment_capture_line("https://x.test/my?order_id=1"),
            "[Payment] captured return url: https://x.test/my?order_id=1");
}

}  // namespace
