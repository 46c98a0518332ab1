cmake_minimum_required(VERSION 3.20)
# Copies the web application's sources (SRC) into its build folder (DIR), dropping files that
# were deleted from the sources. node_modules and dist/ of DIR stay.
foreach(sub src public e2e tools)
  file(REMOVE_RECURSE ${DIR}/${sub})
  if(EXISTS ${SRC}/${sub})
    file(COPY ${SRC}/${sub} DESTINATION ${DIR})
  endif()
endforeach()
foreach(f index.html vite.config.ts tsconfig.json)
  file(COPY ${SRC}/${f} DESTINATION ${DIR})
endforeach()
