// The close member that ends every run, over the simulated card module: the same for each
// operation object.
#include <gtest/gtest.h>

#include "card/icc_internal.h"
#include "support/icc_test.h"
#include "support/simcard_file.h"
#include "workflows/card_info_reader.h"
#include "workflows/pin_changer.h"

namespace {

// Checks CloseCard once for each operation type, with the same typed tests run over CardInfoReader
// and PinChanger. A test opens a session with the library's own functions, hands it to the
// operation object and then counts what CloseCard makes the module do. The outcome shows in three
// places: the return value, the operation's session pointer and the module's counters, with the
// global iccInitialized telling whether the library is still loaded.
template <typename Operation>
class CloseMemberTest : public IccLibTest {
  protected:
    void SetUp() override {
        file.addSlot("Virtual Reader 00");
        card.write(file);
    }
    long seen(const char* name) const { return card.observations().count(name); }

    // A failed ASSERT here leaves only this helper, not the calling test. On success the operation
    // owns the session, so CloseCard is what ends it.
    void openSession() {
        std::int32_t slot = 0;
        ASSERT_EQ(FindSlotByReader("Virtual Reader 00", &slot), ICC_OK);
        IccSession* opened = nullptr;
        ASSERT_EQ(OpenCardSession(slot, &opened), ICC_OK);
        operation.session.reset(opened);
    }

    simcard::TestCard card;
    simcard::CardFile file;
    Operation operation;
};

using Operations = ::testing::Types<workflows::CardInfoReader, workflows::PinChanger>;
TYPED_TEST_SUITE(CloseMemberTest, Operations);

TYPED_TEST(CloseMemberTest, WithoutASessionNothingIsCalled) {
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    // Clears what InitIccLib caused, so the zero counts below speak for CloseCard alone.
    this->card.clearObservations();

    EXPECT_EQ(this->operation.CloseCard(), 0);
    EXPECT_EQ(this->seen("C_CloseSession"), 0);
    EXPECT_EQ(this->seen("C_Finalize"), 0);
    EXPECT_EQ(this->seen("unload"), 0);
    EXPECT_EQ(iccInitialized, 1) << "a run that held no session leaves the module loaded";
}

TYPED_TEST(CloseMemberTest, TwiceAfterOneSessionClosesAndUnloadsOnce) {
    this->openSession();
    // FreeIccLib's result the first time; the second call finds no session.
    EXPECT_EQ(this->operation.CloseCard(), static_cast<int>(ICC_OK));
    EXPECT_EQ(this->operation.session, nullptr);
    EXPECT_EQ(this->operation.CloseCard(), 0);

    EXPECT_EQ(this->seen("C_CloseSession"), 1);
    EXPECT_EQ(this->seen("closed"), 1);
    EXPECT_EQ(this->seen("C_Finalize"), 1);
    EXPECT_EQ(this->seen("unload"), 1);
    EXPECT_EQ(this->seen("open_sessions"), 0);
    EXPECT_EQ(iccInitialized, 0);
}

TYPED_TEST(CloseMemberTest, AFailingCloseStillUnloads) {
    this->openSession();
    // Written after the session is open, so the fault is there for the close and not for the
    // opening.
    this->file.faults.closeSessionFails = true;
    this->card.write(this->file);

    // The result is that of FreeIccLib; the failed close does not show in it.
    EXPECT_EQ(this->operation.CloseCard(), static_cast<int>(ICC_OK));
    EXPECT_EQ(this->operation.session, nullptr);
    EXPECT_EQ(this->seen("C_Finalize"), 1);
    EXPECT_EQ(this->seen("unload"), 1);
}

}  // namespace
