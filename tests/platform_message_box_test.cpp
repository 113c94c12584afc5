#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_hooks.h"
#include "platform/message_box.h"
#include "support/desktop.h"
#include "support/scoped_env.h"

namespace {

using vedoro_test::ScopedEnv;

struct Shown {
    std::string text, caption;
    unsigned type;
};

class MessageBoxTest : public ::testing::Test {
protected:
    // The hook is a plain function pointer, so this is static and finds its fixture through the
    // context registered in SetUp(). The texts are copied into strings and do not depend on the
    // caller's pointers afterwards.
    static int record(void* context, const char* text, const char* caption, unsigned type) {
        auto* self = static_cast<MessageBoxTest*>(context);
        self->shown.push_back({text, caption, type});
        return self->answer;
    }
    void SetUp() override { VedoroSetMessageBox(&MessageBoxTest::record, this); }
    // Without this, the hook would keep pointing at a destroyed fixture, and the tests below that
    // need the real box would not get it.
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
    // Three ideographs become nine bytes, while the markup characters arrive unescaped.
    EXPECT_EQ(shown[0].text, "\xE6\x96\xB0\xE5\xAF\x86\xE7\xA2\xBC: 1234 <b>&");
    EXPECT_EQ(shown[0].caption, "\xE5\x8D\xA1\xE7\x89\x87");
    EXPECT_EQ(shown[0].type, platform::MB_YESNO | platform::MB_ICONQUESTION);
}

// 0 is none of the button answers, so a caller can tell it from a choice. The hook is registered
// here, and the empty record shows that it was not even called.
TEST_F(MessageBoxTest, ButtonSetsItCannotShowFailWithoutAsking) {
    EXPECT_EQ(platform::messageBox(u"text", u"caption", 0x3 /* yes, no, cancel */), 0);
    EXPECT_EQ(platform::messageBox(u"text", u"caption", 0x5 /* retry, cancel */), 0);
    EXPECT_TRUE(shown.empty());
}

// The host's box is a way to show one whatever the desktop; a box it could not show (0, or
// no button at all) is no answer.
TEST_F(MessageBoxTest, HostsBoxCanShowOneAndItsFailureIsNoAnswer) {
    ScopedEnv display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_TRUE(platform::canShowMessageBox());
    EXPECT_TRUE(shown.empty()) << "asking shows nothing";
    for (int failed : {0, -1}) {
        answer = failed;
        EXPECT_EQ(platform::messageBox(u"text", u"caption", platform::MB_OK), 0) << failed;
    }
    EXPECT_EQ(shown.size(), 2u);
}

// Without the host's box and without a display that the dialog program can open, the layer
// says so before any box, and a box asked for anyway is no answer.
TEST(MessageBoxDesktopTest, WithoutADisplayNoBoxCanBeShown) {
    const struct {
        const char* name;
        const char* display;
        const char* wayland;
    } cases[] = {
        {"no display", nullptr, nullptr},
        {"empty display names", "", ""},
        // The dialog program exits with status 1, as for a Cancel.
        {"a display nobody serves", ":4242", nullptr},
    };
    for (const auto& c : cases) {
        ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_FALSE(platform::canShowMessageBox()) << c.name;
        EXPECT_EQ(platform::messageBox(u"text", u"caption", platform::MB_OK), 0) << c.name;
        EXPECT_EQ(platform::messageBox(u"text", u"caption", platform::MB_OKCANCEL), 0) << c.name;
    }
}

// The box on a private Xvfb display, read and answered with xdotool and xclip. Its text
// holds a PIN: no message here prints it.
constexpr char16_t kPinText[] = u"\u65B0\u5BC6\u78BC : 73195846\n<b>&amp;</b> \\n";
// The same text as kPinText in UTF-8, and kPin is its digits; change the three together. The tag,
// the entity and the literal backslash-n would look different if the dialog interpreted markup or
// escapes.
constexpr char kPinTextUtf8[] = "\xE6\x96\xB0\xE5\xAF\x86\xE7\xA2\xBC : 73195846\n<b>&amp;</b> \\n";
constexpr char kPin[] = "73195846";
constexpr char16_t kCaption[] = u"\u6838\u5C0D PIN";
constexpr char kCaptionUtf8[] = "\xE6\xA0\xB8\xE5\xB0\x8D PIN";

// Reads raw bytes, so the zero bytes between the entries of a /proc file are kept. A file that
// cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct OnDesktop {
    std::string title, args, env, selected;
};

class MessageBoxOnDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP() returns from SetUp(), and the test body is then not run, so show() can rely
        // on a running desktop.
        for (const char* program : {"Xvfb", "xdotool", "xclip", "zenity"})
            if (!vedoro_test::haveProgram(program)) GTEST_SKIP() << program << " is not installed";
        desktop = std::make_unique<vedoro_test::VirtualDesktop>();
        if (!desktop->running()) GTEST_SKIP() << "Xvfb did not start";
    }

    // Shows the PIN box; beside it, looks at the box and its process, then presses key.
    // A box still open long after that ends with its display, so that a lost key press
    // fails the test instead of hanging it.
    int show(unsigned type, const char* key, OnDesktop* seen) {
        std::atomic<bool> closed{false};
        std::thread user([&] {
            std::string window = desktop->waitForWindow("PIN");
            if (!window.empty()) {
                seen->title = desktop->windowName(window);
                const std::string proc = "/proc/" + std::to_string(desktop->windowPid(window));
                // Both files are read before the key press, because the /proc entry disappears
                // once the dialog's process has ended.
                seen->args = readFile(proc + "/cmdline");
                seen->env = readFile(proc + "/environ");
                // The dialog reads its text after it appears: select it until it is all there.
                for (int tries = 0; tries < 20 && seen->selected != kPinTextUtf8; ++tries) {
                    desktop->pressKeys(window, {"ctrl+a"});
                    seen->selected = desktop->selection();
                }
                desktop->pressKeys(window, {key});
            }
            // At most 300 waits of 100 ms, about 30 seconds. This also runs when no window was
            // found.
            for (int waited = 0; !closed && waited < 300; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!closed) desktop->stop();
        });
        const int answer = platform::messageBox(kPinText, kCaption, type);
        // Set before join(), or the other thread would wait its full time and stop the display.
        // After join(), everything in *seen has been written and the caller can read it.
        closed = true;
        user.join();
        return answer;
    }

    std::unique_ptr<vedoro_test::VirtualDesktop> desktop;
};

TEST_F(MessageBoxOnDesktopTest, ShowsTheTextOnlyToTheDialogAndAnswersItsButton) {
    struct Case {
        const char* name;
        unsigned type;
        const char* key;
        int answer;
    };
    // Return takes the affirmative button and Escape dismisses the box. Dismissal counts as Cancel
    // or No where there is such a button, and as OK where OK is the only one.
    const Case cases[] = {
        {"OK", platform::MB_OK | platform::MB_ICONINFORMATION, "Return", platform::IDOK},
        {"OK box closed", platform::MB_OK | platform::MB_ICONERROR, "Escape", platform::IDOK},
        {"OK of OK/Cancel", platform::MB_OKCANCEL | platform::MB_ICONWARNING, "Return", platform::IDOK},
        {"Cancel", platform::MB_OKCANCEL, "Escape", platform::IDCANCEL},
        {"Yes", platform::MB_YESNO | platform::MB_ICONQUESTION, "Return", platform::IDYES},
        {"No", platform::MB_YESNO, "Escape", platform::IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnDesktop seen;
        EXPECT_EQ(show(c.type, c.key, &seen), c.answer);
        EXPECT_EQ(seen.title, kCaptionUtf8);
        // This has to be an ASSERT: if the process was not found, args would be empty and the two
        // PIN checks below would pass without having looked at anything.
        ASSERT_NE(seen.args.find("zenity"), std::string::npos) << "the dialog's process was not found";
        EXPECT_TRUE(seen.args.find(kPin) == std::string::npos) << "the PIN is in the dialog's arguments";
        EXPECT_TRUE(seen.env.find(kPin) == std::string::npos) << "the PIN is in the dialog's environment";
        // EXPECT_TRUE on a comparison, unlike EXPECT_EQ, does not print the operands, so a failure
        // reports just the size.
        EXPECT_TRUE(seen.selected == kPinTextUtf8)
            << "the box shows " << seen.selected.size() << " bytes, not the text as given";
    }
}

// With a display, only the dialog program makes boxes possible.
TEST_F(MessageBoxOnDesktopTest, CanShowABoxOnlyWithTheDialogProgram) {
    EXPECT_TRUE(platform::canShowMessageBox());
    ScopedEnv path("PATH", "/nonexistent");
    EXPECT_FALSE(platform::canShowMessageBox());
    EXPECT_EQ(platform::messageBox(kPinText, kCaption, platform::MB_OK), 0);
}

// A box whose display goes away before the user closed it was not answered, although its
// program ends as it does for a Cancel.
TEST_F(MessageBoxOnDesktopTest, ADisplayLostWhileTheBoxIsOpenIsNoAnswer) {
    for (unsigned type : {platform::MB_OK, platform::MB_YESNO}) {
        SCOPED_TRACE(type);
        if (!desktop->running()) {
            desktop.reset();  // its end unsets DISPLAY
            desktop = std::make_unique<vedoro_test::VirtualDesktop>();
        }
        ASSERT_TRUE(desktop->running());
        std::thread user([&] {
            desktop->waitForWindow("PIN");
            desktop->stop();
        });
        EXPECT_EQ(platform::messageBox(kPinText, kCaption, type), 0);
        user.join();
    }
}

}  // namespace
