// The library's exported entry points: NP_* for the module, NPP_* for each instance. No
// exception leaves any of them; each failure becomes its NPError.
#include "kit/np_adapter.h"

#include "kit/origin.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <new>

namespace FB {

namespace {

FactoryBasePtr moduleFactory;

NpapiPlugin* instanceOf(NPP npp) {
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
                if (argn && argn[i])
                    params[argn[i]] = variant(std::string(argv && argv[i] ? argv[i] : ""));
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
        plugin->setWindow(moduleFactory, window);
        return NPERR_NO_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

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
        static std::string name, description;
        NpapiPlugin* plugin = instanceOf(npp);
        switch (variable) {
        // A browser asks for these when it scans for plug-ins, before NP_Initialize.
        case NPPVpluginNameString:
            *static_cast<const char**>(value) =
                keptText(name, getFactoryInstance()->getPluginName());
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = keptText(
                description,
                getFactoryInstance()->getPluginDescription(plugin ? plugin->getMimetype() : ""));
            return NPERR_NO_ERROR;
        case NPPVpluginScriptableNPObject: {
            if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
            NPObject* object = plugin->getScriptableObject();
            *static_cast<NPObject**>(value) = object;
            return object ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
        }
        default: return NPERR_GENERIC_ERROR;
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
    const std::size_t room = funcs->size == 0
                                 ? sizeof(NPPluginFuncs)
                                 : std::min<std::size_t>(funcs->size, sizeof(NPPluginFuncs));
    ours.size = static_cast<uint16_t>(room);
    std::memcpy(funcs, &ours, room);
}

}  // namespace

}  // namespace FB

using namespace FB;

extern "C" {

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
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
    if ((browserFuncs->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    try {
        NPNetscapeFuncs& browser = FB::npapi::browser;
        const std::size_t room = std::min<std::size_t>(browserFuncs->size, sizeof(NPNetscapeFuncs));
        browser = NPNetscapeFuncs{};
        std::memcpy(&browser, browserFuncs, room);
        browser.size = static_cast<uint16_t>(room);
        // Without these the bridge cannot hand anything to the page.
        if (!browser.memalloc || !browser.createobject || !browser.retainobject ||
            !browser.releaseobject || !browser.getstringidentifier || !browser.utf8fromidentifier)
            return NPERR_INVALID_FUNCTABLE_ERROR;
        if (pluginFuncs) fillPluginFuncs(pluginFuncs);
        if (!moduleFactory) {
            moduleFactory = getFactoryInstance();
            moduleFactory->globalPluginInitialize();
        }
        return NPERR_NO_ERROR;
    } catch (const std::bad_alloc&) {
        return NPERR_OUT_OF_MEMORY_ERROR;
    } catch (...) {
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
        moduleFactory.reset();
        return NPERR_GENERIC_ERROR;
    }
}

__attribute__((visibility("default"))) const char* NP_GetMIMEDescription(void) {
    try {
        return getFactoryInstance()->getMimeDescription();
    } catch (...) {
        return "";
    }
}

__attribute__((visibility("default"))) NPError NP_GetValue(void*, NPPVariable variable,
                                                           void* value) {
    return FB::NPP_GetValue(nullptr, variable, value);
}

}  // extern "C"
