vedoro_test(kit_tests
    SOURCES kit_variant_test.cpp kit_origin_test.cpp kit_np_ref_test.cpp
    LIBS kit)

# vedoro_page_test(NAME PAGE... [PLUGIN target] [URL url] [CHOOSER spec] [LABELS labels...]
#                  [PASS regex...] [FAIL regex...] [WILL_FAIL])
# PASS patterns must all match, in their order, before the page's "PAGE OK".
# Runs the pages (after tests/pages/check.js) in the test host with a plug-in (the test
# plug-in unless named). A page passes when it prints "PAGE OK" and nothing that shows a
# fault: a page or callback error, a leak reported by the host or LeakSanitizer, a sanitizer
# report. Label "pcsc" marks pages that need the test world's pcscd.
function(vedoro_page_test name)
  cmake_parse_arguments(P "WILL_FAIL" "PLUGIN;URL;CHOOSER" "LABELS;PASS;FAIL" ${ARGN})
  set(plugin testplugin)
  if(P_PLUGIN)
    set(plugin ${P_PLUGIN})
  endif()
  set(url "https://www.example.com/page.html")
  if(P_URL)
    set(url "${P_URL}")
  endif()
  set(pages "")
  foreach(page ${P_UNPARSED_ARGUMENTS})
    list(APPEND pages ${CMAKE_CURRENT_SOURCE_DIR}/pages/${page})
  endforeach()
  set(chooser "")
  if(P_CHOOSER)
    set(chooser --chooser "${P_CHOOSER}")
  endif()
  set(test ${plugin}_page.${name})
  add_test(NAME ${test}
      COMMAND nphost --plugin $<TARGET_FILE:${plugin}> --url "${url}" ${chooser}
              ${CMAKE_CURRENT_SOURCE_DIR}/pages/check.js ${pages})
  set(fail "page error" "callback errors" "still alive" "still holds" "Sanitizer" "runtime error" ${P_FAIL})
  # CTest passes a test when any one PASS pattern matches, so the extra patterns and
  # "PAGE OK" are joined into one: each must appear, in the order given, before "PAGE OK".
  string(JOIN ".*" pass ${P_PASS} "PAGE OK")
  if(P_WILL_FAIL)
    set_tests_properties(${test} PROPERTIES WILL_FAIL TRUE)
  else()
    set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "${pass}" FAIL_REGULAR_EXPRESSION "${fail}")
  endif()
  # A card-type store of the test's own: the card dialog writes one, and never into the
  # home of whoever runs the tests.
  set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "LD_LIBRARY_PATH=${VEDORO_FIXTURE_DIR};LC_ALL=C.UTF-8;VEDORO_CARD_TYPES=${CMAKE_CURRENT_BINARY_DIR}/page-stores/${test}/card-types"
      LABELS "kit;${P_LABELS}")
  if("pcsc" IN_LIST P_LABELS)
    # What a page finds in the virtual readers depends on them: one such test at a time.
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK vedoro_vpcd_readers)
  endif()
endfunction()

vedoro_page_test(methods methods.js)
vedoro_page_test(conversions conversions.js)
vedoro_page_test(events events.js)
# The instance's creation order: plug-in object, the windowless question, the root
# scriptable object for the scheduled "onload" call, ready; the window comes after.
vedoro_page_test(onload onload.js
    PASS "createPlugin application/x-vexa\n[^\n]*plugin made\n[^\n]*isWindowless asked\n[^\n]*createJSAPI\n[^\n]*ready, onload=loaded\n[^\n]*AttachedEvent from window")
vedoro_page_test(lifetime lifetime.js)
vedoro_page_test(many_instances many.js)
vedoro_page_test(cycles cycles.js)
vedoro_page_test(window window.js
    PASS "AttachedEvent from window"
    FAIL "asked for windowless")
vedoro_page_test(destroy_order window.js
    PASS "DetachedEvent from window\n[^\n]*shutdown\n[^\n]*plugin destroyed")
vedoro_page_test(chooser_reader hooks_reader.js hooks.js CHOOSER "reader=Reader B")
vedoro_page_test(chooser_cancel hooks_cancel.js hooks.js CHOOSER cancel)
vedoro_page_test(page_throws throws.js WILL_FAIL)

# Whether the page is an http page of one of the build's development hosts, which the
# plug-in serves as if it were an https page.
string(TOLOWER "${VEDORO_DEV_HTTP_HOSTS}" _dev_http_hosts)
function(vedoro_dev_http_page url out)
  set(${out} FALSE PARENT_SCOPE)
  string(TOLOWER "${url}" url)
  if(url MATCHES "^http://([^/:]+)")
    if(CMAKE_MATCH_1 IN_LIST _dev_http_hosts)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Pages outside the allowed domains, and the allowed ones over plain http: nothing of the
# plug-in runs.
foreach(url "https://evil.example.org/page.html" "https://www.example.com.evil.org/"
            "file:///home/user/page.html" "http://localhost/" "about:blank"
            "https://evil.org/?host=www.example.com" "http://example.com/"
            "HTTP://WWW.EXAMPLE.COM/page.html" "http://cms.example.com:443/")
  vedoro_dev_http_page("${url}" dev)
  if(dev)
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${url}" id)
  vedoro_page_test(refused_${id} refused.js URL "${url}"
      FAIL "createPlugin" "createJSAPI" "plugin made")
endforeach()
foreach(url "https://www.example.com/page.html" "HTTPS://CMS.EXAMPLE.COM:8443/app?x=1")
  string(MAKE_C_IDENTIFIER "${url}" id)
  vedoro_page_test(allowed_${id} allowed.js URL "${url}")
endforeach()

# ---- the plug-in shell ----

vedoro_test(plugin_tests
    SOURCES plugin_shell_test.cpp
    LIBS plugin)

# The shell's script interface through libvedoro.so.
vedoro_page_test(script_interface vexa_interface.js PLUGIN vedoro
    PASS "MIME description: application/x-vexa::Tessor CMS Plugin.\n[^\n]*plug-in name: vexa\n[^\n]*plug-in description: \"\"")
vedoro_page_test(self_references vexa_cycles.js PLUGIN vedoro)
# Over plain http a page of an allowed host reaches no method and no property (unless the
# build names the host for development); over https the same page reaches them all.
foreach(url "http://www.example.com/cards/manage.html" "HTTP://CMS.EXAMPLE.COM:443/cards.html"
            "https://www.example.com/cards/manage.html")
  string(MAKE_C_IDENTIFIER "${url}" id)
  vedoro_dev_http_page("${url}" dev)
  set(outcome "all refused")
  if(url MATCHES "^https:" OR dev)
    set(outcome "all reached")
  endif()
  vedoro_page_test(every_member_${id} vexa_every_member.js PLUGIN vedoro URL "${url}" CHOOSER cancel
      LABELS pcsc PASS "${outcome}")
endforeach()
vedoro_page_test(show_card_info_cancelled vexa_show_cancelled.js PLUGIN vedoro CHOOSER cancel LABELS pcsc)
