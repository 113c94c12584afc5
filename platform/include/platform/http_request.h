// HTTP request object, in place of XMLHTTP 3.0 over COM: one synchronous request per object,
// every call answering an HRESULT (negative on failure) as the Windows component does.
//
// Built on libcurl with OpenSSL, loaded by the first request. Server certificates and host
// names are always verified against the system trust store, read once for the process
// (again when a file it comes from changes). Connections and TLS sessions are kept for the
// process, so that the next post to the same server goes over the same connection or
// resumes its session; a request still goes out once only, never again after a kept
// connection ended without an answer. Redirects are followed, but no hop of a chain goes
// from https to http; connect and receive time-outs bound a post to a server that does not
// answer, and a deadline and a low-speed floor one that answers a trickle. Transport
// failures come back as the HRESULTs the Windows component reports for them (kHttpE*
// below).
//
// Settings read from the environment when a request is made (tests shorten or extend them;
// page script never reaches them):
//   VEDORO_HTTP_CA_FILE             a PEM file of extra trusted CAs, beside the system store;
//                                   a change drops what was kept under the old trust
//   VEDORO_HTTP_CONNECT_TIMEOUT_MS  connect time-out, name look-up and TLS handshake
//                                   included (default 30000)
//   VEDORO_HTTP_RECEIVE_TIMEOUT_MS  the longest silence once connected: no byte sent or
//                                   received for this long ends the request (default
//                                   60000); a slow server that keeps sending is not cut off
//                                   by it
//   VEDORO_HTTP_TOTAL_TIMEOUT_MS    the deadline of the whole request, from the name look-up
//                                   to the answer's last byte, every redirect, header and
//                                   body byte included (default 120000)
// A setting that is not a positive decimal number counts as unset. Beside them a fixed
// low-speed floor: a request that moves less than 64 bytes a second of body both ways (header
// bytes are no progress) for 30 seconds, or for the receive time-out when that is longer,
// ends. The deadline and the floor end it with kHttpETimeout, as the two time-outs do.
#pragma once

#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// The HTTP component is not installed: libcurl cannot be loaded.
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
// A call out of order (send before open, status before send).
constexpr HRESULT E_PENDING_STATE = static_cast<HRESULT>(0x8000000A);

// Transport failures, as the Windows component reports them.
constexpr HRESULT kHttpETimeout = static_cast<HRESULT>(0x80072EE2);
constexpr HRESULT kHttpENameNotResolved = static_cast<HRESULT>(0x80072EE7);
constexpr HRESULT kHttpECannotConnect = static_cast<HRESULT>(0x80072EFD);
constexpr HRESULT kHttpEConnectionAborted = static_cast<HRESULT>(0x80072EFE);
constexpr HRESULT kHttpEConnectionReset = static_cast<HRESULT>(0x80072EFF);
constexpr HRESULT kHttpESecureCertDateInvalid = static_cast<HRESULT>(0x80072F05);
constexpr HRESULT kHttpESecureCertCnInvalid = static_cast<HRESULT>(0x80072F06);
constexpr HRESULT kHttpESecureInvalidCa = static_cast<HRESULT>(0x80072F0D);
constexpr HRESULT kHttpESecureFailure = static_cast<HRESULT>(0x80072F8F);
constexpr HRESULT kHttpEInvalidServerResponse = static_cast<HRESULT>(0x80072F78);
// A redirect from https to http (at any hop), to another scheme, or more than ten in a row.
constexpr HRESULT kHttpERedirectFailed = static_cast<HRESULT>(0x80072F7C);

// The most of an answer's body that is kept, so that a hostile server cannot make the
// client hold more: at this size the transfer stops, and send() reports the answer with
// its status and these first bytes (S_FALSE). Headers beyond the same size make the answer
// invalid (kHttpEInvalidServerResponse).
constexpr std::size_t kResponseCap = 1 << 20;

// IXMLHTTPRequest, the part of it the form post uses.
class XmlHttpRequest {
public:
    virtual ~XmlHttpRequest() = default;

    // Prepares one request; async must be false (true gives E_INVALIDARG), the method POST
    // and the URL an http or https one without user information (else E_INVALIDARG). User
    // and password are always omitted by our callers and so not offered, in the URL neither.
    virtual HRESULT open(std::u16string_view method, std::u16string_view url, bool async) = 0;
    // Adds one header to the prepared request. Beside these the request carries only
    // Host and Content-Length. An empty name, one with ':' or a space, or a text with CR,
    // LF or NUL gives E_INVALIDARG.
    virtual HRESULT setRequestHeader(std::u16string_view name, std::u16string_view value) = 0;
    // Sends length bytes of body and returns when the answer has arrived or the exchange
    // has failed: S_OK, S_FALSE when the answer's body was cut at kResponseCap, or the
    // failure. An answer without a status line (HTTP/0.9, or not HTTP at all) is
    // kHttpEInvalidServerResponse.
    virtual HRESULT send(const unsigned char* body, std::size_t length) = 0;
    // The answer's HTTP status; only after a successful send.
    virtual HRESULT status(std::int32_t* status) = 0;
    // The answer's body bytes; only after a successful send.
    virtual HRESULT responseBody(std::vector<unsigned char>* body) = 0;
};
using XmlHttpRequestPtr = std::unique_ptr<XmlHttpRequest>;

// Makes one request object into *request, releasing what it held first. On failure the
// pointer is left null and the failing step's HRESULT is returned: kClassNotRegistered
// when libcurl cannot be loaded.
HRESULT createXmlHttpRequest(XmlHttpRequestPtr* request);

// For embedding tests: while failure is not S_OK, createXmlHttpRequest fails with it (as
// a machine without the component does). S_OK restores normal creation.
void setCreateFailure(HRESULT failure);

// For tests: how many times the process has built a trust store (read the system's CAs).
unsigned long trustStoreBuilds();

// The text of an HRESULT, as FormatMessageW gives it without the trailing line end: own
// texts for the HRESULTs this layer produces; otherwise "IDispatch error #%d" with
// hr - 0x80040200 when that lies in 1..0xFDFF, else "Unknown error 0x%0lX".
std::u16string errorText(HRESULT hr);

}  // namespace platform::http
