/*
 * Plugs a simulated smart card into a virtual PC/SC reader by running a card program as a child
 * process. insert() starts the child and remove() ends it, and both return only once PC/SC reports
 * the new state or the wait gives up. pid_ records whether a child is running, so repeated calls
 * do nothing.
 */
#include "support/vcard.h"

#include <PCSC/winscard.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "support/clock.h"

extern char** environ;

namespace vedoro_test {

std::string virtualReaderName(int index) {
    // Indexes 0 and 1 are the two slots of reader A, 2 and 3 those of reader B.
    const char* base = index < 2 ? VEDORO_READER_A : VEDORO_READER_B;
    return std::string(base) + (index % 2 == 0 ? " 00 00" : " 00 01");
}

int virtualReaderPort(int index) { return VEDORO_VPCD_PORT + index; }

bool waitForCardState(const std::string& reader, bool present, int timeoutMs) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // UNAWARE makes the first call return the current state at once instead of waiting for a
    // change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const long long deadline = nowMs() + timeoutMs;
    bool reached = false;
    for (;;) {
        // Clamped to 0 below, since a negative value cast to DWORD would become a very long wait.
        long long left = deadline - nowMs();
        LONG rc = SCardGetStatusChange(context, left > 0 ? static_cast<DWORD>(left) : 0, &state, 1);
        if (rc == SCARD_S_SUCCESS) {
            bool isPresent = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            if (isPresent == present) {
                reached = true;
                break;
            }
            // Handing back the state just seen makes the next call block until it changes.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        } else if (rc != SCARD_E_TIMEOUT) {
            break;
        }
        if (nowMs() >= deadline) break;
    }
    SCardReleaseContext(context);
    return reached;
}

VirtualCard::VirtualCard(int readerIndex, std::string atrHex, std::vector<std::string> extraArgs)
    : readerIndex_(readerIndex),
      reader_(virtualReaderName(readerIndex)),
      atrHex_(std::move(atrHex)),
      extraArgs_(std::move(extraArgs)) {}

VirtualCard::~VirtualCard() { remove(); }

bool VirtualCard::insert() {
    if (pid_ > 0) return true;
    // A card that an earlier test left behind would be taken for this one.
    if (!waitForCardState(reader_, false)) return false;
    std::vector<std::string> args = {VEDORO_VCARD_PROGRAM, "--port",
                                     std::to_string(virtualReaderPort(readerIndex_)), "--atr",
                                     atrHex_};
    args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
    // Collected only after args is complete, because growing the vector could move the strings.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        // A failed spawn may leave pid_ unspecified, and remove() would signal whatever it held.
        pid_ = -1;
        return false;
    }
    return waitForCardState(reader_, true);
}

bool VirtualCard::remove() {
    if (pid_ <= 0) return true;
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child so that no zombie remains before the reader is polled.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return waitForCardState(reader_, false);
}

}  // namespace vedoro_test
