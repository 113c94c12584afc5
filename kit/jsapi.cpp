#include "kit/jsapi.h"

#include <algorithm>

namespace FB {

variant JSAPI::InvokeDefault(const VariantList&) {
    throw script_error("The object is not a function");
}

// Gives both spellings one map key: "load" becomes "onload", and "onload" stays as it is.
std::string JSAPIImpl::eventKey(const std::string& eventName) {
    return eventName.compare(0, 2, "on") == 0 ? eventName : "on" + eventName;
}

void JSAPIImpl::FireEvent(const std::string& eventName, const VariantList& args) {
    const std::string key = eventKey(eventName);
    std::vector<JSObjectPtr> targets;
    if (auto found = listeners.find(key); found != listeners.end()) targets = found->second;
    if (auto attribute = attributes.find(key);
        attribute != attributes.end() && attribute->second.is_of_type<JSAPIPtr>()) {
        if (auto handler =
                boost::dynamic_pointer_cast<JSObject>(attribute->second.cast<JSAPIPtr>()))
            targets.push_back(handler);
    }
    for (const auto& target : targets) {
        try {
            target->InvokeAsync("", args);
        } catch (...) {
            // Delivery is best effort: the firing member must not see a page's failure.
        }
    }
}

void JSAPIImpl::addEventListener(const std::string& eventName, const JSObjectPtr& listener) {
    if (!listener) throw invalid_arguments("addEventListener needs a function");
    auto& list = listeners[eventKey(eventName)];
    // The bridge makes a new wrapper whenever the page passes a function, so comparing pointers
    // would miss repeats; isSameObject compares what the wrappers stand for.
    for (const auto& known : list)
        if (known->isSameObject(*listener)) return;
    list.push_back(listener);
}

void JSAPIImpl::removeEventListener(const std::string& eventName, const JSObjectPtr& listener) {
    auto found = listeners.find(eventKey(eventName));
    if (found == listeners.end() || !listener) return;
    auto& list = found->second;
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&](const JSObjectPtr& known) { return known->isSameObject(*listener); }),
        list.end());
}

variant JSAPIImpl::getAttribute(const std::string& name) const {
    auto found = attributes.find(name);
    return found == attributes.end() ? variant() : found->second;
}

void JSAPIImpl::setAttribute(const std::string& name, const variant& value) {
    attributes[name] = value;
}

void JSAPIImpl::releasePageValues() {
    // Emptied before the values go: a value's release may destroy objects that reach back
    // into this one.
    std::map<std::string, std::vector<JSObjectPtr>> droppedListeners;
    std::map<std::string, variant> droppedAttributes;
    droppedListeners.swap(listeners);
    droppedAttributes.swap(attributes);
}

namespace {

const char* const builtinMethods[] = {"toString", "getAttribute", "setAttribute",
                                      "addEventListener", "removeEventListener"};
const char* const valueProperty = "value";

bool isBuiltinMethod(const std::string& name) {
    return std::find(std::begin(builtinMethods), std::end(builtinMethods), name) !=
           std::end(builtinMethods);
}

// The index counts from 0 and the message from 1, so a missing listener at index 1 is reported as
// argument 2.
JSObjectPtr functionArgument(const VariantList& args, std::size_t index) {
    if (index >= args.size() || !args[index].is_of_type<JSAPIPtr>())
        throw invalid_arguments("Expected a function as argument " + std::to_string(index + 1));
    auto function = boost::dynamic_pointer_cast<JSObject>(args[index].cast<JSAPIPtr>());
    if (!function)
        throw invalid_arguments("Expected a function as argument " + std::to_string(index + 1));
    return function;
}

std::string nameArgument(const VariantList& args) {
    if (args.empty()) throw invalid_arguments("Expected a name as argument 1");
    return convertArgumentToString(args[0]);
}

}  // namespace

JSAPIAuto::JSAPIAuto(const std::string& descriptionText) : description(descriptionText) {}

void JSAPIAuto::registerMethod(const std::string& name, const CallMethodFunctor& method) {
    methods[name] = method;
}

void JSAPIAuto::registerProperty(const std::string& name, const PropertyFunctors& property) {
    properties[name] = property;
}

bool JSAPIAuto::HasMethod(const std::string& name) const {
    return methods.count(name) != 0 || isBuiltinMethod(name);
}

bool JSAPIAuto::HasProperty(const std::string& name) const {
    return properties.count(name) != 0 || name == valueProperty || hasAttribute(name);
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args) {
    // The registered table is asked first, so a derived class can replace a built-in method by
    // registering its name.
    if (auto found = methods.find(name); found != methods.end()) return found->second(args);
    if (name == "toString") return description;
    if (name == "getAttribute") return getAttribute(nameArgument(args));
    if (name == "setAttribute") {
        const std::string key = nameArgument(args);
        // With no second argument an empty value is stored, and HasProperty then answers true for
        // the name. A registered property of the same name is untouched and still wins in
        // GetProperty.
        setAttribute(key, args.size() > 1 ? args[1] : variant());
        return variant();
    }
    if (name == "addEventListener") {
        const std::string key = nameArgument(args);
        addEventListener(key, functionArgument(args, 1));
        return variant();
    }
    if (name == "removeEventListener") {
        const std::string key = nameArgument(args);
        removeEventListener(key, functionArgument(args, 1));
        return variant();
    }
    throw invalid_member(name);
}

variant JSAPIAuto::GetProperty(const std::string& name) {
    if (auto found = properties.find(name); found != properties.end()) return found->second.get();
    if (name == valueProperty) return description;
    return getAttribute(name);
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value) {
    if (auto found = properties.find(name); found != properties.end()) {
        // An empty setter marks a read-only property; the write is refused and does not fall
        // through to an attribute that the getter would hide.
        if (!found->second.set) throw script_error("Property " + name + " is read-only");
        found->second.set(value);
        return;
    }
    if (name == valueProperty) throw script_error("Property value is read-only");
    setAttribute(name, value);
}

// Registered members are fixed; removing a name that is no attribute does nothing and raises no
// error.
void JSAPIAuto::RemoveProperty(const std::string& name) {
    if (properties.count(name) != 0 || methods.count(name) != 0)
        throw script_error("Member " + name + " cannot be removed");
    attributes.erase(name);
}

// Built-in methods and "value" are not listed. A name present in two of the tables appears twice.
std::vector<std::string> JSAPIAuto::getMemberNames() const {
    std::vector<std::string> names;
    for (const auto& entry : methods) names.push_back(entry.first);
    for (const auto& entry : properties) names.push_back(entry.first);
    for (const auto& entry : attributes) names.push_back(entry.first);
    return names;
}

std::string convertArgumentToString(const variant& value) {
    try {
        // The cast failure is rethrown as a script_error kind, so that callers see one family of
        // argument errors.
        return value.convertToString();
    } catch (const bad_variant_cast& failure) {
        throw invalid_arguments(std::string("Invalid argument conversion ") + "from " +
                                failure.from + " to " + failure.to);
    }
}

}  // namespace FB
