// One embedded instance: the plug-in object that the factory makes for it, its window and
// its scriptable object, from NPP_New to NPP_Destroy.
#include "kit/np_adapter.h"

#include <boost/make_shared.hpp>

#include <stdexcept>

#include "platform/library.h"

namespace FB {

using namespace npapi;

namespace {

// Lies in the module the kit is linked into: the plug-in's own file.
void inThisModule() {}

}  // namespace

NpapiPlugin::NpapiPlugin(const boost::shared_ptr<NpapiBrowserHost>& host,
                         const std::string& mimetype)
    : host(host), mimetype(mimetype) {}

NpapiPlugin::~NpapiPlugin() = default;

void NpapiPlugin::init(const FactoryBasePtr& factory, const VariantMap& params) {
    plugin = factory->createPlugin(mimetype);
    plugin->SetHost(host);
    plugin->setFSPath(platform::modulePath(reinterpret_cast<const void*>(&inThisModule)));
    plugin->setParams(params);
    // Asked for the plug-in's sake; the kit makes a windowed plug-in whatever it answers.
    (void)plugin->isWindowless();
    ready = plugin->setReady();
}

void NpapiPlugin::setWindow(const FactoryBasePtr& factory, NPWindow* npWindow) {
    if (!plugin) return;
    void* handle = npWindow ? npWindow->window : nullptr;
    if (window && window->getHandle() != handle) {
        plugin->ClearWindow();
        window.reset();
    }
    if (handle && !window) {
        window.reset(factory->createPluginWindowWin({handle, npWindow->width, npWindow->height}));
        plugin->SetWindow(window.get());
    }
    if (!ready) ready = plugin->setReady();
}

NPObject* NpapiPlugin::getScriptableObject() {
    if (!scriptable) {
        if (plugin) {
            scriptable = host->wrapperFor(plugin->getRootJSAPI());
        } else {
            if (!browser.createobject) return nullptr;
            NPObjectRef refused =
                NPObjectRef::adopt(browser.createobject(host->instance(), jsapiClass()));
            if (!refused) return nullptr;
            static_cast<JSAPIObject*>(refused.get())->host = host;
            scriptable = std::move(refused);
        }
    }
    return NPObjectRef(scriptable).release();
}

void NpapiPlugin::destroy() {
    if (plugin) {
        plugin->ClearWindow();
        plugin->shutdown();
    }
    host->shutdown();
    scriptable.reset();
    plugin.reset();
    window.reset();
}

NpapiPluginPtr FactoryBase::createNpapiPlugin(const BrowserHostPtr& host,
                                              const std::string& mimetype) {
    auto npHost = boost::dynamic_pointer_cast<NpapiBrowserHost>(host);
    if (!npHost) throw std::invalid_argument("the NPAPI plug-in needs an NPAPI host");
    return boost::make_shared<NpapiPlugin>(npHost, mimetype);
}

}  // namespace FB
