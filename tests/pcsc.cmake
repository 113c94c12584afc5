# The PC/SC side: the test world's virtual readers, the card-type store, the card dialog
# and the message box, and the card chooser of the card library. Tests labelled "pcsc" need
# the test world's pcscd.
vedoro_test(world_readers_tests
    SOURCES world_readers_test.cpp
    LIBS vcard_support
    LABELS pcsc)

vedoro_test(platform_card_types_tests
    SOURCES platform_card_types_test.cpp
    LIBS platform)

vedoro_test(platform_card_dialog_tests
    SOURCES platform_card_dialog_test.cpp
    LIBS platform vcard_support
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)

vedoro_test(platform_message_box_tests
    SOURCES platform_message_box_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/desktop.cpp
    LIBS platform Threads::Threads
    ENV LC_ALL=C.UTF-8)

vedoro_test(card_slot_type_tests
    SOURCES card_slot_type_test.cpp
    LIBS card simcard_support)
add_dependencies(card_slot_type_tests simcard)

vedoro_test(card_select_tests
    SOURCES card_select_test.cpp
    LIBS card simcard_support vcard_support
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
add_dependencies(card_select_tests simcard)

vedoro_test(card_select_noservice_tests
    SOURCES card_select_noservice_test.cpp
    LIBS card PkgConfig::PCSCLITE
    ENV PCSCLITE_CSOCK_NAME=${CMAKE_CURRENT_BINARY_DIR}/no-pcscd-here.comm)

vedoro_test(card_raw_tests
    SOURCES card_raw_test.cpp
    LIBS card simcard_support vcard_support
    LABELS pcsc)
add_dependencies(card_raw_tests simcard)

vedoro_test(platform_desktop_dialog_tests
    SOURCES platform_desktop_dialog_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/desktop.cpp
    LIBS platform vcard_support Threads::Threads
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
