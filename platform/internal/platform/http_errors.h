// Inside the HTTP layer: a failed transfer's curl code, with what its callbacks saw, as the
// HRESULT the Windows component reports for that failure.
#pragma once

#include <curl/curl.h>

#include "platform/curl_library.h"
#include "platform/http_request.h"

namespace platform::http {

// What a transfer's callbacks saw where curl's code alone does not tell the failure.
struct TransferFailure {
    bool outOfMemory = false;
    bool headersOverCap = false;
    bool silentTooLong = false;     // the receive time-out: no byte moved for too long
    bool refusedDowngrade = false;  // a later hop would have gone over http
    bool refusedResend = false;     // curl would have sent the request a second time
    // The last answer's status line said 3xx and no request has gone since: a failure now
    // is curl refusing the redirect, not a bad answer.
    bool redirectPending = false;
};

HRESULT transportFailure(const CurlLibrary& curl, CURL* handle, CURLcode code,
                         const TransferFailure& seen);

}  // namespace platform::http
