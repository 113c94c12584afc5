// PinChanger: changes the user PIN from oldpin to newpin, for the page's "changePINCode".
// Made, given both PINs, run once and destroyed within one script call; only the result
// is read.
#pragma once

#include "platform/secret.h"
#include "workflows/session.h"

namespace workflows {

class PinChanger {
public:
    PinChanger() = default;
    PinChanger(const PinChanger&) = delete;
    PinChanger& operator=(const PinChanger&) = delete;

    // Both PINs must pass the PIN format rule before the user is asked for the card.
    // 0, OP_ERR_PIN_FORMAT or the card's code (for a wrong old PIN its status word).
    int runChangePin();
    int CloseCard();

    SessionPtr session;
    platform::SecretWide oldpin;
    platform::SecretWide newpin;
};

}  // namespace workflows
