// Placeholder for the raw APDU path until it lands: no certificate kind has a raw file.
#include "card/icc_internal.h"

IccResult ReadCertificateFile(long, CertKind, unsigned char*, std::int32_t*) {
    return ICC_ERR_BAD_FILE_KIND;
}
