# The bundled pages of scripts/run through the real plug-in and the test host, against the
# demo cards in virtual readers and the test CMS and RA, from a page of the first allowed
# domain; and scripts/run's pages part as a whole.
list(GET VEDORO_ALLOWED_DOMAINS 0 _example_page_domain)
vedoro_test(examples_tests
    SOURCES examples_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/desktop.cpp
    LIBS demo_card_support vcard_support servers_support
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
target_compile_definitions(examples_tests PRIVATE
    VEDORO_PLUGIN_FILE="$<TARGET_FILE:vedoro>"
    VEDORO_PAGE_URL="https://${_example_page_domain}/cards.html"
    VEDORO_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(examples_tests vedoro nphost simcard demo-card)
