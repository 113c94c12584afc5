// Where one server operation spends its time: the steps of the operation object (unblocking
// with both its steps, reset, or opening) called one by one as its run calls them, in one
// process over the simulated module, the cards of the test world and the test CMS and RA,
// each step timed and put in a phase: the PKCS#11 module's load and unload, the card calls,
// building the requests and reading the answers, loading the HTTP library, and the posts.
//
//   server_profile OPERATION RUNS SITE.js HOLDER_READER NEW_CARD_READER NEW_PIN
//
// OPERATION: unblock, reset or open. SITE.js is the settings page (demo-card --site), read
// for the server settings; the readers are those of the holder card (unblocking, reset) and
// of the new card (opening); NEW_PIN is the PIN unblocking gives the card. The environment
// is the test host's (SIMCARD_FILE, the library path, VEDORO_HTTP_CA_FILE). Prints the first
// run of the process and the median of the RUNS - 1 runs after it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/host_hooks.h"
#include "platform/http_request.h"
#include "workflows/card_opener.h"
#include "workflows/operation.h"
#include "workflows/pin_resetter.h"
#include "workflows/pin_unblocker.h"
#include "workflows/session.h"

namespace {

using Clock = std::chrono::steady_clock;

// The phases in the order they are printed.
const char* const kPhases[] = {"module", "card", "request build", "library", "post"};

struct Step {
    const char* phase;
    const char* name;
    std::function<int()> run;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The settings page's "name: "value"," lines.
std::map<std::string, std::string> readSite(const char* path) {
    std::map<std::string, std::string> site;
    std::ifstream in(path);
    const std::regex line(R"re(^\s*([A-Za-z]+): "([^"]*)",?\s*$)re");
    std::smatch match;
    for (std::string text; std::getline(in, text);)
        if (std::regex_match(text, match, line)) site[match[1]] = match[2];
    return site;
}

int cardResult(IccResult result) { return workflows::runResult(result); }

std::u16string wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// The host's card chooser takes the card in one reader; its message box answers OK.
std::string chosenReader;
int chooseReader(void*, const char*, const VedoroCardEntry* entries, int count) {
    for (int i = 0; i < count; ++i)
        if (chosenReader == entries[i].reader) return i;
    return -1;
}
int answerOk(void*, const char*, const char*, unsigned) { return 1; }

// The steps of each operation, as its run members call them, over a fresh object per run. The
// wipes at the end of a run are left out: they cost nothing worth timing.
struct Profiles {
    std::map<std::string, std::string> site;
    std::u16string newPin;
    std::unique_ptr<workflows::PinUnblocker> unblocker;
    std::unique_ptr<workflows::PinResetter> resetter;
    std::unique_ptr<workflows::CardOpener> opener;

    template <typename Object>
    void configure(Object* o, const char* cgi) {
        o->cmsip = wide(site["cmsip"]);
        o->cmsport = wide(site["cmsport"]);
        o->caname = wide(site["caname"]);
        o->serviceID = wide(site["serviceID"]);
        o->cgi = wide(site[cgi]);
    }

    static Step library() {
        return {"library", "HTTP library load", [] {
                    platform::http::XmlHttpRequestPtr request;
                    return platform::http::createXmlHttpRequest(&request) == platform::S_OK
                               ? 0
                               : 1;
                }};
    }

    // Closing as the objects' close members do: the session, then the module.
    template <typename Object>
    static std::vector<Step> close(std::unique_ptr<Object>* o) {
        return {{"card", "session closed",
                 [o] {
                     (*o)->serialText.reset();
                     (*o)->session.reset();
                     return 0;
                 }},
                {"module", "module unloaded", [] { return cardResult(FreeIccLib()); }}};
    }

    static Step moduleLoad(const char* name) {
        return {"module", name, [] { return cardResult(InitIccLib(nullptr)); }};
    }

    template <typename Object>
    static Step chooseAndRemember(std::unique_ptr<Object>* o) {
        return {"card", "card chosen, session, serial", [o] {
                    return workflows::chooseAndRememberCard(&(*o)->session, &(*o)->slotIndex,
                                                            (*o)->slotText, &(*o)->serialText,
                                                            &(*o)->smartcardID);
                }};
    }

    template <typename Object>
    static Step reopen(std::unique_ptr<Object>* o) {
        return {"card", "card found again, session, serial", [o] {
                    return workflows::reopenRememberedCard((*o)->slotText, (*o)->smartcardID,
                                                           &(*o)->session, &(*o)->slotIndex,
                                                           &(*o)->serialText);
                }};
    }

    std::vector<Step> unblock() {
        std::vector<Step> steps = {
            {"request build", "object made, settings given",
             [this] {
                 unblocker = std::make_unique<workflows::PinUnblocker>();
                 configure(unblocker.get(), "cmsunblockpincgi");
                 unblocker->newpin = newPin;
                 return 0;
             }},
            moduleLoad("step 1: module load"),
            chooseAndRemember(&unblocker),
            {"card", "certificate fields",
             [this] {
                 int result = workflows::checkCardAgainstCaName(unblocker->serialText.get(),
                                                                unblocker->caname);
                 return result ? result : unblocker->readCertificateFields();
             }},
        };
        for (Step& s : close(&unblocker)) steps.push_back(s);
        std::vector<Step> second = {
            moduleLoad("step 2: module load"),
            reopen(&unblocker),
            {"request build", "CMS request built", [this] { return unblocker->buildCmsRequest(); }},
            library(),
            {"post", "CMS post", [this] { return unblocker->postToCms(); }},
            {"request build", "CMS answer read", [this] { return unblocker->parseCmsReply(); }},
            {"card", "SO login, new PIN", [this] { return unblocker->applyNewPin(); }},
        };
        for (Step& s : second) steps.push_back(s);
        for (Step& s : close(&unblocker)) steps.push_back(s);
        return steps;
    }

    std::vector<Step> reset() {
        std::vector<Step> steps = {
            {"request build", "object made, settings given",
             [this] {
                 resetter = std::make_unique<workflows::PinResetter>();
                 configure(resetter.get(), "cmsresetuserpincgi");
                 return 0;
             }},
            moduleLoad("module load"),
            {"card", "card chosen, session, serial",
             [this] {
                 int result = workflows::chooseAndOpenCard(&resetter->session);
                 if (result == 0) result = resetter->readSerialNumber();
                 return result ? result
                               : workflows::checkCardAgainstCaName(resetter->serialText.get(),
                                                                   resetter->caname);
             }},
            {"request build", "CMS request built", [this] { return resetter->buildCmsRequest(); }},
            library(),
            {"post", "CMS post", [this] { return resetter->postToCms(); }},
            {"request build", "CMS answer read", [this] { return resetter->parseCmsReply(); }},
            {"card", "SO login, PIN reset", [this] { return resetter->applyDefaultPin(); }},
        };
        for (Step& s : close(&resetter)) steps.push_back(s);
        return steps;
    }

    std::vector<Step> open() {
        std::vector<Step> steps = {
            {"request build", "object made, settings given",
             [this] {
                 opener = std::make_unique<workflows::CardOpener>();
                 configure(opener.get(), "cmsopencardcgi");
                 opener->racgi = wide(site["rasopencardcgi"]);
                 return 0;
             }},
            moduleLoad("step 1: module load"),
            chooseAndRemember(&opener),
            {"card", "certificate fields",
             [this] {
                 int result = opener->checkCardAgainstCaName();
                 return result ? result : opener->readCertificateFields();
             }},
        };
        for (Step& s : close(&opener)) steps.push_back(s);
        std::vector<Step> second = {
            moduleLoad("step 2: module load"),
            reopen(&opener),
            {"request build", "CMS request built",
             [this] {
                 int result = opener->checkPinCanBeShown();
                 return result ? result : opener->buildCmsRequest();
             }},
            library(),
            {"post", "CMS post", [this] { return opener->postToCms(); }},
            {"request build", "CMS answer read", [this] { return opener->parseCmsReply(); }},
            // The card's share: two certificate reads, the login, the signature (twice:
            // its size, then the signature); the rest is hashing, hex, Big5 and Base64.
            {"card", "RA record: card reads, login, signature",
             [this] { return opener->buildRaRequest(); }},
            {"post", "RA post", [this] { return opener->postToRa(); }},
            {"request build", "RA answer read, PIN shown",
             [this] {
                 int result = opener->parseRaReply();
                 return result ? result : opener->showNewPin();
             }},
        };
        for (Step& s : second) steps.push_back(s);
        for (Step& s : close(&opener)) steps.push_back(s);
        return steps;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc == 7 ? std::atoi(argv[2]) : 0;
    if (runs < 2 || !std::getenv("SIMCARD_FILE")) {
        std::fprintf(stderr,
                     "usage: SIMCARD_FILE=CARD server_profile unblock|reset|open RUNS SITE.js "
                     "HOLDER_READER NEW_CARD_READER NEW_PIN   (RUNS >= 2)\n");
        return 2;
    }
    const std::string operation = argv[1];
    Profiles profiles;
    profiles.site = readSite(argv[3]);
    profiles.newPin = wide(argv[6]);
    std::vector<Step> steps;
    if (operation == "unblock") {
        steps = profiles.unblock();
        chosenReader = argv[4];
    } else if (operation == "reset") {
        steps = profiles.reset();
        chosenReader = argv[4];
    } else if (operation == "open") {
        steps = profiles.open();
        chosenReader = argv[5];
    } else {
        std::fprintf(stderr, "server_profile: no operation %s\n", operation.c_str());
        return 2;
    }
    VedoroSetCardChooser(chooseReader, nullptr);
    VedoroSetMessageBox(answerOk, nullptr);

    std::vector<std::vector<double>> ms(steps.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const auto start = Clock::now();
            const int result = steps[k].run();
            ms[k].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (result != 0) {
                std::fprintf(stderr, "server_profile: %s, run %d, step \"%s\" gave %d\n",
                             operation.c_str(), i + 1, steps[k].name, result);
                return 1;
            }
        }
    }

    std::printf("\n%s in one process, ms: its first run, and the median of the %d runs after it\n",
                operation.c_str(), runs - 1);
    std::printf("  %-14s %-40s %8s %8s\n", "phase", "step", "first", "later");
    std::map<std::string, std::pair<double, double>> byPhase;
    double first = 0, later = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const double once = ms[k].front();
        const double after = median(std::vector<double>(ms[k].begin() + 1, ms[k].end()));
        std::printf("  %-14s %-40s %8.2f %8.2f\n", steps[k].phase, steps[k].name, once, after);
        byPhase[steps[k].phase].first += once;
        byPhase[steps[k].phase].second += after;
        first += once;
        later += after;
    }
    std::printf("  by phase:\n");
    for (std::size_t p = 0; p < sizeof kPhases / sizeof *kPhases; ++p)
        std::printf("  %-14s %-40s %8.2f %8.2f\n", kPhases[p], "", byPhase[kPhases[p]].first,
                    byPhase[kPhases[p]].second);
    std::printf("  %-14s %-40s %8.2f %8.2f\n", "sum", "", first, later);
    return 0;
}
