// PinResetter: resets the user PIN to one the CMS issues, in one step, for the page's
// "resetToDefaultUserPIN". The user chooses the card, its serial family must fit caname,
// and the CMS answers, encrypted, with the card's SO PIN and the user PIN to set; neither
// is shown to anyone. It lives as long as the scriptable object; each run stands alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "workflows/cms_exchange.h"
#include "workflows/session.h"

namespace workflows {

class PinResetter {
public:
    PinResetter() = default;
    PinResetter(const PinResetter&) = delete;
    PinResetter& operator=(const PinResetter&) = delete;

    // 0, or the code of the step that failed: the chooser's or the card's, 256-260 and 262
    // before any server contact, 512/513 with errorMessage set, a reply code, or the card's
    // status word for a refused SO PIN.
    int runReset();
    // This class's serial step, which also sets smartcardID. 0 or the card's code.
    int readSerialNumber();
    // Unblocks the card with sopin and gives it userpin as it came (no PIN format rule).
    // 0 or the card's code.
    int applyDefaultPin();
    int CloseCard();

    // The exchange with the CMS, over the shared protocol code.
    int buildCmsRequest();
    int postToCms();
    int parseCmsReply();

    std::u16string smartcardID;
    std::u16string errorMessage;
    SessionPtr session;
    std::u16string cmsip;
    std::u16string cmsport;
    std::u16string cgi;
    std::u16string caname;
    std::u16string serviceID;
    std::unique_ptr<char[]> serialText;
    CmsExchange cms;
    // The PINs the CMS issued; wiped when runReset ends.
    char sopin[kCmsValueRoom] = {};
    std::int32_t sopinLength = 0;
    char userpin[kCmsValueRoom] = {};
    std::int32_t userpinLength = 0;
};

}  // namespace workflows
