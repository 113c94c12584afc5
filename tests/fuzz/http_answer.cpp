// The HTTP layer's handling of an answer: whatever bytes a server sends back (status line,
// headers, body, chunks, redirects, early close), through the request object and through
// the workflows' form post with its 500-byte reply. The answer comes from a server on
// loopback in this process; every address, also one a redirect names, is reached through
// it as the proxy, so nothing leaves the machine. The first byte picks the caller (bit 0:
// the form post) and how much filler follows the input (bits 1-2: none, 600 bytes, just
// over the layer's 1 MiB cap); the rest is the answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_request.h"
#include "workflows/form_post.h"

namespace {

std::mutex answerLock;
std::string answer;

void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads the request (its headers and as much body as Content-Length says), then answers
// with the current answer and closes. Nothing here is taken from the heap: the leak check
// after each input must not see a connection that is still being served.
void* serve(void* argument) {
    const int client = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    timeval limit{1, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char request[16384];
    std::size_t received = 0, wanted = 0;
    const char* headerEnd = nullptr;
    while (received < sizeof request - 1) {
        const ssize_t n = recv(client, request + received, sizeof request - 1 - received, 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
        request[received] = '\0';
        if (!headerEnd && (headerEnd = std::strstr(request, "\r\n\r\n")) != nullptr) {
            const char* at = std::strstr(request, "Content-Length: ");
            if (at && at < headerEnd) wanted = std::strtoul(at + 16, nullptr, 10);
        }
        if (headerEnd && received >= static_cast<std::size_t>(headerEnd - request) + 4 + wanted) break;
    }
    {
        std::lock_guard<std::mutex> hold(answerLock);
        sendAll(client, answer);
    }
    shutdown(client, SHUT_WR);
    while (recv(client, request, sizeof request, 0) > 0) {
    }
    close(client);
    return nullptr;
}

int startServer() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    std::thread([listener] {
        for (;;) {
            const int client = accept(listener, nullptr, nullptr);
            // One thread per connection: a client that keeps its end open holds up no other.
            pthread_t thread;
            if (client >= 0 &&
                pthread_create(&thread, nullptr, serve, reinterpret_cast<void*>(static_cast<std::intptr_t>(client))) == 0)
                pthread_detach(thread);
        }
    }).detach();
    return ntohs(address.sin_port);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int port = startServer();
    if (port <= 0) return 1;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    // An answer that stops short is given up on soon.
    setenv("VEDORO_HTTP_RECEIVE_TIMEOUT_MS", "2000", 1);
    setenv("VEDORO_HTTP_CONNECT_TIMEOUT_MS", "2000", 1);
    setenv("VEDORO_HTTP_TOTAL_TIMEOUT_MS", "5000", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    {
        std::lock_guard<std::mutex> hold(answerLock);
        answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
        constexpr std::size_t kFiller[] = {0, 0, 600, platform::http::kResponseCap + 1};
        answer.append(kFiller[(data[0] >> 1) & 3], 'a');
    }
    char body[] = "cmsheader=QUJD&cmsdata=REVG";
    if (data[0] & 1) {
        char reply[workflows::kReplyRoom];
        std::int32_t replyLength = -1;
        std::u16string errorMessage;
        const int rc = workflows::postForm(u"cms.example.com", u"80", u"/cgi-bin/unblock", body, sizeof body - 1,
                                           sizeof body, reply, &replyLength, &errorMessage, workflows::kCmsPostCodes);
        if (rc == 0 && (replyLength < 0 || static_cast<std::size_t>(replyLength) > sizeof reply)) __builtin_trap();
        return 0;
    }
    platform::http::XmlHttpRequestPtr request;
    if (platform::http::createXmlHttpRequest(&request) != platform::S_OK) return 0;
    if (request->open(u"POST", u"http://cms.example.com/cgi-bin/reset", false) != platform::S_OK) __builtin_trap();
    request->setRequestHeader(u"Content-Type", u"application/x-www-form-urlencoded");
    const platform::HRESULT sent = request->send(reinterpret_cast<const unsigned char*>(body), sizeof body - 1);
    if (sent < 0) return 0;
    if (sent != platform::S_OK && sent != platform::S_FALSE) __builtin_trap();
    std::int32_t status = 0;
    std::vector<unsigned char> received;
    if (request->status(&status) != platform::S_OK || request->responseBody(&received) != platform::S_OK)
        __builtin_trap();
    if (received.size() > platform::http::kResponseCap) __builtin_trap();
    // S_FALSE: the body was cut at the cap.
    if (sent == platform::S_FALSE && received.size() != platform::http::kResponseCap) __builtin_trap();
    return 0;
}
