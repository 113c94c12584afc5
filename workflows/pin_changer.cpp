#include "workflows/pin_changer.h"

#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace workflows {

int PinChanger::runChangePin() {
    // A malformed PIN never reaches the card, so it never costs a try.
    if (checkPinFormat(oldpin) != OP_OK || checkPinFormat(newpin) != OP_OK)
        return OP_ERR_PIN_FORMAT;

    // Wiped when the run returns, on every path, after the close member.
    AnsiText oldAnsi;
    AnsiText newAnsi;
    int result = chooseAndOpenCard(&session);
    if (result == OP_OK) {
        int oldSize = toAnsi(oldpin, &oldAnsi);
        int newSize = toAnsi(newpin, &newAnsi);
        if (oldSize < 1 || newSize < 1) {
            result = OP_ERR_PIN_FORMAT;
        } else {
            result = runResult(ChangePin(
                session.get(), 1, reinterpret_cast<const unsigned char*>(oldAnsi.get()),
                oldSize - 1, reinterpret_cast<const unsigned char*>(newAnsi.get()), newSize - 1));
        }
    }
    CloseCard();
    return result;
}

int PinChanger::CloseCard() { return closeSession(&session); }

}  // namespace workflows
