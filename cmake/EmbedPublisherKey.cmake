# Build step (cmake -P): turns the publisher's public key file into a header
# holding its PEM text, so the key travels inside the binary and nothing is
# read from disk at run time.
#   -DKEY_FILE=<PEM file or empty>  -DOUT=<header>  [-DOPENSSL=<openssl program>]
# An empty KEY_FILE gives an empty key: such a build never installs an update.
# A KEY_FILE that is not one PEM public key stops the build.
set(pem "")
if(KEY_FILE)
  if(NOT EXISTS "${KEY_FILE}")
    message(FATAL_ERROR "CORVANET_UPDATE_PUBKEY_FILE: no such file: ${KEY_FILE}")
  endif()
  file(READ "${KEY_FILE}" pem)
  string(REPLACE "\r" "" pem "${pem}")
  string(STRIP "${pem}" pem)
  if(NOT pem MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+\n-----END PUBLIC KEY-----$")
    message(FATAL_ERROR "CORVANET_UPDATE_PUBKEY_FILE: ${KEY_FILE} is not one PEM public key (SubjectPublicKeyInfo)")
  endif()
  if(OPENSSL)
    execute_process(COMMAND "${OPENSSL}" pkey -pubin -in "${KEY_FILE}" -noout
      RESULT_VARIABLE bad OUTPUT_QUIET ERROR_QUIET)
    if(bad)
      message(FATAL_ERROR "CORVANET_UPDATE_PUBKEY_FILE: OpenSSL cannot read the key in ${KEY_FILE}")
    endif()
  endif()
  string(APPEND pem "\n")
endif()

# Only base64, dashes and line ends remain; each line becomes one literal.
string(REPLACE "\n" "\\n\"\n    \"" literal "${pem}")
set(text "// Generated from CORVANET_UPDATE_PUBKEY_FILE by cmake/EmbedPublisherKey.cmake.\n#pragma once\n\ninline constexpr char kCorvanetUpdatePublisherKeyPem[] =\n    \"${literal}\";\n")
# Rewritten only when the key changed, so nothing recompiles otherwise.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
