// The kit's NPAPI objects: the browser host of one instance and the instance object that
// the browser's NPP calls reach. Internal to the kit.
#pragma once

#include "kit/npapi.h"
#include "kit/plugin_core.h"

#include <deque>
#include <map>
#include <memory>
#include <set>

namespace FB {

class NPObjectAPI;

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
    NPObject* wrapperFor(const JSAPIPtr& api);
    void forgetWrapper(const JSAPI* api, NPObject* object);

    void retain(NPObjectAPI* object);
    void forget(NPObjectAPI* object);
    void fireTimer(uint32_t timerID);

private:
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
    std::map<const JSAPI*, NPObject*> wrappers;
};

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
    NPObject* scriptable = nullptr;
    bool ready = false;
};

}  // namespace FB
