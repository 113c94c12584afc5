# The HTTP request object and the form post, against the test world's CMS and RA servers
# (label "servers": they run while world_up has the servers up).
vedoro_test(platform_http_tests
    SOURCES platform_http_test.cpp
    LIBS platform servers_support Threads::Threads
    LABELS servers)

vedoro_test(workflows_form_post_tests
    SOURCES workflows_form_post_test.cpp
    LIBS workflows servers_support
    LABELS servers)
