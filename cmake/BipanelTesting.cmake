# bipanel_add_tests(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable whose cases ctest discovers one by one.
function(bipanel_add_tests name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BIPANEL_TESTS)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} bipanel_test_support GTest::gtest_main
                                        GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
