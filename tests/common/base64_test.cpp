// Base64 as bytes travel to and from the page: every byte value survives the round trip, and
// only canonical text with its padding decodes.
#include <gtest/gtest.h>

#include "common/base64.hpp"

using namespace tessaverdin;

TEST(Base64, EveryByteSurvivesTheRoundTripAtEachPaddingLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n : {0u, 1u, 2u, 3u, 255u, 256u}) {
    std::string bytes = all.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
  }
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
  EXPECT_EQ(base64_encode("M"), "TQ==");
}

TEST(Base64, NonCanonicalOrForeignTextIsRefused) {
  for (const char* bad : {"TWE", "TW=E", "T===", "TWF=", "TQ=", "TQ==TQ==", "TW E", "TWE=\n", "TWE_", "====", "TR=="}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(base64_decode(""), "");
}
