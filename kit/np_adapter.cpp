// The Unix NPAPI adapter: the library's exported entry points, one NpapiPlugin per embedded
// instance, the browser host of that instance, and the NPObject bridge between page script
// and FB::JSAPI. No exception leaves an NP_*, NPP_* or NPClass entry.
#include "kit/np_adapter.h"

#include "kit/origin.h"

#include <boost/make_shared.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <new>
#include <set>

namespace FB {

namespace {

// Filled by NP_Initialize, which refuses a browser lacking the functions that the bridge calls
// without a check, such as retainobject and releaseobject. The optional ones are tested where they
// are used.
NPNetscapeFuncs browser;  // the browser's functions, zero where it offers none
FactoryBasePtr moduleFactory;

const char* const refusedMessage = "This page may not use the plug-in";
const char* const instanceGoneMessage = "The plug-in instance is gone";

// Whether the browser's table reaches the given member.
template <class Member>
bool browserHas(Member NPNetscapeFuncs::*member) {
    static const NPNetscapeFuncs probe{};
    // The member must lie wholly inside the size the browser gave: one that starts at byte 200 and
    // takes 8 bytes needs a size of at least 208.
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                                 reinterpret_cast<const char*>(&probe));
    return offset + sizeof(Member) <= browser.size && browser.*member != nullptr;
}

NPIdentifier identifier(const std::string& name) {
    return browser.getstringidentifier ? browser.getstringidentifier(name.c_str()) : nullptr;
}

std::string identifierName(NPIdentifier id) {
    // Script may use a number as a member name, as in object[0]; it becomes the text "0", so the
    // tables by name need no second kind of key.
    if (browser.identifierisstring && !browser.identifierisstring(id))
        return std::to_string(browser.intfromidentifier ? browser.intfromidentifier(id) : 0);
    NPUTF8* utf8 = browser.utf8fromidentifier ? browser.utf8fromidentifier(id) : nullptr;
    if (!utf8) return {};
    std::string name(utf8);
    // The text belongs to the browser's allocator, so it is copied first and then given back
    // through memfree.
    if (browser.memfree) browser.memfree(utf8);
    return name;
}

void setException(NPObject* object, const char* message) {
    if (browser.setexception) browser.setexception(object, message);
}

void releaseVariant(NPVariant& value) {
    if (browser.releasevariantvalue) browser.releasevariantvalue(&value);
    // Marked Void after the release, so that releasing the same variant again finds nothing to
    // give back.
    value.type = NPVariantType_Void;
}

// NPVariants made by the kit for one call, released however the call ends.
class NPVariantArray {
public:
    explicit NPVariantArray(std::size_t count) : values(count) {
        // Void from the start: if converting the third of five arguments throws, the destructor
        // releases the first two and finds nothing in the others.
        for (auto& value : values) value.type = NPVariantType_Void;
    }
    ~NPVariantArray() {
        for (auto& value : values) releaseVariant(value);
    }
    NPVariant* data() { return values.data(); }
    NPVariant& operator[](std::size_t i) { return values[i]; }
    uint32_t size() const { return static_cast<uint32_t>(values.size()); }

private:
    std::vector<NPVariant> values;
};

// The NPObject that stands for one FB::JSAPI in the page. A refused one (api empty) stands
// for a page outside the allowed domains: every access throws.
struct JSAPIObject : NPObject {
    // A strong reference: the object lives at least as long as the page holds its NPObject.
    JSAPIPtr api;
    // Weak, since the page may keep the NPObject after the instance has gone, and that must not
    // keep the host alive.
    boost::weak_ptr<NpapiBrowserHost> host;
};

NPClass* jsapiClass();

}  // namespace

// ---- a browser object seen from the plug-in ----

class NPObjectAPI : public JSObject {
public:
    // Takes one reference to the object; the host's freeRetainedObjects takes it back.
    NPObjectAPI(const boost::shared_ptr<NpapiBrowserHost>& host, NPObject* object)
        : host(host), object(object) {
        // The host notes the raw pointer in its retained set; the destructor takes it out again,
        // so the set holds no wrapper that has died.
        host->retain(this);
    }
    ~NPObjectAPI() override {
        // A null object means the host has already taken the reference back, so there is nothing
        // to forget or release. If the host has died without that, the reference is still released
        // here.
        if (!object) return;
        if (auto owner = host.lock()) owner->forget(this);
        if (browser.releaseobject) browser.releaseobject(object);
    }
    // Hands the reference back to the caller, who releases it; the wrapper is dead from now.
    NPObject* invalidate() {
        NPObject* held = object;
        object = nullptr;
        return held;
    }
    NPObject* getNPObject() const { return object; }

    bool HasMethod(const std::string& name) const override {
        // The local pointer keeps the host alive through the browser call, which can run page
        // script. The other synchronous members do the same, and they throw when the browser
        // object is no longer usable.
        auto owner = liveHost();
        return browser.hasmethod && browser.hasmethod(owner->instance(), object, identifier(name));
    }
    bool HasProperty(const std::string& name) const override {
        auto owner = liveHost();
        return browser.hasproperty && browser.hasproperty(owner->instance(), object, identifier(name));
    }
    variant Invoke(const std::string& name, const VariantList& args) override {
        auto owner = liveHost();
        // Both arrays release their contents on leaving, whether the call succeeds or throws. The
        // values that toNPVariant puts in them carry references or memory of their own, so this
        // release does not touch what the caller holds.
        NPVariantArray npArgs(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) owner->toNPVariant(args[i], npArgs[i]);
        NPVariantArray result(1);
        bool ok = false;
        if (name.empty()) {
            // An empty name calls the object itself, which is how InvokeDefault and event delivery
            // reach a page function.
            ok = browser.invokeDefault &&
                 browser.invokeDefault(owner->instance(), object, npArgs.data(), npArgs.size(), result.data());
        } else {
            ok = browser.invoke && browser.invoke(owner->instance(), object, identifier(name),
                                                  npArgs.data(), npArgs.size(), result.data());
        }
        if (!ok) throw script_error("Calling the script function failed");
        // The conversion copies text and retains objects, so the returned value outlives the
        // release of the result array.
        return owner->toVariant(result[0]);
    }
    variant InvokeDefault(const VariantList& args) override { return Invoke("", args); }
    variant GetProperty(const std::string& name) override {
        auto owner = liveHost();
        NPVariantArray result(1);
        if (!browser.getproperty ||
            !browser.getproperty(owner->instance(), object, identifier(name), result.data()))
            throw script_error("Reading the script property " + name + " failed");
        return owner->toVariant(result[0]);
    }
    void SetProperty(const std::string& name, const variant& value) override {
        auto owner = liveHost();
        NPVariantArray npValue(1);
        owner->toNPVariant(value, npValue[0]);
        if (!browser.setproperty ||
            !browser.setproperty(owner->instance(), object, identifier(name), npValue.data()))
            throw script_error("Writing the script property " + name + " failed");
    }
    void RemoveProperty(const std::string& name) override {
        auto owner = liveHost();
        if (!browser.removeproperty ||
            !browser.removeproperty(owner->instance(), object, identifier(name)))
            throw script_error("Removing the script property " + name + " failed");
    }
    std::vector<std::string> getMemberNames() const override {
        auto owner = liveHost();
        std::vector<std::string> names;
        NPIdentifier* ids = nullptr;
        uint32_t count = 0;
        // A browser without enumerate, or one that fails the call, gives an empty list and no
        // error.
        if (browserHas(&NPNetscapeFuncs::enumerate) &&
            browser.enumerate(owner->instance(), object, &ids, &count)) {
            for (uint32_t i = 0; i < count; ++i) names.push_back(identifierName(ids[i]));
            // The browser allocated the identifier array and leaves it to the caller to free.
            if (ids && browser.memfree) browser.memfree(ids);
        }
        return names;
    }
    void InvokeAsync(const std::string& name, const VariantList& args) override {
        auto owner = host.lock();
        // A dead wrapper is passed over in silence here, where the synchronous calls throw.
        if (!owner || !object) return;
        // The queued call owns the wrapper and copies of its arguments, so the caller may drop its
        // own before delivery.
        auto self = boost::static_pointer_cast<NPObjectAPI>(shared_from_this());
        owner->ScheduleOnMainThread([self, name, args] {
            try {
                self->Invoke(name, args);
            } catch (...) {
                // A listener that fails does not concern the plug-in.
            }
        });
    }
    bool isSameObject(const JSObject& other) const override {
        auto* peer = dynamic_cast<const NPObjectAPI*>(&other);
        // Two wrappers match when they hold the same NPObject. A wrapper that the host has
        // invalidated matches nothing, not even itself.
        return peer && object && peer->object == object;
    }

private:
    boost::shared_ptr<NpapiBrowserHost> liveHost() const {
        auto owner = host.lock();
        // The host can still exist after its shutdown, held by a local pointer somewhere, so its
        // flag is checked as well as its lifetime.
        if (!owner || owner->isShutDown() || !object)
            throw script_error("The browser object is no longer available");
        return owner;
    }

    // Weak, because queued calls in the host own wrappers, and a strong pointer back would close a
    // cycle.
    boost::weak_ptr<NpapiBrowserHost> host;
    NPObject* object;
};

// ---- the browser host of one instance ----

namespace {

// Async calls carry the host's number, not a pointer: a call that the browser delivers after
// the instance has gone finds nothing and does nothing.
std::map<uintptr_t, boost::weak_ptr<NpapiBrowserHost>> liveHosts;
// Counts upwards and is not handed back, so a late async call cannot meet a newer host under an
// old number.
uintptr_t nextHostNumber = 1;

// Every scriptable object handed to the page, with the numbers of the hosts that made a
// wrapper of it: the page feeds values to the object only through them. The page can make
// such an object hold itself, and then it still lives after the page has let go of it; the
// going of the last of these instances must reach it all the same.
struct HandedOut {
    // Weak: the map must find the object without prolonging its life.
    boost::weak_ptr<JSAPI> api;
    std::vector<uintptr_t> hosts;
};
std::map<const JSAPI*, HandedOut> handedOut;
constexpr std::size_t kHandedOutSweepMin = 64;
// Size at which remember next clears out dead entries. If a sweep leaves 100 entries the next
// comes at 200; if it leaves 10, at the minimum of 64.
std::size_t handedOutSweepAt = kHandedOutSweepMin;

}  // namespace

NpapiBrowserHost::NpapiBrowserHost(NPP npp) : npp(npp), number(nextHostNumber++) {}

// Covers a host that dies without shutdown; after a shutdown the entry has already gone and this
// does nothing.
NpapiBrowserHost::~NpapiBrowserHost() { liveHosts.erase(number); }

boost::shared_ptr<NpapiBrowserHost> NpapiBrowserHost::create(NPP npp) {
    auto host = boost::make_shared<NpapiBrowserHost>(npp);
    // Entered here and not in the constructor, where no shared pointer to the host exists yet.
    liveHosts[host->number] = host;
    return host;
}

// Queues the call and asks the browser for one callback per batch: three calls queued before
// delivery cause one request, and runPending then runs all three in order. When the host is shut
// down or the browser lacks the function, the call is dropped without notice.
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
    // The flag is cleared and the queue emptied before anything runs, so a call that schedules
    // another asks for a new callback and the new call waits for it, instead of growing the list
    // being walked.
    asyncRequested = false;
    std::deque<boost::function<void()>> calls;
    calls.swap(pending);
    auto self = shared_from_this();  // a call may destroy the instance
    for (auto& call : calls) {
        // One of the calls may have shut the instance down; the rest of the batch is then dropped.
        if (shutDown) break;
        try {
            call();
        } catch (...) {
        }
    }
}

// Starts a timer that fires once. False means that the call will not happen, and the caller has to
// deal with that.
bool NpapiBrowserHost::ScheduleTimer(unsigned milliseconds, const boost::function<void()>& call) {
    if (shutDown || !browserHas(&NPNetscapeFuncs::scheduletimer)) return false;
    const uint32_t id = browser.scheduletimer(npp, milliseconds, false, &NpapiBrowserHost::timerThunk);
    // The browser answers 0 when it could not set the timer.
    if (id == 0) return false;
    timers[id] = call;
    return true;
}

void NpapiBrowserHost::timerThunk(NPP npp, uint32_t timerID) {
    try {
        // The timer callback brings the NPP and not a host number, so the way back is through
        // pdata, which is null once the instance has been destroyed.
        if (!npp || !npp->pdata) return;
        auto host = static_cast<NpapiPlugin*>(npp->pdata)->getHost();
        if (host) host->fireTimer(timerID);
    } catch (...) {
    }
}

void NpapiBrowserHost::fireTimer(uint32_t timerID) {
    auto found = timers.find(timerID);
    if (found == timers.end() || shutDown) return;
    // Taken out of the map before it runs, since the call may set new timers or shut the host
    // down, and either changes the map. The local pointer below keeps the host alive meanwhile.
    boost::function<void()> call = std::move(found->second);
    timers.erase(found);
    auto self = shared_from_this();
    call();
}

JSObjectPtr NpapiBrowserHost::getDOMWindow() {
    if (shutDown || !browser.getvalue) return {};
    NPObject* window = nullptr;
    // The browser returns the window with a reference already added for the caller; the wrapper
    // takes that one over, so no retain is needed.
    if (browser.getvalue(npp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window) return {};
    return boost::make_shared<NPObjectAPI>(
        boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this()), window);
}

// Reads window.location.href through the page's own objects. A missing window, a location that is
// no object or an href that is no text gives an empty string, which NPP_New passes on to the
// domain check.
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
    // The set is emptied first, so a wrapper destroyed during the releases finds no set being
    // walked.
    objects.swap(retained);
    std::vector<NPObject*> toRelease;
    for (NPObjectAPI* wrapper : objects)
        if (NPObject* object = wrapper->invalidate()) toRelease.push_back(object);
    for (NPObject* object : toRelease)
        if (browser.releaseobject) browser.releaseobject(object);
}

// Ends the host's dealings with the page; a second call does nothing. The flag goes up first, so
// that whatever the following steps set off can no longer queue calls, set timers or make new
// wrappers.
void NpapiBrowserHost::shutdown() {
    if (shutDown) return;
    shutDown = true;
    // The steps below may drop the last outside reference to the host, and its members are still
    // needed afterwards.
    auto self = shared_from_this();
    std::deque<boost::function<void()>> calls;
    calls.swap(pending);
    std::map<uint32_t, boost::function<void()>> scheduled;
    scheduled.swap(timers);
    for (const auto& timer : scheduled)
        if (browserHas(&NPNetscapeFuncs::unscheduletimer)) browser.unscheduletimer(npp, timer.first);
    // The queued functions are destroyed while the member containers are already empty. Wrappers
    // owned only by them die here, each releasing its own browser object before the remaining ones
    // are invalidated.
    calls.clear();
    scheduled.clear();
    freeRetainedObjects();
    // Comes after the browser objects have been let go: the listeners and attributes dropped here
    // then hold wrappers that are already dead.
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
    // The address is the key, so the same object shown by two instances shares one entry with both
    // host numbers.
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
        // With an object shown by hosts 1 and 2, the end of host 1 leaves the list at 2 and the
        // values stay; the end of host 2 empties it and the values are released.
        hosts.erase(std::remove(hosts.begin(), hosts.end(), number), hosts.end());
        if (!hosts.empty()) {
            ++it;
            continue;
        }
        // An object that has died in the meantime cannot be locked and merely loses its entry.
        if (JSAPIPtr api = it->second.api.lock()) objects.push_back(std::move(api));
        it = handedOut.erase(it);
    }
    for (const JSAPIPtr& api : objects) api->releasePageValues();
}

void NpapiBrowserHost::retain(NPObjectAPI* object) { retained.insert(object); }
void NpapiBrowserHost::forget(NPObjectAPI* object) { retained.erase(object); }

// Gives the page one NPObject per object and host, so that script sees the same identity each
// time. The returned reference belongs to the caller. An existing wrapper is still given out after
// shutdown, but a new one is refused.
NPObject* NpapiBrowserHost::wrapperFor(const JSAPIPtr& api) {
    if (auto found = wrappers.find(api.get()); found != wrappers.end()) {
        browser.retainobject(found->second);
        return found->second;
    }
    if (shutDown || !browser.createobject) throw script_error(instanceGoneMessage);
    // Recorded before the page can get hold of the NPObject, so the end of the host also reaches
    // the values that the page will store in it.
    remember(api);
    // The browser calls allocateObject through the class and returns the object with its first
    // reference, which passes to the caller.
    auto* object = static_cast<JSAPIObject*>(browser.createobject(npp, jsapiClass()));
    if (!object) throw std::bad_alloc();
    object->api = api;
    object->host = boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    // A plain pointer without a reference: the entry must not keep the NPObject alive, and
    // deallocateObject removes it.
    wrappers[api.get()] = object;
    return object;
}

void NpapiBrowserHost::forgetWrapper(const JSAPI* api, NPObject* object) {
    auto found = wrappers.find(api);
    // The stored pointer is compared too, so the end of one NPObject cannot remove an entry that
    // belongs to another.
    if (found != wrappers.end() && found->second == object) wrappers.erase(found);
}

// Leaves the NPVariant to its owner: text is copied and browser objects get a reference of their
// own, so the caller still releases what it passed in.
variant NpapiBrowserHost::toVariant(const NPVariant& value) {
    switch (value.type) {
    case NPVariantType_Void: return variant();
    case NPVariantType_Null: return variant(FBNull());
    case NPVariantType_Bool: return variant(value.value.boolValue);
    case NPVariantType_Int32: return variant(value.value.intValue);
    case NPVariantType_Double: return variant(value.value.doubleValue);
    case NPVariantType_String: {
        const NPString& text = value.value.stringValue;
        // Built from pointer and length, since the browser's text need not end in a zero byte.
        return variant(text.UTF8Characters ? std::string(text.UTF8Characters, text.UTF8Length)
                                           : std::string());
    }
    case NPVariantType_Object: {
        NPObject* object = value.value.objectValue;
        if (!object) return variant(FBNull());
        // Once the instance has gone, what its objects keep is never released again, so
        // they take no objects from the page, the plug-in's own included.
        if (shutDown) throw script_error(instanceGoneMessage);
        // The class address marks the kit's own objects. They are unwrapped to the original, so an
        // object that goes to the page and comes back is the same one; a refused object arrives as
        // null.
        if (object->_class == jsapiClass()) {
            const JSAPIPtr& api = static_cast<JSAPIObject*>(object)->api;
            return api ? variant(api) : variant(FBNull());
        }
        // The wrapper's destructor gives a reference back, so one is added here beforehand.
        browser.retainobject(object);
        return variant(JSAPIPtr(boost::make_shared<NPObjectAPI>(
            boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this()), object)));
    }
    }
    return variant();
}

namespace {

void setString(NPVariant& out, const std::string& text) {
    // The length and the closing zero must both fit in 32 bits, so the longest text is 4294967294
    // bytes.
    if (text.size() > UINT32_MAX - 1) throw script_error("Text too long for the page");
    // The browser frees the text when it releases the variant, so the memory has to come from its
    // own allocator.
    auto* copy = static_cast<char*>(browser.memalloc ? browser.memalloc(static_cast<uint32_t>(text.size() + 1))
                                                     : nullptr);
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
        // The sign is tested first so that each comparison is made in a type that holds the value.
        // An unsigned 3000000000 exceeds 2147483647 and goes out as a double, while a 64-bit -5
        // goes out as Int32.
        if (number >= static_cast<T>(0) ? static_cast<uint64_t>(number) <= INT32_MAX
                                        : static_cast<int64_t>(number) >= INT32_MIN) {
            out.type = NPVariantType_Int32;
            out.value.intValue = static_cast<int32_t>(number);
            return;
        }
    }
    out.type = NPVariantType_Double;
    // Integers beyond 2 to the power 53 may be rounded here, as a double has no more exact digits.
    out.value.doubleValue = static_cast<double>(number);
}

}  // namespace

void NpapiBrowserHost::toNPVariant(const variant& value, NPVariant& out) {
    // Set first, so that a conversion that throws leaves a variant the caller can release. On
    // success the caller owns what the variant holds.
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
    // The page takes text as UTF-8; wide text that cannot be converted throws before anything is
    // allocated.
    case variant::Kind::WString: return setString(out, utf16ToUtf8(value.cast<std::u16string>()));
    case variant::Kind::Object: {
        const JSAPIPtr& api = value.cast<JSAPIPtr>();
        if (!api) {
            out.type = NPVariantType_Null;
            return;
        }
        // A browser object goes back to the page as itself with one more reference, not wrapped a
        // second time.
        if (auto* browserObject = dynamic_cast<NPObjectAPI*>(api.get())) {
            NPObject* object = browserObject->getNPObject();
            if (!object) throw script_error("The browser object is no longer available");
            out.type = NPVariantType_Object;
            out.value.objectValue = browser.retainobject(object);
            return;
        }
        NPObject* wrapper = wrapperFor(api);
        out.type = NPVariantType_Object;
        out.value.objectValue = wrapper;
        return;
    }
    case variant::Kind::List: {
        // NPVariant has no list kind, so a real Array is made in the page and filled with push,
        // one call per element. Elements are converted by the same function, so nested lists
        // become nested arrays.
        JSObjectPtr window = getDOMWindow();
        if (!window) throw script_error("The page has no window to make a list in");
        const variant made = window->Invoke("Array", {});
        if (!made.is_of_type<JSAPIPtr>()) throw script_error("The page could not make a list");
        const JSAPIPtr list = made.cast<JSAPIPtr>();
        for (const variant& element : value.cast<VariantList>()) list->Invoke("push", {element});
        // The array is a browser object, so this second pass ends in the Object case and adds the
        // reference that the result needs.
        return toNPVariant(made, out);
    }
    }
}

// ---- the NPObject bridge ----

namespace {

template <class Body>
bool guarded(NPObject* object, Body&& body) {
    // Turns a C++ exception into a script exception carrying its text and answers false, the
    // bridge's sign of failure to the browser.
    try {
        return body();
    } catch (const std::exception& failure) {
        setException(object, failure.what());
    } catch (...) {
        setException(object, "Unknown error in the plug-in");
    }
    return false;
}

JSAPIObject* bridged(NPObject* object) { return static_cast<JSAPIObject*>(object); }

const JSAPIPtr& apiOf(NPObject* object) {
    const JSAPIPtr& api = bridged(object)->api;
    // Thrown inside guarded, this is the message that a page outside the allowed domains gets to
    // see.
    if (!api) throw script_error(refusedMessage);
    return api;
}

// The host that converts values for this object; a dead one still converts plain values.
boost::shared_ptr<NpapiBrowserHost> hostOf(NPObject* object) {
    auto host = bridged(object)->host.lock();
    if (!host) throw script_error(instanceGoneMessage);
    return host;
}

// Called by the browser: no exception may leave it; a null object is the browser's failure.
NPObject* allocateObject(NPP, NPClass*) { return new (std::nothrow) JSAPIObject(); }

void deallocateObject(NPObject* object) {
    auto* self = bridged(object);
    try {
        // The host's map entry goes before the memory does, or wrapperFor could hand out a
        // dangling pointer. Deleting then drops the reference to the scriptable object, which may
        // destroy it.
        if (auto host = self->host.lock()) host->forgetWrapper(self->api.get(), object);
    } catch (...) {
    }
    delete self;
}

void invalidateObject(NPObject*) {}

bool hasMethod(NPObject* object, NPIdentifier name) {
    try {
        const JSAPIPtr& api = bridged(object)->api;
        // A refused page learns of the refusal from the property read that comes first.
        return api ? api->HasMethod(identifierName(name)) : true;
    } catch (...) {
        // A query has no way to report an error here, so a failure reads as "no such member".
        return false;
    }
}

bool hasProperty(NPObject* object, NPIdentifier name) {
    try {
        const JSAPIPtr& api = bridged(object)->api;
        return api ? api->HasProperty(identifierName(name)) : true;
    } catch (...) {
        return false;
    }
}

VariantList argumentsOf(NpapiBrowserHost& host, const NPVariant* args, uint32_t count) {
    VariantList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back(host.toVariant(args[i]));
    return list;
}

bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
            NPVariant* result) {
    if (!result) return false;
    // Set before anything can fail, so the browser does not find an undefined value after a false
    // return.
    result->type = NPVariantType_Void;
    return guarded(object, [&] {
        // A copy and not a reference: the call may run script that releases this NPObject, and the
        // object must last until its result has been converted.
        const JSAPIPtr api = apiOf(object);
        auto host = hostOf(object);
        const variant value = api->Invoke(identifierName(name), argumentsOf(*host, args, count));
        // The result goes out with a reference or memory of its own, which the browser releases.
        host->toNPVariant(value, *result);
        return true;
    });
}

bool invokeDefault(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
    if (!result) return false;
    result->type = NPVariantType_Void;
    return guarded(object, [&] {
        const JSAPIPtr api = apiOf(object);
        auto host = hostOf(object);
        const variant value = api->InvokeDefault(argumentsOf(*host, args, count));
        host->toNPVariant(value, *result);
        return true;
    });
}

bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
    if (!result) return false;
    result->type = NPVariantType_Void;
    return guarded(object, [&] {
        const JSAPIPtr api = apiOf(object);
        auto host = hostOf(object);
        host->toNPVariant(api->GetProperty(identifierName(name)), *result);
        return true;
    });
}

bool setProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
    return guarded(object, [&] {
        const JSAPIPtr api = apiOf(object);
        auto host = hostOf(object);
        api->SetProperty(identifierName(name), host->toVariant(*value));
        return true;
    });
}

bool removeProperty(NPObject* object, NPIdentifier name) {
    // No value crosses the bridge here, so no host is needed and a removal works even when the
    // host has gone.
    return guarded(object, [&] {
        apiOf(object)->RemoveProperty(identifierName(name));
        return true;
    });
}

bool enumerate(NPObject* object, NPIdentifier** value, uint32_t* count) {
    return guarded(object, [&] {
        const std::vector<std::string> names = apiOf(object)->getMemberNames();
        *count = 0;
        *value = nullptr;
        // An object without members succeeds with a count of 0 and a null array; nothing is
        // allocated.
        if (names.empty()) return true;
        // The browser frees this array, so it is allocated with the browser's function.
        auto* ids = static_cast<NPIdentifier*>(
            browser.memalloc(static_cast<uint32_t>(names.size() * sizeof(NPIdentifier))));
        if (!ids) throw std::bad_alloc();
        for (std::size_t i = 0; i < names.size(); ++i) ids[i] = identifier(names[i]);
        *value = ids;
        *count = static_cast<uint32_t>(names.size());
        return true;
    });
}

bool construct(NPObject* object, const NPVariant*, uint32_t, NPVariant*) {
    setException(object, "The object cannot be constructed");
    return false;
}

NPClass* jsapiClass() {
    // One static table, because toVariant recognises the kit's objects by its address. The entries
    // are filled by position and must follow the order of NPClass.
    static NPClass theClass = {NP_CLASS_STRUCT_VERSION, allocateObject, deallocateObject,
                               invalidateObject, hasMethod, invoke, invokeDefault, hasProperty,
                               getProperty, setProperty, removeProperty, enumerate, construct};
    return &theClass;
}

std::string modulePath() {
    Dl_info info{};
    // Asks the loader which file holds this very function, which gives the path of the plug-in
    // library and not that of the browser process.
    if (dladdr(reinterpret_cast<void*>(&modulePath), &info) && info.dli_fname) return info.dli_fname;
    return {};
}

}  // namespace

// ---- one instance ----

NpapiPlugin::NpapiPlugin(const boost::shared_ptr<NpapiBrowserHost>& host, const std::string& mimetype)
    : host(host), mimetype(mimetype) {}

NpapiPlugin::~NpapiPlugin() = default;

void NpapiPlugin::init(const FactoryBasePtr& factory, const VariantMap& params) {
    // The plug-in gets its host, path and parameters before setReady, so all of them are in place
    // when it starts.
    plugin = factory->createPlugin(mimetype);
    plugin->SetHost(host);
    plugin->setFSPath(modulePath());
    plugin->setParams(params);
    // Asked for the plug-in's sake; the kit makes a windowed plug-in whatever it answers.
    (void)plugin->isWindowless();
    // Kept because false is not final: setWindow asks again after each window change until the
    // answer is true.
    ready = plugin->setReady();
}

void NpapiPlugin::setWindow(const FactoryBasePtr& factory, NPWindow* npWindow) {
    if (!plugin) return;
    void* handle = npWindow ? npWindow->window : nullptr;
    // A different or null handle ends the old window. The plug-in holds a plain pointer to it, so
    // it is told to let go before the object is deleted.
    if (window && window->getHandle() != handle) {
        plugin->ClearWindow();
        window.reset();
    }
    // Made for the first handle and after each change of handle; a call that repeats the current
    // one keeps the existing window object.
    if (handle && !window) {
        window.reset(factory->createPluginWindowWin({handle, npWindow->width, npWindow->height}));
        plugin->SetWindow(window.get());
    }
    if (!ready) ready = plugin->setReady();
}

NPObject* NpapiPlugin::getScriptableObject() {
    // The object is made on the first request and kept with one reference until destroy. The
    // browser gets a further reference of its own each time.
    if (!scriptable) {
        if (plugin) {
            scriptable = host->wrapperFor(plugin->getRootJSAPI());
        } else {
            if (!browser.createobject) return nullptr;
            // A refused page gets an object with no scriptable object behind it, so its script
            // sees a message instead of a missing plug-in.
            auto* refused = static_cast<JSAPIObject*>(browser.createobject(host->instance(), jsapiClass()));
            if (!refused) return nullptr;
            refused->host = host;
            scriptable = refused;
        }
    }
    return browser.retainobject(scriptable);
}

// The order matters: the plug-in lets go of its window and shuts down while the host still works,
// then the host drops the page's values, and the plug-in and window objects are deleted last.
void NpapiPlugin::destroy() {
    if (plugin) {
        plugin->ClearWindow();
        plugin->shutdown();
    }
    host->shutdown();
    if (scriptable) {
        NPObject* object = scriptable;
        // Cleared before the release, so that a second destroy does not release the same reference
        // again.
        scriptable = nullptr;
        browser.releaseobject(object);
    }
    plugin.reset();
    window.reset();
}

NpapiPluginPtr FactoryBase::createNpapiPlugin(const BrowserHostPtr& host, const std::string& mimetype) {
    auto npHost = boost::dynamic_pointer_cast<NpapiBrowserHost>(host);
    if (!npHost) throw std::invalid_argument("the NPAPI plug-in needs an NPAPI host");
    return boost::make_shared<NpapiPlugin>(npHost, mimetype);
}

// ---- the entry points ----

namespace {

NpapiPlugin* instanceOf(NPP npp) {
    // A null pdata stands for an instance that was not made, failed to start or has been
    // destroyed; the entry points answer such calls with an error.
    return npp && npp->pdata ? static_cast<NpapiPlugin*>(npp->pdata) : nullptr;
}

NPError NPP_New(NPMIMEType pluginType, NPP npp, uint16_t, int16_t argc, char* argn[], char* argv[],
                NPSavedData*) {
    if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
    try {
        if (!moduleFactory) return NPERR_GENERIC_ERROR;
        auto host = NpapiBrowserHost::create(npp);
        const std::string mimetype = pluginType ? pluginType : "";
        // Nothing of the system runs for a page outside the allowed domains, or one of them
        // over plain http: no plug-in object, no scriptable object, no "onload" call.
        const bool allowed =
            isAllowedPage(host->pageLocation(), allowedDomains(), developmentHttpHosts());
        NpapiPluginPtr plugin = allowed ? moduleFactory->createNpapiPlugin(host, mimetype)
                                        : boost::make_shared<NpapiPlugin>(host, mimetype);
        plugin->self = plugin;
        // The host's timers find the instance through pdata, so it is set before init.
        npp->pdata = plugin.get();
        if (allowed) {
            VariantMap params;
            for (int16_t i = 0; i < argc; ++i)
                if (argn && argn[i]) params[argn[i]] = variant(std::string(argv && argv[i] ? argv[i] : ""));
            try {
                plugin->init(moduleFactory, params);
            } catch (...) {
                npp->pdata = nullptr;
                plugin->self.reset();
                plugin->destroy();
                throw;
            }
        }
        return NPERR_NO_ERROR;
    } catch (const std::bad_alloc&) {
        return NPERR_OUT_OF_MEMORY_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

NPError NPP_Destroy(NPP npp, NPSavedData** save) {
    if (save) *save = nullptr;
    NpapiPlugin* plugin = instanceOf(npp);
    if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
    // Takes the self reference over, so the instance lasts through destroy and dies when this
    // function returns, by which time pdata is null on either path.
    NpapiPluginPtr keep = std::move(plugin->self);
    try {
        plugin->destroy();
        npp->pdata = nullptr;
        return NPERR_NO_ERROR;
    } catch (...) {
        npp->pdata = nullptr;
        return NPERR_GENERIC_ERROR;
    }
}

NPError NPP_SetWindow(NPP npp, NPWindow* window) {
    NpapiPlugin* plugin = instanceOf(npp);
    if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
    try {
        // For a refused page this does nothing and still reports success, since there is no
        // plug-in to give a window to.
        plugin->setWindow(moduleFactory, window);
        return NPERR_NO_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

// Streams are turned down at the start, and the stream entries after this one are stubs that take
// no data.
NPError NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*) { return NPERR_GENERIC_ERROR; }
NPError NPP_DestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
int32_t NPP_WriteReady(NPP, NPStream*) { return 0; }
int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t, void*) { return -1; }
void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
void NPP_Print(NPP, NPPrint*) {}
// Windowed plug-ins on X get their input from their own window, not through here.
int16_t NPP_HandleEvent(NPP, void*) { return 0; }
void NPP_URLNotify(NPP, const char*, NPReason, void*) {}
NPError NPP_SetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

// The texts handed to the browser must stay valid after the call.
const char* keptText(std::string& store, std::string text) {
    store = std::move(text);
    return store.c_str();
}

NPError NPP_GetValue(NPP npp, NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    try {
        // One store for each text, shared by all instances: a pointer given out holds until the
        // same text is asked for again.
        static std::string name, description;
        NpapiPlugin* plugin = instanceOf(npp);
        switch (variable) {
        // A browser asks for these when it scans for plug-ins, before NP_Initialize.
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = keptText(name, getFactoryInstance()->getPluginName());
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = keptText(
                description,
                getFactoryInstance()->getPluginDescription(plugin ? plugin->getMimetype() : ""));
            return NPERR_NO_ERROR;
        case NPPVpluginScriptableNPObject: {
            if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
            // The reference added by getScriptableObject passes to the browser, which releases it.
            NPObject* object = plugin->getScriptableObject();
            *static_cast<NPObject**>(value) = object;
            return object ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
        }
        default:
            return NPERR_GENERIC_ERROR;
        }
    } catch (const std::bad_alloc&) {
        return NPERR_OUT_OF_MEMORY_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

void fillPluginFuncs(NPPluginFuncs* funcs) {
    // Fill only as much of the table as the browser made room for.
    NPPluginFuncs ours{};
    ours.size = sizeof(NPPluginFuncs);
    ours.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    ours.newp = NPP_New;
    ours.destroy = NPP_Destroy;
    ours.setwindow = NPP_SetWindow;
    ours.newstream = NPP_NewStream;
    ours.destroystream = NPP_DestroyStream;
    ours.asfile = NPP_StreamAsFile;
    ours.writeready = NPP_WriteReady;
    ours.write = NPP_Write;
    ours.print = NPP_Print;
    ours.event = NPP_HandleEvent;
    ours.urlnotify = NPP_URLNotify;
    ours.getvalue = NPP_GetValue;
    ours.setvalue = NPP_SetValue;
    // A size of 0 is taken as a table not yet filled in and gets all of ours. With a size of 60,
    // just the first 60 bytes are copied and the size field reports 60.
    const std::size_t room = funcs->size == 0 ? sizeof(NPPluginFuncs)
                                              : std::min<std::size_t>(funcs->size, sizeof(NPPluginFuncs));
    ours.size = static_cast<uint16_t>(room);
    std::memcpy(funcs, &ours, room);
}

}  // namespace

}  // namespace FB

using namespace FB;

extern "C" {

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    // Does the same filling as NP_Initialize, for a browser that asks for the table separately;
    // NP_Initialize therefore accepts a null one.
    if (!pluginFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    try {
        fillPluginFuncs(pluginFuncs);
        return NPERR_NO_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* browserFuncs,
                                                             NPPluginFuncs* pluginFuncs) {
    if (!browserFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    // The major version stands in the high byte. A newer minor version is accepted, a newer major
    // one is not.
    if ((browserFuncs->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    try {
        // Cleared before the copy, so that functions beyond the end of a shorter browser table
        // read as null in the checks below.
        FB::browser = NPNetscapeFuncs{};
        std::memcpy(&FB::browser, browserFuncs,
                    std::min<std::size_t>(browserFuncs->size, sizeof(NPNetscapeFuncs)));
        // Cut to our own structure, so that browserHas does not count the tail of a longer browser
        // table as present.
        FB::browser.size = static_cast<uint16_t>(std::min<std::size_t>(browserFuncs->size, sizeof(NPNetscapeFuncs)));
        // Without these the bridge cannot hand anything to the page.
        if (!FB::browser.memalloc || !FB::browser.createobject || !FB::browser.retainobject ||
            !FB::browser.releaseobject || !FB::browser.getstringidentifier ||
            !FB::browser.utf8fromidentifier)
            return NPERR_INVALID_FUNCTABLE_ERROR;
        if (pluginFuncs) fillPluginFuncs(pluginFuncs);
        // The global start runs once until NP_Shutdown drops the factory; a repeated NP_Initialize
        // just renews the function tables.
        if (!moduleFactory) {
            moduleFactory = getFactoryInstance();
            moduleFactory->globalPluginInitialize();
        }
        return NPERR_NO_ERROR;
    } catch (const std::bad_alloc&) {
        return NPERR_OUT_OF_MEMORY_ERROR;
    } catch (...) {
        // A factory whose global start failed is not kept, so a later NP_Initialize tries from the
        // beginning.
        moduleFactory.reset();
        return NPERR_MODULE_LOAD_FAILED_ERROR;
    }
}

__attribute__((visibility("default"))) NPError NP_Shutdown(void) {
    try {
        if (moduleFactory) {
            moduleFactory->globalPluginDeinitialize();
            moduleFactory.reset();
        }
        return NPERR_NO_ERROR;
    } catch (...) {
        // The factory is dropped even when its cleanup throws, so the next NP_Initialize starts
        // with a new one.
        moduleFactory.reset();
        return NPERR_GENERIC_ERROR;
    }
}

__attribute__((visibility("default"))) const char* NP_GetMIMEDescription(void) {
    try {
        // Asks for the factory directly and not through moduleFactory, which is empty until
        // NP_Initialize has run.
        return getFactoryInstance()->getMimeDescription();
    } catch (...) {
        return "";
    }
}

__attribute__((visibility("default"))) NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    // Without an instance the name and description are answered, while a request for the
    // scriptable object gets the invalid-instance error.
    return FB::NPP_GetValue(nullptr, variable, value);
}

}  // extern "C"
