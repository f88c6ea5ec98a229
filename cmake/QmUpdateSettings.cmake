# Self-update settings: the application's version, the key that signs its own updates, and the
# platform that its update feed is published for. Included after QmSettings, whose key helpers it
# uses: the dev build makes its own update key pair in the build folder; a release build must be
# given the maker's certificate and refuses a development one.

set(QM_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the application that this build makes")
set(QM_UPDATE_CERTIFICATE "" CACHE FILEPATH
    "X.509 certificate (DER or PEM) whose key signs the application's own update feed and archives")
string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" QM_UPDATE_PLATFORM)

if(QM_DEV_BUILD)
    set(QM_DEV_UPDATE_VERSION "1.0.12" CACHE STRING
        "Version of the newer build of the application that the stand-in services offer as a self-update")
    _qm_dev_key_pair(update rsa:2048)
    if(QM_UPDATE_CERTIFICATE STREQUAL "")
        set(QM_UPDATE_CERTIFICATE "${QM_DEV_KEY_DIR}/update-cert.der" CACHE FILEPATH "" FORCE)
    endif()
elseif(QM_UPDATE_CERTIFICATE STREQUAL "" OR NOT EXISTS "${QM_UPDATE_CERTIFICATE}")
    message(FATAL_ERROR "A release build needs the self-update certificate: configure with "
                        "-DQM_UPDATE_CERTIFICATE=<file> (DER or PEM).")
endif()

_qm_certificate_base64("${QM_UPDATE_CERTIFICATE}" update QM_UPDATE_CERTIFICATE_BASE64)

configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/qmUpdateBuildSettings.h.in"
               "${CMAKE_BINARY_DIR}/generated/qmUpdateBuildSettings.h" @ONLY)
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/qmUpdateBuildSettings.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/qmUpdateBuildSettings.cpp" @ONLY)
target_sources(qm_settings PRIVATE "${CMAKE_BINARY_DIR}/generated/qmUpdateBuildSettings.cpp")
