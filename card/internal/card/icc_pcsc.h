// Inside IccLib: owners of PC/SC handles, which are integers rather than pointers.
#pragma once

#include <PCSC/winscard.h>

#include <cstddef>
#include <memory>

namespace icc {

// A PC/SC handle in the shape unique_ptr asks of a pointer; 0 is no handle.
template <typename Value>
struct PcscHandle {
    Value value = 0;
    PcscHandle() = default;
    PcscHandle(std::nullptr_t) {}
    explicit PcscHandle(Value v) : value(v) {}
    explicit operator bool() const { return value != 0; }
    friend bool operator==(PcscHandle a, PcscHandle b) { return a.value == b.value; }
    friend bool operator!=(PcscHandle a, PcscHandle b) { return a.value != b.value; }
};

struct ContextReleaser {
    using pointer = PcscHandle<SCARDCONTEXT>;
    void operator()(pointer context) const { SCardReleaseContext(context.value); }
};
using ContextOwner = std::unique_ptr<void, ContextReleaser>;

// Drops the connection and leaves the card as it is: no reset, no power-down.
struct CardLeaver {
    using pointer = PcscHandle<SCARDHANDLE>;
    void operator()(pointer card) const { SCardDisconnect(card.value, SCARD_LEAVE_CARD); }
};
using CardOwner = std::unique_ptr<void, CardLeaver>;

}  // namespace icc
