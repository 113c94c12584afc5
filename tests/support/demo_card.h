// The demo cards: what scripts/run puts into the virtual readers for the bundled pages, and
// what the pages' own test checks them against.
//
// - The demo card, "TP" family, with its holder's RSA key pair and a certificate issued by a
//   demo CA: the pages show it and change its PIN.
// - The holder card, "GC" family, a card in use: the unblocking page blocks its PIN with
//   wrong tries and unblocks it with the SO PIN the CMS issues; the reset page then resets
//   its PIN to the one the CMS issues.
// - The new card, "GC" family, just issued with two key pairs and the certificates of kind 1
//   and 2: the opening page opens it. Its PIN is the one the CMS issues at the opening; the
//   test RA knows its certificates (raRegistration).
#pragma once

#include <string>
#include <vector>

#include "support/simcard_file.h"

namespace demo_card {

inline constexpr const char* kSerialNumber = "TP26121500004711";
inline constexpr const char* kModel = "T4";
inline constexpr const char* kUserPin = "12345678";
inline constexpr const char* kSoPin = "87654321";

inline constexpr const char* kHolderSerialNumber = "GC26121500004712";
inline constexpr const char* kHolderUserPin = "12345678";
inline constexpr const char* kHolderSoPin = "80615243";

inline constexpr const char* kNewCardSerialNumber = "GC26121500004713";
inline constexpr const char* kNewCardPin = "40715293";

// What the test CMS issues for the demo cards: the holder card's new PIN at the reset (with
// its SO PIN, which it also issues for the unblocking) and the new card's PIN at the opening.
inline constexpr const char* kHolderResetPin = "26813579";

// The service's settings that the pages use for the "GC" cards.
inline constexpr const char* kCaName = "GCA";
inline constexpr const char* kServiceId = "vedoro-demo-service";

// The profile attributes of the "GC" cards' certificates, as the pages show them.
inline constexpr const char* kCardType = "GC32K";
inline constexpr const char* kCardOid = "1.3.6.1.4.1.32473.1.3.1";

// The card file with the demo card alone: one slot, named after the reader the virtual
// card sits in (the card chooser finds the module's slot by that name).
simcard::CardFile cardFile(const std::string& reader);

// The card file of scripts/run's world: one slot per card, each named after its reader.
struct PlacedCard {
    int readerIndex;  // of the test world's virtual readers
    const char* serialNumber;
};
const std::vector<PlacedCard>& worldCards();
simcard::CardFile worldFile();

// What the test RA's verify checks an opening against: the card's number and its two
// certificates, in the files of a registered card ("serial", "1.der", "2.der"), written
// into directory/name. Throws std::runtime_error.
inline constexpr const char* kNewCardRaName = "new-card";
void registerWithRa(const simcard::CardFile& file, const std::string& directory);

// The service's settings page of the bundled pages, "var site = {...};": the CMS and the RA
// at cmsip with cmsport, as the test servers (their modes, under the tag "run") answer for
// the demo cards what a real CMS would issue for them.
inline constexpr const char* kServersTag = "run";
std::string sitePage(const std::string& cmsip, const std::string& cmsport);

// The ATR the virtual cards answer with: the build's ATR of the card type that the model
// names (every demo card has the demo card's model).
std::string atrHex();

}  // namespace demo_card
