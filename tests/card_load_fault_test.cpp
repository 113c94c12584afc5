// The module on the search path exports no "C_GetFunctionList".
#include "card/icc_internal.h"
#include "support/icc_test.h"
#include "support/simcard_file.h"

using LoadFaultTest = IccLibTest;

TEST_F(LoadFaultTest, NoFunctionListGivesModuleInitAndTheNextCallLoadsAgain) {
    simcard::TestCard card;
    simcard::CardFile file;
    file.addSlot("Reader 0");
    card.write(file);

    std::int32_t count = -1;
    EXPECT_EQ(InitIccLib(&count), ICC_ERR_MODULE_INIT);
    EXPECT_EQ(iccInitialized, 0);
    EXPECT_EQ(FreeIccLib(), ICC_ERR_MODULE_NOT_LOADED);
    EXPECT_EQ(InitIccLib(&count), ICC_ERR_MODULE_INIT);

    // Each attempt loads the module afresh, and a failed one does not keep it loaded.
    simcard::Observations seen = card.observations();
    EXPECT_EQ(seen.count("load"), 2);
    EXPECT_EQ(seen.count("unload"), 2);
    EXPECT_EQ(seen.count("C_Initialize"), 0);
    EXPECT_EQ(count, -1);
}
