// NPObjectRef, the kit's one owner of a browser object's reference, over a browser table
// that counts: every way a reference changes hands leaves the count where the browser
// expects it.
#include "kit/np_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

// What the browser's release runs once the count reaches zero (the page's finalisation).
std::function<void()> onLastRelease;

NPObject* countRetain(NPObject* object) {
    ++object->referenceCount;
    return object;
}

void countRelease(NPObject* object) {
    ASSERT_GT(object->referenceCount, 0u) << "released more often than retained";
    if (--object->referenceCount == 0 && onLastRelease) onLastRelease();
}

class NPObjectRefTest : public testing::Test {
protected:
    void SetUp() override {
        saved = FB::npapi::browser;
        FB::npapi::browser.retainobject = countRetain;
        FB::npapi::browser.releaseobject = countRelease;
        first.referenceCount = 1;
        second.referenceCount = 1;
    }
    void TearDown() override {
        onLastRelease = nullptr;
        FB::npapi::browser = saved;
    }

    NPNetscapeFuncs saved{};
    NPObject first{};
    NPObject second{};
};

TEST_F(NPObjectRefTest, EachWayOfHandingOnKeepsTheCount) {
    {
        FB::NPObjectRef adopted = FB::NPObjectRef::adopt(&first);
        EXPECT_EQ(first.referenceCount, 1u) << "adopt takes the caller's reference";
        FB::NPObjectRef copy = adopted;
        EXPECT_EQ(first.referenceCount, 2u) << "a copy retains";
        FB::NPObjectRef moved = std::move(copy);
        EXPECT_EQ(first.referenceCount, 2u) << "a move neither retains nor releases";
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.get(), &first);

        FB::NPObjectRef other = FB::NPObjectRef::retain(&second);
        EXPECT_EQ(second.referenceCount, 2u);
        other = moved;
        EXPECT_EQ(second.referenceCount, 1u) << "assignment releases what was held";
        EXPECT_EQ(first.referenceCount, 3u);
        other = other;
        EXPECT_EQ(first.referenceCount, 3u) << "self-assignment";
        other = FB::NPObjectRef();
        EXPECT_EQ(first.referenceCount, 2u);

        NPObject* handed = moved.release();
        EXPECT_EQ(handed, &first);
        EXPECT_FALSE(moved);
        EXPECT_EQ(first.referenceCount, 2u) << "release() hands the reference on";
        countRelease(handed);
    }
    EXPECT_EQ(first.referenceCount, 0u);
    EXPECT_EQ(second.referenceCount, 1u);
    EXPECT_EQ(FB::NPObjectRef::retain(nullptr).get(), nullptr);
}

// The page's finalisation can reach the owner again (an instance's scriptable object that
// goes during NPP_Destroy): it must find the owner empty, not the object it is releasing.
TEST_F(NPObjectRefTest, IsEmptyWhileTheReleaseRuns) {
    FB::NPObjectRef owner = FB::NPObjectRef::adopt(&first);
    bool sawEmpty = false;
    onLastRelease = [&] { sawEmpty = !owner; };
    owner.reset();
    EXPECT_TRUE(sawEmpty);
    EXPECT_EQ(first.referenceCount, 0u);
    owner.reset();
    EXPECT_EQ(first.referenceCount, 0u) << "a second reset releases nothing";
}

}  // namespace
