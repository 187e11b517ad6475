# The Windows cross build (preset windows-cross): the Qt-free Windows platform
# code, its tests and the stand-in libcore.dll, built with mingw-w64. Qt for
# Windows is not installed here, so the client itself is not part of it.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  message(FATAL_ERROR "CORVANET_WINDOWS_CROSS needs the mingw-w64 toolchain file (configure with the windows-cross preset)")
endif()

# Header-only JSON from the build machine, without its other headers.
set(corvanet_json_dir ${CMAKE_BINARY_DIR}/host-headers)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found (scripts/install-deps.sh installs nlohmann-json3-dev)")
endif()
file(MAKE_DIRECTORY ${corvanet_json_dir})
file(CREATE_LINK /usr/include/nlohmann ${corvanet_json_dir}/nlohmann SYMBOLIC)
add_library(corvanet_host_json INTERFACE)
target_include_directories(corvanet_host_json SYSTEM INTERFACE ${corvanet_json_dir})

set(CMAKE_AUTOMOC OFF)
set(CMAKE_AUTORCC OFF)

# Programs carry their C++ runtime, so Wine needs no DLL beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_options(-Wall -Wextra)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

add_subdirectory(src/platform/windows/native)
# devkit/core joins once it builds as libcore.dll
enable_testing()
add_subdirectory(tests/windows)
