# velunor_package(NAME <pkg> [DEPS <targets...>] [TEST_DEPS <targets...>] [WHOLE_IN_TEST])
# One static library per folder from its *.cpp files, and one test binary from its *_test.cpp files.
# WHOLE_IN_TEST links the library whole into its test binary, so that files nothing calls (static
# registrars) are still part of it.
function(velunor_package)
  cmake_parse_arguments(P "WHOLE_IN_TEST" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests})
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(lib velunor_${P_NAME})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} PUBLIC ${P_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${P_DEPS})
  endif()
  if(tests)
    add_executable(${P_NAME}_test ${tests})
    set_target_properties(${P_NAME}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(test_lib ${lib})
    if(P_WHOLE_IN_TEST AND srcs)
      set(test_lib "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    endif()
    target_link_libraries(${P_NAME}_test PRIVATE ${test_lib} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${P_NAME}_test PRIVATE
      VELUNOR_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
      VELUNOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_test(NAME ${P_NAME} COMMAND ${P_NAME}_test WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# Every tool family's library, linked whole: programs and tests that build registries from the tool
# catalogue link this one target and get the entries of every family, however many there are.
add_library(velunor_tool_families INTERFACE)

# velunor_tool_family(NAME <family> [DEPS <targets...>] [TEST_DEPS <targets...>])
# A tool family in app/tools/<family>/: a package on top of the tool framework whose library joins
# velunor_tool_families. Its files enter their tools with VELUNOR_TOOL_ENTRIES. A family never
# links another family (what two families share goes below both), and its tests never link
# velunor_tool_families: a library linked both whole and plainly cannot be linked.
function(velunor_tool_family)
  cmake_parse_arguments(F "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  velunor_package(NAME ${F_NAME} DEPS velunor_tools ${F_DEPS} TEST_DEPS ${F_TEST_DEPS} WHOLE_IN_TEST)
  target_link_libraries(velunor_tool_families INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,velunor_${F_NAME}>")
endfunction()
