# corvanet_module(<target> <folder> [DEPS ...] [EXCLUDE <regex>])
# One static library per source folder: every .cpp/.h below the folder is part
# of it, so adding a file needs no CMake edit, and a half-written file in one
# folder cannot break the build of an unrelated module.
function(corvanet_module target folder)
  cmake_parse_arguments(M "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  if(M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${M_DEPS})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # A module's files share most of their template instantiations (Qt
  # containers, QCoro tasks, JSON); compiled a few at a time, each is
  # instantiated once per batch instead of once per file.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${CORVANET_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  if(CORVANET_UNITY_BUILD)
    # GCC flags coroutine frames holding a file's own anonymous-namespace
    # types once that file is included into a batch; they stay file-local.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
