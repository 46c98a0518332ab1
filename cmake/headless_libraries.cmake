cmake_minimum_required(VERSION 3.25)
# Fails when the program, as the loader starts it, brings in a toolkit or the web engine (those
# belong to the window module, loaded only with a display) or a library it loads on first use
# (libcurl, poppler, the X libraries).
# cmake -DPROGRAM=<path> -P headless_libraries.cmake
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "lib(gtk|gdk|webkit2gtk|javascriptcoregtk|ayatana|notify|flite|curl|poppler|X11|Xrandr)[^ \n]*" bad "${text}")
if(bad)
  list(REMOVE_DUPLICATES bad)
  list(JOIN bad "\n  " names)
  message(FATAL_ERROR "${PROGRAM} loads at start:\n  ${names}")
endif()
