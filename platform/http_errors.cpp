/*
 * Turns failed libcurl transfers into HRESULTs and HRESULTs into readable text. The transfer's
 * CURLcode is mapped first; where one code covers several causes, the flags the caller gathered
 * during the transfer, or details read back from the curl handle, decide between them. A failed
 * certificate check is narrowed down further by OpenSSL's verify result. The text look-up is
 * separate and keeps no state: a fixed table first, then a formatted number.
 */
#include "platform/http_errors.h"

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::http {
namespace {

struct ErrorTextEntry {
    HRESULT hr;
    const char16_t* text;
};

// Searched from the top, so the first entry for a code wins. Each code the two mapping functions
// return needs an entry here, or the user sees only its number.
constexpr ErrorTextEntry kErrorTexts[] = {
    {E_POINTER, u"Invalid pointer: there is no request object"},
    {E_OUTOFMEMORY, u"Not enough memory to make the request"},
    {E_INVALIDARG, u"An argument of the request is not valid"},
    {E_UNEXPECTED, u"The request failed unexpectedly"},
    {E_PENDING_STATE, u"The request is not in the state this call needs"},
    {kClassNotRegistered, u"Class not registered"},
    {kHttpETimeout, u"The server did not answer in time"},
    {kHttpENameNotResolved, u"The server name could not be resolved"},
    {kHttpECannotConnect, u"No connection to the server could be made"},
    {kHttpEConnectionAborted, u"The connection to the server ended before the answer"},
    {kHttpEConnectionReset, u"The server reset the connection"},
    {kHttpESecureCertDateInvalid, u"The server's certificate has expired or is not yet valid"},
    {kHttpESecureCertCnInvalid, u"The server's certificate was issued for another host name"},
    {kHttpESecureInvalidCa, u"The server's certificate is not issued by a trusted authority"},
    {kHttpESecureFailure, u"The secure connection to the server could not be made"},
    {kHttpEInvalidServerResponse, u"The server's answer is invalid or too large"},
    {kHttpERedirectFailed, u"The server redirected the request where it may not go"},
};

HRESULT certificateFailure(const CurlLibrary& curl, CURL* handle) {
    // Must be a long, the type libcurl writes for this item. If nothing is written it stays
    // X509_V_OK and the result is the host-name error.
    long verifyResult = X509_V_OK;
    curl.easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA: return kHttpESecureInvalidCa;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED: return kHttpESecureCertDateInvalid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return kHttpESecureCertCnInvalid;
    // Other verify results, such as X509_V_ERR_CERT_REVOKED, reach the final test and become
    // kHttpESecureFailure.
    default: break;
    }
    // The chain verified (or was not looked at yet) and still failed: curl's own host-name
    // check, made before it records the chain's result, refused the certificate.
    return verifyResult == X509_V_OK || verifyResult == X509_V_ERR_UNSPECIFIED
               ? kHttpESecureCertCnInvalid
               : kHttpESecureFailure;
}

}  // namespace

// Call it only for a failed transfer: CURLE_OK would fall to the default and give E_UNEXPECTED.
// The handle must still hold that transfer's details, because the certificate and send/receive
// cases query it.
HRESULT transportFailure(const CurlLibrary& curl, CURL* handle, CURLcode code,
                         const TransferFailure& seen) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kHttpENameNotResolved;
    case CURLE_COULDNT_CONNECT: return kHttpECannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kHttpETimeout;
    // curl gives this one code whichever reason made a callback stop the transfer, so the flags
    // tell them apart. The first one set wins: silence, then a refused resend, then a refused
    // downgrade.
    case CURLE_ABORTED_BY_CALLBACK:
        if (seen.silentTooLong) return kHttpETimeout;
        // The request went out and the connection ended without an answer: the same as
        // on a new connection, where curl would not have tried again.
        if (seen.refusedResend) return kHttpEConnectionAborted;
        return seen.refusedDowngrade ? kHttpERedirectFailed : E_UNEXPECTED;
    // Here too the flags carry the cause; running out of memory takes precedence over headers that
    // grew too large.
    case CURLE_WRITE_ERROR:
        if (seen.outOfMemory) return E_OUTOFMEMORY;
        return seen.headersOverCap ? kHttpEInvalidServerResponse : E_UNEXPECTED;
    case CURLE_OUT_OF_MEMORY: return E_OUTOFMEMORY;
    case CURLE_PEER_FAILED_VERIFICATION: return certificateFailure(curl, handle);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return kHttpESecureFailure;
    // The server closed the connection before a complete answer.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return kHttpEConnectionAborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
        // Stays 0 when curl has no system error to give, which then counts as an aborted
        // connection, not a reset.
        long osErrno = 0;
        curl.easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
        return osErrno == ECONNRESET || osErrno == EPIPE ? kHttpEConnectionReset
                                                         : kHttpEConnectionAborted;
    }
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_FILESIZE_EXCEEDED: return kHttpEInvalidServerResponse;
    // After a redirect's answer: a Location the redirect protocols exclude (http after
    // https, another scheme). Otherwise the answer itself had no status line (HTTP/0.9
    // or garbage), which curl reports the same way.
    case CURLE_UNSUPPORTED_PROTOCOL:
        return seen.redirectPending ? kHttpERedirectFailed : kHttpEInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return kHttpERedirectFailed;
    default: return E_UNEXPECTED;
    }
}

std::u16string errorText(HRESULT hr) {
    for (const ErrorTextEntry& entry : kErrorTexts)
        if (entry.hr == hr) return entry.text;
    char text[32];
    std::uint32_t code = static_cast<std::uint32_t>(hr);
    // Unsigned, so a code below the base wraps to a huge number and fails the range test.
    // 0x80040201 gives 1 and "IDispatch error #1"; 0x80070005 gives 0x2FE05, above 0xFDFF, and
    // becomes "Unknown error 0x80070005".
    std::uint32_t dispatchError = code - 0x80040200u;
    if (dispatchError >= 1 && dispatchError <= 0xFDFF)
        std::snprintf(text, sizeof text, "IDispatch error #%d", static_cast<int>(dispatchError));
    else std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
    // Widens char by char, which is correct because both formats produce ASCII only. The longest
    // text has 24 characters, so it fits the buffer uncut.
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace platform::http
