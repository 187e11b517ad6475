# Build step (cmake -P) of devkit builds: makes the update-signing key pair the
# devserver signs its update packages with, so the dev client can have its
# public half compiled in. The devserver keeps using a pair it finds.
#   -DPUB=<.../update-signing.pub.pem>  -DOPENSSL=<openssl program>
get_filename_component(dir "${PUB}" DIRECTORY)
set(key "${dir}/update-signing.key.pem")
file(MAKE_DIRECTORY "${dir}")
# Like the devserver's own data folder: the private key is in it.
file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
if(NOT EXISTS "${key}")
  execute_process(COMMAND "${OPENSSL}" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "${key}"
    RESULT_VARIABLE bad OUTPUT_QUIET ERROR_VARIABLE why)
  if(bad)
    message(FATAL_ERROR "openssl could not make ${key}: ${why}")
  endif()
endif()
file(CHMOD "${key}" PERMISSIONS OWNER_READ OWNER_WRITE)
execute_process(COMMAND "${OPENSSL}" pkey -in "${key}" -pubout -out "${PUB}" RESULT_VARIABLE bad OUTPUT_QUIET)
if(bad)
  message(FATAL_ERROR "openssl could not write ${PUB}")
endif()
