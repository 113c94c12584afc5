/*
 * Sends each browser event to the handler for its type and builds the page's scriptable object.
 * HandleEvent offers an event to dispatch once for each of five types, and the handlers here all
 * return false. createJSAPI makes a new vexaAPI that refers back to the plug-in only weakly, so
 * the two do not keep each other alive.
 */
#include "plugin/vexa.h"

#include "plugin/vexa_api.h"

#include <boost/make_shared.hpp>

vexa::~vexa() {
    m_api.reset();
    // Unless the page still holds the scriptable object, it goes here.
    if (m_host) m_host->freeRetainedObjects();
}

namespace {

// The return value says whether the type matched; the handler's own answer goes into handled,
// which a mismatch leaves unchanged.
template <class Event>
bool dispatch(FB::PluginEvent* event, FB::PluginWindow* window, vexa& plugin,
              bool (vexa::*handler)(Event*, FB::PluginWindow*), bool& handled) {
    auto* typed = dynamic_cast<Event*>(event);
    if (!typed) return false;
    handled = (plugin.*handler)(typed, window);
    return true;
}

}  // namespace

bool vexa::HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) {
    auto* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window || !event) return false;
    bool handled = false;
    // The chain stops at the first matching type even if its handler returned false.
    dispatch(event, window, *this, &vexa::onMouseDown, handled) ||
        dispatch(event, window, *this, &vexa::onMouseUp, handled) ||
        dispatch(event, window, *this, &vexa::onMouseMove, handled) ||
        dispatch(event, window, *this, &vexa::onWindowAttached, handled) ||
        dispatch(event, window, *this, &vexa::onWindowDetached, handled);
    return handled;
}

bool vexa::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*) { return false; }
bool vexa::onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*) { return false; }
bool vexa::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*) { return false; }
bool vexa::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow*) { return false; }
bool vexa::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*) { return false; }

// shared_from_this needs an existing shared_ptr owner, so this cannot be called during
// construction.
FB::JSAPIPtr vexa::createJSAPI() {
    return makeSharedVexaAPI(castToVexa(shared_from_this()), m_host);
}

boost::shared_ptr<vexa> castToVexa(const boost::shared_ptr<FB::PluginEventSink>& plugin) {
    return boost::dynamic_pointer_cast<vexa>(plugin);
}

boost::shared_ptr<vexaAPI> makeSharedVexaAPI(const boost::shared_ptr<vexa>& plugin,
                                             const FB::BrowserHostPtr& host) {
    return boost::make_shared<vexaAPI>(plugin, host);
}
