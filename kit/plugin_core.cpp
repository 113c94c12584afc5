#include "kit/plugin_core.h"

#include <algorithm>

namespace FB {

// Only a weak reference is kept, so observing does not keep the sink alive. A sink attached twice
// gets each event twice.
void PluginEventSource::AttachObserver(const PluginEventSinkPtr& sink) {
    if (!sink) return;
    observers.push_back(sink);
    AttachedEvent attached;
    sink->HandleEvent(&attached, this);
}

void PluginEventSource::DetachObserver(const PluginEventSinkPtr& sink) {
    if (!sink) return;
    auto found = std::find_if(
        observers.begin(), observers.end(),
        [&](const boost::weak_ptr<PluginEventSink>& known) { return known.lock() == sink; });
    if (found == observers.end()) return;
    observers.erase(found);
    DetachedEvent detached;
    sink->HandleEvent(&detached, this);
}

bool PluginEventSource::SendEvent(PluginEvent* event) {
    // A handler may detach itself, so walk a copy.
    const auto current = observers;
    bool handled = false;
    // Live observers get the event even after one has handled it: HandleEvent stands left of the
    // ||, so short-circuiting cannot skip the call.
    for (const auto& observer : current)
        if (auto sink = observer.lock()) handled = sink->HandleEvent(event, this) || handled;
    return handled;
}

void PluginCore::SetHost(const BrowserHostPtr& host) { m_host = host; }
PluginWindow* PluginCore::GetWindow() const { return m_Window; }
void PluginCore::setScriptingOnly(bool scriptingOnly) { m_scriptingOnly = scriptingOnly; }
bool PluginCore::isScriptingOnly() const { return m_scriptingOnly; }

void PluginCore::SetWindow(PluginWindow* window) {
    m_Window = window;
    if (window) window->AttachObserver(shared_from_this());
}

void PluginCore::ClearWindow() {
    if (!m_Window) return;
    PluginWindow* window = m_Window;
    // Cleared before detaching, so GetWindow already gives null while the DetachedEvent is
    // handled. The window is not deleted here.
    m_Window = nullptr;
    window->DetachObserver(shared_from_this());
}

bool PluginCore::setReady() {
    bool scheduled = false;
    const boost::optional<std::string> onload = getParam("onload");
    if (onload && !onload->empty() && m_host) {
        JSAPIPtr root = getRootJSAPI();
        boost::weak_ptr<BrowserHost> weakHost = m_host;
        const std::string& functionName = *onload;
        scheduled = m_host->ScheduleTimer(onloadDelayMs, [weakHost, functionName, root] {
            BrowserHostPtr host = weakHost.lock();
            if (!host || host->isShutDown()) return;
            JSObjectPtr window = host->getDOMWindow();
            if (!window) return;
            const variant function = window->GetProperty(functionName);
            if (!function.is_of_type<JSAPIPtr>()) return;
            if (auto callable = boost::dynamic_pointer_cast<JSObject>(function.cast<JSAPIPtr>()))
                callable->InvokeDefault(VariantList{variant(root)});
        });
    }
    onPluginReady();
    return scheduled;
}

JSAPIPtr PluginCore::getRootJSAPI() {
    if (!m_api) m_api = createJSAPI();
    return m_api;
}

bool PluginCore::isWindowless() { return false; }
void PluginCore::setFSPath(const std::string& path) { m_filesystemPath = path; }
void PluginCore::setParams(const VariantMap& params) { m_params = params; }

boost::optional<std::string> PluginCore::getParam(const std::string& name) {
    auto found = m_params.find(name);
    // A parameter of another kind counts as absent here, while getParamVariant returns it
    // unchanged.
    if (found == m_params.end() || !found->second.is_of_type<std::string>()) return boost::none;
    return found->second.cast<std::string>();
}

variant PluginCore::getParamVariant(const std::string& name) {
    auto found = m_params.find(name);
    return found == m_params.end() ? variant() : found->second;
}

BrowserHostPtr PluginCore::getHost() const { return m_host; }

void FactoryBase::getLoggingMethods(std::vector<std::string>&) {}
int FactoryBase::getLogLevel() { return 4; }

PluginWindow* FactoryBase::createPluginWindowWin(const WindowContext& context) {
    return new PluginWindow(context.handle, context.width, context.height);
}

// The kit never asks for it: the plug-in is always windowed here.
PluginWindow* FactoryBase::createPluginWindowless(const WindowContext& context) {
    return new PluginWindow(nullptr, context.width, context.height);
}

// The leading :: selects the global function; without it the method would call itself.
std::string FactoryBase::getPluginName() { return ::getPluginName(); }
std::string FactoryBase::getPluginDescription(const std::string& mimetype) {
    return ::getPluginDescription(mimetype);
}
const char* FactoryBase::getMimeDescription() { return ::getPluginMimeDescription(); }

}  // namespace FB
