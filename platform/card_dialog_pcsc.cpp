#include "platform/card_dialog.h"

#include <time.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/card_types.h"
#include "platform/desktop_dialog.h"
#include "platform/host_hooks_state.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr char kDefaultTitle[] = "Select a smart card";
constexpr char kChooseText[] = "Choose the reader that holds your card:";
constexpr char kInsertText[] = "Insert a smart card into a reader.";
constexpr DWORD kHostWaitSliceMs = 1000;
// A host chooser that keeps answering "wait" is given up on after this long.
constexpr long long kHostWaitLimitMs = 5LL * 60 * 1000;
// The reader name pcsc-lite watches for readers coming and going.
constexpr char kPnpReader[] = "\\\\?PnP?\\Notification";

long long nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Card {
    std::string reader;
    std::string name;
};

// What PC/SC last reported of every reader, to list the cards and see changes.
struct ReaderScan {
    std::vector<std::string> readers;
    std::vector<SCARD_READERSTATE> states;  // one per reader, then the PnP entry
    std::vector<Card> cards;
};

// The names of a PC/SC multi-string of length bytes: each ends at a zero byte, the list at
// an empty name or at length, whichever comes first. A service that leaves out the final
// zeros gives its text up to length.
std::vector<std::string> multiStringNames(const char* text, std::size_t length) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < length && text[at] != '\0') {
        const auto* zero = static_cast<const char*>(std::memchr(text + at, '\0', length - at));
        const std::size_t end = zero != nullptr ? static_cast<std::size_t>(zero - text) : length;
        names.emplace_back(text + at, end - at);
        at = end + 1;
    }
    return names;
}

LONG listReaders(SCARDCONTEXT context, std::vector<std::string>& readers) {
    readers.clear();
    DWORD size = 0;
    LONG rc = SCardListReaders(context, nullptr, nullptr, &size);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) return SCARD_S_SUCCESS;
    if (rc != SCARD_S_SUCCESS) return rc;
    const DWORD room = size;
    std::vector<char> multiString(room + 1, '\0');  // never empty, even for a length of 0
    rc = SCardListReaders(context, nullptr, multiString.data(), &size);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) return SCARD_S_SUCCESS;
    if (rc != SCARD_S_SUCCESS) return rc;
    readers = multiStringNames(multiString.data(), size < room ? size : room);
    return SCARD_S_SUCCESS;
}

void pointStatesAtNames(ReaderScan& scan) {
    for (std::size_t i = 0; i < scan.readers.size(); ++i)
        scan.states[i].szReader = scan.readers[i].c_str();
    scan.states.back().szReader = kPnpReader;
}

LONG scan(SCARDCONTEXT context, ReaderScan& result) {
    result = ReaderScan{};
    LONG rc = listReaders(context, result.readers);
    if (rc != SCARD_S_SUCCESS) return rc;
    result.states.assign(result.readers.size() + 1, SCARD_READERSTATE{});
    pointStatesAtNames(result);
    for (SCARD_READERSTATE& s : result.states) s.dwCurrentState = SCARD_STATE_UNAWARE;
    rc = SCardGetStatusChange(context, 0, result.states.data(),
                              static_cast<DWORD>(result.states.size()));
    if (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT) return rc;
    for (std::size_t i = 0; i < result.readers.size(); ++i) {
        SCARD_READERSTATE& s = result.states[i];
        s.dwCurrentState = s.dwEventState & ~SCARD_STATE_CHANGED;
        const bool usable =
            (s.dwEventState & SCARD_STATE_PRESENT) != 0 && (s.dwEventState & SCARD_STATE_MUTE) == 0;
        if (!usable) continue;
        DWORD atrLength = s.cbAtr <= sizeof s.rgbAtr ? s.cbAtr : sizeof s.rgbAtr;
        result.cards.push_back(
            {result.readers[i], card_types::cardNameForAtr(s.rgbAtr, atrLength)});
    }
    result.states.back().dwCurrentState = result.states.back().dwEventState & ~SCARD_STATE_CHANGED;
    return SCARD_S_SUCCESS;
}

// Waits up to timeoutMs for a card or reader to come or go. SCARD_S_SUCCESS after a
// change, SCARD_E_TIMEOUT without one, or PC/SC's failure.
LONG waitForChange(SCARDCONTEXT context, ReaderScan& seen, DWORD timeoutMs) {
    pointStatesAtNames(seen);
    return SCardGetStatusChange(context, timeoutMs, seen.states.data(),
                                static_cast<DWORD>(seen.states.size()));
}

// The title arrives in the ANSI code page. The system's own title is Big5, which is
// not valid in a UTF-8 (or ASCII) ANSI code page: bytes that the ANSI code page cannot
// read are taken as code page 950 when they are valid there.
std::string titleForDisplay(const char* title) {
    if (title == nullptr) return kDefaultTitle;
    auto readable = [](const std::u16string& wide) {
        return wide.find(u'\uFFFD') == std::u16string::npos;
    };
    std::u16string wide = text::toWide(text::CP_ACP, title);
    if (!readable(wide)) {
        std::u16string big5 = text::toWide(text::CP_BIG5, title);
        if (readable(big5)) wide = big5;
    }
    return text::toMultiByte(text::CP_UTF8, wide);
}

// One cell of the list on the dialog's standard input, which ends a cell at a line break:
// a name's own line breaks are shown as spaces, so that no name spills into another cell.
std::string listCell(std::string name) {
    for (char& c : name)
        if (c == '\n' || c == '\r') c = ' ';
    return name;
}

enum class Choice { Chosen, Cancelled, Rescan };

struct Asked {
    Choice choice = Choice::Cancelled;
    std::size_t index = 0;
    LONG failure = SCARD_S_SUCCESS;  // set when asking itself failed
};

Asked askHost(const hooks::CardChooserHook& hook, const std::string& title, ReaderScan& seen,
              SCARDCONTEXT context, long long deadline) {
    std::vector<VedoroCardEntry> entries;
    for (const Card& c : seen.cards) entries.push_back({c.reader.c_str(), c.name.c_str()});
    const int count = static_cast<int>(entries.size());
    const int index = hook.chooser(hook.context, title.c_str(),
                                   entries.empty() ? nullptr : entries.data(), count);
    if (index == -1) return {Choice::Cancelled};
    if (count == 0 && index == 0) {
        if (nowMs() >= deadline) return {Choice::Cancelled, 0, SCARD_E_TIMEOUT};
        LONG rc = waitForChange(context, seen, kHostWaitSliceMs);
        if (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT) return {Choice::Cancelled, 0, rc};
        return {Choice::Rescan};
    }
    if (index < 0 || index >= count) return {Choice::Cancelled, 0, SCARD_E_INVALID_VALUE};
    return {Choice::Chosen, static_cast<std::size_t>(index)};
}

Asked askDesktop(const std::string& title, ReaderScan& seen, SCARDCONTEXT context) {
    if (!desktop::haveDisplay()) return {Choice::Cancelled, 0, SCARD_E_SYSTEM_CANCELLED};
    // The dialog is ended and shown afresh when a card or reader comes or goes.
    bool changed = false;
    auto unchanged = [&] {
        changed = waitForChange(context, seen, 0) == SCARD_S_SUCCESS;
        return !changed;
    };
    std::vector<std::string> args;
    std::optional<std::string> rows;
    if (seen.cards.empty()) {
        args = {"--progress", "--pulsate", "--no-markup", "--title=" + title,
                "--text=" + std::string(kInsertText)};
    } else {
        // The names are the readers' and the card-type store's, so they never go into the
        // argument vector, where one that begins with "-" would be an option (zenity keeps
        // an end-of-options "--" as a row when such a name follows it). The rows come on
        // standard input, one cell a line; the hidden first cell is the row's number, which
        // is what the dialog prints.
        args = {"--list",          "--title=" + title, "--text=" + std::string(kChooseText),
                "--column=Row",    "--column=Reader",  "--column=Card",
                "--hide-column=1", "--print-column=1", "--width=560",
                "--height=320"};
        rows.emplace();
        for (std::size_t i = 0; i < seen.cards.size(); ++i)
            *rows += std::to_string(i) + '\n' + listCell(seen.cards[i].reader) + '\n' +
                     listCell(seen.cards[i].name) + '\n';
    }
    desktop::DialogResult shown = desktop::runZenity(args, unchanged, rows);
    if (!shown.started) return {Choice::Cancelled, 0, SCARD_E_SYSTEM_CANCELLED};
    if (changed) return {Choice::Rescan};
    if (shown.exitCode != 0) return {Choice::Cancelled};
    if (seen.cards.empty()) return {Choice::Rescan};
    std::string picked = shown.output;
    while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
    // OK without a selection, or anything but a row's number: ask again.
    for (std::size_t i = 0; i < seen.cards.size(); ++i)
        if (picked == std::to_string(i)) return {Choice::Chosen, i};
    return {Choice::Rescan};
}

LONG takeCard(OpenCardName& request, const Card& card) {
    if (card.reader.size() + 1 > request.readerRoom) return SCARD_E_INSUFFICIENT_BUFFER;
    if (request.card != nullptr && card.name.size() + 1 > request.cardRoom)
        return SCARD_E_INSUFFICIENT_BUFFER;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    LONG rc = SCardConnect(request.context, card.reader.c_str(), request.shareMode,
                           request.preferredProtocols, &handle, &protocol);
    if (rc != SCARD_S_SUCCESS) return rc;
    std::memcpy(request.reader, card.reader.c_str(), card.reader.size() + 1);
    if (request.card != nullptr) std::memcpy(request.card, card.name.c_str(), card.name.size() + 1);
    request.cardHandle = handle;
    request.activeProtocol = protocol;
    return SCARD_S_SUCCESS;
}

}  // namespace

LONG getOpenCardName(OpenCardName& request) {
    if (request.context == 0) return SCARD_E_INVALID_HANDLE;
    if (request.reader == nullptr || request.readerRoom == 0 ||
        (request.card == nullptr && request.cardRoom != 0))
        return SCARD_E_INVALID_PARAMETER;
    const bool minimal =
        (request.flags & SC_DLG_MINIMAL_UI) != 0 && (request.flags & SC_DLG_FORCE_UI) == 0;
    const bool noUi = (request.flags & SC_DLG_NO_UI) != 0 && (request.flags & SC_DLG_FORCE_UI) == 0;
    // Made when a dialog is first shown: a card taken without asking needs no title.
    std::optional<std::string> title;
    const long long hostDeadline = nowMs() + kHostWaitLimitMs;

    for (;;) {
        ReaderScan seen;
        LONG rc = scan(request.context, seen);
        if (rc != SCARD_S_SUCCESS) return rc;
        if ((minimal || noUi) && seen.cards.size() == 1) return takeCard(request, seen.cards[0]);
        if (noUi) return SCARD_E_NO_SMARTCARD;

        if (!title) title = titleForDisplay(request.title);
        hooks::CardChooserHook hook = hooks::cardChooser();
        Asked asked = hook.chooser != nullptr
                          ? askHost(hook, *title, seen, request.context, hostDeadline)
                          : askDesktop(*title, seen, request.context);
        if (asked.failure != SCARD_S_SUCCESS) return asked.failure;
        switch (asked.choice) {
        case Choice::Cancelled: return SCARD_W_CANCELLED_BY_USER;
        case Choice::Chosen: return takeCard(request, seen.cards[asked.index]);
        case Choice::Rescan: break;
        }
    }
}

}  // namespace platform
