# veruzadu_pasta_publica(<target> <folder>...)
#
# Gives a target an include folder of its own under the build folder that
# holds, under the same path from the source root, links to the headers of
# the given source folders only. A library's headers are then reachable, as
# "common/db/Firebird.h", from the library itself and from what links it, and
# from nothing else. Libraries publish the folder (INTERFACE for header-only
# ones); programs, tests and benchmarks keep theirs private. A header added
# to a folder is picked up by the next build (the glob is re-checked).
function(veruzadu_pasta_publica alvo)
  set(pasta ${PROJECT_BINARY_DIR}/include/${alvo})
  get_target_property(tipo ${alvo} TYPE)
  if(tipo STREQUAL "INTERFACE_LIBRARY")
    set(escopo INTERFACE)
  elseif(tipo STREQUAL "EXECUTABLE")
    set(escopo PRIVATE)
  else()
    set(escopo PUBLIC)
  endif()
  foreach(dir IN LISTS ARGN)
    file(GLOB cabecalhos CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    # Rebuilt each time: a header removed or moved leaves no link behind
    # (the links only: a folder below may be another call's).
    file(GLOB antigos LIST_DIRECTORIES false ${pasta}/${dir}/*.h)
    if(antigos)
      file(REMOVE ${antigos})
    endif()
    file(MAKE_DIRECTORY ${pasta}/${dir})
    foreach(cabecalho IN LISTS cabecalhos)
      get_filename_component(nome ${cabecalho} NAME)
      file(CREATE_LINK ${cabecalho} ${pasta}/${dir}/${nome} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${alvo} ${escopo} ${pasta})
endfunction()
