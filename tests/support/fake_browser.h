// The browser side of NPAPI, as the test host (tests/fixtures/nphost) and the page fuzz
// target (tests/fuzz/plugin_page.cpp) both give it to a plug-in: identifiers,
// reference-counted objects, the NPN_* function table, and instances with their queued
// async calls and timers. The page itself stays with each of them: its objects are
// NPObjects of their own classes, made through createObject, and its window is the object
// they hand to each instance.
//
// One browser per process, as a plug-in has: the plug-in calls the table's plain functions,
// which find this state without an argument. Single-threaded, as the browser's main thread.
#pragma once

#include "kit/npapi.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fakebrowser {

// ---- identifiers (one per name or number, alive until the process ends) ----

NPIdentifier stringIdentifier(const NPUTF8* name);
NPIdentifier intIdentifier(int32_t number);
bool isStringIdentifier(NPIdentifier id);
// The name of a string identifier, the number in decimal of an integer one.
std::string nameOf(NPIdentifier id);

// ---- objects ----

NPObject* createObject(NPP npp, NPClass* aClass);
NPObject* retainObject(NPObject* object);
// Releasing an object that holds no reference is the plug-in's fault: it ends the process.
void releaseObject(NPObject* object);
void releaseVariantValue(NPVariant* value);
// A copy of the text as a string value, freed by releaseVariantValue.
void setString(NPVariant& out, const char* text, std::size_t length);
// Objects made by createObject and not yet deallocated: of one class, of any class.
int liveObjects(const NPClass* ofClass);
int liveObjects();

// ---- the exception the plug-in sets (NPN_SetException) ----

void clearException();
// True, with the message, when one was set since the last clear or take; clears it.
bool takeException(std::string& message);

// ---- instances, async calls and timers ----

struct Instance {
    NPP_t npp{};
    bool alive = false;              // from NPP_New until NPP_Destroy begins
    NPObject* window = nullptr;      // the instance's own reference; NPN_GetValue hands it out
    NPObject* scriptable = nullptr;  // not owned: the page's view of it holds the reference
};

using Params = std::vector<std::pair<std::string, std::string>>;

// Adds an instance of the given window (taking over the caller's reference to it) and
// starts it with NPP_New; error gets NPP_New's result. The instance stays listed either way.
Instance& embed(const std::string& type, const Params& params, NPObject* window, NPError* error);
// Every instance made so far, in order.
const std::vector<std::unique_ptr<Instance>>& instances();
// NPP_Destroy, after which none of the instance's queued calls or timers runs. The instance
// is dead from the start, so that what the plug-in does meanwhile cannot destroy it again.
void destroyInstance(Instance& instance);
void destroyAll();
// Destroys what is still alive, then forgets every instance (releasing its window) and every
// queued call and timer.
void forgetAll();

// Runs the queued calls and the timers as they come due until the time is up; 0 runs what
// is due now.
void pump(unsigned milliseconds);
// Runs the queued calls (a few rounds of them: a call may queue another), then every timer
// once, due or not; a repeating timer stays.
void pumpOnce();

// ---- the plug-in ----

struct Options {
    const char* userAgent = "fakebrowser/1.0";
    // Called with each NPN_SetValue the plug-in makes, when set.
    void (*onSetValue)(NPPVariable variable, void* value) = nullptr;
};

// Fills the browser's table and hands it to the plug-in's NP_Initialize.
NPError initialize(NP_InitializeFunc initializePlugin, const Options& options = Options());
// The browser's functions as the plug-in has them; the page can call objects through them too.
const NPNetscapeFuncs& functions();
// The plug-in's functions as NP_Initialize filled them.
const NPPluginFuncs& plugin();

}  // namespace fakebrowser
