# bipanel_add_tests(<name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <VAR=value>...])
# A GoogleTest executable whose cases ctest discovers one by one, each run with the environment
# given.
function(bipanel_add_tests name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT BIPANEL_TESTS)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} bipanel_test_support GTest::gtest_main
                                        GTest::gmock)
  set(properties)
  if(arg_ENVIRONMENT)
    set(properties PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  # Listing a sanitized suite can take longer than the default 5 s on a loaded machine, which
  # would fail every test of it; the limit only ends a suite that hangs while listing.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${properties})
endfunction()
