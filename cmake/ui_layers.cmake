# The layers of app/ui: the core (app/ui/*) includes no feature; each feature folder includes the
# core and only the features it is declared to build on; routes/ (the composition root) includes
# everything. Tests may also include routes/, whose test support drives the whole route table.
# Included at configure time, and run as a test with `cmake -DROOT=<source dir> -P ui_layers.cmake`.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# What each folder may include besides itself, app/ui/*.hpp and app/ui/responses/.
set(VELUNOR_UI_LAYERS_core "")
set(VELUNOR_UI_LAYERS_providers "")
set(VELUNOR_UI_LAYERS_workspace "")
set(VELUNOR_UI_LAYERS_plugins "")
set(VELUNOR_UI_LAYERS_chat "providers")
set(VELUNOR_UI_LAYERS_account "providers")
set(VELUNOR_UI_LAYERS_routes "providers;chat;account;workspace;plugins")

function(velunor_check_ui_layers root)
  set(ui ${root}/app/ui)
  set(features providers chat account workspace plugins routes)
  set(problems "")
  foreach(layer core ${features})
    if(layer STREQUAL "core")
      file(GLOB files ${ui}/*.cpp ${ui}/*.hpp)
    else()
      file(GLOB files ${ui}/${layer}/*.cpp ${ui}/${layer}/*.hpp)
    endif()
    foreach(file ${files})
      set(allowed ${layer} ${VELUNOR_UI_LAYERS_${layer}})
      if(file MATCHES "_test\\.(cpp|hpp)$")
        list(APPEND allowed routes)
      endif()
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"app/ui/[^\"]+\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"app/ui/([^\"]+)\".*$" "\\1" target "${line}")
        if(NOT target MATCHES "/")
          continue()  # the core's own headers
        endif()
        string(REGEX REPLACE "/.*$" "" folder "${target}")
        if(folder STREQUAL "responses" OR NOT folder IN_LIST features)
          continue()
        endif()
        if(NOT folder IN_LIST allowed)
          file(RELATIVE_PATH rel ${root} ${file})
          string(APPEND problems "\n  ${rel} includes app/ui/${target}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "app/ui layering: an include reaches a layer this folder does not build on:${problems}\n"
                        "(the allowed includes are listed in cmake/ui_layers.cmake)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  velunor_check_ui_layers(${ROOT})
endif()
