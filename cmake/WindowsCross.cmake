# The Windows cross build (preset windows-cross), with mingw-w64: the Qt-free
# Windows platform code, its tests and the stand-in libcore.dll; and, when the
# Windows libraries of scripts/windows-sdk.sh are given (CORVANET_WINDOWS_SDK),
# the whole client on top (the top-level CMakeLists.txt goes on for it).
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

# The Qt-free programs carry their C++ runtime, so Wine needs no DLL beside
# them (tests/windows and devkit/core use it). The client shares the runtime
# DLLs with Qt instead.
set(CORVANET_WIN_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
add_compile_options(-Wall -Wextra)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Text rules shared with the client's core; plain C++, no Qt.
file(GLOB corvanet_common_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/common/*.cpp ${PROJECT_SOURCE_DIR}/src/common/*.h)
add_library(corvanet_common STATIC ${corvanet_common_sources})
target_include_directories(corvanet_common PUBLIC ${PROJECT_SOURCE_DIR}/src)
add_subdirectory(src/platform/windows/native)
# The stand-in core as bin/libcore/bin/libcore.dll, where the client and the
# tests look for it.
add_subdirectory(devkit/core)
enable_testing()
add_subdirectory(tests/windows)

if(CORVANET_WINDOWS_SDK)
  # The adapters are compiled and linked for real below.
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt for the build tools (moc, rcc, uic)")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt's CMake packages")
  set(OPENSSL_ROOT_DIR ${CORVANET_WINDOWS_SDK})
  set(ENV{PKG_CONFIG_LIBDIR} ${CORVANET_WINDOWS_SDK}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  return()
endif()

# The Qt adapters (src/platform/windows/*.cpp) need Qt for Windows, which is
# not installed here. They are compiled with the Windows compiler against the
# build machine's Qt 6 and QCoro headers, types and syntax only (not linked),
# so that a Windows build of the client meets no compile error in them.
find_path(CORVANET_HOST_QT_INCLUDE QtCore/qstring.h
  PATHS /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6 NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(CORVANET_HOST_QCORO_INCLUDE QCoro/QCoroTask
  PATHS /usr/include/qcoro6 NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
file(GLOB corvanet_win_adapters CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
if(corvanet_win_adapters)
  if(NOT CORVANET_HOST_QT_INCLUDE OR NOT CORVANET_HOST_QCORO_INCLUDE)
    message(FATAL_ERROR "the adapters' compile check needs the Qt 6 and QCoro headers (scripts/install-deps.sh)")
  endif()
  set(corvanet_adapter_flags -std=c++20 -fcoroutines -fsyntax-only -Wall -Wextra -Werror -Wno-attributes
    -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00
    -DCORVANET_VERSION="0" -DCORVANET_INSTALLER_COMMAND="msiexec" -DCORVANET_UPDATE_PACKAGE_SUFFIX=".msi"
    -DCORVANET_WINDOWS_PUBLISHER="Corvanet"
    -I${PROJECT_SOURCE_DIR}/src -I${corvanet_json_dir}
    -isystem ${CORVANET_HOST_QT_INCLUDE})
  foreach(module QtCore QtGui QtNetwork)
    list(APPEND corvanet_adapter_flags -isystem ${CORVANET_HOST_QT_INCLUDE}/${module})
  endforeach()
  list(APPEND corvanet_adapter_flags -isystem ${CORVANET_HOST_QCORO_INCLUDE} -isystem ${CORVANET_HOST_QCORO_INCLUDE}/qcoro)
  set(corvanet_adapter_stamps)
  foreach(src ${corvanet_win_adapters})
    get_filename_component(stem ${src} NAME_WE)
    set(stamp ${CMAKE_BINARY_DIR}/adapter-check/${stem}.ok)
    # The headers it includes are listed in a depfile, so changing one checks again.
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_CXX_COMPILER} ${corvanet_adapter_flags} ${src}
      COMMAND ${CMAKE_CXX_COMPILER} ${corvanet_adapter_flags} -MM -MT ${stamp} -MF ${stamp}.d ${src}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${src}
      DEPFILE ${stamp}.d
      COMMENT "Compile check of the Qt adapter ${stem}"
      VERBATIM)
    list(APPEND corvanet_adapter_stamps ${stamp})
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/adapter-check)
  add_custom_target(windows_adapters_check ALL DEPENDS ${corvanet_adapter_stamps})
endif()
