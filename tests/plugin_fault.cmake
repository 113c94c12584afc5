# The fault matrix: every card method of libvedoro.so from a page in the test host, with the
# card module, the card, the CMS and the RA failing in each way the method can meet.
vedoro_test(plugin_fault_tests
    SOURCES plugin_fault_test.cpp
    LIBS demo_card_support simcard_support vcard_support servers_support platform
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
add_dependencies(plugin_fault_tests vedoro nphost simcard)
target_compile_definitions(plugin_fault_tests PRIVATE
    VEDORO_PLUGIN_PATH="$<TARGET_FILE:vedoro>"
    VEDORO_MODULE_PATH="$<TARGET_FILE:simcard>")
