vedoro_test(workflows_tests
    SOURCES workflows_operation_test.cpp
    LIBS workflows)
