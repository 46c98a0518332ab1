# Rules shared by classlib/ and setup/, in the native build and in the two Windows trees
# (cmake/windows/). File names decide where a source is built:
#   *_win32.cpp        needs <windows.h>: Windows trees only
#   *_posix.cpp        the native stand-in of a Windows seam: native build only
#   *_test.cpp         GoogleTest cases, natively and under wine64 (*_win32_test.cpp: wine64 only)
set(sorbel_cmake_dir ${CMAKE_CURRENT_LIST_DIR})

# sorbel_sources(<dir> <sources-var> <tests-var>)
function(sorbel_sources dir out_srcs out_tests)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(tests ${srcs})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  if(WIN32)
    set(other posix)
  else()
    set(other win32)
  endif()
  list(FILTER srcs EXCLUDE REGEX "_${other}\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_${other}_test\\.cpp$")
  set(${out_srcs} ${srcs} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

if(NOT WIN32 AND NOT TARGET sorbel_sanitizers)
  # The native build of the Windows sources runs under ASan and UBSan: that is where their
  # buffer arithmetic is checked.
  add_library(sorbel_sanitizers INTERFACE)
  target_compile_options(sorbel_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(sorbel_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# sorbel_native_test(<name> <lib> <tests...>): one GoogleTest binary and one ctest entry.
function(sorbel_native_test name lib)
  add_executable(${name}_test ${ARGN})
  set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name}_test PRIVATE ${lib} sorbel_sanitizers GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    SORBEL_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  add_test(NAME ${name} COMMAND ${name}_test WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# sorbel_check_imports(<target> <allowed DLL names...>): after linking, the image may import
# only the listed DLLs (compared without case); otherwise the build fails and the image is removed.
function(sorbel_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh ${sorbel_cmake_dir}/windows/check-imports.sh ${CMAKE_OBJDUMP}
            $<TARGET_FILE:${target}> ${ARGN}
    VERBATIM)
endfunction()

# sorbel_pad_image(<target> <bytes>): pads the linked image with zeros to exactly that size;
# a larger image fails the build.
function(sorbel_pad_image target size)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh ${sorbel_cmake_dir}/windows/pad-image.sh $<TARGET_FILE:${target}> ${size}
    VERBATIM)
endfunction()

# The LZMA SDK's C sources (Debian's lzma-dev), compiled into the program that decodes packages.
set(SORBEL_LZMA_SDK /usr/include/lzma)
