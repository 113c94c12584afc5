// The scriptable object's card methods over the simulated card module in a vpcd reader of
// the test world: which results each call writes, also when the run fails.
#include "card/icc.h"
#include "kit/plugin_core.h"
#include "plugin/identity.h"
#include "support/simcard_file.h"
#include "support/temp_dir.h"
#include "support/vcard.h"
#include "workflows/result_codes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

const char* const kCardFields[] = {"smartcardID", "subject", "issuer", "notBefore", "notAfter"};
const char* const kOtherResults[] = {"cardType", "oid", "errorMessage"};

class VexaCardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VEDORO_CARD_TYPES", store.file("card-types").c_str(), 1);
        simcard::Token& token = file.addSlot(vedoro_test::virtualReaderName(0)).token.value();
        token.serialNumber = "GC00000000000042";
        token.addKeyPair("KEY1", simcard::rsaKeyPem(0), "Holder One");
        card.write(file);
        ASSERT_TRUE(inserted.insert()) << inserted.reader();
        api = plugin->getRootJSAPI();
    }
    void TearDown() override {
        FreeIccLib();
        unsetenv("VEDORO_CARD_TYPES");
    }

    int call(const char* method) { return api->Invoke(method, {}).cast<int32_t>(); }
    std::u16string result(const char* name) { return api->GetProperty(name).cast<std::u16string>(); }
    simcard::Token& token() { return file.slots.at(0).token.value(); }

    vedoro_test::TempDir store;
    simcard::TestCard card;
    simcard::CardFile file;
    vedoro_test::VirtualCard inserted{0, VEXA_CARD_ATR};
    FB::PluginCorePtr plugin = getFactoryInstance()->createPlugin(FBCONTROL0_MIMETYPE);
    FB::JSAPIPtr api;
};

TEST_F(VexaCardTest, ShowCardInfoWritesItsFiveResultsWhateverTheResult) {
    ASSERT_EQ(call("showCardInfo"), OP_OK);
    EXPECT_EQ(result("smartcardID"), u"GC00000000000042");
    for (const char* name : kCardFields) EXPECT_NE(result(name), u"") << name;

    // A card without its certificate: the run fails after the serial number, and the
    // fields it did not reach are overwritten with empty texts.
    token().serialNumber = "GC00000000000043";
    token().objects.clear();
    card.write(file);
    EXPECT_EQ(call("showCardInfo"), static_cast<int>(ICC_ERR_KEY_NOT_FOUND));
    EXPECT_EQ(result("smartcardID"), u"GC00000000000043");
    for (const char* name : {"subject", "issuer", "notBefore", "notAfter"}) EXPECT_EQ(result(name), u"") << name;
    for (const char* name : kOtherResults) EXPECT_EQ(result(name), u"") << name;
}

TEST_F(VexaCardTest, ChangePinCodeWritesNoResult) {
    ASSERT_EQ(call("showCardInfo"), OP_OK);
    std::u16string before[std::size(kCardFields)];
    for (std::size_t i = 0; i < std::size(kCardFields); ++i) before[i] = result(kCardFields[i]);

    api->SetProperty("oldpin", FB::variant("12345678"));
    for (const char* newPin : {"123", "24681357"}) {
        api->SetProperty("newpin", FB::variant(newPin));
        call("changePINCode");
        for (std::size_t i = 0; i < std::size(kCardFields); ++i)
            EXPECT_EQ(result(kCardFields[i]), before[i]) << kCardFields[i] << " after " << newPin;
        for (const char* name : kOtherResults) EXPECT_EQ(result(name), u"") << name;
        EXPECT_EQ(api->GetProperty("newpin").cast<std::string>(), newPin);
    }
    EXPECT_EQ(card.read().slots.at(0).token->userPin, "24681357") << "the second change ran";
}

}  // namespace
