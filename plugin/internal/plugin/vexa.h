// vexa: the plug-in object of one embedded instance. It draws nothing, handles no input and
// keeps no data of its own; all card work is reached through its scriptable object.
#pragma once

#include "kit/plugin_core.h"

class vexaAPI;

class vexa : public FB::PluginCore {
public:
    vexa() = default;
    ~vexa() override;

    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void onPluginReady() override {}
    void shutdown() override {}
    FB::JSAPIPtr createJSAPI() override;
    bool isWindowless() override { return false; }

    virtual bool onMouseDown(FB::MouseDownEvent* event, FB::PluginWindow* window);
    virtual bool onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow* window);
    virtual bool onMouseMove(FB::MouseMoveEvent* event, FB::PluginWindow* window);
    virtual bool onWindowAttached(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* event, FB::PluginWindow* window);
};

// The plug-in object as a vexa, sharing its ownership; empty when it is not one.
boost::shared_ptr<vexa> castToVexa(const boost::shared_ptr<FB::PluginEventSink>& plugin);

// The scriptable object of the plug-in, in one allocation with its counts.
boost::shared_ptr<vexaAPI> makeSharedVexaAPI(const boost::shared_ptr<vexa>& plugin,
                                             const FB::BrowserHostPtr& host);
