// The browser host of one instance: the plug-in's view of the browser (async calls, timers,
// the page's window) and the conversion of values between NPVariant and FB::variant.
#include "kit/np_adapter.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

namespace FB {

using namespace npapi;

namespace {

// Async calls carry the host's number, not a pointer: a call that the browser delivers after
// the instance has gone finds nothing and does nothing.
std::map<uintptr_t, boost::weak_ptr<NpapiBrowserHost>> liveHosts;
uintptr_t nextHostNumber = 1;

// Every scriptable object handed to the page, with the numbers of the hosts that made a
// wrapper of it: the page feeds values to the object only through them. The page can make
// such an object hold itself, and then it still lives after the page has let go of it; the
// going of the last of these instances must reach it all the same.
struct HandedOut {
    boost::weak_ptr<JSAPI> api;
    std::vector<uintptr_t> hosts;
};
std::map<const JSAPI*, HandedOut> handedOut;
constexpr std::size_t kHandedOutSweepMin = 64;
std::size_t handedOutSweepAt = kHandedOutSweepMin;

}  // namespace

NpapiBrowserHost::NpapiBrowserHost(NPP npp) : npp(npp), number(nextHostNumber++) {}

NpapiBrowserHost::~NpapiBrowserHost() { liveHosts.erase(number); }

boost::shared_ptr<NpapiBrowserHost> NpapiBrowserHost::create(NPP npp) {
    auto host = boost::make_shared<NpapiBrowserHost>(npp);
    liveHosts[host->number] = host;
    return host;
}

void NpapiBrowserHost::ScheduleOnMainThread(const boost::function<void()>& call) {
    if (shutDown || !browserHas(&NPNetscapeFuncs::pluginthreadasynccall)) return;
    pending.push_back(call);
    if (asyncRequested) return;
    asyncRequested = true;
    browser.pluginthreadasynccall(npp, &NpapiBrowserHost::asyncThunk,
                                  reinterpret_cast<void*>(number));
}

void NpapiBrowserHost::asyncThunk(void* data) {
    try {
        auto found = liveHosts.find(reinterpret_cast<uintptr_t>(data));
        if (found == liveHosts.end()) return;
        if (auto host = found->second.lock()) host->runPending();
    } catch (...) {
    }
}

void NpapiBrowserHost::runPending() {
    asyncRequested = false;
    std::deque<boost::function<void()>> calls;
    calls.swap(pending);
    auto self = shared_from_this();  // a call may destroy the instance
    for (auto& call : calls) {
        if (shutDown) break;
        try {
            call();
        } catch (...) {
        }
    }
}

bool NpapiBrowserHost::ScheduleTimer(unsigned milliseconds, const boost::function<void()>& call) {
    if (shutDown || !browserHas(&NPNetscapeFuncs::scheduletimer)) return false;
    const uint32_t id =
        browser.scheduletimer(npp, milliseconds, false, &NpapiBrowserHost::timerThunk);
    if (id == 0) return false;
    timers[id] = call;
    return true;
}

void NpapiBrowserHost::timerThunk(NPP npp, uint32_t timerID) {
    try {
        if (!npp || !npp->pdata) return;
        auto host = static_cast<NpapiPlugin*>(npp->pdata)->getHost();
        if (host) host->fireTimer(timerID);
    } catch (...) {
    }
}

void NpapiBrowserHost::fireTimer(uint32_t timerID) {
    auto found = timers.find(timerID);
    if (found == timers.end() || shutDown) return;
    boost::function<void()> call = std::move(found->second);
    timers.erase(found);
    auto self = shared_from_this();
    call();
}

JSObjectPtr NpapiBrowserHost::getDOMWindow() {
    if (shutDown || !browser.getvalue) return {};
    NPObject* window = nullptr;
    if (browser.getvalue(npp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window) return {};
    return boost::make_shared<NPObjectAPI>(sharedThis(), NPObjectRef::adopt(window));
}

std::string NpapiBrowserHost::pageLocation() try {
    JSObjectPtr window = getDOMWindow();
    if (!window) return {};
    const variant location = window->GetProperty("location");
    if (!location.is_of_type<JSAPIPtr>() || !location.cast<JSAPIPtr>()) return {};
    const variant href = location.cast<JSAPIPtr>()->GetProperty("href");
    return href.is_of_type<std::string>() ? href.cast<std::string>() : std::string();
} catch (...) {
    return {};  // no readable location: refused like a page without a host
}

void NpapiBrowserHost::freeRetainedObjects() {
    // Mark every wrapper dead before releasing anything: a release may run the page's
    // finalisation, which may destroy other wrappers of this set.
    std::set<NPObjectAPI*> objects;
    objects.swap(retained);
    std::vector<NPObjectRef> toRelease;
    for (NPObjectAPI* wrapper : objects)
        if (NPObjectRef object = wrapper->invalidate()) toRelease.push_back(std::move(object));
    for (NPObjectRef& object : toRelease) object.reset();
}

void NpapiBrowserHost::shutdown() {
    if (shutDown) return;
    shutDown = true;
    auto self = shared_from_this();
    std::deque<boost::function<void()>> calls;
    calls.swap(pending);
    std::map<uint32_t, boost::function<void()>> scheduled;
    scheduled.swap(timers);
    for (const auto& timer : scheduled)
        if (browserHas(&NPNetscapeFuncs::unscheduletimer))
            browser.unscheduletimer(npp, timer.first);
    calls.clear();
    scheduled.clear();
    freeRetainedObjects();
    releaseHandedOut();
    liveHosts.erase(number);
}

void NpapiBrowserHost::remember(const JSAPIPtr& api) {
    // Entries of objects that have died go now and then, so that a page making many
    // short-lived objects does not make the map grow.
    if (handedOut.size() >= handedOutSweepAt) {
        for (auto it = handedOut.begin(); it != handedOut.end();)
            it = it->second.api.expired() ? handedOut.erase(it) : std::next(it);
        handedOutSweepAt = std::max(kHandedOutSweepMin, 2 * handedOut.size());
    }
    HandedOut& entry = handedOut[api.get()];
    // A dead entry was an earlier object at the same address.
    if (entry.api.expired()) entry = HandedOut{api, {}};
    if (std::find(entry.hosts.begin(), entry.hosts.end(), number) == entry.hosts.end())
        entry.hosts.push_back(number);
}

void NpapiBrowserHost::releaseHandedOut() {
    // An object that another live instance still shows keeps its values until that one
    // goes too. The objects are taken out of the map before any is released: those whose
    // last owner was themselves die when this ends, and what their release runs must not
    // meet the map half walked.
    std::vector<JSAPIPtr> objects;
    for (auto it = handedOut.begin(); it != handedOut.end();) {
        auto& hosts = it->second.hosts;
        hosts.erase(std::remove(hosts.begin(), hosts.end(), number), hosts.end());
        if (!hosts.empty()) {
            ++it;
            continue;
        }
        if (JSAPIPtr api = it->second.api.lock()) objects.push_back(std::move(api));
        it = handedOut.erase(it);
    }
    for (const JSAPIPtr& api : objects) api->releasePageValues();
}

void NpapiBrowserHost::retain(NPObjectAPI* object) { retained.insert(object); }
void NpapiBrowserHost::forget(NPObjectAPI* object) { retained.erase(object); }

NPObjectRef NpapiBrowserHost::wrapperFor(const JSAPIPtr& api) {
    if (auto found = wrappers.find(api.get()); found != wrappers.end())
        return NPObjectRef::retain(found->second);
    if (shutDown || !browser.createobject) throw script_error(instanceGoneMessage);
    remember(api);
    NPObjectRef made = NPObjectRef::adopt(browser.createobject(npp, jsapiClass()));
    if (!made) throw std::bad_alloc();
    auto* object = static_cast<JSAPIObject*>(made.get());
    object->api = api;
    object->host = sharedThis();
    wrappers[api.get()] = object;
    return made;
}

void NpapiBrowserHost::forgetWrapper(const JSAPI* api, NPObject* object) {
    auto found = wrappers.find(api);
    if (found != wrappers.end() && found->second == object) wrappers.erase(found);
}

variant NpapiBrowserHost::toVariant(const NPVariant& value) {
    switch (value.type) {
    case NPVariantType_Void: return variant();
    case NPVariantType_Null: return variant(FBNull());
    case NPVariantType_Bool: return variant(value.value.boolValue);
    case NPVariantType_Int32: return variant(value.value.intValue);
    case NPVariantType_Double: return variant(value.value.doubleValue);
    case NPVariantType_String: {
        const NPString& text = value.value.stringValue;
        return variant(text.UTF8Characters ? std::string(text.UTF8Characters, text.UTF8Length)
                                           : std::string());
    }
    case NPVariantType_Object: {
        NPObject* object = value.value.objectValue;
        if (!object) return variant(FBNull());
        // Once the instance has gone, what its objects keep is never released again, so
        // they take no objects from the page, the plug-in's own included.
        if (shutDown) throw script_error(instanceGoneMessage);
        if (object->_class == jsapiClass()) {
            const JSAPIPtr& api = static_cast<JSAPIObject*>(object)->api;
            return api ? variant(api) : variant(FBNull());
        }
        return variant(
            JSAPIPtr(boost::make_shared<NPObjectAPI>(sharedThis(), NPObjectRef::retain(object))));
    }
    }
    return variant();
}

namespace {

void setString(NPVariant& out, const std::string& text) {
    if (text.size() > UINT32_MAX - 1) throw script_error("Text too long for the page");
    const auto room = static_cast<uint32_t>(text.size() + 1);
    auto* copy = static_cast<char*>(browser.memalloc ? browser.memalloc(room) : nullptr);
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    out.type = NPVariantType_String;
    out.value.stringValue.UTF8Characters = copy;
    out.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
}

template <class T>
void setNumber(NPVariant& out, T number) {
    if constexpr (std::is_integral_v<T>) {
        if (number >= static_cast<T>(0) ? static_cast<uint64_t>(number) <= INT32_MAX
                                        : static_cast<int64_t>(number) >= INT32_MIN) {
            out.type = NPVariantType_Int32;
            // A signed char here is a number, not a character: its value is what goes.
            out.value.intValue =
                static_cast<int32_t>(number);  // NOLINT(bugprone-signed-char-misuse)
            return;
        }
    }
    out.type = NPVariantType_Double;
    out.value.doubleValue = static_cast<double>(number);
}

}  // namespace

void NpapiBrowserHost::toNPVariant(const variant& value, NPVariant& out) {
    out.type = NPVariantType_Void;
    switch (value.kind()) {
    case variant::Kind::Empty: return;
    case variant::Kind::Null: out.type = NPVariantType_Null; return;
    case variant::Kind::Bool:
        out.type = NPVariantType_Bool;
        out.value.boolValue = value.cast<bool>();
        return;
    case variant::Kind::Int8: return setNumber(out, value.cast<int8_t>());
    case variant::Kind::UInt8: return setNumber(out, value.cast<uint8_t>());
    case variant::Kind::Int16: return setNumber(out, value.cast<int16_t>());
    case variant::Kind::UInt16: return setNumber(out, value.cast<uint16_t>());
    case variant::Kind::Int32: return setNumber(out, value.cast<int32_t>());
    case variant::Kind::UInt32: return setNumber(out, value.cast<uint32_t>());
    case variant::Kind::Int64: return setNumber(out, value.cast<int64_t>());
    case variant::Kind::UInt64: return setNumber(out, value.cast<uint64_t>());
    case variant::Kind::Float: return setNumber(out, value.cast<float>());
    case variant::Kind::Double: return setNumber(out, value.cast<double>());
    case variant::Kind::String: return setString(out, value.cast<std::string>());
    case variant::Kind::WString: return setString(out, utf16ToUtf8(value.cast<std::u16string>()));
    case variant::Kind::Object: {
        const JSAPIPtr& api = value.cast<JSAPIPtr>();
        if (!api) {
            out.type = NPVariantType_Null;
            return;
        }
        if (auto* browserObject = dynamic_cast<NPObjectAPI*>(api.get())) {
            NPObject* object = browserObject->getNPObject();
            if (!object) throw script_error("The browser object is no longer available");
            out.type = NPVariantType_Object;
            out.value.objectValue = NPObjectRef::retain(object).release();
            return;
        }
        out.value.objectValue = wrapperFor(api).release();
        out.type = NPVariantType_Object;
        return;
    }
    case variant::Kind::List: {
        JSObjectPtr window = getDOMWindow();
        if (!window) throw script_error("The page has no window to make a list in");
        const variant made = window->Invoke("Array", {});
        if (!made.is_of_type<JSAPIPtr>()) throw script_error("The page could not make a list");
        const JSAPIPtr& list = made.cast<JSAPIPtr>();
        for (const variant& element : value.cast<VariantList>()) list->Invoke("push", {element});
        return toNPVariant(made, out);
    }
    }
}

}  // namespace FB
