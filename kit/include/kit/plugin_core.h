// What the plug-in derives from: FB::PluginCore (one plug-in object per embedded instance),
// FB::FactoryBase (the process-wide factory), and what they see of the browser:
// FB::BrowserHost, FB::PluginWindow and the window events.
//
// The plug-in supplies getFactoryInstance(), getPluginName(), getPluginDescription() and
// getPluginMimeDescription(); the kit reaches the plug-in through the factory only.
#pragma once

#include "kit/jsapi.h"

#include <boost/optional.hpp>

#include <vector>

namespace FB {

// ---- events ----

class PluginEvent {
public:
    virtual ~PluginEvent() = default;
};

class MouseButtonEvent : public PluginEvent {
public:
    enum Button { Left = 0, Middle = 1, Right = 2 };
    MouseButtonEvent(Button button, int x, int y) : button(button), x(x), y(y) {}
    Button button;
    int x, y;
};
class MouseDownEvent : public MouseButtonEvent {
    using MouseButtonEvent::MouseButtonEvent;
};
class MouseUpEvent : public MouseButtonEvent {
    using MouseButtonEvent::MouseButtonEvent;
};

class MouseMoveEvent : public PluginEvent {
public:
    MouseMoveEvent(int x, int y) : x(x), y(y) {}
    int x, y;
};

class MouseScrollEvent : public PluginEvent {
public:
    MouseScrollEvent(int x, int y, double dx, double dy) : x(x), y(y), deltaX(dx), deltaY(dy) {}
    int x, y;
    double deltaX, deltaY;
};

class KeyDownEvent : public PluginEvent {
public:
    explicit KeyDownEvent(unsigned keyCode) : keyCode(keyCode) {}
    unsigned keyCode;
};

class AttachedEvent : public PluginEvent {};
class DetachedEvent : public PluginEvent {};
class RefreshEvent : public PluginEvent {};
class ResizedEvent : public PluginEvent {};

class PluginEventSource;

class PluginEventSink : public boost::enable_shared_from_this<PluginEventSink>,
                        private boost::noncopyable {
public:
    virtual ~PluginEventSink() = default;
    // True when the event was handled; false leaves it to the kit's default handling.
    virtual bool HandleEvent(PluginEvent* event, PluginEventSource* source) = 0;
};
using PluginEventSinkPtr = boost::shared_ptr<PluginEventSink>;

class PluginEventSource : private boost::noncopyable {
public:
    virtual ~PluginEventSource() = default;
    // The new observer gets an AttachedEvent; a detached one a DetachedEvent.
    void AttachObserver(const PluginEventSinkPtr& sink);
    void DetachObserver(const PluginEventSinkPtr& sink);
    // True when some observer handled it.
    bool SendEvent(PluginEvent* event);

private:
    std::vector<boost::weak_ptr<PluginEventSink>> observers;
};

// The area the browser gives the instance. The kit always makes a windowed one.
class PluginWindow : public PluginEventSource {
public:
    PluginWindow(void* handle, unsigned width, unsigned height)
        : handle(handle), width(width), height(height) {}
    void* getHandle() const { return handle; }
    unsigned getWidth() const { return width; }
    unsigned getHeight() const { return height; }

private:
    void* handle;
    unsigned width, height;
};

// ---- the browser ----

class BrowserHost : public boost::enable_shared_from_this<BrowserHost>, private boost::noncopyable {
public:
    virtual ~BrowserHost() = default;
    // Runs the call later on the browser's thread, from its event loop; after shutdown the
    // call is dropped.
    virtual void ScheduleOnMainThread(const boost::function<void()>& call) = 0;
    // Runs the call once, after the given time, on the browser's thread; false when the
    // browser offers no timer or the host is shut down.
    virtual bool ScheduleTimer(unsigned milliseconds, const boost::function<void()>& call) = 0;
    // The page's window object; empty when the browser gives none.
    virtual JSObjectPtr getDOMWindow() = 0;
    // Lets go of every browser object kept on the page's behalf (listeners, functions).
    virtual void freeRetainedObjects() = 0;
    // The instance is going: drop pending calls and timers, free retained objects.
    virtual void shutdown() = 0;
    virtual bool isShutDown() const = 0;
};
using BrowserHostPtr = boost::shared_ptr<BrowserHost>;

// ---- the plug-in object ----

class PluginCore : public PluginEventSink {
public:
    PluginCore() = default;
    ~PluginCore() override = default;

    virtual void SetHost(const BrowserHostPtr& host);
    virtual PluginWindow* GetWindow() const;
    virtual void setScriptingOnly(bool scriptingOnly);
    virtual bool isScriptingOnly() const;
    // Keeps the window and subscribes to its events.
    virtual void SetWindow(PluginWindow* window);
    // Unsubscribes from the window and forgets it.
    virtual void ClearWindow();
    // Schedules the page's "onload" function (250 ms later, with the root scriptable object),
    // then calls onPluginReady. True when an "onload" call was scheduled.
    virtual bool setReady();
    virtual void onPluginReady() {}
    virtual void shutdown() {}
    virtual JSAPIPtr createJSAPI() = 0;
    // createJSAPI on first use, then the cached object.
    virtual JSAPIPtr getRootJSAPI();
    virtual bool isWindowless();
    virtual void setFSPath(const std::string& path);
    virtual void setParams(const VariantMap& params);
    virtual boost::optional<std::string> getParam(const std::string& name);
    virtual variant getParamVariant(const std::string& name);
    virtual void setPlatform(const std::string&) {}
    virtual BrowserHostPtr getHost() const;

    // The delay between instance creation and the page's "onload" call.
    static constexpr unsigned onloadDelayMs = 250;

protected:
    BrowserHostPtr m_host;
    PluginWindow* m_Window = nullptr;
    VariantMap m_params;
    std::string m_filesystemPath;
    JSAPIPtr m_api;
    bool m_scriptingOnly = false;
};
using PluginCorePtr = boost::shared_ptr<PluginCore>;

// ---- the factory ----

class NpapiPlugin;
using NpapiPluginPtr = boost::shared_ptr<NpapiPlugin>;

struct WindowContext {
    void* handle;
    unsigned width, height;
};

class FactoryBase : private boost::noncopyable {
public:
    virtual ~FactoryBase() = default;
    virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
    virtual void globalPluginInitialize() {}
    virtual void globalPluginDeinitialize() {}
    // The kit's object for one NPAPI instance.
    virtual NpapiPluginPtr createNpapiPlugin(const BrowserHostPtr& host,
                                             const std::string& mimetype);
    // Where the kit's log texts go; the kit adds nothing itself.
    virtual void getLoggingMethods(std::vector<std::string>& methods);
    virtual int getLogLevel();
    virtual PluginWindow* createPluginWindowWin(const WindowContext& context);
    virtual PluginWindow* createPluginWindowless(const WindowContext& context);

    // Forward to the plug-in's identity functions.
    std::string getPluginName();
    std::string getPluginDescription(const std::string& mimetype);
    const char* getMimeDescription();
};
using FactoryBasePtr = boost::shared_ptr<FactoryBase>;

}  // namespace FB

// Supplied by the plug-in.
FB::FactoryBasePtr getFactoryInstance();
std::string getPluginName();
std::string getPluginDescription(const std::string& mimetype);
// The Unix MIME list: type, colon, extensions, colon, description, semicolon, for each type.
const char* getPluginMimeDescription();
