// The card dialog's real desktop dialog (zenity) on a private Xvfb display, driven with
// xdotool, over the test world's pcscd and virtual cards.
#include <PCSC/winscard.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/card_dialog.h"
#include "support/desktop.h"
#include "support/temp_dir.h"
#include "support/vcard.h"

namespace {

using vedoro_test::VirtualCard;

constexpr char kAtr[] = "3BB794008131FE6553504B32339000D1";
// The same title as kTitleUtf8, in Big5. The dialog has to convert it before the desktop shows it.
constexpr char kBig5Title[] = "\xBD\xD0\xBF\xEF\xBE\xDC IC \xA5\x64";
constexpr char kTitleUtf8[] = "\xE8\xAB\x8B\xE9\x81\xB8\xE6\x93\x87 IC \xE5\x8D\xA1";

class DesktopDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing program skips the test. GoogleTest still calls TearDown after a skip, which is
        // why that method checks the thread, the card handle and the context before releasing
        // them.
        for (const char* program : {"Xvfb", "xdotool", "zenity"})
            if (!vedoro_test::haveProgram(program)) GTEST_SKIP() << program << " is not installed";
        desktop = std::make_unique<vedoro_test::VirtualDesktop>();
        if (!desktop->running()) GTEST_SKIP() << "Xvfb did not start";
        setenv("VEDORO_CARD_TYPES", dir.file("card-types").c_str(), 1);
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        request.context = context;
        request.title = kBig5Title;
        // With the minimal UI a lone card is taken without asking, so the tests insert two cards,
        // or none, to make a dialog appear.
        request.flags = platform::SC_DLG_MINIMAL_UI;
        request.reader = reader;
        request.readerRoom = sizeof reader;
    }
    void TearDown() override {
        // A failed ASSERT can leave a test before its own join. Destroying a std::thread that is
        // still joinable ends the whole process, and the thread uses members of this fixture.
        if (driver.joinable()) driver.join();
        if (request.cardHandle) SCardDisconnect(request.cardHandle, SCARD_LEAVE_CARD);
        if (context) SCardReleaseContext(context);
        unsetenv("VEDORO_CARD_TYPES");
    }

    // Runs the user's part beside the dialog. A dialog still open long after that ends
    // with its display, so that a lost key press fails the test instead of hanging it.
    void drive(std::function<void()> user) {
        driver = std::thread([this, user] {
            user();
            // Up to 300 waits of 100 ms, about 30 seconds, counted from the end of the user's part
            // and cut short once dialogDone is set.
            for (int waited = 0; !dialogDone && waited < 300; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!dialogDone) desktop->stop();
        });
    }
    LONG runDialog() {
        LONG rc = platform::getOpenCardName(request);
        // Set whatever the result, so the driver stops waiting and leaves the desktop running.
        dialogDone = true;
        return rc;
    }

    // Waits for the dialog on the desktop and answers it with keys.
    void answerWith(std::vector<std::string> keys) {
        drive([this, keys] {
            // " IC " is plain ASCII in both encodings of the title, so the window is found even if
            // the other characters were converted wrongly. The exact title is left for the test to
            // compare.
            window = desktop->waitForWindow(" IC ");
            if (window.empty()) return;
            shownTitle = desktop->windowName(window);
            desktop->pressKeys(window, keys);
        });
    }

    vedoro_test::TempDir dir;
    std::unique_ptr<vedoro_test::VirtualDesktop> desktop;
    SCARDCONTEXT context = 0;
    platform::OpenCardName request;
    char reader[256] = {};
    std::thread driver;
    // Written by the test thread while the driver polls it, hence atomic. The strings below are
    // plain, so tests read them only after joining the driver.
    std::atomic<bool> dialogDone{false};
    std::string window, shownTitle;
};

TEST_F(DesktopDialogTest, ChoosingTheSecondReader) {
    // Reader 1 stays empty between the two cards, so the second row offered must lead to reader 2.
    VirtualCard first(0, kAtr), second(2, kAtr);
    ASSERT_TRUE(first.insert());
    ASSERT_TRUE(second.insert());
    answerWith({"Down", "Down", "Return"});
    ASSERT_EQ(runDialog(), SCARD_S_SUCCESS);
    driver.join();
    EXPECT_EQ(shownTitle, kTitleUtf8);
    EXPECT_STREQ(reader, second.reader().c_str());
    EXPECT_NE(request.cardHandle, 0);
}

TEST_F(DesktopDialogTest, EscapeCancels) {
    VirtualCard first(0, kAtr), second(1, kAtr);
    ASSERT_TRUE(first.insert());
    ASSERT_TRUE(second.insert());
    answerWith({"Escape"});
    EXPECT_EQ(runDialog(), SCARD_W_CANCELLED_BY_USER);
    driver.join();
    // Shows that a dialog was really open, so the cancellation did not come from one that failed
    // to appear.
    EXPECT_FALSE(window.empty());
    EXPECT_EQ(reader[0], '\0');
}

TEST_F(DesktopDialogTest, WaitsForACardWhileNoneIsPresent) {
    std::unique_ptr<VirtualCard> late;
    // No keys are sent. The card goes in only after the wait for the window has ended, and its
    // arrival alone must finish the dialog.
    drive([&] {
        window = desktop->waitForWindow(" IC ");
        late = std::make_unique<VirtualCard>(3, kAtr);
        late->insert();
    });
    ASSERT_EQ(runDialog(), SCARD_S_SUCCESS);
    driver.join();
    EXPECT_FALSE(window.empty());  // the waiting dialog was shown
    ASSERT_TRUE(late);
    EXPECT_STREQ(reader, late->reader().c_str());
}

}  // namespace
