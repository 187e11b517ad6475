# The Windows client's folder as a Windows user gets it (build/.../deploy/Corvanet):
# corvanet.exe, the stand-in core in libcore/bin, the Qt, QCoro, QtKeychain,
# OpenSSL and libzip DLLs of the Windows libraries, the Qt plugins the client
# uses, the C++ runtime DLLs, Qt's own Chinese texts and a qt.conf that keeps
# Qt's look-ups inside the folder. The installer packs this folder.
set(CORVANET_DEPLOY_DIR ${CMAKE_BINARY_DIR}/deploy/Corvanet)
set(sdk ${CORVANET_WINDOWS_SDK})

set(corvanet_deploy_dlls)
foreach(name Qt6Core Qt6Gui Qt6Widgets Qt6Network Qt6Concurrent libqt6keychain libcrypto-3-x64)
  list(APPEND corvanet_deploy_dlls ${sdk}/bin/${name}.dll)
endforeach()
file(GLOB corvanet_sdk_more ${sdk}/bin/libzip*.dll ${sdk}/bin/libQCoro6*.dll ${sdk}/bin/QCoro6*.dll)
list(APPEND corvanet_deploy_dlls ${corvanet_sdk_more})

# The C++ runtime Qt and the client share (posix threads).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE corvanet_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
  OUTPUT_VARIABLE corvanet_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(corvanet_winpthread libwinpthread-1.dll
  PATHS /usr/${CORVANET_MINGW_TRIPLE}/lib NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
foreach(dll ${corvanet_libstdcxx} ${corvanet_libgcc} ${corvanet_winpthread})
  if(NOT EXISTS "${dll}")
    message(FATAL_ERROR "the C++ runtime DLL ${dll} was not found (g++-mingw-w64-x86-64-posix)")
  endif()
endforeach()
list(APPEND corvanet_deploy_dlls ${corvanet_libstdcxx} ${corvanet_libgcc} ${corvanet_winpthread})
set(CORVANET_WINDOWS_RUNTIME_DIRS ${sdk}/bin)
foreach(dll ${corvanet_libstdcxx} ${corvanet_libgcc} ${corvanet_winpthread})
  get_filename_component(dir ${dll} DIRECTORY)
  list(APPEND CORVANET_WINDOWS_RUNTIME_DIRS ${dir})
endforeach()
list(REMOVE_DUPLICATES CORVANET_WINDOWS_RUNTIME_DIRS)
# The tests under Wine find their DLLs there too.
set(CORVANET_WINDOWS_RUNTIME_DIRS ${CORVANET_WINDOWS_RUNTIME_DIRS} CACHE INTERNAL "")

# Plugins, by folder: the window system, the style, TLS through schannel, the
# image formats the client reads (ICO; JPEG and GIF for pictures the backend
# may send).
set(corvanet_deploy_plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll
  tls/qschannelbackend.dll tls/qcertonlybackend.dll
  imageformats/qico.dll imageformats/qjpeg.dll imageformats/qgif.dll)

set(corvanet_deploy_commands
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CORVANET_DEPLOY_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANET_DEPLOY_DIR}/libcore/bin ${CORVANET_DEPLOY_DIR}/translations
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:corvanet> ${CORVANET_DEPLOY_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:corvanet_devcore> ${CORVANET_DEPLOY_DIR}/libcore/bin/
  COMMAND ${CMAKE_COMMAND} -E copy ${corvanet_deploy_dlls} ${CORVANET_DEPLOY_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy ${sdk}/translations/qtbase_zh_CN.qm ${CORVANET_DEPLOY_DIR}/translations/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/windows-qt.conf ${CORVANET_DEPLOY_DIR}/qt.conf)
foreach(plugin ${corvanet_deploy_plugins})
  get_filename_component(folder ${plugin} DIRECTORY)
  list(APPEND corvanet_deploy_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANET_DEPLOY_DIR}/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${sdk}/plugins/${plugin} ${CORVANET_DEPLOY_DIR}/${folder}/)
endforeach()

add_custom_target(windows_deploy ALL ${corvanet_deploy_commands}
  DEPENDS corvanet corvanet_devcore
  COMMENT "Laying out the Windows client's folder in ${CORVANET_DEPLOY_DIR}"
  VERBATIM)

# The installer: the folder above as a per-machine MSI, signed (Authenticode)
# with a development code-signing certificate made here, whose common name the
# development build pins (CORVANET_WINDOWS_PUBLISHER), so that the client's
# own update path runs end to end. A release signs with the company's
# certificate instead (docs/windows.md).
set(CORVANET_DEV_CODESIGN_NAME "Corvanet Development")
set(corvanet_codesign_dir ${CMAKE_BINARY_DIR}/codesign)
find_program(CORVANET_OPENSSL_PROGRAM openssl NO_CMAKE_FIND_ROOT_PATH)
add_custom_command(OUTPUT ${corvanet_codesign_dir}/codesign.crt ${corvanet_codesign_dir}/codesign.key
  COMMAND ${CMAKE_COMMAND} -E make_directory ${corvanet_codesign_dir}
  COMMAND ${CORVANET_OPENSSL_PROGRAM} req -x509 -newkey rsa:2048 -nodes -days 3650
          -subj "/CN=${CORVANET_DEV_CODESIGN_NAME}"
          -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature"
          -keyout ${corvanet_codesign_dir}/codesign.key -out ${corvanet_codesign_dir}/codesign.crt
  COMMENT "Making the development code-signing certificate"
  VERBATIM)
set(CORVANET_MSI ${CMAKE_BINARY_DIR}/installer/corvanet-${CORVANET_VERSION}.msi)
add_custom_target(windows_msi ALL
  COMMAND ${CMAKE_COMMAND} -DDEPLOY=${CORVANET_DEPLOY_DIR}
          -DWXS_IN=${PROJECT_SOURCE_DIR}/packaging/windows/corvanet.wxs.in
          -DICON=${PROJECT_SOURCE_DIR}/src/assets/icon/app_icon_32.ico
          -DVERSION=${CORVANET_VERSION} -DOUT=${CORVANET_MSI}
          -DCERT=${corvanet_codesign_dir}/codesign.crt -DKEY=${corvanet_codesign_dir}/codesign.key
          -P ${PROJECT_SOURCE_DIR}/cmake/WindowsMsi.cmake
  DEPENDS ${corvanet_codesign_dir}/codesign.crt ${PROJECT_SOURCE_DIR}/cmake/WindowsMsi.cmake
          ${PROJECT_SOURCE_DIR}/packaging/windows/corvanet.wxs.in
  COMMENT "Packing and signing the Windows installer"
  VERBATIM)
add_dependencies(windows_msi windows_deploy)
