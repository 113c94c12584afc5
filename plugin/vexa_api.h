// vexaAPI: the object page script talks to. It holds the page's ten settings (narrow text,
// as the page last wrote them), the eight results of the last card operations (wide text)
// and the three operation objects of the server workflows, and registers the script methods
// and properties by name with the kit.
//
// The operation objects live as long as this object: the first step of unblocking and of
// opening remembers the card (its number and slot) for the second step, a later page call.
#pragma once

#include "kit/jsapi.h"
#include "kit/plugin_core.h"
#include "platform/secret.h"
#include "workflows/card_opener.h"
#include "workflows/pin_resetter.h"
#include "workflows/pin_unblocker.h"

#include <boost/weak_ptr.hpp>

#include <string>

class vexa;

class vexaAPI : public FB::JSAPIAuto {
public:
    vexaAPI(const boost::shared_ptr<vexa>& plugin, const FB::BrowserHostPtr& host);
    ~vexaAPI() override;

    FB::variant echo(const FB::variant& value);
    void testEvent();
    int showCardInfo();
    int changePINCode();
    int unblockCard();
    int openCard();
    int unblockCardGetCert();
    int unblockCardCMS();
    int openCardGetCert();
    int openCardCMS();
    int resetToDefaultUserPIN();

#define VEXA_SETTING(name)                    \
    std::string get_##name() { return name; } \
    void set_##name(const std::string& value) { replaceSetting(name, value); }
    VEXA_SETTING(cmsip)
    VEXA_SETTING(cmsport)
    VEXA_SETTING(caname)
    VEXA_SETTING(cmsunblockpincgi)
    VEXA_SETTING(cmsopencardcgi)
    VEXA_SETTING(rasopencardcgi)
    VEXA_SETTING(cmsresetuserpincgi)
    VEXA_SETTING(oldpin)
    VEXA_SETTING(newpin)
    VEXA_SETTING(serviceID)
#undef VEXA_SETTING
    std::string get_version();
#define VEXA_RESULT(name) \
    std::u16string get_##name() { return name; }
    VEXA_RESULT(smartcardID)
    VEXA_RESULT(subject)
    VEXA_RESULT(issuer)
    VEXA_RESULT(notBefore)
    VEXA_RESULT(notAfter)
    VEXA_RESULT(cardType)
    VEXA_RESULT(oid)
    VEXA_RESULT(errorMessage)
#undef VEXA_RESULT

    // Shared by every object in the process; counts the calls of echo.
    static int32_t echoCallCount;

private:
    // A setting may hold a PIN: its old text is wiped before it is replaced.
    static void replaceSetting(std::string& setting, const std::string& value);
    // The first step of a two-step operation (PinUnblocker, CardOpener): a new sequence
    // begins, and what the run read is shown whatever its result.
    template <class Operation>
    int runFirstStep(Operation& operation);

    boost::weak_ptr<vexa> weakPlugin;
    FB::BrowserHostPtr browserHost;
    std::string cmsip, cmsport, caname, cmsunblockpincgi, cmsopencardcgi, rasopencardcgi,
        cmsresetuserpincgi, oldpin, newpin, serviceID;
    std::u16string smartcardID, subject, issuer, notBefore, notAfter, cardType, oid, errorMessage;
    // Built in this order after the results, so destroyed first, in the reverse order.
    workflows::PinUnblocker pinUnblocker;
    workflows::CardOpener cardOpener;
    workflows::PinResetter pinResetter;
};

// A setting as the operation objects take it: its text up to the first zero byte, decoded with
// the thread's ANSI code page; empty when empty or rejected.
std::u16string widenSetting(const std::string& setting);
// The same for a setting that holds a PIN: the result is its only wide copy.
platform::SecretWide widenPinSetting(const std::string& setting);
