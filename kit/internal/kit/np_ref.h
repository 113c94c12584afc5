// One reference to a browser's NPObject, and its only owner: a copy retains the object, the
// destructor releases it, a move hands the reference on without either. Internal to the kit.
#pragma once

#include "kit/npapi.h"

#include <utility>

namespace FB {

class NPObjectRef {
public:
    NPObjectRef() = default;
    // Takes over a reference the caller holds, as one the browser has just handed over.
    static NPObjectRef adopt(NPObject* object) { return NPObjectRef(object); }
    // Takes a reference of its own.
    static NPObjectRef retain(NPObject* object) { return NPObjectRef(retainObject(object)); }

    NPObjectRef(const NPObjectRef& other) : object(retainObject(other.object)) {}
    NPObjectRef(NPObjectRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    NPObjectRef& operator=(NPObjectRef other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    ~NPObjectRef() { reset(); }

    NPObject* get() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    // Hands the reference to the caller, who gives it to the browser (a result, a value).
    NPObject* release() { return std::exchange(object, nullptr); }
    // Empty before the release: what the release runs (the page's finalisation) may reach
    // the owner again and must find it empty.
    void reset() {
        if (NPObject* held = std::exchange(object, nullptr)) releaseObject(held);
    }

private:
    explicit NPObjectRef(NPObject* object) : object(object) {}
    // Through the browser's table (np_browser.cpp).
    static NPObject* retainObject(NPObject* object);
    static void releaseObject(NPObject* object);

    NPObject* object = nullptr;
};

}  // namespace FB
