// The NPObject bridge: the NPClass of the objects that stand for an FB::JSAPI in the page.
// The browser calls these functions; no exception leaves them, a failure becomes the
// page's script exception.
#include "kit/np_adapter.h"

#include <new>

namespace FB {

using namespace npapi;

namespace {

const char* const refusedMessage = "This page may not use the plug-in";

template <class Body>
bool guarded(NPObject* object, Body&& body) {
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
    result->type = NPVariantType_Void;
    return guarded(object, [&] {
        const JSAPIPtr api = apiOf(object);
        auto host = hostOf(object);
        const variant value = api->Invoke(identifierName(name), argumentsOf(*host, args, count));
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
        if (names.empty()) return true;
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

}  // namespace

NPClass* jsapiClass() {
    static NPClass theClass = {NP_CLASS_STRUCT_VERSION,
                               allocateObject,
                               deallocateObject,
                               invalidateObject,
                               hasMethod,
                               invoke,
                               invokeDefault,
                               hasProperty,
                               getProperty,
                               setProperty,
                               removeProperty,
                               enumerate,
                               construct};
    return &theClass;
}

}  // namespace FB
