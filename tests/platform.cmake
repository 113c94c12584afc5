vedoro_test(platform_tests
    SOURCES platform_library_test.cpp platform_text_test.cpp platform_secret_test.cpp
    LIBS platform)
