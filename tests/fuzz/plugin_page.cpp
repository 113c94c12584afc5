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
// leak check then finds what the plug-in kept. The browser is the fake one of the test
// host (tests/support/fake_browser.h); the page here is the input's.
#include <PCSC/winscard.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card/icc_internal.h"
#include "kit/npapi.h"
#include "platform/host_hooks.h"
#include "support/fake_browser.h"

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

using fakebrowser::releaseObject;
using fakebrowser::releaseVariantValue;
using fakebrowser::retainObject;

// ---- the page's objects ----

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
bool pageGetProperty(NPObject* object, NPIdentifier name, NPVariant* result);
NPClass pageClass = {NP_CLASS_STRUCT_VERSION, allocatePage, deallocatePage, nullptr,
                     pageHasMethod, pageInvoke, pageInvokeDefault, pageHasProperty,
                     pageGetProperty, nullptr, nullptr, nullptr, nullptr};

PageObject* newPageObject(PageKind kind, const std::string& href = {}) {
    auto* object = static_cast<PageObject*>(fakebrowser::createObject(nullptr, &pageClass));
    object->kind = kind;
    object->href = href;
    return object;
}

bool pageGetProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
    auto* page = static_cast<PageObject*>(object);
    const std::string key =
        fakebrowser::isStringIdentifier(name) ? fakebrowser::nameOf(name) : std::string();
    if (page->kind == PageKind::Window && key == "location") {
        result->type = NPVariantType_Object;
        result->value.objectValue = newPageObject(PageKind::Location, page->href);
        return true;
    }
    if (page->kind == PageKind::Location && key == "href") {
        fakebrowser::setString(*result, page->href.data(), page->href.size());
        return true;
    }
    result->type = NPVariantType_Void;
    return false;
}

// ---- instances: their page's location, and their parameters ----
const char* const kLocations[] = {
    "https://cms.example.com/card/info.html", "http://www.example.com/", "https://EXAMPLE.com:443/x",
    "https://evil.example.org/", "file:///tmp/page.html", "", "https://example.com@evil.org/",
    "https://user@cms.example.com/?a#b"};

using fakebrowser::Instance;

// ---- the page ----
// The objects the page holds, one reference each.
std::vector<NPObject*> held;

const char* const kNames[] = {
    "echo", "testEvent", "showCardInfo", "changePINCode", "unblockCard", "openCard", "addEventListener",
    "removeEventListener", "toString", "getAttribute", "setAttribute", "value", "version", "cmsip", "cmsport",
    "caname", "oldpin", "newpin", "serviceID", "smartcardID", "subject", "errorMessage", "onecho", "ontest",
    "echo\0x", "", "constructor", "__proto__", "valueOf"};

NPObject* pickHeld(std::uint8_t pick) { return held.empty() ? nullptr : held[pick % held.size()]; }

NPIdentifier takeName() {
    const std::uint8_t pick = takeByte();
    if (pick == 0xFF) return fakebrowser::stringIdentifier(takeText().c_str());
    if (pick == 0xFE) return fakebrowser::intIdentifier(static_cast<int8_t>(takeByte()));
    return fakebrowser::stringIdentifier(kNames[pick % (sizeof kNames / sizeof kNames[0])]);
}

// A value the page passes; the page owns it and releases it after the call.
NPVariant takeValue() {
    NPVariant value{};
    value.type = NPVariantType_Void;
    const std::uint8_t kind = takeByte();
    switch (kind % 9) {
    case 0: break;
    case 1: value.type = NPVariantType_Null; break;
    case 2: value.type = NPVariantType_Bool; value.value.boolValue = (kind & 0x10) != 0; break;
    case 3: {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | takeByte();
        value.type = NPVariantType_Int32;
        value.value.intValue = static_cast<int32_t>(bits);
        break;
    }
    case 4: {
        double d = 0;
        const std::uint8_t b[8] = {takeByte(), takeByte(), takeByte(), takeByte(),
                                   takeByte(), takeByte(), takeByte(), takeByte()};
        std::memcpy(&d, b, sizeof d);
        value.type = NPVariantType_Double;
        value.value.doubleValue = d;
        break;
    }
    case 5:
    case 6: {
        const std::string text = takeText();
        fakebrowser::setString(value, text.data(), text.size());
        break;
    }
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

void call(NPObject* object, bool method, NPIdentifier name) {
    if (!object) return;
    const unsigned count = takeByte() % 4;
    NPVariant args[3];
    for (unsigned i = 0; i < count; ++i) args[i] = takeValue();
    NPVariant result{};
    result.type = NPVariantType_Void;
    // Held for the call: a listener inside it may let go of the page's reference.
    retainObject(object);
    const NPNetscapeFuncs& npn = fakebrowser::functions();
    bool ok = method ? npn.invoke(nullptr, object, name, args, count, &result)
                     : npn.invokeDefault(nullptr, object, args, count, &result);
    if (ok) keepResult(result);
    releaseObject(object);
    for (unsigned i = 0; i < count; ++i) releaseVariantValue(&args[i]);
}

Instance* pickInstance(std::uint8_t pick) {
    const auto& instances = fakebrowser::instances();
    if (instances.empty()) return nullptr;
    return instances[pick % instances.size()].get();
}

void newInstance() {
    if (fakebrowser::instances().size() >= 4) return;
    const std::uint8_t setup = takeByte();
    NPObject* window = newPageObject(PageKind::Window, kLocations[setup & 7]);
    fakebrowser::Params params;
    if (setup & 0x08) params.emplace_back("onload", "pluginLoaded");
    if (setup & 0x10) params.emplace_back("onload", "");
    if (setup & 0x20) {
        std::string name = takeText();
        params.emplace_back(std::move(name), takeText());
    }
    fakebrowser::embed("application/x-vexa", params, window, nullptr);
}

bool initialized = false;

fakebrowser::Options browserOptions() {
    fakebrowser::Options options;
    options.userAgent = "fuzz-browser/1.0";
    return options;
}

void runOperation(int depth) {
    const std::uint8_t op = takeByte();
    switch (op % 14) {
    case 0: newInstance(); break;
    case 1:
        if (Instance* instance = pickInstance(takeByte()))
            fakebrowser::destroyInstance(*instance);
        break;
    case 2:
        if (Instance* instance = pickInstance(takeByte()); instance && instance->alive) {
            NPWindow window{};
            window.window = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000));
            window.width = 300;
            window.height = 150;
            window.type = NPWindowTypeWindow;
            fakebrowser::plugin().setwindow(&instance->npp, (takeByte() & 1) ? &window : nullptr);
        }
        break;
    case 3:
        if (Instance* instance = pickInstance(takeByte()); instance && instance->alive) {
            NPObject* scriptable = nullptr;
            if (fakebrowser::plugin().getvalue(&instance->npp, NPPVpluginScriptableNPObject,
                                               &scriptable) == NPERR_NO_ERROR &&
                scriptable) {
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
        if (!object) break;
        NPVariant result{};
        result.type = NPVariantType_Void;
        retainObject(object);
        if (fakebrowser::functions().getproperty(nullptr, object, name, &result))
            keepResult(result);
        releaseObject(object);
        break;
    }
    case 6: {
        NPObject* object = pickHeld(takeByte());
        NPIdentifier name = takeName();
        NPVariant value = takeValue();
        if (object) {
            retainObject(object);
            fakebrowser::functions().setproperty(nullptr, object, name, &value);
            releaseObject(object);
        }
        releaseVariantValue(&value);
        break;
    }
    case 7: {
        const std::uint8_t which = takeByte();
        NPObject* object = pickHeld(which >> 2);
        NPIdentifier name = takeName();
        if (!object) break;
        retainObject(object);
        switch (which & 3) {
        case 0: fakebrowser::functions().hasmethod(nullptr, object, name); break;
        case 1: fakebrowser::functions().hasproperty(nullptr, object, name); break;
        case 2: fakebrowser::functions().removeproperty(nullptr, object, name); break;
        case 3:
            if (object->_class->enumerate) {
                NPIdentifier* ids = nullptr;
                uint32_t count = 0;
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
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
            releaseObject(object);
        }
        break;
    case 10:
        if (NPObject* object = pickHeld(takeByte()); object && held.size() < 16) held.push_back(retainObject(object));
        break;
    case 11: fakebrowser::pumpOnce(); break;
    case 12:
        if (NPObject* object = pickHeld(takeByte()))
            fakebrowser::functions().setexception(object, "page error");
        break;
    case 13:
        // Only from the top: a browser never unloads the module from inside a call into it.
        if (depth == 0) {
            fakebrowser::destroyAll();
            fakebrowser::pumpOnce();
            NP_Shutdown();
            initialized = fakebrowser::initialize(NP_Initialize, browserOptions()) == NPERR_NO_ERROR;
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
    initialized = fakebrowser::initialize(NP_Initialize, browserOptions()) == NPERR_NO_ERROR;
    return initialized ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!initialized) __builtin_trap();
    input = data;
    inputLeft = size;
    while (inputLeft > 0) runOperation(0);

    fakebrowser::destroyAll();
    fakebrowser::pumpOnce();
    for (NPObject* object : held) releaseObject(object);
    held.clear();
    fakebrowser::forgetAll();
    return 0;
}
