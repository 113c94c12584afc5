#include "workflows/session.h"

#include "workflows/result_codes.h"

namespace workflows {

int runResult(IccResult result) { return result == ICC_OK ? OP_OK : static_cast<int>(result); }

int closeSession(SessionPtr* session) {
    if (!*session) return 0;
    // The record is freed by the close whatever it returns; the module goes with it.
    session->reset();
    return static_cast<int>(FreeIccLib());
}

}  // namespace workflows
