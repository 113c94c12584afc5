// A browser object seen from the plug-in: an FB::JSObject over an NPObject of the page (a
// function, the window, an array), called through the browser's NPN_* functions.
#include "kit/np_adapter.h"

namespace FB {

using namespace npapi;

NPObjectAPI::NPObjectAPI(const boost::shared_ptr<NpapiBrowserHost>& host, NPObjectRef object)
    : host(host), object(std::move(object)) {
    host->retain(this);
}

NPObjectAPI::~NPObjectAPI() {
    // An invalidated wrapper has left the host's set already.
    if (!object) return;
    if (auto owner = host.lock()) owner->forget(this);
}

bool NPObjectAPI::HasMethod(const std::string& name) const {
    auto owner = liveHost();
    return browser.hasmethod &&
           browser.hasmethod(owner->instance(), object.get(), identifier(name));
}

bool NPObjectAPI::HasProperty(const std::string& name) const {
    auto owner = liveHost();
    return browser.hasproperty &&
           browser.hasproperty(owner->instance(), object.get(), identifier(name));
}

variant NPObjectAPI::Invoke(const std::string& name, const VariantList& args) {
    auto owner = liveHost();
    NPVariantArray npArgs(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) owner->toNPVariant(args[i], npArgs[i]);
    NPVariantArray result(1);
    bool ok = false;
    if (name.empty()) {
        ok = browser.invokeDefault &&
             browser.invokeDefault(owner->instance(), object.get(), npArgs.data(), npArgs.size(),
                                   result.data());
    } else {
        ok = browser.invoke && browser.invoke(owner->instance(), object.get(), identifier(name),
                                              npArgs.data(), npArgs.size(), result.data());
    }
    if (!ok) throw script_error("Calling the script function failed");
    return owner->toVariant(result[0]);
}

variant NPObjectAPI::GetProperty(const std::string& name) {
    auto owner = liveHost();
    NPVariantArray result(1);
    if (!browser.getproperty ||
        !browser.getproperty(owner->instance(), object.get(), identifier(name), result.data()))
        throw script_error("Reading the script property " + name + " failed");
    return owner->toVariant(result[0]);
}

void NPObjectAPI::SetProperty(const std::string& name, const variant& value) {
    auto owner = liveHost();
    NPVariantArray npValue(1);
    owner->toNPVariant(value, npValue[0]);
    if (!browser.setproperty ||
        !browser.setproperty(owner->instance(), object.get(), identifier(name), npValue.data()))
        throw script_error("Writing the script property " + name + " failed");
}

void NPObjectAPI::RemoveProperty(const std::string& name) {
    auto owner = liveHost();
    if (!browser.removeproperty ||
        !browser.removeproperty(owner->instance(), object.get(), identifier(name)))
        throw script_error("Removing the script property " + name + " failed");
}

std::vector<std::string> NPObjectAPI::getMemberNames() const {
    auto owner = liveHost();
    std::vector<std::string> names;
    NPIdentifier* ids = nullptr;
    uint32_t count = 0;
    if (browserHas(&NPNetscapeFuncs::enumerate) &&
        browser.enumerate(owner->instance(), object.get(), &ids, &count)) {
        for (uint32_t i = 0; i < count; ++i) names.push_back(identifierName(ids[i]));
        if (ids && browser.memfree) browser.memfree(ids);
    }
    return names;
}

void NPObjectAPI::InvokeAsync(const std::string& name, const VariantList& args) {
    auto owner = host.lock();
    if (!owner || !object) return;
    auto self = boost::static_pointer_cast<NPObjectAPI>(shared_from_this());
    owner->ScheduleOnMainThread([self, name, args] {
        try {
            self->Invoke(name, args);
        } catch (...) {
            // A listener that fails does not concern the plug-in.
        }
    });
}

bool NPObjectAPI::isSameObject(const JSObject& other) const {
    auto* peer = dynamic_cast<const NPObjectAPI*>(&other);
    return peer && object && peer->object.get() == object.get();
}

boost::shared_ptr<NpapiBrowserHost> NPObjectAPI::liveHost() const {
    auto owner = host.lock();
    if (!owner || owner->isShutDown() || !object)
        throw script_error("The browser object is no longer available");
    return owner;
}

}  // namespace FB
