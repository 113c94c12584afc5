# The AES cipher of the CMS exchange; its own target, so it builds and tests on its own.
add_library(card_aes STATIC ${CMAKE_CURRENT_LIST_DIR}/aes.cpp)
vedoro_layer_includes(card_aes card)
# Only the header-only wipe of platform/secret.h.
target_link_libraries(card_aes PRIVATE platform)
# Nothing of the cipher is exported from the plug-in. Hidden symbols also let the compiler
# inline the inner functions and address the tables directly in position-independent code.
set_target_properties(card_aes PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
vedoro_warnings(card_aes)
vedoro_layer_check(card_aes)
