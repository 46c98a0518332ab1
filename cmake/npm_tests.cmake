# Node test folders with pinned npm packages (package.json and package-lock.json). ctest's fixture
# test <NAME>_install copies the folder into the build tree and runs `npm ci` there, again only
# when the lock file changed; npm's cache lives there too, so nothing is kept outside the tree.
# When the install cannot run (no registry), it leaves install-failed.txt with npm's words, and
# the folder's tests skip with exit code 77 quoting them.

find_program(VELUNOR_NODE node REQUIRED)
find_program(VELUNOR_NPM npm REQUIRED)

# velunor_npm_tests(NAME <name> SOURCE <folder>)
# Sets <name>_DIR (the build copy) in the caller's scope; tests that use it take
# FIXTURES_REQUIRED <name> and SKIP_RETURN_CODE 77.
function(velunor_npm_tests)
  cmake_parse_arguments(N "" "NAME;SOURCE" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${N_NAME})
  add_test(NAME ${N_NAME}_install
    COMMAND ${CMAKE_COMMAND} -DSRC=${N_SOURCE} -DDIR=${dir} -DNPM=${VELUNOR_NPM}
      -P ${PROJECT_SOURCE_DIR}/cmake/npm_install.cmake)
  # The agents' packages carry their programs: a first install can take minutes.
  set_tests_properties(${N_NAME}_install PROPERTIES FIXTURES_SETUP ${N_NAME} TIMEOUT 1200)
  set(${N_NAME}_DIR ${dir} PARENT_SCOPE)
endfunction()
