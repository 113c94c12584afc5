// SelectCard when no PC/SC service answers: this program's PC/SC client is pointed at a
// socket where no pcscd listens.
#include <PCSC/pcsclite.h>
#include <gtest/gtest.h>

#include "card/icc.h"
#include "support/scripted_chooser.h"

namespace {

TEST(SelectCardWithoutService, ContextFailureComesBackAndNoDialogIsShown) {
    vedoro_test::ScriptedChooser chooser(0);
    std::int32_t index = 77;
    EXPECT_EQ(SelectCard(&index), static_cast<IccResult>(SCARD_E_NO_SERVICE));
    EXPECT_EQ(index, 77);
    EXPECT_FALSE(chooser.asked());
}

}  // namespace
