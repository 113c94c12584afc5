#include "plugin/vexa_api.h"

#include "platform/secret.h"
#include "platform/text.h"
#include "plugin/binding.h"
#include "plugin/identity.h"
#include "plugin/vexa.h"
#include "workflows/card_info_reader.h"
#include "workflows/pin_changer.h"
#include "workflows/result_codes.h"

#include <string_view>

namespace {

// The text of a setting up to its first zero byte, as a view: a copy of a PIN would be left
// unwiped.
std::string_view settingText(const std::string& setting) {
    // Without a zero byte, find returns npos and substr keeps the whole text. The view points into
    // setting and must not outlive it or a change to it.
    return std::string_view(setting).substr(0, setting.find('\0'));
}

}  // namespace

int32_t vexaAPI::echoCallCount = 0;

vexaAPI::vexaAPI(const boost::shared_ptr<vexa>& plugin, const FB::BrowserHostPtr& host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), weakPlugin(plugin), browserHost(host) {
    registerMethod("echo", makeVariantMethod(this, &vexaAPI::echo));
    registerMethod("testEvent", makeVoidMethod(this, &vexaAPI::testEvent));
    registerMethod("showCardInfo", makeIntMethod(this, &vexaAPI::showCardInfo));
    registerMethod("changePINCode", makeIntMethod(this, &vexaAPI::changePINCode));
    registerMethod("unblockCard", makeIntMethod(this, &vexaAPI::unblockCard));
    registerMethod("openCard", makeIntMethod(this, &vexaAPI::openCard));
    registerMethod("unblockCardGetCert", makeIntMethod(this, &vexaAPI::unblockCardGetCert));
    registerMethod("unblockCardCMS", makeIntMethod(this, &vexaAPI::unblockCardCMS));
    registerMethod("openCardGetCert", makeIntMethod(this, &vexaAPI::openCardGetCert));
    registerMethod("openCardCMS", makeIntMethod(this, &vexaAPI::openCardCMS));
    registerMethod("resetToDefaultUserPIN", makeIntMethod(this, &vexaAPI::resetToDefaultUserPIN));

#define SETTING(name) \
    registerProperty(#name, makeStringProperty(this, &vexaAPI::get_##name, &vexaAPI::set_##name));
    VEXA_SETTINGS(SETTING)
#undef SETTING
    registerProperty("version", makeReadOnlyStringProperty(this, &vexaAPI::get_version));
#define RESULT(name) registerProperty(#name, makeReadOnlyWideProperty(this, &vexaAPI::get_##name));
    VEXA_RESULTS(RESULT)
#undef RESULT
}

vexaAPI::~vexaAPI() {
    platform::wipe(oldpin);
    platform::wipe(newpin);
}

void vexaAPI::replaceSetting(std::string& setting, const std::string& value) {
    platform::wipe(setting);
    setting = value;
}

std::string vexaAPI::get_version() { return PLUGIN_VERSION; }

FB::variant vexaAPI::echo(const FB::variant& value) {
    const FB::variant message(std::string("So far, you clicked this many times: "));
    // The event carries the count from before this call, so the first echo in the process reports
    // 0.
    const int32_t count = echoCallCount;
    // A plain 32-bit count that wraps, without the undefined signed overflow.
    echoCallCount = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
    FireEvent("onecho", FB::VariantList{message, FB::variant(count)});
    return value;
}

void vexaAPI::testEvent() { FireEvent("ontest", FB::VariantList()); }

// The card fields are copied whatever the result, so a failed run replaces those of an earlier
// card with what the reader holds. cardType, oid and errorMessage are not touched and may still
// describe an earlier operation.
int vexaAPI::showCardInfo() {
    workflows::CardInfoReader reader;
    const int result = reader.runShowCardInfo();
    smartcardID = reader.smartcardID;
    subject = reader.subject;
    issuer = reader.issuer;
    notBefore = reader.notBefore;
    notAfter = reader.notAfter;
    return result;
}

int vexaAPI::changePINCode() {
    workflows::PinChanger changer;
    changer.oldpin = widenPinSetting(oldpin);
    changer.newpin = widenPinSetting(newpin);
    return changer.runChangePin();
}

int vexaAPI::unblockCard() { return OP_ERR_NOT_IMPLEMENTED; }
int vexaAPI::openCard() { return OP_ERR_NOT_IMPLEMENTED; }

// Serves both PinUnblocker and CardOpener, which need the same member names. The card number and
// message are cleared beforehand so that a run that stops early cannot show those of the previous
// card. issuer is not copied and keeps its earlier value.
template <class Operation>
int vexaAPI::runFirstStep(Operation& operation) {
    operation.caname = widenSetting(caname);
    operation.smartcardID.clear();
    operation.errorMessage.clear();
    const int result = operation.runGetCert();
    smartcardID = operation.smartcardID;
    subject = operation.subject;
    notBefore = operation.notBefore;
    notAfter = operation.notAfter;
    cardType = operation.cardType;
    oid = operation.oid;
    errorMessage = operation.errorMessage;
    return result;
}

int vexaAPI::unblockCardGetCert() { return runFirstStep(pinUnblocker); }

template <class Operation>
int vexaAPI::runServerStep(Operation& operation, int (Operation::*run)(), const std::string& cgi) {
    operation.errorMessage.clear();
    operation.cmsip = widenSetting(cmsip);
    operation.cmsport = widenSetting(cmsport);
    operation.cgi = widenSetting(cgi);
    operation.serviceID = widenSetting(serviceID);
    const int result = (operation.*run)();
    errorMessage = operation.errorMessage;
    return result;
}

int vexaAPI::unblockCardCMS() {
    pinUnblocker.newpin = widenPinSetting(newpin);
    const int result =
        runServerStep(pinUnblocker, &workflows::PinUnblocker::runCms, cmsunblockpincgi);
    // Every run copies newpin in afresh, so the object need not keep the PIN until then.
    pinUnblocker.newpin.clear();
    return result;
}

int vexaAPI::openCardGetCert() { return runFirstStep(cardOpener); }

int vexaAPI::openCardCMS() {
    cardOpener.racgi = widenSetting(rasopencardcgi);
    return runServerStep(cardOpener, &workflows::CardOpener::runCms, cmsopencardcgi);
}

int vexaAPI::resetToDefaultUserPIN() {
    pinResetter.caname = widenSetting(caname);
    return runServerStep(pinResetter, &workflows::PinResetter::runReset, cmsresetuserpincgi);
}

std::u16string widenSetting(const std::string& setting) {
    return platform::text::toWide(platform::text::CP_THREAD_ACP, settingText(setting));
}

platform::SecretWide widenPinSetting(const std::string& setting) {
    return platform::text::toWideSecret(platform::text::CP_THREAD_ACP, settingText(setting));
}
