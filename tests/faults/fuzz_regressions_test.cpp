// Inputs found by the fuzz targets (fuzz/), each kept as a case of the behaviour it broke.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/client.h"
#include "common/json.h"
#include "common/json_writer.h"

namespace solvane {
namespace {

// "-0" was read as +0, so a value holding -0.0 encoded as "-0" and came back as 0: decoding what
// the encoder wrote changed the value's bytes on the next encoding.
TEST(FuzzRegressions, NegativeZeroSurvivesEveryRoundTrip) {
  for (const char* text : {"-0", "-0.0", "-0e300", R"({"timeout":-0e300})", "[-0,0]"}) {
    SCOPED_TRACE(text);
    auto first = DecodeJson(text, JsonInput::WholeText);
    ASSERT_TRUE(first) << first.error().Text();
    const std::string encoded = EncodeJson(*first);
    auto second = DecodeJson(encoded, JsonInput::WholeText);
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(EncodeJson(*second), encoded);
  }
  auto zero = DecodeJson("-0", JsonInput::WholeText);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(std::signbit(zero->get<double>()));
  EXPECT_EQ(EncodeJson(*zero), "-0");
  EXPECT_EQ(EncodeJson(*DecodeJson("0", JsonInput::WholeText)), "0");
}

// The seam the fuzz targets use: a Client whose exchanges go to a function, not a socket.
TEST(FuzzRegressions, ClientTransportSeamCarriesTheExchange) {
  std::vector<std::string> seen;
  client::Client daemon("http://fake:1", [&seen](const HttpCall& call) -> Result<HttpReply> {
    seen.push_back(std::string(call.method) + " " + std::string(call.url) + " " +
                   std::string(call.body));
    return HttpReply{200, R"({"success":true,"data":"T9"})"};
  });
  auto opened = daemon.OpenTab(3);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(*opened, "T9");
  EXPECT_EQ(seen,
            std::vector<std::string>{
                R"(POST http://fake:1/command {"action":"open-tab","params":{"timeout":"3"}})"});
  EXPECT_EQ(daemon.ConnectionsOpened(), 0);
}

}  // namespace
}  // namespace solvane
