// The test world's virtual readers: while the world is up, each reader's port listens on
// loopback and nowhere else, so no other host can put a card into the root pcscd, and a
// virtual card on this machine still reaches every reader.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/vcard.h"

namespace {

struct Listener {
    int port;
    bool loopback;
    std::string address;
};

// One word of a /proc/net/tcp address: the bytes in network order, printed as a host u32.
std::uint32_t rawWord(const std::string& hex) {
    return static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
}

// The listening TCP sockets of this network namespace, IPv4 and IPv6.
std::vector<Listener> tcpListeners() {
    std::vector<Listener> listeners;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column heads
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
            const auto colon = local.find(':');
            if (colon == std::string::npos) continue;
            const std::string hex = local.substr(0, colon);
            Listener listener{static_cast<int>(rawWord(local.substr(colon + 1))), false, {}};
            char text[INET6_ADDRSTRLEN] = {};
            if (hex.size() == 8) {
                in_addr address{};
                address.s_addr = rawWord(hex);
                inet_ntop(AF_INET, &address, text, sizeof text);
                listener.loopback = (ntohl(address.s_addr) >> 24) == 127;
            } else if (hex.size() == 32) {
                in6_addr address{};
                for (int word = 0; word < 4; ++word) {
                    const std::uint32_t raw = rawWord(hex.substr(word * 8, 8));
                    std::memcpy(address.s6_addr + word * 4, &raw, 4);
                }
                inet_ntop(AF_INET6, &address, text, sizeof text);
                listener.loopback = IN6_IS_ADDR_LOOPBACK(&address) ||
                                    (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
            }
            listener.address = text;
            listeners.push_back(listener);
        }
    }
    return listeners;
}

TEST(VirtualReaders, ListenOnLoopbackOnly) {
    const std::vector<Listener> listeners = tcpListeners();
    for (int reader = 0; reader < vedoro_test::kVirtualReaderCount; ++reader) {
        const int port = vedoro_test::virtualReaderPort(reader);
        int onLoopback = 0;
        for (const Listener& listener : listeners) {
            if (listener.port != port) continue;
            EXPECT_TRUE(listener.loopback) << vedoro_test::virtualReaderName(reader) << " listens on "
                                           << listener.address << " port " << port;
            if (listener.loopback) ++onLoopback;
        }
        EXPECT_GT(onLoopback, 0) << "nothing listens for " << vedoro_test::virtualReaderName(reader)
                                 << " on port " << port;
    }
}

TEST(VirtualReaders, ACardOnThisMachineReachesEachReader) {
    for (int reader = 0; reader < vedoro_test::kVirtualReaderCount; ++reader) {
        vedoro_test::VirtualCard card(reader, "3BFF9600008131FE43803180654750504B4901027A");
        EXPECT_TRUE(card.insert()) << card.reader();
        EXPECT_TRUE(card.remove()) << card.reader();
    }
}

}  // namespace
