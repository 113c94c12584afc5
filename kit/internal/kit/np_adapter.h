// The kit's Unix NPAPI adapter, as its parts share it: the browser's function table and the
// kit's calls through it (np_browser.cpp), a browser object seen from the plug-in
// (np_object.cpp), the browser host of one instance (np_host.cpp), the NPObject that stands
// for an FB::JSAPI in the page (np_bridge.cpp), the instance object that the browser's NPP
// calls reach (np_instance.cpp) and the exported entry points (np_entry.cpp). Internal to
// the kit.
#pragma once

#include "kit/np_ref.h"
#include "kit/npapi.h"
#include "kit/plugin_core.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace FB {

// ---- the browser's functions ----

namespace npapi {

extern NPNetscapeFuncs browser;  // the browser's functions, zero where it offers none

// Whether the browser's table reaches the given member.
template <class Member>
bool browserHas(Member NPNetscapeFuncs::*member) {
    static const NPNetscapeFuncs probe{};
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                                 reinterpret_cast<const char*>(&probe));
    return offset + sizeof(Member) <= browser.size && browser.*member != nullptr;
}

NPIdentifier identifier(const std::string& name);
std::string identifierName(NPIdentifier id);
void setException(NPObject* object, const char* message);
void releaseVariant(NPVariant& value);

// NPVariants made by the kit for one call, released however the call ends.
class NPVariantArray {
public:
    explicit NPVariantArray(std::size_t count) : values(count) {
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

inline const char* const instanceGoneMessage = "The plug-in instance is gone";

}  // namespace npapi

class NpapiBrowserHost;

// ---- a browser object seen from the plug-in ----

class NPObjectAPI : public JSObject {
public:
    // Owns the given reference to the object; the host's freeRetainedObjects takes it back.
    NPObjectAPI(const boost::shared_ptr<NpapiBrowserHost>& host, NPObjectRef object);
    ~NPObjectAPI() override;
    // Hands the reference back to the caller; the wrapper is dead from now.
    NPObjectRef invalidate() { return std::move(object); }
    NPObject* getNPObject() const { return object.get(); }

    bool HasMethod(const std::string& name) const override;
    bool HasProperty(const std::string& name) const override;
    variant Invoke(const std::string& name, const VariantList& args) override;
    variant InvokeDefault(const VariantList& args) override { return Invoke("", args); }
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    void RemoveProperty(const std::string& name) override;
    std::vector<std::string> getMemberNames() const override;
    void InvokeAsync(const std::string& name, const VariantList& args) override;
    bool isSameObject(const JSObject& other) const override;

private:
    boost::shared_ptr<NpapiBrowserHost> liveHost() const;

    boost::weak_ptr<NpapiBrowserHost> host;
    NPObjectRef object;
};

// ---- the browser host of one instance ----

class NpapiBrowserHost : public BrowserHost {
public:
    explicit NpapiBrowserHost(NPP npp);
    ~NpapiBrowserHost() override;
    static boost::shared_ptr<NpapiBrowserHost> create(NPP npp);

    void ScheduleOnMainThread(const boost::function<void()>& call) override;
    bool ScheduleTimer(unsigned milliseconds, const boost::function<void()>& call) override;
    JSObjectPtr getDOMWindow() override;
    void freeRetainedObjects() override;
    void shutdown() override;
    bool isShutDown() const override { return shutDown; }

    NPP instance() const { return npp; }
    // window.location.href of the embedding page; empty when it cannot be read.
    std::string pageLocation();

    variant toVariant(const NPVariant& value);
    // Fills out with a value the caller owns (strings allocated, objects retained).
    void toNPVariant(const variant& value, NPVariant& out);
    // The page's object for a scriptable object, one per object; one reference for the caller.
    NPObjectRef wrapperFor(const JSAPIPtr& api);
    void forgetWrapper(const JSAPI* api, NPObject* object);

    void retain(NPObjectAPI* object);
    void forget(NPObjectAPI* object);
    void fireTimer(uint32_t timerID);

private:
    boost::shared_ptr<NpapiBrowserHost> sharedThis() {
        return boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    }
    static void asyncThunk(void* data);
    static void timerThunk(NPP npp, uint32_t timerID);
    void runPending();
    // Notes an object handed to the page, so that the instance's going reaches it.
    void remember(const JSAPIPtr& api);
    // Every object that no live instance shows any more lets go of what the page gave it.
    void releaseHandedOut();

    NPP npp;
    const uintptr_t number;
    bool shutDown = false;
    bool asyncRequested = false;
    std::deque<boost::function<void()>> pending;
    std::map<uint32_t, boost::function<void()>> timers;
    std::set<NPObjectAPI*> retained;
    // Not owned: the browser owns each wrapper, which leaves the map when it is deallocated.
    std::map<const JSAPI*, NPObject*> wrappers;
};

// ---- the NPObject that stands for an FB::JSAPI in the page ----

// A refused one (api empty) stands for a page outside the allowed domains: every access
// throws.
struct JSAPIObject : NPObject {
    JSAPIPtr api;
    boost::weak_ptr<NpapiBrowserHost> host;
};

NPClass* jsapiClass();

// ---- one instance ----

class NpapiPlugin : private boost::noncopyable {
public:
    NpapiPlugin(const boost::shared_ptr<NpapiBrowserHost>& host, const std::string& mimetype);
    ~NpapiPlugin();

    // Makes the plug-in object and hands it host, path and parameters, then setReady.
    void init(const FactoryBasePtr& factory, const VariantMap& params);
    void setWindow(const FactoryBasePtr& factory, NPWindow* window);
    // One reference for the caller.
    NPObject* getScriptableObject();
    // ClearWindow, shutdown, then the plug-in object is let go.
    void destroy();

    boost::shared_ptr<NpapiBrowserHost> getHost() const { return host; }
    const std::string& getMimetype() const { return mimetype; }

    // The browser's instance data owns the object from NPP_New to NPP_Destroy.
    boost::shared_ptr<NpapiPlugin> self;

private:
    boost::shared_ptr<NpapiBrowserHost> host;
    std::string mimetype;
    PluginCorePtr plugin;  // empty for a refused page
    std::unique_ptr<PluginWindow> window;
    NPObjectRef scriptable;
    bool ready = false;
};

}  // namespace FB
