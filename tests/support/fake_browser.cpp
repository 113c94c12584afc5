/*
 * Plays the browser's half of NPAPI inside the test process: it fills the table of NPN_*
 * functions, hands it to the plug-in's initializer, and drives the plug-in through the table it
 * gets back. Plain globals hold the state: identifiers, object counts per class, the last
 * exception, instances, queued calls and timers. So initialize must come before embed, which
 * creates an instance through the plug-in's table. Nothing queued or timed runs by itself; the
 * test has to call pump or pumpOnce. destroyInstance ends an instance but keeps its record, and
 * forgetAll drops the records and releases their windows.
 */
#include "support/fake_browser.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

namespace fakebrowser {

namespace {

using Clock = std::chrono::steady_clock;

// ---- identifiers ----

struct Identifier {
    // For an integer identifier, name holds its decimal text, so that nameOf serves both kinds.
    bool isString;
    std::string name;
    int32_t number;
};
// One entry per name and per number, kept for the life of the process: equal names give the same
// pointer, so identifiers can be compared by address. The unique_ptr keeps that address fixed
// while the map grows.
std::map<std::string, std::unique_ptr<Identifier>> stringIds;
std::map<int32_t, std::unique_ptr<Identifier>> intIds;

const Identifier* identifierOf(NPIdentifier id) { return static_cast<const Identifier*>(id); }

void stringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
    for (int32_t i = 0; i < count; ++i) ids[i] = stringIdentifier(names[i]);
}

// The copy comes from malloc and belongs to the caller, who gives it back through memFree. Integer
// identifiers and null have no text and give null.
NPUTF8* utf8FromIdentifier(NPIdentifier id) {
    if (!isStringIdentifier(id)) return nullptr;
    return strdup(identifierOf(id)->name.c_str());
}

int32_t intFromIdentifier(NPIdentifier id) {
    return id && !identifierOf(id)->isString ? identifierOf(id)->number : 0;
}

// ---- memory and objects ----

void* memAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void memFree(void* p) { std::free(p); }
uint32_t memFlush(uint32_t) { return 0; }

// Objects created and not yet deallocated, by class. createObject and releaseObject keep the
// counts, so a test can see whether the plug-in leaked any.
std::map<const NPClass*, int> liveByClass;

std::string exceptionText;
// Kept apart from the text because an exception with a null or empty message still counts as
// thrown.
bool exceptionSet = false;

void setException(NPObject*, const NPUTF8* message) {
    exceptionText = message ? message : "";
    exceptionSet = true;
}

// ---- NPN_* on any object: straight to its class ----

bool invoke(NPP, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
            NPVariant* result) {
    // The result is set to void before anything can fail, so the caller can release it even when
    // the object is null, its class has no such handler or the handler declines.
    if (result) result->type = NPVariantType_Void;
    return object && object->_class->invoke &&
           object->_class->invoke(object, name, args, count, result);
}
bool invokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
    if (result) result->type = NPVariantType_Void;
    return object && object->_class->invokeDefault &&
           object->_class->invokeDefault(object, args, count, result);
}
bool getProperty(NPP, NPObject* object, NPIdentifier name, NPVariant* result) {
    if (result) result->type = NPVariantType_Void;
    return object && object->_class->getProperty && object->_class->getProperty(object, name, result);
}
bool setProperty(NPP, NPObject* object, NPIdentifier name, const NPVariant* value) {
    return object && object->_class->setProperty && object->_class->setProperty(object, name, value);
}
bool removeProperty(NPP, NPObject* object, NPIdentifier name) {
    return object && object->_class->removeProperty && object->_class->removeProperty(object, name);
}
bool hasProperty(NPP, NPObject* object, NPIdentifier name) {
    return object && object->_class->hasProperty && object->_class->hasProperty(object, name);
}
bool hasMethod(NPP, NPObject* object, NPIdentifier name) {
    return object && object->_class->hasMethod && object->_class->hasMethod(object, name);
}
bool enumerate(NPP, NPObject* object, NPIdentifier** ids, uint32_t* count) {
    return object && object->_class->enumerate && object->_class->enumerate(object, ids, count);
}
// The page runs no script text, and constructs nothing for the plug-in.
bool evaluate(NPP, NPObject*, NPString*, NPVariant*) { return false; }
bool construct(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

// ---- instances, async calls and timers ----

std::vector<std::unique_ptr<Instance>> instanceList;

// Finds the instance by the address of its npp member. This works because each Instance has its
// own heap block, which does not move when the list grows.
Instance* instanceOf(NPP npp) {
    for (auto& instance : instanceList)
        if (&instance->npp == npp) return instance.get();
    return nullptr;
}

// A destroyed instance is still in the list, so being found is not enough.
bool isLive(NPP npp) {
    Instance* instance = instanceOf(npp);
    return instance && instance->alive;
}

struct AsyncCall {
    NPP npp;
    void (*function)(void*);
    void* data;
};
std::deque<AsyncCall> asyncCalls;

struct Timer {
    NPP npp;
    uint32_t id;
    Clock::time_point due;
    uint32_t interval;
    bool repeat;
    void (*function)(NPP, uint32_t);
};
std::vector<Timer> timers;
// Starts at 1 because scheduleTimer returns 0 for a timer it refuses.
uint32_t nextTimerId = 1;

void pluginThreadAsyncCall(NPP npp, void (*function)(void*), void* data) {
    if (function && isLive(npp)) asyncCalls.push_back({npp, function, data});
}

uint32_t scheduleTimer(NPP npp, uint32_t interval, NPBool repeat, void (*function)(NPP, uint32_t)) {
    if (!function || !isLive(npp)) return 0;
    const uint32_t id = nextTimerId++;
    timers.push_back({npp, id, Clock::now() + std::chrono::milliseconds(interval), interval,
                      repeat != 0, function});
    return id;
}

void unscheduleTimer(NPP npp, uint32_t id) {
    // Both the id and the instance must match, so one instance cannot cancel the timer of another.
    for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->id == id && it->npp == npp) {
            timers.erase(it);
            return;
        }
}

void runAsyncCalls() {
    // Each call leaves the queue before it runs, since it may queue further calls or destroy an
    // instance, and both change the queue. Calls added meanwhile run in this same loop.
    while (!asyncCalls.empty()) {
        AsyncCall call = asyncCalls.front();
        asyncCalls.pop_front();
        if (isLive(call.npp)) call.function(call.data);
    }
}

// ---- values of the browser ----

Options options;
NPNetscapeFuncs browserFuncs;
NPPluginFuncs pluginFuncs;

NPError getValue(NPP npp, NPNVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    switch (variable) {
    case NPNVWindowNPObject: {
        Instance* instance = instanceOf(npp);
        // On success the caller gets a reference of its own to the window and has to release it.
        if (!instance || !instance->window) return NPERR_GENERIC_ERROR;
        *static_cast<NPObject**>(value) = retainObject(instance->window);
        return NPERR_NO_ERROR;
    }
    case NPNVjavascriptEnabledBool:
    case NPNVSupportsWindowless:
        *static_cast<NPBool*>(value) = 1;
        return NPERR_NO_ERROR;
    case NPNVSupportsXEmbedBool:
    case NPNVprivateModeBool:
        *static_cast<NPBool*>(value) = 0;
        return NPERR_NO_ERROR;
    default:
        return NPERR_GENERIC_ERROR;
    }
}

// The test's hook sees what the plug-in sets; the plug-in is told of success whether there is a
// hook or not.
NPError setValue(NPP, NPPVariable variable, void* value) {
    if (options.onSetValue) options.onSetValue(variable, value);
    return NPERR_NO_ERROR;
}

const char* userAgent(NPP) { return options.userAgent; }
void status(NPP, const char*) {}

}  // namespace

// ---- identifiers ----

NPIdentifier stringIdentifier(const NPUTF8* name) {
    if (!name) return nullptr;
    // A new name makes an empty slot here, which the next line fills; a known name finds its
    // identifier.
    auto& slot = stringIds[name];
    if (!slot) slot.reset(new Identifier{true, name, 0});
    return slot.get();
}

NPIdentifier intIdentifier(int32_t number) {
    auto& slot = intIds[number];
    if (!slot) slot.reset(new Identifier{false, std::to_string(number), number});
    return slot.get();
}

bool isStringIdentifier(NPIdentifier id) { return id && identifierOf(id)->isString; }

std::string nameOf(NPIdentifier id) { return id ? identifierOf(id)->name : std::string(); }

// ---- objects ----

NPObject* createObject(NPP npp, NPClass* aClass) {
    if (!aClass) return nullptr;
    NPObject* object = aClass->allocate ? aClass->allocate(npp, aClass)
                                        : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!object) return nullptr;
    // Set after allocate has run, so whatever the class put into these two fields is replaced. The
    // creator holds the first reference.
    object->_class = aClass;
    object->referenceCount = 1;
    ++liveByClass[aClass];
    return object;
}

NPObject* retainObject(NPObject* object) {
    if (object) ++object->referenceCount;
    return object;
}

void releaseObject(NPObject* object) {
    if (!object) return;
    // The count is 0 while deallocate runs, so a release of the same object from in there also
    // ends the test program here.
    if (object->referenceCount == 0) {
        std::fprintf(stderr, "[browser] an object was released more often than retained\n");
        std::abort();
    }
    if (--object->referenceCount != 0) return;
    // Counted down before deallocate, as the class can no longer be read from the object
    // afterwards.
    --liveByClass[object->_class];
    if (object->_class->deallocate) object->_class->deallocate(object);
    else std::free(object);
}

void releaseVariantValue(NPVariant* value) {
    if (!value) return;
    if (value->type == NPVariantType_String)
        std::free(const_cast<NPUTF8*>(value->value.stringValue.UTF8Characters));
    else if (value->type == NPVariantType_Object)
        releaseObject(value->value.objectValue);
    // As a void, the variant can be released a second time without freeing its value twice.
    value->type = NPVariantType_Void;
}

void setString(NPVariant& out, const char* text, std::size_t length) {
    // The value comes from malloc to match the free in releaseVariantValue. The added NUL is not
    // counted in the variant's length: "ab" takes 3 bytes and reports 2. The length is passed on
    // as given, so text with NULs inside is kept whole.
    auto* copy = static_cast<NPUTF8*>(std::malloc(length + 1));
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    out.type = NPVariantType_String;
    out.value.stringValue = {copy, static_cast<uint32_t>(length)};
}

int liveObjects(const NPClass* ofClass) {
    auto found = liveByClass.find(ofClass);
    return found == liveByClass.end() ? 0 : found->second;
}

int liveObjects() {
    int count = 0;
    for (const auto& entry : liveByClass) count += entry.second;
    return count;
}

// ---- the exception ----

void clearException() {
    exceptionSet = false;
    exceptionText.clear();
}

bool takeException(std::string& message) {
    // Without an exception, message is left as it was. Taking one clears it, so each is reported
    // once.
    if (!exceptionSet) return false;
    message = exceptionText;
    clearException();
    return true;
}

// ---- instances ----

Instance& embed(const std::string& type, const Params& params, NPObject* window, NPError* error) {
    // The record is in the list, and marked alive further down, before the plug-in's newp runs:
    // calls it makes from there for its window, a timer or an async call are then accepted.
    instanceList.push_back(std::make_unique<Instance>());
    Instance& instance = *instanceList.back();
    // The instance takes over the caller's reference without retaining again; forgetAll releases
    // it.
    instance.window = window;
    std::string mimeType = type;
    std::vector<std::string> names, values;
    for (const auto& param : params) {
        names.push_back(param.first);
        values.push_back(param.second);
    }
    // The pointers are collected only after both string lists are complete, because a growing
    // vector moves its strings. They are good only during newp, so the plug-in must copy what it
    // wants to keep.
    std::vector<char*> argn, argv;
    for (std::size_t i = 0; i < names.size(); ++i) {
        argn.push_back(names[i].data());
        argv.push_back(values[i].data());
    }
    instance.alive = true;
    const NPError rc = pluginFuncs.newp(mimeType.data(), &instance.npp, NP_EMBED,
                                        static_cast<int16_t>(names.size()), argn.data(), argv.data(),
                                        nullptr);
    // A refused instance stays in the list but is not alive, so the plug-in's destroy is not
    // called for it.
    if (rc != NPERR_NO_ERROR) instance.alive = false;
    if (error) *error = rc;
    return instance;
}

const std::vector<std::unique_ptr<Instance>>& instances() { return instanceList; }

void destroyInstance(Instance& instance) {
    if (!instance.alive) return;
    // Cleared before the plug-in's destroy runs: a nested call for this instance returns at once,
    // and new timers or async calls for it are refused.
    instance.alive = false;
    NPSavedData* saved = nullptr;
    pluginFuncs.destroy(&instance.npp, &saved);
    // Whatever the instance left queued is dropped, as its functions and data may be gone with it.
    for (auto it = asyncCalls.begin(); it != asyncCalls.end();)
        it = it->npp == &instance.npp ? asyncCalls.erase(it) : it + 1;
    for (auto it = timers.begin(); it != timers.end();)
        it = it->npp == &instance.npp ? timers.erase(it) : it + 1;
}

void destroyAll() {
    for (auto& instance : instanceList) destroyInstance(*instance);
}

void forgetAll() {
    destroyAll();
    asyncCalls.clear();
    timers.clear();
    std::vector<std::unique_ptr<Instance>> gone;
    // The list is emptied before the windows are released, so code run by a release finds no
    // instances. The records are freed on return, and references that embed gave out end with
    // them.
    gone.swap(instanceList);
    for (auto& instance : gone) releaseObject(instance->window);
}

void pump(unsigned milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        runAsyncCalls();
        // Picks the timer due first; of two due at the same moment, the one earlier in the list.
        auto next = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (next == timers.end() || it->due < next->due) next = it;
        const auto now = Clock::now();
        if (next != timers.end() && next->due <= now) {
            // A copy, because the function may cancel timers or add some, and either can
            // invalidate next.
            Timer timer = *next;
            // Counted from the due time, not from now, so lateness does not add up: a 50 ms timer
            // due at 100 and run at 130 is due again at 150.
            if (timer.repeat) next->due += std::chrono::milliseconds(timer.interval);
            else timers.erase(next);
            timer.function(timer.npp, timer.id);
            continue;
        }
        // Checked only when nothing is due, so pump(0) still runs the waiting calls and the timers
        // already due.
        if (now >= deadline) return;
        // Sleeps to the deadline or the next timer, whichever is nearer: with 100 ms to go and a
        // timer due in 30, it wakes after 30.
        auto until = deadline;
        if (next != timers.end() && next->due < until) until = next->due;
        std::this_thread::sleep_until(until);
    }
}

void pumpOnce() {
    // Each round takes the calls queued so far; those they queue wait for the next round. After
    // four rounds the rest stay queued, so calls that keep requeueing themselves cannot hold the
    // test here.
    for (int rounds = 0; rounds < 4 && !asyncCalls.empty(); ++rounds) {
        std::deque<AsyncCall> calls;
        calls.swap(asyncCalls);
        for (const AsyncCall& call : calls)
            if (isLive(call.npp)) call.function(call.data);
    }
    // Every timer present now gets one turn, whatever its due time, so a test need not wait for
    // it. Timers added by these functions are not in the copy and wait for a later pump.
    const std::vector<Timer> due = timers;
    for (const Timer& timer : due) {
        // An earlier function in this loop may have cancelled the timer, so it is looked up again
        // by id. A one-shot timer is removed before its function runs.
        bool stillThere = false;
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->id == timer.id) {
                stillThere = true;
                if (!timer.repeat) timers.erase(it);
                break;
            }
        if (stillThere && isLive(timer.npp)) timer.function(timer.npp, timer.id);
    }
}

// ---- the plug-in ----

NPError initialize(NP_InitializeFunc initializePlugin, const Options& with) {
    // Stored before the plug-in starts, since it may ask for the user agent or set a value from
    // within its initializer.
    options = with;
    browserFuncs = NPNetscapeFuncs{};
    browserFuncs.size = sizeof(NPNetscapeFuncs);
    // Major version in the high byte, minor in the low one: 1 and 2 would give 258.
    browserFuncs.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    browserFuncs.status = status;
    browserFuncs.uagent = userAgent;
    browserFuncs.memalloc = memAlloc;
    browserFuncs.memfree = memFree;
    browserFuncs.memflush = memFlush;
    browserFuncs.getvalue = getValue;
    browserFuncs.setvalue = setValue;
    browserFuncs.getstringidentifier = stringIdentifier;
    browserFuncs.getstringidentifiers = stringIdentifiers;
    browserFuncs.getintidentifier = intIdentifier;
    browserFuncs.identifierisstring = isStringIdentifier;
    browserFuncs.utf8fromidentifier = utf8FromIdentifier;
    browserFuncs.intfromidentifier = intFromIdentifier;
    browserFuncs.createobject = createObject;
    browserFuncs.retainobject = retainObject;
    browserFuncs.releaseobject = releaseObject;
    browserFuncs.invoke = invoke;
    browserFuncs.invokeDefault = invokeDefault;
    browserFuncs.evaluate = evaluate;
    browserFuncs.getproperty = getProperty;
    browserFuncs.setproperty = setProperty;
    browserFuncs.removeproperty = removeProperty;
    browserFuncs.hasproperty = hasProperty;
    browserFuncs.hasmethod = hasMethod;
    browserFuncs.releasevariantvalue = releaseVariantValue;
    browserFuncs.setexception = setException;
    browserFuncs.enumerate = enumerate;
    browserFuncs.pluginthreadasynccall = pluginThreadAsyncCall;
    browserFuncs.construct = construct;
    browserFuncs.scheduletimer = scheduleTimer;
    browserFuncs.unscheduletimer = unscheduleTimer;
    pluginFuncs = NPPluginFuncs{};
    pluginFuncs.size = sizeof(NPPluginFuncs);
    // Both tables are globals, so the plug-in may keep their addresses. embed and destroyInstance
    // rely on the newp and destroy entries it fills in here.
    return initializePlugin(&browserFuncs, &pluginFuncs);
}

const NPNetscapeFuncs& functions() { return browserFuncs; }

const NPPluginFuncs& plugin() { return pluginFuncs; }

}  // namespace fakebrowser
