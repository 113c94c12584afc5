// The library search path holds no module of that name.
#include "card/icc_internal.h"
#include "support/icc_test.h"

using MissingModuleTest = IccLibTest;

TEST_F(MissingModuleTest, EveryLoadAttemptFailsAndLeavesTheLibraryUnloaded) {
    std::int32_t count = -1;
    std::int32_t index = -1;
    EXPECT_EQ(InitIccLib(&count), ICC_ERR_MODULE_NOT_LOADED);
    EXPECT_EQ(iccInitialized, 0);
    EXPECT_EQ(FindSlotByReader("", &index), ICC_ERR_MODULE_NOT_LOADED);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(FreeIccLib(), ICC_ERR_MODULE_NOT_LOADED);
}
