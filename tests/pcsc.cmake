# The PC/SC side: the card-type store, the card dialog and the message box, and the card
# chooser of the card library. Tests labelled "pcsc" need the test world's pcscd.
vedoro_test(platform_card_types_tests
    SOURCES platform_card_types_test.cpp
    LIBS platform)

vedoro_test(platform_card_dialog_tests
    SOURCES platform_card_dialog_test.cpp
    LIBS platform vcard_support
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)

vedoro_test(platform_message_box_tests
    SOURCES platform_message_box_test.cpp
    LIBS platform)
