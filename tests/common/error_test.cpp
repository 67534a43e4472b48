// Error chains: a context that shows its cause keeps the text users see and the cause it wraps,
// and the whole chain names each error once.
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace tessaverdin {
namespace {

TEST(ErrorChain, ContextShowingItsCauseIsNotRepeatedInTheChain) {
  const Error hidden = os_error("opening audio.wav", 2);
  const Error shown = Error::showing_cause("creating wav", hidden);
  EXPECT_EQ(shown.text(), "creating wav: opening audio.wav");
  ASSERT_NE(shown.cause(), nullptr);
  EXPECT_EQ(shown.cause()->text(), "opening audio.wav");
  EXPECT_EQ(shown.chain(), "creating wav: opening audio.wav: No such file or directory (os error 2)");

  const Error twice = Error::showing_cause("start", shown);
  EXPECT_EQ(twice.text(), "start: creating wav: opening audio.wav");
  EXPECT_EQ(twice.chain(" | "), "start: creating wav: opening audio.wav | No such file or directory (os error 2)");

  const Error outer("recording", twice);
  EXPECT_EQ(outer.text(), "recording");
  EXPECT_EQ(outer.chain(), "recording: start: creating wav: opening audio.wav: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessaverdin
