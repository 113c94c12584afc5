/*
 * Connects the script methods and properties to the card operations. A call copies the page's
 * narrow settings, widened, into an operation object, runs it, copies its outputs into the result
 * properties and returns its result code. Showing card details and changing the PIN use an object
 * made for that one call; unblocking, opening and resetting use members. For unblocking and
 * opening, the GetCert call must come before the CMS call, which works on the card that the first
 * one found.
 */
#include "plugin/vexa_api.h"

#include "platform/text.h"
#include "plugin/binding.h"
#include "plugin/identity.h"
#include "plugin/vexa.h"
#include "workflows/card_info_reader.h"
#include "workflows/pin_changer.h"
#include "workflows/result_codes.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstddef>
#include <string_view>

int32_t vexaAPI::echoCallCount = 0;

vexaAPI::vexaAPI(const boost::shared_ptr<vexa>& plugin, const FB::BrowserHostPtr& host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), weakPlugin(plugin), browserHost(host) {
    // The strings are the names that page script uses, so changing one breaks pages even though
    // the C++ still compiles.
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

// The macro argument supplies both the script name and the accessor names: SETTING(cmsip)
// registers "cmsip" with get_cmsip and set_cmsip.
#define SETTING(name) registerProperty(#name, makeStringProperty(this, &vexaAPI::get_##name, &vexaAPI::set_##name))
    SETTING(cmsip);
    SETTING(cmsport);
    SETTING(caname);
    SETTING(cmsunblockpincgi);
    SETTING(cmsopencardcgi);
    SETTING(rasopencardcgi);
    SETTING(cmsresetuserpincgi);
    SETTING(oldpin);
    SETTING(newpin);
    SETTING(serviceID);
#undef SETTING
    registerProperty("version", makeReadOnlyStringProperty(this, &vexaAPI::get_version));
#define RESULT(name) registerProperty(#name, makeReadOnlyWideProperty(this, &vexaAPI::get_##name))
    RESULT(smartcardID);
    RESULT(subject);
    RESULT(issuer);
    RESULT(notBefore);
    RESULT(notAfter);
    RESULT(cardType);
    RESULT(oid);
    RESULT(errorMessage);
#undef RESULT
}

vexaAPI::~vexaAPI() {
    // Freeing a string does not erase its characters, so both PIN settings are overwritten before
    // their memory is released.
    OPENSSL_cleanse(oldpin.data(), oldpin.size());
    OPENSSL_cleanse(newpin.data(), newpin.size());
}

void vexaAPI::replaceSetting(std::string& setting, const std::string& value) {
    // The wipe must come before the assignment, which may free the old buffer or overwrite only
    // the front of a longer old text.
    OPENSSL_cleanse(setting.data(), setting.size());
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

// The outcome reaches the page through the return value alone; errorMessage and the other result
// properties keep their earlier values.
int vexaAPI::changePINCode() {
    workflows::PinChanger changer;
    changer.oldpin = widenSetting(oldpin);
    changer.newpin = widenSetting(newpin);
    return changer.runChangePin();
}

int vexaAPI::unblockCard() { return OP_ERR_NOT_IMPLEMENTED; }
int vexaAPI::openCard() { return OP_ERR_NOT_IMPLEMENTED; }

namespace {

// A wide text that may hold a PIN, wiped and emptied.
void wipeWide(std::u16string* text) {
    // The length is in bytes, so six characters wipe 12 bytes. It has to be taken before clear
    // sets the size to zero.
    OPENSSL_cleanse(text->data(), text->size() * sizeof(char16_t));
    text->clear();
}

// The text of a setting up to its first zero byte, as a view: a copy of a PIN would be left
// unwiped.
std::string_view settingText(const std::string& setting) {
    // Without a zero byte, find returns npos and substr keeps the whole text. The view points into
    // setting and must not outlive it or a change to it.
    return std::string_view(setting).substr(0, setting.find('\0'));
}

// widenSetting for a setting that holds a PIN: converted straight into the member, whose old
// text is wiped first, so that no temporary keeps a copy.
void widenSecretSetting(const std::string& setting, std::u16string* member) {
    using platform::text::CP_THREAD_ACP;
    // Wiping before any check means that every early return below leaves the member empty, never
    // holding the previous PIN.
    wipeWide(member);
    const std::string_view text = settingText(setting);
    // The conversion takes its length as an int, so a longer text is refused before the cast could
    // change its value.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return;
    const int length = static_cast<int>(text.size());
    // The first call has no output buffer and only asks for the number of UTF-16 units, so the
    // member can be sized once and filled in place.
    const int needed =
        platform::text::multiByteToWide(CP_THREAD_ACP, text.data(), length, nullptr, 0);
    if (needed <= 0) return;
    member->resize(static_cast<std::size_t>(needed));
    const int written =
        platform::text::multiByteToWide(CP_THREAD_ACP, text.data(), length, member->data(), needed);
    // A second result that differs from the first would leave a partly filled text, which is
    // dropped whole.
    if (written != needed) wipeWide(member);
}

}  // namespace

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

// The second step clears only the message. The card remembered by unblockCardGetCert stays in
// pinUnblocker, and clearing it here would break the sequence.
int vexaAPI::unblockCardCMS() {
    pinUnblocker.errorMessage.clear();
    pinUnblocker.cmsip = widenSetting(cmsip);
    pinUnblocker.cmsport = widenSetting(cmsport);
    pinUnblocker.cgi = widenSetting(cmsunblockpincgi);
    widenSecretSetting(newpin, &pinUnblocker.newpin);
    pinUnblocker.serviceID = widenSetting(serviceID);
    const int result = pinUnblocker.runCms();
    // Every run copies newpin in afresh, so the object need not keep the PIN until then.
    wipeWide(&pinUnblocker.newpin);
    errorMessage = pinUnblocker.errorMessage;
    return result;
}

int vexaAPI::openCardGetCert() { return runFirstStep(cardOpener); }

// Continues with the card that openCardGetCert left in cardOpener. Unlike unblocking, it takes two
// CGI settings and no PIN.
int vexaAPI::openCardCMS() {
    cardOpener.errorMessage.clear();
    cardOpener.cmsip = widenSetting(cmsip);
    cardOpener.cmsport = widenSetting(cmsport);
    cardOpener.cgi = widenSetting(cmsopencardcgi);
    cardOpener.racgi = widenSetting(rasopencardcgi);
    cardOpener.serviceID = widenSetting(serviceID);
    const int result = cardOpener.runCms();
    errorMessage = cardOpener.errorMessage;
    return result;
}

// A single call with no first step, so caname is passed here together with the server settings.
// Only errorMessage is updated among the results.
int vexaAPI::resetToDefaultUserPIN() {
    pinResetter.errorMessage.clear();
    pinResetter.caname = widenSetting(caname);
    pinResetter.cmsip = widenSetting(cmsip);
    pinResetter.cmsport = widenSetting(cmsport);
    pinResetter.cgi = widenSetting(cmsresetuserpincgi);
    pinResetter.serviceID = widenSetting(serviceID);
    const int result = pinResetter.runReset();
    errorMessage = pinResetter.errorMessage;
    return result;
}

std::u16string widenSetting(const std::string& setting) {
    const std::string_view text = settingText(setting);
    if (text.empty()) return {};
    return platform::text::toWide(platform::text::CP_THREAD_ACP, text);
}
