# Build settings: host names, the delivery and bundle-sealing certificates, the system root.
#
# The dev build makes its own delivery key and certificate in the build folder (never
# committed), points every host at the stand-in services on loopback and moves the system
# root into the build folder. A release build must be given the maker's certificate and
# refuses a development one.

set(QM_DEV_SERVICE_PORT 47443 CACHE STRING "Loopback port of the stand-in services in dev builds")

if(QM_DEV_BUILD)
    set(_qm_default_host "127.0.0.1:${QM_DEV_SERVICE_PORT}")
    set(_qm_default_support "learning-support@quillmark.test")
    set(_qm_default_root "${CMAKE_BINARY_DIR}/system-root")
else()
    set(_qm_default_host "quillmarkmusic.com")
    set(_qm_default_support "learning@quillmarkmusic.com")
    set(_qm_default_root "/")
endif()

set(QM_WEB_SERVICE_HOST "${_qm_default_host}" CACHE STRING "Host of the account and delivery services")
set(QM_SITE_HOST "${_qm_default_host}" CACHE STRING "Host of the maker's web site and update feed")
set(QM_SUBSCRIPTION_SITE_HOST "${_qm_default_host}" CACHE STRING "Host of the subscription management site")
set(QM_LEARNING_SUPPORT_ADDRESS "${_qm_default_support}" CACHE STRING "Support e-mail address of the learning site")
set(QM_SYSTEM_ROOT "${_qm_default_root}" CACHE PATH "Folder under which /Library and /Applications are found")
set(QM_DELIVERY_CERTIFICATE "" CACHE FILEPATH "X.509 certificate (DER or PEM) whose key signs release manifests")
set(QM_CODESIGN_CERTIFICATE "" CACHE FILEPATH "X.509 certificate (DER or PEM) whose key seals the maker's bundles")
set(QM_INSTALLER_CAPABILITY "klio-ucc-ngjw-u0" CACHE STRING
    "Capability word the installer shows the delivery service (X-Quillmark-Installer-Capability)")

find_program(QM_OPENSSL openssl REQUIRED)

set(QM_DEV_KEY_DIR "${CMAKE_BINARY_DIR}/dev-keys")
set(QM_DEV_MARKER "Tonebay development key")

function(_qm_openssl)
    execute_process(COMMAND "${QM_OPENSSL}" ${ARGN}
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl ${ARGN} failed: ${error}")
    endif()
endfunction()

# A self-signed key pair in the build folder, made once per build folder.
function(_qm_dev_key_pair name algorithm)
    if(NOT EXISTS "${QM_DEV_KEY_DIR}/${name}-cert.der")
        file(MAKE_DIRECTORY "${QM_DEV_KEY_DIR}")
        _qm_openssl(req -x509 -newkey ${algorithm} -nodes -days 3650
            -subj "/O=${QM_DEV_MARKER}/CN=${name}"
            -keyout "${QM_DEV_KEY_DIR}/${name}-key.pem"
            -out "${QM_DEV_KEY_DIR}/${name}-cert.pem")
        _qm_openssl(x509 -in "${QM_DEV_KEY_DIR}/${name}-cert.pem" -outform DER
            -out "${QM_DEV_KEY_DIR}/${name}-cert.der")
    endif()
endfunction()

# The stand-in services' TLS: an authority of the build folder that signs one server
# certificate for 127.0.0.1. Development builds of the program trust this authority through its
# own file; nothing goes into the system's trust store. The authority's key is deleted once the
# server certificate exists, so nothing else can ever be issued under it.
function(_qm_dev_service_certificate)
    set(dir "${QM_DEV_KEY_DIR}")
    if(EXISTS "${dir}/service-authority.pem" AND EXISTS "${dir}/service-cert.pem"
       AND EXISTS "${dir}/service-key.pem")
        # Made again, authority included, once the certificate has less than 30 days left.
        execute_process(COMMAND "${QM_OPENSSL}" x509 -in "${dir}/service-cert.pem" -noout -checkend 2592000
            RESULT_VARIABLE valid OUTPUT_QUIET ERROR_QUIET)
        if(valid EQUAL 0)
            return()
        endif()
    endif()
    file(MAKE_DIRECTORY "${dir}")
    file(WRITE "${dir}/service-cert.ext"
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=IP:127.0.0.1\n")
    _qm_openssl(req -x509 -newkey rsa:2048 -nodes -days 3650
        -subj "/O=${QM_DEV_MARKER}/CN=stand-in service authority"
        -addext "basicConstraints=critical,CA:TRUE,pathlen:0"
        -addext "keyUsage=critical,keyCertSign,cRLSign"
        -keyout "${dir}/service-authority-key.pem" -out "${dir}/service-authority.pem")
    _qm_openssl(req -new -newkey rsa:2048 -nodes -subj "/O=${QM_DEV_MARKER}/CN=127.0.0.1"
        -keyout "${dir}/service-key.pem" -out "${dir}/service.csr")
    _qm_openssl(x509 -req -in "${dir}/service.csr" -days 825
        -CA "${dir}/service-authority.pem" -CAkey "${dir}/service-authority-key.pem" -set_serial 1
        -extfile "${dir}/service-cert.ext" -out "${dir}/service-cert.pem")
    file(REMOVE "${dir}/service-authority-key.pem" "${dir}/service.csr" "${dir}/service-cert.ext")
endfunction()

if(QM_DEV_BUILD)
    _qm_dev_service_certificate()

    # The delivery key signs the stand-in's manifests and bundle seals; the other two only
    # serve tests that need a foreign RSA key and a key that is not RSA at all.
    _qm_dev_key_pair(delivery rsa:2048)
    _qm_dev_key_pair(foreign rsa:2048)
    _qm_dev_key_pair(elliptic "ec;-pkeyopt;ec_paramgen_curve:prime256v1")
    if(QM_DELIVERY_CERTIFICATE STREQUAL "")
        set(QM_DELIVERY_CERTIFICATE "${QM_DEV_KEY_DIR}/delivery-cert.der" CACHE FILEPATH "" FORCE)
    endif()
    # The codesign key seals the stand-in services' bundles (tools/qm-codesign).
    _qm_dev_key_pair(codesign rsa:2048)
    if(QM_CODESIGN_CERTIFICATE STREQUAL "")
        set(QM_CODESIGN_CERTIFICATE "${QM_DEV_KEY_DIR}/codesign-cert.der" CACHE FILEPATH "" FORCE)
    endif()
    file(MAKE_DIRECTORY "${QM_SYSTEM_ROOT}")
else()
    if(QM_DELIVERY_CERTIFICATE STREQUAL "" OR NOT EXISTS "${QM_DELIVERY_CERTIFICATE}")
        message(FATAL_ERROR "A release build needs the delivery certificate: configure with "
                            "-DQM_DELIVERY_CERTIFICATE=<file> (DER or PEM).")
    endif()
    if(QM_CODESIGN_CERTIFICATE STREQUAL "" OR NOT EXISTS "${QM_CODESIGN_CERTIFICATE}")
        message(FATAL_ERROR "A release build needs the bundle-sealing certificate: configure with "
                            "-DQM_CODESIGN_CERTIFICATE=<file> (DER or PEM).")
    endif()
endif()

# A certificate as DER, then as one line of base64 text; a release build refuses a development one.
function(_qm_certificate_base64 certificate label out_var)
    set(der "${CMAKE_BINARY_DIR}/generated/${label}-certificate.der")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated")
    execute_process(COMMAND "${QM_OPENSSL}" x509 -inform DER -in "${certificate}" -noout
        RESULT_VARIABLE is_der OUTPUT_QUIET ERROR_QUIET)
    if(is_der EQUAL 0)
        _qm_openssl(x509 -inform DER -in "${certificate}" -outform DER -out "${der}")
    else()
        _qm_openssl(x509 -inform PEM -in "${certificate}" -outform DER -out "${der}")
    endif()

    execute_process(COMMAND "${QM_OPENSSL}" x509 -inform DER -in "${der}" -noout -subject
        OUTPUT_VARIABLE subject OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT QM_DEV_BUILD AND subject MATCHES "${QM_DEV_MARKER}")
        message(FATAL_ERROR "A release build never trusts a development certificate (${subject}).")
    endif()

    execute_process(COMMAND "${QM_OPENSSL}" base64 -A -in "${der}"
        OUTPUT_VARIABLE base64 OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR base64 STREQUAL "")
        message(FATAL_ERROR "Could not read the ${label} certificate ${certificate}.")
    endif()
    set(${out_var} "${base64}" PARENT_SCOPE)
endfunction()

_qm_certificate_base64("${QM_DELIVERY_CERTIFICATE}" delivery QM_DELIVERY_CERTIFICATE_BASE64)
_qm_certificate_base64("${QM_CODESIGN_CERTIFICATE}" codesign QM_CODESIGN_CERTIFICATE_BASE64)

if(QM_DEV_BUILD)
    set(QM_DEV_BUILD_VALUE true)
    set(QM_DEV_KEY_DIR_VALUE "${QM_DEV_KEY_DIR}")
    # The seal checker is built beside the program; development builds name it by its full path
    # so that the tests, which run from elsewhere, find it too.
    set(QM_CODESIGN_TOOL_VALUE "${CMAKE_BINARY_DIR}/qm-codesign")
    set(QM_DEV_SERVICE_AUTHORITY_VALUE "${QM_DEV_KEY_DIR}/service-authority.pem")
    set(QM_WEBVIEW_HELPER_VALUE "${CMAKE_BINARY_DIR}/tonebay-webview")
else()
    set(QM_DEV_BUILD_VALUE false)
    set(QM_DEV_KEY_DIR_VALUE "")
    set(QM_CODESIGN_TOOL_VALUE "")
    set(QM_DEV_SERVICE_AUTHORITY_VALUE "")
    set(QM_WEBVIEW_HELPER_VALUE "")
endif()

configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/qmBuildSettings.h.in"
               "${CMAKE_BINARY_DIR}/generated/qmBuildSettings.h" @ONLY)
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/qmBuildSettings.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/qmBuildSettings.cpp" @ONLY)

add_library(qm_settings STATIC "${CMAKE_BINARY_DIR}/generated/qmBuildSettings.cpp")
target_include_directories(qm_settings PUBLIC "${CMAKE_BINARY_DIR}/generated")
if(QM_DEV_BUILD)
    target_compile_definitions(qm_settings PUBLIC QM_DEV_BUILD=1)
endif()
