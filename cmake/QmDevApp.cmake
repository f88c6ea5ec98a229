# Development builds: the app folder that stands for an installed Tonebay, and a newer signed build
# of the same sources that the stand-in services offer as a self-update.
#
#   build/<preset>/quillmarkMusic Tonebay.app                   this build (QM_APP_VERSION), sealed
#   build/<preset>/self-update/quillmarkMusic Tonebay.app       the newer build (QM_DEV_UPDATE_VERSION), sealed
#   build/<preset>/tools/devservices/self-update/               its archive and self-update.json
#
# The newer build links the very objects of this one; only its version unit is compiled again.

set(QM_APP_FOLDER_NAME "quillmarkMusic Tonebay.app")

# qm_dev_app_folder(<target> <executable target> <version> <folder>)
#
# Makes <folder> in the app layout (Contents/Info.plist, Contents/MacOS/ with the program, its web-view
# helper and the seal checker it uses, both without debug sections) and seals it with the build's sealing key.
function(qm_dev_app_folder target executable version folder)
    set(plist "${CMAKE_BINARY_DIR}/generated/${target}-Info.plist")
    set(QM_APP_FOLDER_VERSION "${version}")
    configure_file("${CMAKE_SOURCE_DIR}/app/Info.plist.in" "${plist}" @ONLY)

    set(macos "${folder}/Contents/MacOS")
    set(seal "${folder}/Contents/_CodeSignature/CodeResources")
    add_custom_command(OUTPUT "${seal}"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${folder}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${macos}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${plist}" "${folder}/Contents/Info.plist"
        COMMAND "${CMAKE_STRIP}" --strip-debug -o "${macos}/quillmarkMusic Tonebay" "$<TARGET_FILE:${executable}>"
        COMMAND "${CMAKE_STRIP}" --strip-debug -o "${macos}/qm-codesign" "$<TARGET_FILE:qm-codesign>"
        COMMAND "${CMAKE_STRIP}" --strip-debug -o "${macos}/tonebay-webview" "$<TARGET_FILE:tonebay-webview>"
        COMMAND "$<TARGET_FILE:qm-codesign>" --sign --key "${QM_CODESIGN_DEV_KEY}" "${folder}"
        DEPENDS ${executable} qm-codesign tonebay-webview "${plist}"
        COMMENT "Making and sealing ${folder}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${seal}")
endfunction()

qm_dev_app_folder(qm_dev_app tonebay "${QM_APP_VERSION}" "${CMAKE_BINARY_DIR}/${QM_APP_FOLDER_NAME}")

qm_version_unit(qm_version_next "${QM_DEV_UPDATE_VERSION}")
add_executable(tonebay_next)
set_target_properties(tonebay_next PROPERTIES OUTPUT_NAME "quillmarkMusic Tonebay"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/self-update/program")
target_link_libraries(tonebay_next PRIVATE qm_main qm_version_next qm_ui)
qm_strict_warnings(tonebay_next)

set(next_folder "${CMAKE_BINARY_DIR}/self-update/${QM_APP_FOLDER_NAME}")
qm_dev_app_folder(qm_dev_next_app tonebay_next "${QM_DEV_UPDATE_VERSION}" "${next_folder}")

# The archive of the newer build, its digests and its detached signature, for the stand-in.
set(published "${CMAKE_BINARY_DIR}/tools/devservices/self-update")
add_custom_command(OUTPUT "${published}/self-update.json"
    COMMAND qm-devupdate "${next_folder}" "${published}" "${QM_DEV_KEY_DIR}/update-key.pem" "${QM_UPDATE_PLATFORM}"
    DEPENDS qm-devupdate "${next_folder}/Contents/_CodeSignature/CodeResources"
    COMMENT "Publishing the stand-in's self-update ${QM_DEV_UPDATE_VERSION}"
    VERBATIM)
add_custom_target(qm_dev_self_update DEPENDS "${published}/self-update.json")
add_dependencies(qm_dev_self_update qm_dev_next_app)
add_dependencies(qm-devservices qm_dev_self_update)
