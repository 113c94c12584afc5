#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/host_hooks.h"
#include "platform/message_box.h"

namespace {

struct Shown {
    std::string text, caption;
    unsigned type;
};

class MessageBoxTest : public ::testing::Test {
protected:
    static int record(void* context, const char* text, const char* caption, unsigned type) {
        auto* self = static_cast<MessageBoxTest*>(context);
        self->shown.push_back({text, caption, type});
        return self->answer;
    }
    void SetUp() override { VedoroSetMessageBox(&MessageBoxTest::record, this); }
    void TearDown() override { VedoroSetMessageBox(nullptr, nullptr); }

    std::vector<Shown> shown;
    int answer = platform::IDOK;
};

TEST_F(MessageBoxTest, HookGetsUtf8TextsAndTypeAndAnswers) {
    answer = platform::IDNO;
    EXPECT_EQ(platform::messageBox(u"\u65B0\u5BC6\u78BC: 1234 <b>&", u"\u5361\u7247",
                                   platform::MB_YESNO | platform::MB_ICONQUESTION),
              platform::IDNO);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "\xE6\x96\xB0\xE5\xAF\x86\xE7\xA2\xBC: 1234 <b>&");
    EXPECT_EQ(shown[0].caption, "\xE5\x8D\xA1\xE7\x89\x87");
    EXPECT_EQ(shown[0].type, platform::MB_YESNO | platform::MB_ICONQUESTION);
}

TEST_F(MessageBoxTest, ButtonSetsItCannotShowFailWithoutAsking) {
    EXPECT_EQ(platform::messageBox(u"text", u"caption", 0x3 /* yes, no, cancel */), 0);
    EXPECT_EQ(platform::messageBox(u"text", u"caption", 0x5 /* retry, cancel */), 0);
    EXPECT_TRUE(shown.empty());
}

TEST(MessageBoxDesktopTest, WithoutADisplayNothingIsShown) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(platform::messageBox(u"text", u"caption", platform::MB_OK), 0);
}

}  // namespace
