/*
 * Checks the plug-in's shell in-process, without a browser: the MIME description parser, the
 * factory, the cast to vexa, event dispatch, the scriptable object and the widening of settings.
 * Three areas are table-driven, each with a case struct, a PrintTo and a parameterised fixture
 * whose test names come from the case labels. Two recording classes replace what a browser would
 * supply or observe, keeping the handler reached or the arguments delivered. The description map,
 * the echo count and the thread's code page outlive a single test, so tests either put them back
 * or measure a difference.
 */
#include "platform/text.h"
#include "plugin/factory.h"
#include "plugin/identity.h"
#include "plugin/vexa.h"
#include "plugin/vexa_api.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using DescriptionMap = std::map<std::string, std::string>;

struct MimeCase {
    // Becomes part of the test's name, so it must be unique within its table and use only
    // characters allowed in an identifier.
    const char* label;
    const char* list;
    DescriptionMap map;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of a dump of
// the struct's bytes.
void PrintTo(const MimeCase& c, std::ostream* os) { *os << c.label; }

class MimeDescription : public testing::TestWithParam<MimeCase> {};

TEST_P(MimeDescription, MapsEachTypeToItsThirdField) {
    DescriptionMap map;
    parseMimeDescription(GetParam().list, map);
    EXPECT_EQ(map, GetParam().map);
}

// Entries end at a semicolon and fields at a colon. "a/b::Desc: more;" has an empty second field
// and the third ends at the next colon, giving "Desc". "a/b:Desc;" has only two fields and adds
// nothing, while "a/b:::" has an empty third field and does add an entry.
INSTANTIATE_TEST_SUITE_P(
    Table, MimeDescription,
    testing::Values(
        MimeCase{"theFixedOne", PLUGIN_MIME_DESCRIPTION, {{"application/x-vexa", "Tessor CMS Plugin"}}},
        MimeCase{"extensionsAreSkipped", "a/b:ext1,ext2:Desc", {{"a/b", "Desc"}}},
        MimeCase{"descriptionCutAtColon", "a/b::Desc: more;", {{"a/b", "Desc"}}},
        MimeCase{"singleColonAddsNothing", "a/b:Desc;", {}},
        MimeCase{"laterEntryReplaces", "a/b::One;c/d::Other;a/b::Two", {{"a/b", "Two"}, {"c/d", "Other"}}},
        MimeCase{"emptyEntries", ";;", {}},
        MimeCase{"emptyDescription", "a/b:::", {{"a/b", ""}}}),
    [](const testing::TestParamInfo<MimeCase>& info) { return std::string(info.param.label); });

TEST(PluginIdentity, NameAndDescriptions) {
    EXPECT_EQ(getPluginName(), "vexa");
    EXPECT_EQ(getPluginDescription(FBCONTROL0_MIMETYPE), PLUGIN_DESCRIPTION);
    EXPECT_EQ(getPluginDescription(""), "");
    EXPECT_STREQ(getPluginMimeDescription(), "application/x-vexa::Tessor CMS Plugin;");
    // Taken after the lookup of "" above, so that only "text/x-other" can add to the size. That
    // type must not have been looked up earlier in the process, or the map would not grow.
    const auto before = mimeDescriptions().size();
    EXPECT_EQ(getPluginDescription("text/x-other"), "");
    EXPECT_EQ(mimeDescriptions().size(), before + 1) << "an unknown type is added with an empty description";
    EXPECT_EQ(mimeDescriptions().at("application/x-vexa"), "Tessor CMS Plugin");
}

TEST(PluginFactory, OneFactoryMakesAVexaForEveryType) {
    auto factory = getFactoryInstance();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory, getFactoryInstance());
    EXPECT_EQ(factory->getLogLevel(), 4);
    // The type does not select anything: the empty one and a foreign one also give a windowed
    // vexa.
    for (const char* type : {FBCONTROL0_MIMETYPE, "", "text/html"}) {
        FB::PluginCorePtr plugin = factory->createPlugin(type);
        EXPECT_TRUE(castToVexa(plugin)) << type;
        EXPECT_FALSE(plugin->isWindowless());
    }
}

// The smallest concrete event sink that is not a vexa, used to make the cast fail.
class OtherSink : public FB::PluginEventSink {
public:
    bool HandleEvent(FB::PluginEvent*, FB::PluginEventSource*) override { return false; }
};

TEST(CastToVexa, AnotherObjectGivesEmptyAndKeepsNoReference) {
    auto other = boost::make_shared<OtherSink>();
    EXPECT_FALSE(castToVexa(other));
    // A count of 1 shows that the failed cast left no shared pointer behind. In the successful
    // case below the count is 2, for "plugin" and "cast".
    EXPECT_EQ(other.use_count(), 1);
    auto plugin = boost::make_shared<vexa>();
    auto cast = castToVexa(plugin);
    EXPECT_EQ(cast.get(), plugin.get());
    EXPECT_EQ(plugin.use_count(), 2);
}

// Records which handler each event reached.
class RecordingVexa : public vexa {
public:
    bool onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*) override { return seen("down"); }
    bool onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*) override { return seen("up"); }
    bool onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*) override { return seen("move"); }
    bool onWindowAttached(FB::AttachedEvent*, FB::PluginWindow*) override { return seen("attached"); }
    bool onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*) override { return seen("detached"); }
    std::string handler;

private:
    // Keeps only the latest name, so a test that sends several events must clear or check it in
    // between. The false it returns is what the overridden handlers report back to HandleEvent.
    bool seen(const char* name) {
        handler = name;
        return false;
    }
};

struct EventCase {
    const char* label;
    // Shared because GoogleTest copies parameters; the copies refer to the same event object, and
    // events of different classes fit in one table.
    std::shared_ptr<FB::PluginEvent> event;
    // An empty string means that none of the handlers recorded by RecordingVexa may be called.
    const char* handler;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.label; }

class HandleEvent : public testing::TestWithParam<EventCase> {};

TEST_P(HandleEvent, WindowEventsReachTheirHandlerAndAllGetFalse) {
    auto plugin = boost::make_shared<RecordingVexa>();
    FB::PluginWindow window(reinterpret_cast<void*>(1), 300, 150);
    EXPECT_FALSE(plugin->HandleEvent(GetParam().event.get(), &window));
    EXPECT_EQ(plugin->handler, GetParam().handler);

    // Without this the name from the first delivery would still be there, and the check for an
    // empty handler would fail for the mouse and attach events.
    plugin->handler.clear();
    FB::PluginEventSource notAWindow;
    EXPECT_FALSE(plugin->HandleEvent(GetParam().event.get(), &notAWindow));
    EXPECT_EQ(plugin->handler, "") << "a source that is not a window reaches no handler";
}

// The first five events each have a recorded handler. The last four must reach none of them even
// when the source is a window, and still get false.
INSTANTIATE_TEST_SUITE_P(
    Table, HandleEvent,
    testing::Values(
        EventCase{"mouseDown", std::make_shared<FB::MouseDownEvent>(FB::MouseButtonEvent::Left, 1, 2), "down"},
        EventCase{"mouseUp", std::make_shared<FB::MouseUpEvent>(FB::MouseButtonEvent::Right, 1, 2), "up"},
        EventCase{"mouseMove", std::make_shared<FB::MouseMoveEvent>(3, 4), "move"},
        EventCase{"attached", std::make_shared<FB::AttachedEvent>(), "attached"},
        EventCase{"detached", std::make_shared<FB::DetachedEvent>(), "detached"},
        EventCase{"refresh", std::make_shared<FB::RefreshEvent>(), ""},
        EventCase{"keyDown", std::make_shared<FB::KeyDownEvent>(13), ""},
        EventCase{"scroll", std::make_shared<FB::MouseScrollEvent>(0, 0, 0.0, 1.0), ""},
        EventCase{"resized", std::make_shared<FB::ResizedEvent>(), ""}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.label); });

TEST(Vexa, WindowAttachAndDetachReachTheHandlers) {
    auto plugin = boost::make_shared<RecordingVexa>();
    FB::PluginWindow window(reinterpret_cast<void*>(1), 300, 150);
    // No event is sent by hand here: setting and clearing the window must themselves raise the
    // attach and detach events.
    plugin->SetWindow(&window);
    EXPECT_EQ(plugin->handler, "attached");
    EXPECT_EQ(plugin->GetWindow(), &window);
    plugin->ClearWindow();
    EXPECT_EQ(plugin->handler, "detached");
    EXPECT_EQ(plugin->GetWindow(), nullptr);
}

TEST(Vexa, OneScriptableObjectThatOutlivesThePlugin) {
    auto plugin = boost::make_shared<vexa>();
    FB::JSAPIPtr api = plugin->getRootJSAPI();
    ASSERT_TRUE(boost::dynamic_pointer_cast<vexaAPI>(api));
    EXPECT_EQ(api, plugin->getRootJSAPI());
    // A weak pointer does not count as an owner, so it can show after the reset whether the
    // scriptable object still holds the plug-in.
    const boost::weak_ptr<vexa> weak = plugin;
    plugin.reset();
    EXPECT_TRUE(weak.expired()) << "the scriptable object must not keep its plug-in alive";
    // The plug-in is gone by now, so setting and reading properties must work from the object's
    // own state.
    api->SetProperty("cmsip", FB::variant("cms.example.com"));
    EXPECT_EQ(api->GetProperty("cmsip").cast<std::string>(), "cms.example.com");
    EXPECT_EQ(api->GetProperty("version").cast<std::string>(), "1.0.0.4");
}

// A page function attached as a listener: records what each delivery would pass.
class RecordingListener : public FB::JSObject {
public:
    bool HasMethod(const std::string&) const override { return false; }
    bool HasProperty(const std::string&) const override { return false; }
    FB::variant Invoke(const std::string&, const FB::VariantList&) override { return {}; }
    FB::variant GetProperty(const std::string&) override { return {}; }
    void SetProperty(const std::string&, const FB::variant&) override {}
    void RemoveProperty(const std::string&) override {}
    std::vector<std::string> getMemberNames() const override { return {}; }
    // The one member that records: event deliveries arrive through this call. The other overrides
    // are there because the base class needs them, and they answer with false or empty values.
    void InvokeAsync(const std::string&, const FB::VariantList& args) override { deliveries.push_back(args); }
    bool isSameObject(const FB::JSObject& other) const override { return &other == this; }
    std::vector<FB::VariantList> deliveries;
};

TEST(VexaEcho, FiresTheMessageAndTheCountBeforeItsIncrement) {
    // The count is static and shared by every vexaAPI in the process, so it is saved here and put
    // back at the end.
    const int32_t saved = vexaAPI::echoCallCount;
    auto plugin = boost::make_shared<vexa>();
    auto api = boost::dynamic_pointer_cast<vexaAPI>(plugin->getRootJSAPI());
    ASSERT_TRUE(api);
    auto listener = boost::make_shared<RecordingListener>();
    api->addEventListener("onecho", listener);
    // With 41 set beforehand, the listener gets 41 and the count then stands at 42.
    const struct {
        int32_t before, after;
    } cases[] = {{0, 1}, {41, 42}, {INT32_MAX, INT32_MIN}};  // a plain 32-bit count wraps
    for (const auto& c : cases) {
        vexaAPI::echoCallCount = c.before;
        EXPECT_EQ(api->Invoke("echo", {FB::variant("hello")}).cast<std::string>(), "hello");
        EXPECT_EQ(vexaAPI::echoCallCount, c.after);
        ASSERT_FALSE(listener->deliveries.empty());
        const FB::VariantList& args = listener->deliveries.back();
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0].cast<std::string>(), "So far, you clicked this many times: ");
        // The 37 characters include the space after the colon, which separates the text from the
        // number.
        EXPECT_EQ(args[0].cast<std::string>().size(), 37u);
        EXPECT_EQ(args[1].cast<int32_t>(), c.before);
    }
    // One delivery for each call, so a single echo does not fire its event twice.
    EXPECT_EQ(listener->deliveries.size(), std::size(cases));
    vexaAPI::echoCallCount = saved;
}

struct WidenCase {
    const char* label;
    std::string setting;
    std::u16string wide;
    unsigned threadCodePage = 0;  // 0: the process's
};

void PrintTo(const WidenCase& c, std::ostream* os) { *os << c.label; }

// Sets the thread's ANSI code page for one case and puts the process's back.
class WidenSetting : public testing::TestWithParam<WidenCase> {
protected:
    void SetUp() override { platform::text::setThreadCodePage(GetParam().threadCodePage); }
    // Runs even when the test body fails, so a case's code page does not carry over into later
    // tests.
    void TearDown() override { platform::text::setThreadCodePage(0); }
};

TEST_P(WidenSetting, UpToTheFirstZeroByte) { EXPECT_EQ(widenSetting(GetParam().setting), GetParam().wide); }

// The explicit lengths keep the bytes after the zero: "12\0" "34" with length 5 holds 1, 2, zero,
// 3, 4 and must give "12". The literal is split because "\034" would be read as one octal escape.
// Under 1252 the two bytes of the accented letter become two characters, so "caf" plus those gives
// five. With 64999 the digits of the first case give empty text, not a partial result.
INSTANTIATE_TEST_SUITE_P(
    Table, WidenSetting,
    testing::Values(WidenCase{"ascii", "123456", u"123456"}, WidenCase{"empty", "", u""},
                    WidenCase{"cutAtZero", std::string("12\0" "34", 5), u"12"},
                    WidenCase{"onlyZero", std::string("\0x", 2), u""},
                    // The page's UTF-8 is decoded byte by byte as ANSI text.
                    WidenCase{"utf8DecodedAsAnsi", "caf\xC3\xA9", u"caf\u00C3\u00A9", 1252},
                    WidenCase{"rejectedByTheCodePage", "123456", u"", 64999}),
    [](const testing::TestParamInfo<WidenCase>& info) { return std::string(info.param.label); });

}  // namespace
