// The scriptable objects of the kit: FB::JSAPI (what the scripting bridge calls),
// FB::JSObject (a script object of the browser, such as a page function), FB::JSAPIImpl
// (events and attributes) and FB::JSAPIAuto (method and property tables by name).
#pragma once

#include "kit/variant.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace FB {

// Raised by a scriptable object; the bridge hands the message to the page as a script
// exception.
class script_error : public std::runtime_error {
public:
    explicit script_error(const std::string& message) : std::runtime_error(message) {}
};

class invalid_arguments : public script_error {
public:
    invalid_arguments() : script_error("Invalid arguments") {}
    explicit invalid_arguments(const std::string& message) : script_error(message) {}
};

class invalid_member : public script_error {
public:
    explicit invalid_member(const std::string& name) : script_error("No such member: " + name) {}
};

class JSAPI : public boost::enable_shared_from_this<JSAPI>, private boost::noncopyable {
public:
    virtual ~JSAPI() = default;

    virtual bool HasMethod(const std::string& name) const = 0;
    virtual bool HasProperty(const std::string& name) const = 0;
    virtual variant Invoke(const std::string& name, const VariantList& args) = 0;
    // Calling the object itself; objects of the kit are not callable.
    virtual variant InvokeDefault(const VariantList& args);
    virtual variant GetProperty(const std::string& name) = 0;
    virtual void SetProperty(const std::string& name, const variant& value) = 0;
    virtual void RemoveProperty(const std::string& name) = 0;
    virtual std::vector<std::string> getMemberNames() const = 0;
    // The instance that handed the object to the page has gone: let go of every value the
    // page gave it, so that a cycle the page made through the object cannot keep it alive.
    virtual void releasePageValues() {}
};

// A script object that lives in the browser (a function, the window, an array).
class JSObject : public JSAPI {
public:
    // Calls the method (the object itself for the empty name) later, from the browser's
    // event loop; failures of that call are dropped.
    virtual void InvokeAsync(const std::string& name, const VariantList& args) = 0;
    // Whether both stand for the same browser object.
    virtual bool isSameObject(const JSObject& other) const = 0;
};
using JSObjectPtr = boost::shared_ptr<JSObject>;

class JSAPIImpl : public JSAPI {
public:
    // Hands the event to the listeners of that name and to a script function stored as the
    // attribute of that name. Delivery happens after the caller has returned, in the order
    // of firing; the caller learns nothing of it.
    virtual void FireEvent(const std::string& eventName, const VariantList& args);

    void addEventListener(const std::string& eventName, const JSObjectPtr& listener);
    void removeEventListener(const std::string& eventName, const JSObjectPtr& listener);

    variant getAttribute(const std::string& name) const;
    void setAttribute(const std::string& name, const variant& value);
    bool hasAttribute(const std::string& name) const { return attributes.count(name) != 0; }

    // Page script names events with or without their "on" prefix.
    static std::string eventKey(const std::string& eventName);

    // Drops the listeners and attributes.
    void releasePageValues() override;

protected:
    std::map<std::string, std::vector<JSObjectPtr>> listeners;
    std::map<std::string, variant> attributes;
};

using CallMethodFunctor = boost::function<variant(const VariantList&)>;
using GetPropFunctor = boost::function<variant()>;
using SetPropFunctor = boost::function<void(const variant&)>;
struct PropertyFunctors {
    PropertyFunctors() = default;
    PropertyFunctors(GetPropFunctor getter, SetPropFunctor setter)
        : get(std::move(getter)), set(std::move(setter)) {}
    GetPropFunctor get;
    SetPropFunctor set;  // empty: the property is read-only and refuses writes
};

// Method and property tables by name. Besides what the derived class registers it answers
// the built-in "toString", "getAttribute", "setAttribute", "addEventListener" and
// "removeEventListener" methods and the "value" property (both give the description);
// any other name read or written as a property is an attribute.
class JSAPIAuto : public JSAPIImpl {
public:
    explicit JSAPIAuto(const std::string& description = "<JSAPI-Auto Javascript Object>");
    ~JSAPIAuto() override = default;

    void registerMethod(const std::string& name, const CallMethodFunctor& method);
    void registerProperty(const std::string& name, const PropertyFunctors& property);

    bool HasMethod(const std::string& name) const override;
    bool HasProperty(const std::string& name) const override;
    variant Invoke(const std::string& name, const VariantList& args) override;
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    void RemoveProperty(const std::string& name) override;
    std::vector<std::string> getMemberNames() const override;

    const std::string& getDescription() const { return description; }

private:
    std::string description;
    std::map<std::string, CallMethodFunctor> methods;
    std::map<std::string, PropertyFunctors> properties;
};

// The kit's text converter for a text setting: the value's narrow text, or invalid_arguments
// "Invalid argument conversion from X to std::string" when its kind has none. utf16_error
// for wide text that has no UTF-8 form passes through.
std::string convertArgumentToString(const variant& value);

}  // namespace FB
