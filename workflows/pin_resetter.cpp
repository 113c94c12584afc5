/*
 * Runs the reset as a chain of steps that share the object's fields: a step runs only while result
 * is still OP_OK, so the first failure's code is the one returned. The serial text feeds the
 * family check and then the request; the reply fills sopin and userpin, which the unblock call
 * uses up. Closing the card and wiping the secrets come after the chain, on success and failure
 * alike.
 */
#include "workflows/pin_resetter.h"

#include "workflows/form_post.h"
#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace workflows {

int PinResetter::runReset() {
    int result = chooseAndOpenCard(&session);
    if (result == OP_OK) result = readSerialNumber();
    if (result == OP_OK) result = checkCardAgainstCaName(serialText.get(), caname);
    if (result == OP_OK) result = buildCmsRequest();
    if (result == OP_OK) result = postToCms();
    if (result == OP_OK) result = parseCmsReply();
    if (result == OP_OK) result = applyDefaultPin();
    serialText.reset();
    // The close code is dropped, so it can neither hide an earlier failure nor turn a finished
    // reset into one.
    CloseCard();
    // Nothing reads the issued PINs or the key after the card step.
    wipeCmsSecrets(&cms);
    wipeCmsValue(sopin, &sopinLength);
    wipeCmsValue(userpin, &userpinLength);
    return result;
}

int PinResetter::readSerialNumber() {
    int result = workflows::readSerialNumber(session.get(), &serialText);
    if (result != OP_OK) return result;
    smartcardID = widenSerial(serialText.get());
    return OP_OK;
}

int PinResetter::applyDefaultPin() {
    return runResult(UnblockPin(session.get(), 1, reinterpret_cast<const unsigned char*>(sopin),
                                sopinLength, reinterpret_cast<const unsigned char*>(userpin),
                                userpinLength));
}

int PinResetter::CloseCard() { return closeSession(&session); }

int PinResetter::buildCmsRequest() {
    return workflows::buildCmsRequest(&cms, &serialText, SerialAfterRequest::release, serviceID);
}

int PinResetter::postToCms() { return postCmsRequest(&cms, cmsip, cmsport, cgi, &errorMessage); }

int PinResetter::parseCmsReply() {
    return parseCmsResetReply(cms, userpin, &userpinLength, sopin, &sopinLength);
}

}  // namespace workflows
