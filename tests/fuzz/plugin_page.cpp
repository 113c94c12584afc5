// The whole plug-in through a fake NPAPI browser, driven by a page-call language: each
// input byte in turn selects an operation of the page or the browser, and the bytes after
// it are its arguments. Operations (the byte modulo 14):
//   0  new instance (page location and parameters from the next byte)
//   1  destroy an instance          2  set or clear its window
//   3  take its scriptable object   4  call a method of a held object
//   5  read a property              6  write a property
//   7  has-method / has-property / remove-property / enumerate
//   8  call a held object itself or construct with it
//   9  let go of a held object      10 hold an object twice
//   11 run the browser's queued calls and timers
//   12 the page sets an exception   13 NP_Shutdown, then NP_Initialize again
// Arguments are script values read from the input: void, null, booleans, numbers, texts of
// any bytes, held objects, and new listener functions. A listener, when the plug-in calls
// it, runs the next operation of the input from inside the call (nested two deep at most),
// so events can destroy their instance, release their object or call back in.
// At the end of an input every instance is destroyed and every object let go of; the
// leak check then finds what the plug-in kept.
#include <PCSC/winscard.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card/icc_internal.h"
#include "kit/npapi.h"
#include "platform/host_hooks.h"

extern "C" NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
extern "C" NPError NP_Shutdown(void);

// No card service: the card operations fail at their first PC/SC call, and never reach
// the machine's pcscd.
extern "C" LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    if (context) *context = 0;
    return SCARD_E_NO_SERVICE;
}

namespace {

// ---- the input ----
const std::uint8_t* input = nullptr;
// The unread part of the current input. Every operation, including one run from inside a listener,
// reads from this same cursor, so the bytes a nested operation consumes are gone for the operation
// that surrounds it.
std::size_t inputLeft = 0;

// An exhausted input reads as zeros instead of failing, so an operation cut off in the middle of
// its arguments still completes with zero arguments. Code that must stop at the end tests
// inputLeft itself.
std::uint8_t takeByte() {
    if (inputLeft == 0) return 0;
    --inputLeft;
    return *input++;
}

// One length byte, then that many bytes, clipped to what is left: with the length byte 5 and only
// "ab" behind it, the result is "ab". The text can hold NUL bytes and needs not be valid UTF-8.
std::string takeText() {
    std::size_t n = takeByte();
    if (n > inputLeft) n = inputLeft;
    std::string text(reinterpret_cast<const char*>(input), n);
    input += n;
    inputLeft -= n;
    return text;
}

// ---- identifiers ----
struct Identifier {
    bool isString;
    std::string name;
    int32_t number;
};
// Identifiers are interned: one name gives the same pointer each time, so they can be compared by
// address. The unique_ptr keeps that address fixed while the map grows, and the maps are not
// cleared between inputs, so an identifier kept since NP_Initialize stays valid. Strings and
// integers have separate maps, so "5" and 5 are different identifiers.
std::map<std::string, std::unique_ptr<Identifier>> stringIds;
std::map<int32_t, std::unique_ptr<Identifier>> intIds;

NPIdentifier getStringIdentifier(const NPUTF8* name) {
    if (!name) return nullptr;
    auto& slot = stringIds[name];
    if (!slot) slot.reset(new Identifier{true, name, 0});
    return slot.get();
}
void getStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
    for (int32_t i = 0; i < count; ++i) ids[i] = getStringIdentifier(names[i]);
}
NPIdentifier getIntIdentifier(int32_t number) {
    auto& slot = intIds[number];
    if (!slot) slot.reset(new Identifier{false, {}, number});
    return slot.get();
}
bool identifierIsString(NPIdentifier id) { return id && static_cast<Identifier*>(id)->isString; }
// The caller gets its own malloc copy, to be freed with memFree. An integer identifier or a null
// one gives null.
NPUTF8* utf8FromIdentifier(NPIdentifier id) {
    if (!identifierIsString(id)) return nullptr;
    const std::string& name = static_cast<Identifier*>(id)->name;
    auto* copy = static_cast<NPUTF8*>(std::malloc(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}
int32_t intFromIdentifier(NPIdentifier id) {
    return id && !static_cast<Identifier*>(id)->isString ? static_cast<Identifier*>(id)->number : 0;
}

// ---- objects ----
void* memAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void memFree(void* p) { std::free(p); }
uint32_t memFlush(uint32_t) { return 0; }

// The object starts with one reference, which belongs to the caller. A class without its own
// allocate gets a bare NPObject from malloc, matched by the std::free in releaseObject; a class
// that supplies allocate has to supply deallocate too if its memory does not come from malloc.
NPObject* createObject(NPP npp, NPClass* aClass) {
    if (!aClass) return nullptr;
    NPObject* object = aClass->allocate ? aClass->allocate(npp, aClass)
                                        : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!object) return nullptr;
    object->_class = aClass;
    object->referenceCount = 1;
    return object;
}
NPObject* retainObject(NPObject* object) {
    if (object) ++object->referenceCount;
    return object;
}
// The last release hands the object back to its class. Deallocation can run plug-in code, so
// callers take the object out of their own containers first.
void releaseObject(NPObject* object) {
    if (!object) return;
    if (object->referenceCount == 0) __builtin_trap();  // released more often than retained
    if (--object->referenceCount != 0) return;
    if (object->_class->deallocate) object->_class->deallocate(object);
    else std::free(object);
}
// Drops what the variant owns, a malloc string or one object reference, and leaves it void, so a
// second release of the same variant does nothing.
void releaseVariantValue(NPVariant* value) {
    if (!value) return;
    if (value->type == NPVariantType_String) std::free(const_cast<NPUTF8*>(value->value.stringValue.UTF8Characters));
    else if (value->type == NPVariantType_Object) releaseObject(value->value.objectValue);
    value->type = NPVariantType_Void;
}
void setException(NPObject*, const NPUTF8*) {}

// The browser's own objects: the window of an instance, its location, and page functions.
enum class PageKind { Window, Location, Function };
// One type serves all three kinds. For a window, href is the address of its page, which is passed
// on to the location object created from it; a function leaves it empty.
struct PageObject : NPObject {
    PageKind kind = PageKind::Function;
    std::string href;
};

void runOperation(int depth);
// How many listener calls are on the stack. At 0 the main loop is running; a listener runs its
// operation at depth 1, one called from within that at depth 2, and a third returns void without
// reading any input.
int callDepth = 0;

NPObject* allocatePage(NPP, NPClass*) { return new PageObject(); }
void deallocatePage(NPObject* object) { delete static_cast<PageObject*>(object); }
bool pageHasMethod(NPObject*, NPIdentifier) { return true; }
// The result is set to void before anything else, so the caller never reads an unset variant, even
// when the call is refused. The name and arguments of the call are ignored by both entry points
// that lead here.
bool pageCall(NPObject* object, NPVariant* result) {
    if (result) result->type = NPVariantType_Void;
    if (static_cast<PageObject*>(object)->kind == PageKind::Location) return false;
    // A page function: the plug-in's event, or the window's "onload" function.
    if (callDepth < 2) {
        ++callDepth;
        runOperation(callDepth);
        --callDepth;
    }
    return true;
}
bool pageInvoke(NPObject* object, NPIdentifier, const NPVariant*, uint32_t, NPVariant* result) {
    return pageCall(object, result);
}
bool pageInvokeDefault(NPObject* object, const NPVariant*, uint32_t, NPVariant* result) {
    return pageCall(object, result);
}
bool pageHasProperty(NPObject*, NPIdentifier) { return true; }
// The getProperty slot is null on purpose of the layout: reads on page objects are routed to
// pageGetProperty by npnGetProperty, which recognises them by the address of this class. Code that
// calls the slot directly finds no getter. Set, remove, enumerate and construct are null as well,
// so those requests on a page object fail.
NPClass pageClass = {NP_CLASS_STRUCT_VERSION, allocatePage, deallocatePage, nullptr, pageHasMethod, pageInvoke,
                     pageInvokeDefault, pageHasProperty, nullptr, nullptr, nullptr, nullptr, nullptr};

PageObject* newPageObject(PageKind kind, const std::string& href = {}) {
    auto* object = static_cast<PageObject*>(createObject(nullptr, &pageClass));
    object->kind = kind;
    object->href = href;
    return object;
}

// Answers just two reads, "location" on a window and "href" on a location; these lead from an
// instance's window to its page address. Anything else gives void and false, although
// pageHasProperty says yes to every name.
bool pageGetProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
    auto* page = static_cast<PageObject*>(object);
    const std::string key = identifierIsString(name) ? static_cast<Identifier*>(name)->name : std::string();
    if (page->kind == PageKind::Window && key == "location") {
        result->type = NPVariantType_Object;
        // Each read makes a new location object, and its single reference passes to the result, so
        // whoever receives the result must release it.
        result->value.objectValue = newPageObject(PageKind::Location, page->href);
        return true;
    }
    if (page->kind == PageKind::Location && key == "href") {
        auto* text = static_cast<NPUTF8*>(std::malloc(page->href.size() + 1));
        std::memcpy(text, page->href.c_str(), page->href.size() + 1);
        result->type = NPVariantType_String;
        result->value.stringValue = {text, static_cast<uint32_t>(page->href.size())};
        return true;
    }
    result->type = NPVariantType_Void;
    return false;
}

// ---- NPN calls on any object: straight to its class ----
bool npnInvoke(NPP, NPObject* o, NPIdentifier n, const NPVariant* a, uint32_t c, NPVariant* r) {
    return o && o->_class->invoke && o->_class->invoke(o, n, a, c, r);
}
bool npnInvokeDefault(NPP, NPObject* o, const NPVariant* a, uint32_t c, NPVariant* r) {
    return o && o->_class->invokeDefault && o->_class->invokeDefault(o, a, c, r);
}
bool npnGetProperty(NPP, NPObject* o, NPIdentifier n, NPVariant* r) {
    if (o && o->_class == &pageClass) return pageGetProperty(o, n, r);
    return o && o->_class->getProperty && o->_class->getProperty(o, n, r);
}
bool npnSetProperty(NPP, NPObject* o, NPIdentifier n, const NPVariant* v) {
    return o && o->_class->setProperty && o->_class->setProperty(o, n, v);
}
bool npnRemoveProperty(NPP, NPObject* o, NPIdentifier n) {
    return o && o->_class->removeProperty && o->_class->removeProperty(o, n);
}
bool npnHasProperty(NPP, NPObject* o, NPIdentifier n) { return o && o->_class->hasProperty && o->_class->hasProperty(o, n); }
bool npnHasMethod(NPP, NPObject* o, NPIdentifier n) { return o && o->_class->hasMethod && o->_class->hasMethod(o, n); }
bool npnEnumerate(NPP, NPObject*, NPIdentifier**, uint32_t*) { return false; }
bool npnEvaluate(NPP, NPObject*, NPString*, NPVariant*) { return false; }
bool npnConstruct(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

// ---- instances, queued calls and timers ----
const char* const kLocations[] = {
    "https://cms.example.com/card/info.html", "http://www.example.com/", "https://EXAMPLE.com:443/x",
    "https://evil.example.org/", "file:///tmp/page.html", "", "https://example.com@evil.org/",
    "https://user@cms.example.com/?a#b"};

// A destroyed instance stays in the list with alive false until the input ends. Its NPP address is
// therefore not reused by a later instance, and a stale NPP can be told from a live one.
struct Instance {
    NPP_t npp{};
    PageObject* window = nullptr;
    bool alive = false;
};
std::vector<std::unique_ptr<Instance>> instances;
NPPluginFuncs pluginFuncs{};
NPNetscapeFuncs browserFuncs{};

// Looks the NPP up by address and does not read through it, so an unknown or stale pointer from
// the plug-in just yields null.
Instance* instanceOf(NPP npp) {
    for (auto& instance : instances)
        if (&instance->npp == npp) return instance.get();
    return nullptr;
}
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
    bool repeat;
    void (*function)(NPP, uint32_t);
};
std::vector<Timer> timers;
uint32_t nextTimerId = 1;

// Only queues; the function runs later, in pump. A call for an instance that is not alive is
// dropped, which includes calls made while it is being destroyed, because alive is cleared first.
void pluginThreadAsyncCall(NPP npp, void (*function)(void*), void* data) {
    if (function && isLive(npp)) asyncCalls.push_back({npp, function, data});
}
// The interval is ignored: a timer fires whenever the input asks for a pump, which keeps runs
// repeatable. Ids start at 1, so 0 can report a refused timer.
uint32_t scheduleTimer(NPP npp, uint32_t, NPBool repeat, void (*function)(NPP, uint32_t)) {
    if (!function || !isLive(npp)) return 0;
    timers.push_back({npp, nextTimerId, repeat != 0, function});
    return nextTimerId++;
}
void unscheduleTimer(NPP npp, uint32_t id) {
    for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->id == id && it->npp == npp) {
            timers.erase(it);
            return;
        }
}

// Runs the queued calls, then every timer once (a repeating one stays).
void pump() {
    // Each round takes the whole queue, since a running call may queue more. The limit of four
    // rounds ends a call that keeps queueing itself; what remains waits for the next pump.
    for (int rounds = 0; rounds < 4 && !asyncCalls.empty(); ++rounds) {
        std::deque<AsyncCall> calls;
        calls.swap(asyncCalls);
        for (const AsyncCall& call : calls)
            if (isLive(call.npp)) call.function(call.data);
    }
    // Timer functions may add or remove timers, which would invalidate an iterator over the live
    // list, so the loop walks a copy and looks each id up again. A timer cancelled by an earlier
    // one in this pass is skipped, and one added during the pass waits for the next pump.
    std::vector<Timer> due;
    for (const Timer& timer : timers) due.push_back(timer);
    for (const Timer& timer : due) {
        bool stillThere = false;
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->id == timer.id) {
                stillThere = true;
                // A one-shot timer leaves the list before its function runs, so the function can
                // schedule or cancel timers freely and a nested pump does not fire it again.
                if (!timer.repeat) timers.erase(it);
                break;
            }
        if (stillThere && isLive(timer.npp)) timer.function(timer.npp, timer.id);
    }
}

// A window object is handed out with an added reference, which the caller has to release. The
// lookup does not require the instance to be alive, so the plug-in can still get its window during
// destroy.
NPError getValue(NPP npp, NPNVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    switch (variable) {
    case NPNVWindowNPObject: {
        Instance* instance = instanceOf(npp);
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
NPError setValue(NPP, NPPVariable, void*) { return NPERR_NO_ERROR; }
const char* userAgent(NPP) { return "fuzz-browser/1.0"; }
void status(NPP, const char*) {}

// The entries not set here stay null, because browserFuncs is zero-initialised. The size and the
// version, major in the high byte and minor in the low one, tell the plug-in which entries it may
// expect.
void fillBrowserFuncs() {
    browserFuncs.size = sizeof browserFuncs;
    browserFuncs.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    browserFuncs.status = status;
    browserFuncs.uagent = userAgent;
    browserFuncs.memalloc = memAlloc;
    browserFuncs.memfree = memFree;
    browserFuncs.memflush = memFlush;
    browserFuncs.getvalue = getValue;
    browserFuncs.setvalue = setValue;
    browserFuncs.getstringidentifier = getStringIdentifier;
    browserFuncs.getstringidentifiers = getStringIdentifiers;
    browserFuncs.getintidentifier = getIntIdentifier;
    browserFuncs.identifierisstring = identifierIsString;
    browserFuncs.utf8fromidentifier = utf8FromIdentifier;
    browserFuncs.intfromidentifier = intFromIdentifier;
    browserFuncs.createobject = createObject;
    browserFuncs.retainobject = retainObject;
    browserFuncs.releaseobject = releaseObject;
    browserFuncs.invoke = npnInvoke;
    browserFuncs.invokeDefault = npnInvokeDefault;
    browserFuncs.evaluate = npnEvaluate;
    browserFuncs.getproperty = npnGetProperty;
    browserFuncs.setproperty = npnSetProperty;
    browserFuncs.removeproperty = npnRemoveProperty;
    browserFuncs.hasproperty = npnHasProperty;
    browserFuncs.hasmethod = npnHasMethod;
    browserFuncs.releasevariantvalue = releaseVariantValue;
    browserFuncs.setexception = setException;
    browserFuncs.enumerate = npnEnumerate;
    browserFuncs.pluginthreadasynccall = pluginThreadAsyncCall;
    browserFuncs.construct = npnConstruct;
    browserFuncs.scheduletimer = scheduleTimer;
    browserFuncs.unscheduletimer = unscheduleTimer;
}

// ---- the page ----
// The objects the page holds, one reference each.
std::vector<NPObject*> held;

const char* const kNames[] = {
    "echo", "testEvent", "showCardInfo", "changePINCode", "unblockCard", "openCard", "addEventListener",
    "removeEventListener", "toString", "getAttribute", "setAttribute", "value", "version", "cmsip", "cmsport",
    "caname", "oldpin", "newpin", "serviceID", "smartcardID", "subject", "errorMessage", "onecho", "ontest",
    "echo\0x", "", "constructor", "__proto__", "valueOf"};

NPObject* pickHeld(std::uint8_t pick) { return held.empty() ? nullptr : held[pick % held.size()]; }

// Byte 0xFF takes a name from the input, cut at its first NUL because it passes through a C
// string. Byte 0xFE takes a signed integer, so a following 0xFF gives index -1. Any other byte
// picks from kNames by remainder.
NPIdentifier takeName() {
    const std::uint8_t pick = takeByte();
    if (pick == 0xFF) return getStringIdentifier(takeText().c_str());
    if (pick == 0xFE) return getIntIdentifier(static_cast<int8_t>(takeByte()));
    return getStringIdentifier(kNames[pick % (sizeof kNames / sizeof kNames[0])]);
}

// The bytes are copied by length, so NULs inside the text survive and the variant's length counts
// them. The added terminator is not counted.
void setText(NPVariant& out, const std::string& text) {
    auto* copy = static_cast<NPUTF8*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    out.type = NPVariantType_String;
    out.value.stringValue = {copy, static_cast<uint32_t>(text.size())};
}

// A value the page passes; the page owns it and releases it after the call.
NPVariant takeValue() {
    NPVariant value{};
    value.type = NPVariantType_Void;
    const std::uint8_t kind = takeByte();
    // The remainder picks the type, and higher bits can still carry data: 2 gives false, while
    // 0x14 (20, remainder 2) has bit 0x10 set and gives true. Nothing held in case 7 leaves the
    // value void.
    switch (kind % 9) {
    case 0: break;
    case 1: value.type = NPVariantType_Null; break;
    case 2: value.type = NPVariantType_Bool; value.value.boolValue = (kind & 0x10) != 0; break;
    case 3: {
        std::uint32_t bits = 0;
        // Most significant byte first: FF FF FF FE becomes -2.
        for (int i = 0; i < 4; ++i) bits = bits << 8 | takeByte();
        value.type = NPVariantType_Int32;
        value.value.intValue = static_cast<int32_t>(bits);
        break;
    }
    case 4: {
        double d = 0;
        // Elements of a braced list are evaluated left to right, so the bytes keep their input
        // order. All bit patterns are possible, NaN and infinities included.
        const std::uint8_t b[8] = {takeByte(), takeByte(), takeByte(), takeByte(),
                                   takeByte(), takeByte(), takeByte(), takeByte()};
        std::memcpy(&d, b, sizeof d);
        value.type = NPVariantType_Double;
        value.value.doubleValue = d;
        break;
    }
    case 5:
    case 6: setText(value, takeText()); break;
    case 7: {
        NPObject* object = pickHeld(takeByte());
        if (object) {
            value.type = NPVariantType_Object;
            value.value.objectValue = retainObject(object);
        }
        break;
    }
    case 8:
        value.type = NPVariantType_Object;
        value.value.objectValue = newPageObject(PageKind::Function);
        break;
    }
    return value;
}

// An object result gets a second reference for the held list before the result's own one is
// released; the other order could free it in between. With the list full, or for any other type,
// the result is just released.
void keepResult(NPVariant& result) {
    if (result.type == NPVariantType_Object && result.value.objectValue && held.size() < 16) {
        held.push_back(retainObject(result.value.objectValue));
    }
    releaseVariantValue(&result);
}

// Arguments are read completely before the plug-in is entered, so a listener's operation starts at
// the bytes after them. They are released only after the call, so the plug-in must retain or copy
// whatever it wants to keep.
void call(NPObject* object, bool method, NPIdentifier name) {
    if (!object) return;
    const unsigned count = takeByte() % 4;
    NPVariant args[3];
    for (unsigned i = 0; i < count; ++i) args[i] = takeValue();
    NPVariant result{};
    result.type = NPVariantType_Void;
    // Held for the call: a listener inside it may let go of the page's reference.
    retainObject(object);
    bool ok = method ? npnInvoke(nullptr, object, name, args, count, &result)
                     : npnInvokeDefault(nullptr, object, args, count, &result);
    if (ok) keepResult(result);
    releaseObject(object);
    for (unsigned i = 0; i < count; ++i) releaseVariantValue(&args[i]);
}

void destroyInstance(Instance& instance) {
    if (!instance.alive) return;
    // Cleared before the plug-in is called: a listener run from inside destroy may pick the same
    // instance, and must find it already gone rather than destroy it twice.
    instance.alive = false;
    NPSavedData* saved = nullptr;
    pluginFuncs.destroy(&instance.npp, &saved);
    // Calls and timers left behind would carry an NPP the plug-in has finished with, so both lists
    // are purged after destroy. Calls that a running pump has already taken out of the queue are
    // stopped by its isLive check instead.
    for (auto it = asyncCalls.begin(); it != asyncCalls.end();)
        it = it->npp == &instance.npp ? asyncCalls.erase(it) : it + 1;
    for (auto it = timers.begin(); it != timers.end();)
        it = it->npp == &instance.npp ? timers.erase(it) : it + 1;
}

Instance* pickInstance(std::uint8_t pick) {
    if (instances.empty()) return nullptr;
    return instances[pick % instances.size()].get();
}

void newInstance() {
    // Destroyed instances count too, so one input creates at most four in all.
    if (instances.size() >= 4) return;
    // The low three bits pick the location, and the next three each add a parameter. For example
    // 0x2A gives location 2, "onload" set to "pluginLoaded", and one pair read from the input.
    // With 0x08 and 0x10 both set, "onload" appears twice.
    const std::uint8_t setup = takeByte();
    instances.push_back(std::make_unique<Instance>());
    Instance& instance = *instances.back();
    instance.window = newPageObject(PageKind::Window, kLocations[setup & 7]);
    std::vector<std::string> names, values;
    if (setup & 0x08) names.push_back("onload"), values.push_back("pluginLoaded");
    if (setup & 0x10) names.push_back("onload"), values.push_back("");
    if (setup & 0x20) names.push_back(takeText()), values.push_back(takeText());
    // The pointers are taken only once the string vectors are complete, since growing those would
    // move short strings. They are valid only during the newp call.
    std::vector<char*> argn, argv;
    for (std::size_t i = 0; i < names.size(); ++i) {
        argn.push_back(names[i].data());
        argv.push_back(values[i].data());
    }
    // Set before newp, because the plug-in may queue calls or timers while it is being created and
    // those are refused for an instance that is not alive. A failed newp clears it again, so
    // destroy is not called for that instance.
    instance.alive = true;
    char type[] = "application/x-vexa";
    if (pluginFuncs.newp(type, &instance.npp, NP_EMBED, static_cast<int16_t>(names.size()), argn.data(),
                         argv.data(), nullptr) != NPERR_NO_ERROR)
        instance.alive = false;
}

bool initialized = false;

void runOperation(int depth) {
    const std::uint8_t op = takeByte();
    switch (op % 14) {
    case 0: newInstance(); break;
    case 1:
        if (Instance* instance = pickInstance(takeByte())) destroyInstance(*instance);
        break;
    case 2:
        if (Instance* instance = pickInstance(takeByte()); instance && instance->alive) {
            // The window record lives only for the duration of the call, and its handle is a
            // made-up number. An even byte passes null instead, which clears the window.
            NPWindow window{};
            window.window = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000));
            window.width = 300;
            window.height = 150;
            window.type = NPWindowTypeWindow;
            pluginFuncs.setwindow(&instance->npp, (takeByte() & 1) ? &window : nullptr);
        }
        break;
    case 3:
        if (Instance* instance = pickInstance(takeByte()); instance && instance->alive) {
            NPObject* scriptable = nullptr;
            if (pluginFuncs.getvalue(&instance->npp, NPPVpluginScriptableNPObject, &scriptable) ==
                    NPERR_NO_ERROR &&
                scriptable) {
                // The reference that getvalue returned moves into the list without another retain.
                // If the list is full it has to be released here, or the leak check would report
                // it.
                if (held.size() < 16) held.push_back(scriptable);
                else releaseObject(scriptable);
            }
        }
        break;
    case 4: {
        NPObject* object = pickHeld(takeByte());
        call(object, true, takeName());
        break;
    }
    case 5: {
        NPObject* object = pickHeld(takeByte());
        NPIdentifier name = takeName();
        // The name has been read before this test, so the same bytes are consumed whether or not
        // an object is held.
        if (!object) break;
        NPVariant result{};
        result.type = NPVariantType_Void;
        retainObject(object);
        if (npnGetProperty(nullptr, object, name, &result)) keepResult(result);
        releaseObject(object);
        break;
    }
    case 6: {
        NPObject* object = pickHeld(takeByte());
        NPIdentifier name = takeName();
        NPVariant value = takeValue();
        if (object) {
            retainObject(object);
            npnSetProperty(nullptr, object, name, &value);
            releaseObject(object);
        }
        releaseVariantValue(&value);
        break;
    }
    case 7: {
        // The low two bits choose the query and the rest the object: 0x0B is query 3, enumerate,
        // on entry 2 modulo the list's size.
        const std::uint8_t which = takeByte();
        NPObject* object = pickHeld(which >> 2);
        NPIdentifier name = takeName();
        if (!object) break;
        retainObject(object);
        switch (which & 3) {
        case 0: npnHasMethod(nullptr, object, name); break;
        case 1: npnHasProperty(nullptr, object, name); break;
        case 2: npnRemoveProperty(nullptr, object, name); break;
        case 3:
            if (object->_class->enumerate) {
                NPIdentifier* ids = nullptr;
                uint32_t count = 0;
                // Only the array is freed, with free because memAlloc is malloc. The identifiers
                // in it belong to the interning maps.
                if (object->_class->enumerate(object, &ids, &count)) std::free(ids);
            }
            break;
        }
        releaseObject(object);
        break;
    }
    case 8: {
        const std::uint8_t which = takeByte();
        NPObject* object = pickHeld(which >> 1);
        // The low bit asks for construction, without arguments. A class that has no construct gets
        // a plain call instead, which reads its arguments from the input.
        if (object && (which & 1) && object->_class->construct) {
            NPVariant result{};
            result.type = NPVariantType_Void;
            retainObject(object);
            if (object->_class->construct(object, nullptr, 0, &result)) keepResult(result);
            releaseObject(object);
        } else {
            call(object, false, nullptr);
        }
        break;
    }
    case 9:
        if (!held.empty()) {
            const std::size_t at = takeByte() % held.size();
            NPObject* object = held[at];
            // The entry goes before the release, so the list holds no dangling pointer if the
            // release frees the object.
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
            releaseObject(object);
        }
        break;
    case 10:
        if (NPObject* object = pickHeld(takeByte()); object && held.size() < 16) held.push_back(retainObject(object));
        break;
    case 11: pump(); break;
    case 12:
        if (NPObject* object = pickHeld(takeByte())) setException(object, "page error");
        break;
    case 13:
        // Only from the top: a browser never unloads the module from inside a call into it.
        if (depth == 0) {
            // Instances have to end before the module shuts down. Held objects are not let go of,
            // so later operations can use objects made before the restart.
            for (auto& instance : instances) destroyInstance(*instance);
            pump();
            NP_Shutdown();
            initialized = NP_Initialize(&browserFuncs, &pluginFuncs) == NPERR_NO_ERROR;
        }
        break;
    }
}

int chooseNoCard(void*, const char*, const VedoroCardEntry*, int) { return -1; }
int answerOk(void*, const char*, const char*, unsigned) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No module to load and no dialog to show: the plug-in's card runs end at their first
    // step, and its message boxes are answered at once.
    std::snprintf(iccModuleName, sizeof iccModuleName, "%s", "/nonexistent/vedoro-fuzz-module.so");
    VedoroSetCardChooser(chooseNoCard, nullptr);
    VedoroSetMessageBox(answerOk, nullptr);
    fillBrowserFuncs();
    // The size is set before NP_Initialize, which reads the browser's table and fills in this one;
    // the plug-in's functions are called through it from then on.
    pluginFuncs.size = sizeof pluginFuncs;
    initialized = NP_Initialize(&browserFuncs, &pluginFuncs) == NPERR_NO_ERROR;
    return initialized ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Also reached with false when operation 13 of an earlier input could not start the plug-in
    // again, as that state carries over between inputs.
    if (!initialized) __builtin_trap();
    input = data;
    inputLeft = size;
    while (inputLeft > 0) runOperation(0);

    // Instances go first, while the page still holds its objects, so the plug-in has to cope with
    // objects that outlive their instance. Only then are the held references dropped.
    for (auto& instance : instances) destroyInstance(*instance);
    pump();
    for (NPObject* object : held) releaseObject(object);
    held.clear();
    // This is the reference from newInstance. The windows and the instance records go last, since
    // the steps above may still look up an instance by its NPP.
    for (auto& instance : instances) releaseObject(instance->window);
    instances.clear();
    asyncCalls.clear();
    timers.clear();
    return 0;
}
