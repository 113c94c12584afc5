// GoogleTest base and small helpers for tests of the card library. The library's state is
// process-wide and outlives a test, so every test leaves the module unloaded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "card/icc.h"
#include "card/icc_internal.h"

class IccLibTest : public ::testing::Test {
  protected:
    void TearDown() override { FreeIccLib(); }
};

// A PIN or data text as the library takes it: bytes and their length.
inline const unsigned char* iccBytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}
inline std::int32_t iccLength(const std::string& text) {
    return static_cast<std::int32_t>(text.size());
}

// The module's view of the session's login, e.g. CKS_RW_USER_FUNCTIONS.
inline CK_STATE iccSessionState(const IccSession* session) {
    CK_SESSION_INFO info{};
    iccFunctionList->C_GetSessionInfo(session->hSession, &info);
    return info.state;
}

// The PIN operations with PINs as texts.
inline IccResult iccVerifyPin(IccSession* session, const std::string& pin) {
    return VerifyPin(session, 1, iccBytes(pin), iccLength(pin));
}
inline IccResult iccChangePin(IccSession* session, const std::string& oldPin,
                              const std::string& newPin) {
    return ChangePin(session, 1, iccBytes(oldPin), iccLength(oldPin), iccBytes(newPin),
                     iccLength(newPin));
}
inline IccResult iccUnblockPin(IccSession* session, const std::string& soPin,
                               const std::string& newPin) {
    return UnblockPin(session, 1, iccBytes(soPin), iccLength(soPin), iccBytes(newPin),
                      iccLength(newPin));
}
