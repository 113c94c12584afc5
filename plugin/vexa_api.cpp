#include "plugin/vexa_api.h"

#include "platform/text.h"
#include "plugin/binding.h"
#include "plugin/identity.h"
#include "plugin/vexa.h"
#include "workflows/card_info_reader.h"
#include "workflows/pin_changer.h"
#include "workflows/result_codes.h"

#include <openssl/crypto.h>

int32_t vexaAPI::echoCallCount = 0;

vexaAPI::vexaAPI(const boost::shared_ptr<vexa>& plugin, const FB::BrowserHostPtr& host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), weakPlugin(plugin), browserHost(host) {
    registerMethod("echo", makeVariantMethod(this, &vexaAPI::echo));
    registerMethod("testEvent", makeVoidMethod(this, &vexaAPI::testEvent));
    registerMethod("showCardInfo", makeIntMethod(this, &vexaAPI::showCardInfo));
    registerMethod("changePINCode", makeIntMethod(this, &vexaAPI::changePINCode));
    registerMethod("unblockCard", makeIntMethod(this, &vexaAPI::unblockCard));
    registerMethod("openCard", makeIntMethod(this, &vexaAPI::openCard));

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
    OPENSSL_cleanse(oldpin.data(), oldpin.size());
    OPENSSL_cleanse(newpin.data(), newpin.size());
}

void vexaAPI::replaceSetting(std::string& setting, const std::string& value) {
    OPENSSL_cleanse(setting.data(), setting.size());
    setting = value;
}

std::string vexaAPI::get_version() { return PLUGIN_VERSION; }

FB::variant vexaAPI::echo(const FB::variant& value) {
    const FB::variant message(std::string("So far, you clicked this many times: "));
    const int32_t count = echoCallCount;
    // A plain 32-bit count that wraps, without the undefined signed overflow.
    echoCallCount = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
    FireEvent("onecho", FB::VariantList{message, FB::variant(count)});
    return value;
}

void vexaAPI::testEvent() { FireEvent("ontest", FB::VariantList()); }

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
    changer.oldpin = widenSetting(oldpin);
    changer.newpin = widenSetting(newpin);
    return changer.runChangePin();
}

int vexaAPI::unblockCard() { return OP_ERR_NOT_IMPLEMENTED; }
int vexaAPI::openCard() { return OP_ERR_NOT_IMPLEMENTED; }

std::u16string widenSetting(const std::string& setting) {
    // A view, not a copy: the setting may be a PIN, and a copy would be left unwiped.
    const std::string_view text = std::string_view(setting).substr(0, setting.find('\0'));
    if (text.empty()) return {};
    return platform::text::toWide(platform::text::CP_THREAD_ACP, text);
}
