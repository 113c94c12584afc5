// The six binders that wrap a member of a scriptable object as an entry of the kit's method
// or property tables. Each entry holds the member and a plain pointer to the object, which
// owns the table the entry lives in, so no entry outlives its object.
#pragma once

#include "kit/jsapi.h"

#include <string>

// A method of one value argument: none gives the empty value, more than one is refused
// before the member runs.
template <class T>
FB::CallMethodFunctor makeVariantMethod(T* object, FB::variant (T::*member)(const FB::variant&)) {
    return [object, member](const FB::VariantList& args) -> FB::variant {
        constexpr std::size_t expected = 1;
        if (args.size() > expected)
            throw FB::invalid_arguments("Too many arguments, expected " + std::to_string(expected) +
                                        ".");
        return (object->*member)(args.empty() ? FB::variant() : args[0]);
    };
}

// A method without arguments or result; the page's arguments are not looked at.
template <class T>
FB::CallMethodFunctor makeVoidMethod(T* object, void (T::*member)()) {
    return [object, member](const FB::VariantList&) -> FB::variant {
        (object->*member)();
        return FB::variant();
    };
}

// A method without arguments returning a result code; the page's arguments are not looked at.
template <class T>
FB::CallMethodFunctor makeIntMethod(T* object, int (T::*member)()) {
    return [object, member](const FB::VariantList&) -> FB::variant {
        return FB::variant(static_cast<int32_t>((object->*member)()));
    };
}

// A read/write text setting. The assigned value goes through the kit's text converter; a value
// that has no text form is refused and the setting keeps its text.
template <class T>
FB::PropertyFunctors makeStringProperty(T* object, std::string (T::*getter)(),
                                        void (T::*setter)(const std::string&)) {
    std::string (*convert)(const FB::variant&) = &FB::convertArgumentToString;
    return FB::PropertyFunctors(
        [object, getter]() -> FB::variant { return FB::variant((object->*getter)()); },
        [object, setter, convert](const FB::variant& value) { (object->*setter)(convert(value)); });
}

namespace binding_detail {
inline void ignoreValue(const FB::variant&) {}
}  // namespace binding_detail

// A read-only text property: writes are dropped without an error.
template <class T>
FB::PropertyFunctors makeReadOnlyStringProperty(T* object, std::string (T::*getter)()) {
    return FB::PropertyFunctors(
        [object, getter]() -> FB::variant { return FB::variant((object->*getter)()); },
        &binding_detail::ignoreValue);
}

// A read-only wide-text property, read up to its first zero character; writes are dropped.
template <class T>
FB::PropertyFunctors makeReadOnlyWideProperty(T* object, std::u16string (T::*getter)()) {
    return FB::PropertyFunctors(
        [object, getter]() -> FB::variant {
            std::u16string text = (object->*getter)();
            if (const auto zero = text.find(u'\0'); zero != std::u16string::npos) text.resize(zero);
            return FB::variant(std::move(text));
        },
        &binding_detail::ignoreValue);
}
