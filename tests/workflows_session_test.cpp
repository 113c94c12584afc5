// The close member that ends every run, over the simulated card module.
#include <gtest/gtest.h>

#include "card/icc_internal.h"
#include "support/icc_test.h"
#include "support/simcard_file.h"
#include "workflows/session.h"

namespace {

using workflows::SessionPtr;

class CloseMemberTest : public IccLibTest {
protected:
    void SetUp() override {
        file.addSlot("Virtual Reader 00");
        card.write(file);
    }
    long seen(const char* name) const { return card.observations().count(name); }

    SessionPtr openSession() {
        std::int32_t slot = 0;
        EXPECT_EQ(FindSlotByReader("Virtual Reader 00", &slot), ICC_OK);
        IccSession* opened = nullptr;
        EXPECT_EQ(OpenCardSession(slot, &opened), ICC_OK);
        return SessionPtr(opened);
    }

    simcard::TestCard card;
    simcard::CardFile file;
};

TEST_F(CloseMemberTest, WithoutASessionNothingIsCalled) {
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    card.clearObservations();

    SessionPtr none;
    EXPECT_EQ(workflows::closeSession(&none), 0);
    EXPECT_EQ(seen("C_CloseSession"), 0);
    EXPECT_EQ(seen("C_Finalize"), 0);
    EXPECT_EQ(seen("unload"), 0);
    EXPECT_EQ(iccInitialized, 1) << "a run that held no session leaves the module loaded";
}

TEST_F(CloseMemberTest, TwiceAfterOneSessionClosesAndUnloadsOnce) {
    SessionPtr session = openSession();
    ASSERT_TRUE(session);

    // FreeIccLib's result the first time; the second call finds no session.
    EXPECT_EQ(workflows::closeSession(&session), static_cast<int>(ICC_OK));
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(workflows::closeSession(&session), 0);

    EXPECT_EQ(seen("C_CloseSession"), 1);
    EXPECT_EQ(seen("closed"), 1);
    EXPECT_EQ(seen("C_Finalize"), 1);
    EXPECT_EQ(seen("unload"), 1);
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(iccInitialized, 0);
}

TEST_F(CloseMemberTest, AFailingCloseStillUnloads) {
    SessionPtr session = openSession();
    file.faults.closeSessionFails = true;
    card.write(file);

    EXPECT_EQ(workflows::closeSession(&session), static_cast<int>(ICC_OK));
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(seen("C_Finalize"), 1);
    EXPECT_EQ(seen("unload"), 1);
}

}  // namespace
