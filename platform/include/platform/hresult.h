// HRESULT, the result of the Windows services that report one (the HTTP request object, the
// registry store, the registrar, type libraries, registration): negative on failure. The
// codes every one of them may give are here; a service's own codes are in its header.
#pragma once

#include <cstdint>
#include <new>

namespace platform {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
// A success with a reservation the service's header names.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);

constexpr bool failed(HRESULT hr) { return hr < 0; }

// Runs call, which returns an HRESULT, so that no exception leaves a function that answers
// with one: running out of memory gives E_OUTOFMEMORY, any other exception E_UNEXPECTED.
template <class Call>
HRESULT guarded(Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace platform
