// The demo card: what scripts/run puts into a virtual reader for the bundled pages, and what
// the pages' own test checks them against. A card of the "TP" family with its holder's RSA
// key pair and a certificate issued by a demo CA.
#pragma once

#include <string>

#include "support/simcard_file.h"

namespace demo_card {

inline constexpr const char* kSerialNumber = "TP26121500004711";
inline constexpr const char* kModel = "T4";
inline constexpr const char* kUserPin = "12345678";
inline constexpr const char* kSoPin = "87654321";

// The card file: one slot, named after the reader the virtual card sits in (the card
// chooser finds the module's slot by that name), holding the demo token.
simcard::CardFile cardFile(const std::string& reader);

// The ATR the virtual card answers with: the build's ATR of the card type that the model
// names.
std::string atrHex();

}  // namespace demo_card
