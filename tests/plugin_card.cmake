# The card methods of libvedoro.so from page scripts in the test host, over the simulated
# card module and the test world's vpcd readers.
vedoro_test(plugin_card_tests
    SOURCES plugin_card_test.cpp
    LIBS simcard_support vcard_support test_certificates
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
add_dependencies(plugin_card_tests vedoro nphost simcard)
target_compile_definitions(plugin_card_tests PRIVATE
    VEDORO_PLUGIN_PATH="$<TARGET_FILE:vedoro>"
    PLUGIN_CARD_ATR="${VEDORO_ATR_TAVRIN_32K}")
