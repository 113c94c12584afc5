// Virtual cards in the test world's vpcd readers: a VirtualCard runs the vcard fixture
// program on one reader's port, which inserts the card; stopping it removes the card.
// Both wait, with a bound, until PC/SC itself reports the change.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vedoro_test {

// The four readers of the test world's reader configuration, in its order.
constexpr int kVirtualReaderCount = 4;
std::string virtualReaderName(int index);
int virtualReaderPort(int index);

// Waits until PC/SC reports the reader's card present (or absent); false on time-out
// or when PC/SC cannot be reached.
bool waitForCardState(const std::string& reader, bool present, int timeoutMs = 5000);

class VirtualCard {
  public:
    // extraArgs go to the vcard program as they are (--file, --answer, --log).
    VirtualCard(int readerIndex, std::string atrHex, std::vector<std::string> extraArgs = {});
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Starts the card and waits until PC/SC sees it; false when it did not appear.
    bool insert();
    // Stops the card and waits until PC/SC sees it gone.
    bool remove();

    const std::string& reader() const { return reader_; }

  private:
    int readerIndex_;
    std::string reader_;
    std::string atrHex_;
    std::vector<std::string> extraArgs_;
    pid_t pid_ = -1;
};

}  // namespace vedoro_test
