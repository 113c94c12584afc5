// The owners of secrets: PINs, SO PINs, session keys and the decrypted answers that carry
// them. Whatever holds one is wiped before its memory goes back: heap memory through
// WipingAllocator, fixed heap arrays (SecretArray), texts (SecretText, SecretWide) and
// buffers inside an object or a frame (SecretBuffer). Arrays whose type a wire format fixes
// stay plain arrays and are wiped in place with wipe().
//
// Header only, on the C library's explicit_bzero: the cipher in card/ links no library, and
// every layer may include platform/.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace platform {

// Zeroes size bytes at bytes, in a way the compiler cannot drop as a dead store.
inline void wipe(void* bytes, std::size_t size) noexcept {
    if (bytes != nullptr && size != 0) explicit_bzero(bytes, size);
}

template <class T, std::size_t N>
void wipe(T (&array)[N]) noexcept {
    wipe(array, sizeof array);
}

// The whole room of a string, also what an earlier longer text left behind its end; the
// string is empty afterwards and keeps its room.
template <class Char, class Traits, class Allocator>
void wipe(std::basic_string<Char, Traits, Allocator>& text) noexcept {
    text.resize(text.capacity());  // within the room: no allocation
    wipe(text.data(), text.size() * sizeof(Char));
    text.clear();
}

// Memory that is wiped before it is freed.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* memory, std::size_t count) noexcept {
        wipe(memory, count * sizeof(T));
        std::allocator<T>().deallocate(memory, count);
    }
};
template <class T, class U>
bool operator==(const WipingAllocator<T>&, const WipingAllocator<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const WipingAllocator<T>&, const WipingAllocator<U>&) noexcept {
    return false;
}

// The deleter of SecretArray: it knows the array's size, to wipe all of it.
struct ArrayWipe {
    std::size_t size = 0;
    template <class T>
    void operator()(T* array) const noexcept {
        if (array != nullptr) WipingAllocator<T>().deallocate(array, size);
    }
};

// A heap array of a size fixed when it is made, on the wiping allocator.
template <class T>
using SecretArray = std::unique_ptr<T[], ArrayWipe>;

// A new zero-filled array of size elements (at least one is allocated); null when no memory
// could be had.
template <class T>
SecretArray<T> makeSecretArray(std::size_t size) noexcept {
    const std::size_t count = size == 0 ? 1 : size;
    T* array = nullptr;
    try {
        array = WipingAllocator<T>().allocate(count);
    } catch (const std::bad_alloc&) {
        return SecretArray<T>(nullptr, ArrayWipe{0});
    }
    std::uninitialized_value_construct_n(array, count);
    return SecretArray<T>(array, ArrayWipe{count});
}

// A buffer inside its owner (an object, a frame), wiped when the owner goes.
template <class T, std::size_t N>
struct SecretBuffer {
    T bytes[N] = {};

    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { wipe(bytes); }
};

// A text that may hold a secret. Its only copy lives in memory that is wiped before it is
// let go: when the text is destroyed, cleared, replaced or moved from, and when it moves to
// a larger room. That also covers the short text a string keeps inside itself, which no
// allocator sees, and what a longer earlier value left behind the end.
template <class Char>
class BasicSecretText {
public:
    using View = std::basic_string_view<Char>;

    BasicSecretText() = default;
    explicit BasicSecretText(View text) { assign(text); }
    BasicSecretText(const BasicSecretText& other) { assign(other.view()); }
    BasicSecretText(BasicSecretText&& other) noexcept : text_(std::move(other.text_)) {
        wipe(other.text_);
    }
    BasicSecretText& operator=(const BasicSecretText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    BasicSecretText& operator=(BasicSecretText&& other) noexcept {
        if (this != &other) {
            wipe(text_);
            text_ = std::move(other.text_);
            wipe(other.text_);
        }
        return *this;
    }
    // text must not be a view of this text.
    BasicSecretText& operator=(View text) {
        assign(text);
        return *this;
    }
    ~BasicSecretText() { wipe(text_); }

    void assign(View text) {
        wipe(text_);
        reserve(text.size());
        text_.assign(text.data(), text.size());
    }
    void append(View more) {
        reserve(text_.size() + more.size());
        text_.append(more.data(), more.size());
    }
    // New characters are zero.
    void resize(std::size_t size) {
        if (size < text_.size()) wipe(text_.data() + size, (text_.size() - size) * sizeof(Char));
        reserve(size);
        text_.resize(size);
    }
    void reserve(std::size_t size) {
        if (size <= text_.capacity()) return;
        String larger;
        larger.reserve(size);
        larger.assign(text_);
        wipe(text_);
        text_ = std::move(larger);
    }
    void clear() noexcept { wipe(text_); }

    Char* data() noexcept { return text_.data(); }
    const Char* data() const noexcept { return text_.data(); }
    const Char* c_str() const noexcept { return text_.c_str(); }
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    View view() const noexcept { return View(text_.data(), text_.size()); }
    operator View() const noexcept { return view(); }

private:
    using String = std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>>;
    String text_;
};

using SecretText = BasicSecretText<char>;
using SecretWide = BasicSecretText<char16_t>;

}  // namespace platform
