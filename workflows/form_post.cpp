#include "workflows/form_post.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/http_request.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "workflows/operation.h"

namespace workflows {
namespace {

namespace http = platform::http;

constexpr char16_t kHttpsScheme[] = u"https://";
constexpr char16_t kHttpScheme[] = u"http://";
constexpr char16_t kHttpsPort[] = u"443";
constexpr char16_t kMethod[] = u"POST";
constexpr char16_t kContentTypeName[] = u"Content-Type";
constexpr char16_t kContentTypeValue[] = u"application/x-www-form-urlencoded";
constexpr int kStatusOk = 200;

std::u16string asciiToWide(const std::string& text) { return {text.begin(), text.end()}; }

int comFailure(platform::HRESULT hr, std::u16string* errorMessage, PostCodes codes) {
    *errorMessage =
        u"COM ERROR (" + asciiToWide(std::to_string(hr)) + u"): " + http::errorText(hr) + u"\n";
    return codes.com;
}

// The URL goes through the ANSI code page and back, so a character the code page lacks
// reaches the request as its default character, as on the system this replaces.
platform::HRESULT ansiRoundTrip(const std::u16string& url, std::u16string* back) {
    AnsiText ansi;
    int size = toAnsi(url, &ansi);
    if (size <= 0) return platform::E_OUTOFMEMORY;
    *back = platform::text::toWide(
        platform::text::CP_ACP, std::string_view(ansi.get(), static_cast<std::size_t>(size - 1)));
    if (back->empty()) return platform::E_OUTOFMEMORY;
    return platform::S_OK;
}

// The steps of one post up to the answer's bytes; S_OK or the failing step's HRESULT.
// *status is set once the status has been read.
platform::HRESULT exchange(const std::u16string& url, char* body, std::size_t bodyLength,
                           std::size_t bodyRoom, std::int32_t* status,
                           std::vector<unsigned char>* answer) {
    // Whether creation worked is not looked at: without an object the first call fails
    // with E_POINTER, and that is what gets reported.
    http::XmlHttpRequestPtr request;
    http::createXmlHttpRequest(&request);

    std::u16string ansiUrl;
    platform::HRESULT hr = ansiRoundTrip(url, &ansiUrl);
    if (hr != platform::S_OK) return hr;
    if (!request) return platform::E_POINTER;
    hr = request->open(kMethod, ansiUrl, false);
    if (hr < 0) return hr;
    hr = request->setRequestHeader(kContentTypeName, kContentTypeValue);
    if (hr < 0) return hr;

    if (body == nullptr || bodyLength > bodyRoom) return platform::E_INVALIDARG;
    // The request's own copy of the body: it carries encrypted key material or a signed
    // record, so it is wiped when it goes, and the caller's buffer is emptied at once.
    SecretBytes copy = platform::makeSecretArray<unsigned char>(bodyLength);
    if (!copy) return platform::E_OUTOFMEMORY;
    std::memcpy(copy.get(), body, bodyLength);
    platform::wipe(body, bodyRoom);

    hr = request->send(copy.get(), bodyLength);
    if (hr < 0) return hr;
    hr = request->status(status);
    if (hr < 0) return hr;
    if (*status != kStatusOk) return platform::S_OK;
    hr = request->responseBody(answer);
    if (hr < 0) return hr;
    return platform::S_OK;
}

}  // namespace

std::u16string formUrl(const std::u16string& cmsip, const std::u16string& cmsport,
                       const std::u16string& path) {
    std::u16string url = cmsport == kHttpsPort ? kHttpsScheme : kHttpScheme;
    url += cmsip;
    url += path;
    return url;
}

int postForm(const std::u16string& cmsip, const std::u16string& cmsport, const std::u16string& path,
             char* body, std::size_t bodyLength, std::size_t bodyRoom, char (&reply)[kReplyRoom],
             std::int32_t* replyLength, std::u16string* errorMessage, PostCodes codes) {
    std::int32_t status = 0;
    std::vector<unsigned char> answer;
    const platform::HRESULT hr = platform::guarded([&] {
        return exchange(formUrl(cmsip, cmsport, path), body, bodyLength, bodyRoom, &status,
                        &answer);
    });
    if (hr != platform::S_OK) return comFailure(hr, errorMessage, codes);
    if (status != kStatusOk) {
        *errorMessage = u"HTTP STATUS =" + asciiToWide(std::to_string(status)) + u"\n";
        return codes.http;
    }
    // The reply parsers read at most kReplyRoom bytes: of a longer answer they get its
    // start, so that an RA's acceptance or refusal with a long text still reads as one.
    const std::size_t kept = std::min(answer.size(), kReplyRoom);
    std::memset(reply, 0, kReplyRoom);
    if (kept != 0) std::memcpy(reply, answer.data(), kept);
    *replyLength = static_cast<std::int32_t>(kept);
    platform::wipe(answer.data(), answer.size());
    return OP_OK;
}

int postCmsRequest(CmsExchange* exchange, const std::u16string& cmsip,
                   const std::u16string& cmsport, const std::u16string& cgi,
                   std::u16string* errorMessage) {
    // A negative count is refused like one beyond the room.
    std::size_t length = exchange->requestBodyLength < 0
                             ? std::numeric_limits<std::size_t>::max()
                             : static_cast<std::size_t>(exchange->requestBodyLength);
    return postForm(cmsip, cmsport, cgi, exchange->requestBody, length, kRequestBodyRoom,
                    exchange->reply, &exchange->replyLength, errorMessage, kCmsPostCodes);
}

}  // namespace workflows
