# The server workflow methods of libvedoro.so from page scripts in the test host, over the
# demo cards in the test world's vpcd readers and the test CMS and RA.
vedoro_test(plugin_server_tests
    SOURCES plugin_server_test.cpp
    LIBS demo_card_support simcard_support vcard_support servers_support cms_test_support
        OpenSSL::Crypto
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
add_dependencies(plugin_server_tests vedoro nphost simcard)
target_compile_definitions(plugin_server_tests PRIVATE VEDORO_PLUGIN_PATH="$<TARGET_FILE:vedoro>")
