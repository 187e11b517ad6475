# cmake -DDEPLOY=<folder> -DWXS_IN=<template> -DICON=<ico> -DVERSION=<x.y.z> -DOUT=<msi>
#       [-DCERT=<pem> -DKEY=<pem>] -P WindowsMsi.cmake
# Packs the client's folder into a per-machine MSI with wixl (msitools) and,
# given a certificate and key, signs it with osslsigncode (Authenticode), so
# that the client's own update check accepts it.
foreach(var DEPLOY WXS_IN ICON VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WindowsMsi.cmake: ${var} is not set")
  endif()
endforeach()
find_program(WIXL wixl)
find_program(WIXL_HEAT wixl-heat)
if(NOT WIXL OR NOT WIXL_HEAT)
  message(FATAL_ERROR "wixl not found (scripts/windows-test.sh installs wixl)")
endif()
get_filename_component(work ${OUT} DIRECTORY)
set(work ${work}/msi-work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

# Every file of the folder, as components of the group ClientFiles below INSTALLDIR.
file(GLOB_RECURSE files RELATIVE ${DEPLOY} ${DEPLOY}/*)
list(SORT files)
list(TRANSFORM files PREPEND "${DEPLOY}/")
list(JOIN files "\n" listing)
file(WRITE ${work}/files.txt "${listing}\n")
execute_process(COMMAND ${WIXL_HEAT} -p ${DEPLOY}/ --directory-ref INSTALLDIR --component-group ClientFiles
    --var var.SourceDir --win64
  INPUT_FILE ${work}/files.txt OUTPUT_FILE ${work}/files.wxs RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wixl-heat failed")
endif()

# wixl takes sources relative to where it runs.
file(COPY_FILE ${ICON} ${work}/corvanet.ico)
set(ICON corvanet.ico)
configure_file(${WXS_IN} ${work}/corvanet.wxs @ONLY)
file(RELATIVE_PATH source_dir ${work} ${DEPLOY})
set(unsigned ${work}/unsigned.msi)
execute_process(COMMAND ${WIXL} -a x64 -D Win64=yes -D SourceDir=${source_dir} -o unsigned.msi corvanet.wxs files.wxs
  WORKING_DIRECTORY ${work} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wixl failed")
endif()

if(CERT AND KEY)
  find_program(OSSLSIGNCODE osslsigncode)
  if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode not found (scripts/windows-test.sh installs it)")
  endif()
  file(REMOVE ${OUT})
  execute_process(COMMAND ${OSSLSIGNCODE} sign -certs ${CERT} -key ${KEY} -n Corvanet -h sha256
      -in ${unsigned} -out ${OUT}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "osslsigncode failed to sign ${OUT}")
  endif()
else()
  file(COPY_FILE ${unsigned} ${OUT})
endif()
message(STATUS "Windows installer: ${OUT}")
