// Where one showCardInfo spends its time: the card library steps of the workflow, timed one
// by one in one process over the simulated module and the card in the test world's first
// reader, with the PKCS#11 calls each step makes (from the module's observations). A real
// card pays for each such call that its module passes on as one or more APDU exchanges.
//
//   card_profile RUNS IDLE_MS   (SIMCARD_FILE and the library path as for the test host)
//
// Prints the median of RUNS runs back to back, then of RUNS runs each after IDLE_MS
// without a card call (long enough for pcscd to power the card down).
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "card/icc_internal.h"
#include "platform/ossl.h"
#include "support/simcard_file.h"
#include "workflows/cert_fields.h"
#include "workflows/session.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Step {
    const char* name;
    const char* realCard;  // what a real card adds to the step
    std::function<bool()> run;
};

long moduleCalls(const simcard::Observations& seen) {
    long n = 0;
    for (const auto& [name, count] : seen.counts)
        if (name.rfind("C_", 0) == 0) n += count;
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    const int idleMs = argc > 2 ? std::atoi(argv[2]) : 3000;
    const char* cardFile = std::getenv(simcard::kCardFileVariable);
    if (runs < 1 || !cardFile) {
        std::fprintf(stderr, "usage: SIMCARD_FILE=CARD card_profile RUNS IDLE_MS\n");
        return 2;
    }

    std::int32_t slot = 0;
    IccSession* session = nullptr;
    std::string der;
    std::vector<Step> steps = {
        {"module load", "the vendor module's own start: its reader scan and card contact",
         [&] { return InitIccLib(nullptr) == ICC_OK; }},
        {"card types", "nothing: a file on the holder's disk",
         [&] {
             RegisterCardTypes(0);
             return true;
         }},
        {"chooser", "the card's power-up and ATR when it was idle",
         [&] { return SelectCard(&slot) == ICC_OK; }},
        {"open session", "the module's session set-up on the card",
         [&] { return OpenCardSession(slot, &session) == ICC_OK; }},
        {"serial number", "nothing when the module keeps the token information",
         [&] {
             std::unique_ptr<char[]> serial;
             return workflows::readSerialNumber(session, &serial) == 0;
         }},
        {"certificate read", "the object search and reading the certificate file off the card",
         [&] {
             std::int32_t length = 0;
             if (ReadCardCertificate(session, CERT_KIND_KEY1, nullptr, &length) != ICC_OK)
                 return false;
             der.assign(static_cast<std::size_t>(length), '\0');
             return ReadCardCertificate(session, CERT_KIND_KEY1,
                                        reinterpret_cast<unsigned char*>(der.data()),
                                        &length) == ICC_OK;
         }},
        {"certificate fields", "nothing: done on the host",
         [&] {
             const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
             const platform::ossl::Ptr<X509> certificate(
                 d2i_X509(nullptr, &p, static_cast<long>(der.size())));
             if (!certificate) return false;
             workflows::subjectLines(certificate.get());
             workflows::issuerLines(certificate.get());
             return true;
         }},
        {"close and unload", "the module's logout and card release",
         [&] { return CloseCard(session) == ICC_OK && FreeIccLib() == ICC_OK; }},
    };

    auto runAll = [&](int count, int pauseMs, const char* title) {
        std::vector<std::vector<double>> ms(steps.size());
        std::vector<long> calls(steps.size());  // of the last run
        for (int i = 0; i < count; ++i) {
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            for (std::size_t k = 0; k < steps.size(); ++k) {
                const long before = moduleCalls(simcard::readObservations(cardFile));
                const auto start = Clock::now();
                if (!steps[k].run()) {
                    std::fprintf(stderr, "card_profile: step \"%s\" failed\n", steps[k].name);
                    std::exit(1);
                }
                ms[k].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                calls[k] = moduleCalls(simcard::readObservations(cardFile)) - before;
            }
        }
        std::printf("\n%s, median of %d, ms:\n", title, count);
        double total = 0;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            std::printf("  %-19s %8.2f  %3ld PKCS#11 calls   real card: %s\n", steps[k].name,
                        median(ms[k]), calls[k], steps[k].realCard);
            total += median(ms[k]);
        }
        std::printf("  %-19s %8.2f\n", "sum", total);
    };
    runAll(1, 0, "warm-up");
    runAll(runs, 0, "Back to back");
    runAll(runs, idleMs, "Card idle first");
    std::printf(
        "\nThe certificate is %zu bytes: a real card reads it in %zu READ BINARY exchanges "
        "of at most 256 bytes.\n",
        der.size(), (der.size() + 255) / 256);
    return 0;
}
