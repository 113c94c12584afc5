# The AES cipher of the CMS exchange; its own target, so it builds and tests on its own.
add_library(card_aes STATIC ${CMAKE_CURRENT_LIST_DIR}/aes.cpp)
target_include_directories(card_aes PUBLIC ${PROJECT_SOURCE_DIR})
vedoro_warnings(card_aes)
