cmake_minimum_required(VERSION 3.25)
# The functions of ours a loadable module leaves undefined (names in namespace velunor).
#   -DNM=nm -DMODULE=m.so -DOUT=file      writes them as linker options: kept (--undefined=NAME) and
#                                         exported (--dynamic-list=file.list)
#   -DNM=nm -DMODULE=m.so -DPROGRAM=exe   fails unless the program exports each of them
function(velunor_symbols file options out)
  execute_process(COMMAND ${NM} -D ${options} ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}")
  endif()
  string(REGEX MATCHALL "[^ \n]*7velunor[^ \n]*" names "${text}")
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

velunor_symbols(${MODULE} --undefined-only needed)
if(DEFINED OUT)
  # Kept in the link and exported: only these, so the loader's lookups at start stay short.
  list(JOIN needed ";\n  " exported)
  file(WRITE ${OUT}.list "{\n  ${exported};\n};\n")
  list(TRANSFORM needed PREPEND "--undefined=")
  list(JOIN needed "\n" text)
  file(WRITE ${OUT}.new "${text}\n--dynamic-list=${OUT}.list\n")
  # Rewritten only when it changes, so the program is not linked again for nothing.
  file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.new)
else()
  velunor_symbols(${PROGRAM} --defined-only exported)
  list(REMOVE_ITEM needed ${exported})
  if(needed)
    list(JOIN needed "\n  " text)
    message(FATAL_ERROR "${PROGRAM} lacks what the window module calls:\n  ${text}")
  endif()
endif()
