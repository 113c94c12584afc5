# The fake NPAPI browser of the test host and the page fuzz target. Included by
# tests/support and by tests/fuzz (whose build has no tests), so defined once either way.
if(NOT TARGET fake_browser)
  add_library(fake_browser STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_browser.cpp)
  target_include_directories(fake_browser PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(fake_browser PUBLIC vedoro_whitebox)
  vedoro_warnings(fake_browser)
endif()
