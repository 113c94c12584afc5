// The form post: the workflows' only way to the CMS and the RA. One synchronous POST of a
// form body that is already built, through the platform's HTTP request object
// (platform/http_request.h), with the answer's bytes left in the operation object.
//
// URL: "https://" when cmsport is exactly "443", else "http://", then cmsip, then the path,
// joined with nothing between them; the port text never enters the URL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "workflows/cms_exchange.h"
#include "workflows/result_codes.h"

namespace workflows {

// The codes of one post target: a failing COM step, and a status other than 200.
struct PostCodes {
    int com;
    int http;
};
inline constexpr PostCodes kCmsPostCodes{OP_ERR_CMS_COM, OP_ERR_CMS_HTTP};
inline constexpr PostCodes kRaPostCodes{OP_ERR_RA_COM, OP_ERR_RA_HTTP};

// The URL of a post, as wide text.
std::u16string formUrl(const std::u16string& cmsip, const std::u16string& cmsport,
                       const std::u16string& path);

// Posts the first bodyLength bytes of body as "application/x-www-form-urlencoded"; all
// bodyRoom bytes of body are zeroed as soon as they have been copied into the request.
// 0 when the server answered 200: reply then holds the answer at its start and zero in the
// rest, replyLength its length; of an answer longer than the reply's 500 bytes it holds the
// first 500 (the rest is read up to the HTTP layer's cap and dropped). Otherwise, whatever
// the answer's size, codes.http with "HTTP STATUS =%d\n", or codes.com with
// "COM ERROR (%d): %s\n", in errorMessage; reply and replyLength are left alone. A
// bodyLength beyond bodyRoom fails as E_INVALIDARG (codes.com) before the copy, so the body
// is left as it was, as with every failure before the copy.
int postForm(const std::u16string& cmsip, const std::u16string& cmsport, const std::u16string& path,
             char* body, std::size_t bodyLength, std::size_t bodyRoom, char (&reply)[kReplyRoom],
             std::int32_t* replyLength, std::u16string* errorMessage, PostCodes codes);

// postToCms of the three server objects: the exchange's request body to cmsip + cgi.
int postCmsRequest(CmsExchange* exchange, const std::u16string& cmsip,
                   const std::u16string& cmsport, const std::u16string& cgi,
                   std::u16string* errorMessage);

}  // namespace workflows
