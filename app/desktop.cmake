# The desktop executable: the process start over the GTK host, with the interface files of ui/
# embedded. `quonderavelix-smoke` is the same program with test hooks, run only by the smoke
# test under Xvfb.
include(QvxEmbedUi)
qvx_embed_ui(ui-embedded UI_DIR ${CMAKE_SOURCE_DIR}/ui CONFIG config.json)
target_link_libraries(ui-embedded PUBLIC host-headless)

add_library(app-desktop STATIC ${CMAKE_CURRENT_SOURCE_DIR}/shell/run.cpp)
target_include_directories(app-desktop PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app-desktop PUBLIC app host-gtk ui-embedded)
qvx_warnings(app-desktop)

add_executable(quonderavelix main.cpp)
target_link_libraries(quonderavelix PRIVATE app-desktop)
qvx_warnings(quonderavelix)
# A test build lets the desktop tests drive the window through WebKit's WebDriver (only when a
# test run asks for it; see main.cpp). A build without tests has no such door.
if(QVX_BUILD_TESTS)
  target_compile_definitions(quonderavelix PRIVATE QVX_DESKTOP_AUTOMATION=1)
endif()

if(QVX_BUILD_TESTS)
  add_executable(quonderavelix-smoke ${CMAKE_CURRENT_SOURCE_DIR}/testing/smoke_main.cpp)
  target_link_libraries(quonderavelix-smoke PRIVATE app-desktop)
  qvx_warnings(quonderavelix-smoke)

  find_program(QVX_XVFB_RUN xvfb-run)
  if(QVX_XVFB_RUN)
    add_test(NAME desktop-smoke
             COMMAND ${QVX_XVFB_RUN} -a -s "-screen 0 1280x800x24" bash
                     ${CMAKE_CURRENT_SOURCE_DIR}/testing/desktop_smoke.sh
                     $<TARGET_FILE:quonderavelix-smoke> $<TARGET_FILE:quonderavelix>
                     ${CMAKE_CURRENT_SOURCE_DIR}/testing/smoke_page.js
                     ${CMAKE_BINARY_DIR}/test-artifacts)
    set_tests_properties(desktop-smoke PROPERTIES TIMEOUT 240)
  endif()
endif()

# The executable of the browser tests (and of the benchmarks that measure the application as it
# runs): the same application over the HTTP test host.
if((QVX_BUILD_TESTS OR QVX_BUILD_BENCH) AND TARGET host-http)
  add_executable(quonderavelix-http ${CMAKE_CURRENT_SOURCE_DIR}/testing/http_main.cpp)
  target_link_libraries(quonderavelix-http PRIVATE app host-http ui-embedded)
  qvx_warnings(quonderavelix-http)
endif()

# The desktop tests drive the program above in its real window.
if(QVX_BUILD_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/desktop/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/desktop ${CMAKE_BINARY_DIR}/tests/desktop)
endif()
