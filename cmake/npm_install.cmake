# cmake -DSRC=<folder> -DDIR=<build copy> -DNPM=<npm> -P npm_install.cmake (see npm_tests.cmake)
file(MAKE_DIRECTORY ${DIR})
file(GLOB files LIST_DIRECTORIES false ${SRC}/*)
file(COPY ${files} DESTINATION ${DIR})

set(note ${DIR}/install-failed.txt)
set(stamp ${DIR}/node_modules/.velunor-ci)
file(SHA256 ${SRC}/package-lock.json lock)
if(EXISTS ${stamp})
  file(READ ${stamp} installed)
  if(installed STREQUAL lock)
    message(STATUS "npm packages of ${SRC} are installed")
    return()
  endif()
endif()

file(REMOVE ${note})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env npm_config_cache=${DIR}/.npm-cache npm_config_update_notifier=false
    npm_config_fund=false npm_config_audit=false ${NPM} ci --loglevel=error
  WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE rc
  ERROR_VARIABLE err
  TIMEOUT 1100)
if(NOT rc EQUAL 0)
  # npm's first lines say what went wrong; its usage text after them does not.
  string(REGEX MATCHALL "[^\n]+" lines "${err}")
  list(SUBLIST lines 0 12 lines)
  list(JOIN lines "\n" err)
  file(WRITE ${note} "npm ci in ${DIR} failed (${rc}): ${err}\n")
  message(WARNING "npm ci failed (${rc}); the tests that need its packages will skip: ${err}")
  return()
endif()
file(WRITE ${stamp} ${lock})
message(STATUS "installed the npm packages of ${SRC}")
