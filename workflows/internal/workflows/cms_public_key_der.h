// The DER bytes of this build's CMS_PUBLIC_KEY (a PKCS#1 RSAPublicKey), embedded by the
// build from the file that VEDORO_CMS_PUBLIC_KEY names. Read only through cmsPublicKey().
#pragma once

#include <cstddef>

namespace workflows {

extern const unsigned char kCmsPublicKeyDer[];
extern const std::size_t kCmsPublicKeyDerSize;

}  // namespace workflows
