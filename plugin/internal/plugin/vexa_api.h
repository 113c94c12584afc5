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

// The settings and the results, each listed once, in the order of their members and of
// their script properties: the lists make the members, their accessors and the
// registration.
#define VEXA_SETTINGS(X)  \
    X(cmsip)              \
    X(cmsport)            \
    X(caname)             \
    X(cmsunblockpincgi)   \
    X(cmsopencardcgi)     \
    X(rasopencardcgi)     \
    X(cmsresetuserpincgi) \
    X(oldpin)             \
    X(newpin)             \
    X(serviceID)
#define VEXA_RESULTS(X) \
    X(smartcardID)      \
    X(subject)          \
    X(issuer)           \
    X(notBefore)        \
    X(notAfter)         \
    X(cardType)         \
    X(oid)              \
    X(errorMessage)

#define VEXA_SETTING_ACCESSORS(name)          \
    std::string get_##name() { return name; } \
    void set_##name(const std::string& value) { replaceSetting(name, value); }
#define VEXA_RESULT_ACCESSOR(name) \
    std::u16string get_##name() { return name; }
#define VEXA_SETTING_MEMBER(name) std::string name;
#define VEXA_RESULT_MEMBER(name) std::u16string name;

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

    VEXA_SETTINGS(VEXA_SETTING_ACCESSORS)
    std::string get_version();
    VEXA_RESULTS(VEXA_RESULT_ACCESSOR)

    // Shared by every object in the process; counts the calls of echo.
    static int32_t echoCallCount;

private:
    // A setting may hold a PIN: its old text is wiped before it is replaced.
    static void replaceSetting(std::string& setting, const std::string& value);
    // The first step of a two-step operation (PinUnblocker, CardOpener): a new sequence
    // begins, and what the run read is shown whatever its result.
    template <class Operation>
    int runFirstStep(Operation& operation);
    // A run that talks to the servers: the server settings it takes (cgi the one of its
    // operation) into the operation object, then the run; its error text is shown whatever
    // its result.
    template <class Operation>
    int runServerStep(Operation& operation, int (Operation::*run)(), const std::string& cgi);

    boost::weak_ptr<vexa> weakPlugin;
    FB::BrowserHostPtr browserHost;
    VEXA_SETTINGS(VEXA_SETTING_MEMBER)
    VEXA_RESULTS(VEXA_RESULT_MEMBER)
    // Built in this order after the results, so destroyed first, in the reverse order.
    workflows::PinUnblocker pinUnblocker;
    workflows::CardOpener cardOpener;
    workflows::PinResetter pinResetter;
};

#undef VEXA_SETTING_ACCESSORS
#undef VEXA_RESULT_ACCESSOR
#undef VEXA_SETTING_MEMBER
#undef VEXA_RESULT_MEMBER

// A setting as the operation objects take it: its text up to the first zero byte, decoded with
// the thread's ANSI code page; empty when empty or rejected.
std::u16string widenSetting(const std::string& setting);
// The same for a setting that holds a PIN: the result is its only wide copy.
platform::SecretWide widenPinSetting(const std::string& setting);
