# The JUCE modules, compiled once, in two libraries, and the only place for JUCE's own settings:
#
#   qm_juce_core  juce_core, juce_events, juce_data_structures, juce_cryptography: all that the
#                 engine and the platform layer may use. Its include folder holds these four
#                 modules alone, so a GUI header cannot even be found from code that links only it.
#   qm_juce_gui   juce_graphics, juce_gui_basics, juce_gui_extra, on top of qm_juce_core: the
#                 program's windows. Not built for the fuzzers.
#
# The module targets of JUCE's CMake package are not linked as such: each would compile the
# sources of every module it depends on again. Each library takes its modules' own sources,
# definitions and link libraries instead.

set(QM_JUCE_CORE_MODULES juce_core juce_events juce_data_structures juce_cryptography)
set(QM_JUCE_GUI_MODULES juce_graphics juce_gui_basics juce_gui_extra)
set(_qm_juce_all_modules ${QM_JUCE_CORE_MODULES} ${QM_JUCE_GUI_MODULES})

get_target_property(_qm_juce_modules_dir juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)

# A folder that holds only the non-GUI modules (links to JUCE's own folders).
set(_qm_juce_core_dir "${CMAKE_BINARY_DIR}/juce-core-modules")
file(MAKE_DIRECTORY "${_qm_juce_core_dir}")
foreach(module IN LISTS QM_JUCE_CORE_MODULES)
    if(NOT EXISTS "${_qm_juce_core_dir}/${module}")
        file(CREATE_LINK "${_qm_juce_modules_dir}/${module}" "${_qm_juce_core_dir}/${module}" SYMBOLIC)
    endif()
endforeach()

# qm_juce_library(<target> <include folder> <module>...)
function(qm_juce_library target include_dir)
    add_library(${target} STATIC)
    # JUCE's own sources warn under g++ 12; those warnings are not ours to fix.
    target_compile_options(${target} PRIVATE -w)
    target_include_directories(${target} PUBLIC "${include_dir}")
    target_link_libraries(${target} PUBLIC juce::juce_recommended_config_flags)
    foreach(module IN LISTS ARGN)
        get_target_property(sources juce::${module} INTERFACE_SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(c|cpp)$")
        target_sources(${target} PRIVATE ${sources})

        get_target_property(definitions juce::${module} INTERFACE_COMPILE_DEFINITIONS)
        target_compile_definitions(${target} PUBLIC ${definitions})

        # Everything the module links but the other modules, which come as libraries of their own.
        get_target_property(links juce::${module} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^juce::" "" bare "${link}")
            if(NOT bare IN_LIST _qm_juce_all_modules)
                target_link_libraries(${target} PUBLIC ${link})
            endif()
        endforeach()
    endforeach()
endfunction()

qm_juce_library(qm_juce_core "${_qm_juce_core_dir}" ${QM_JUCE_CORE_MODULES})
target_compile_definitions(qm_juce_core PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    # Every request goes through platform/HttpTransport (libcurl, with its own bounds); the
    # toolkit's web streams are not used. Without curl here the tools that link only this core
    # (the seal checker, started twice for each installed bundle that is checked) load neither
    # curl nor its TLS and Kerberos libraries, and pay for neither at each start.
    JUCE_USE_CURL=0
    # Web views are our own (platform/ui/WebView.h): the toolkit's lacks scripts and events here,
    # and its start-up hook would tie the message loop module to the GUI modules.
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # Debug builds would print the version on standard error, where the command-line modes and
    # the tools whose output is quoted in messages must print nothing of their own.
    JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
if(NOT QM_FUZZ)
    qm_juce_library(qm_juce_gui "${_qm_juce_modules_dir}" ${QM_JUCE_GUI_MODULES})
    target_link_libraries(qm_juce_gui PUBLIC qm_juce_core juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_compile_definitions(qm_juce_gui PUBLIC
        JUCE_USE_XRANDR=1
        JUCE_USE_XINERAMA=1
        JUCE_USE_XSHM=1
        JUCE_USE_XRENDER=1
        JUCE_USE_XCURSOR=1)
endif()

if(NOT QM_FUZZ)
    # The message loop module once more, for test programs only: with modal loops permitted,
    # tests can run the dispatch loop until a condition or a deadline. The program itself never
    # runs a modal loop. A test program links these objects before qm_juce_core, so they stand
    # in for that module.
    get_target_property(_qm_events_sources juce::juce_events INTERFACE_SOURCES)
    list(FILTER _qm_events_sources INCLUDE REGEX "\\.(cpp|mm)$")
    add_library(qm_juce_test_events OBJECT ${_qm_events_sources})
    target_link_libraries(qm_juce_test_events PRIVATE qm_juce_core)
    target_compile_definitions(qm_juce_test_events PUBLIC JUCE_MODAL_LOOPS_PERMITTED=1)
    target_compile_options(qm_juce_test_events PRIVATE -w)
endif()
