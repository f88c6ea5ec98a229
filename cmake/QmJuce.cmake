# qm_juce: the JUCE modules compiled once, and the only place for JUCE's own settings.
# Our targets link it and see the modules' headers and the same definitions.

set(QM_JUCE_MODULES juce_core juce_events juce_data_structures juce_cryptography)
if(NOT QM_FUZZ)
    list(APPEND QM_JUCE_MODULES juce_graphics juce_gui_basics juce_gui_extra)
endif()

set(QM_JUCE_MODULE_TARGETS)
foreach(module IN LISTS QM_JUCE_MODULES)
    list(APPEND QM_JUCE_MODULE_TARGETS juce::${module})
endforeach()

add_library(qm_juce STATIC)
# JUCE's own sources warn under g++ 12; those warnings are not ours to fix.
target_compile_options(qm_juce PRIVATE -w)
target_link_libraries(qm_juce
    PRIVATE ${QM_JUCE_MODULE_TARGETS}
    PUBLIC juce::juce_recommended_config_flags)

target_compile_definitions(qm_juce PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=$<NOT:$<BOOL:${QM_FUZZ}>>
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    # Web views are our own (platform/ui/WebView.h): the toolkit's lacks scripts and events here.
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1
    JUCE_USE_XSHM=1
    JUCE_USE_XRENDER=1
    JUCE_USE_XCURSOR=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # Debug builds would print the version on standard error, where the command-line modes and
    # the tools whose output is quoted in messages must print nothing of their own.
    JUCE_DISABLE_JUCE_VERSION_PRINTING=1)

# Hand the modules' include paths and definitions on to our targets without compiling the
# module sources again in each of them (the modules' own link libraries follow qm_juce, a static
# library, as link-only dependencies).
target_include_directories(qm_juce INTERFACE
    $<TARGET_PROPERTY:qm_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(qm_juce INTERFACE
    $<TARGET_PROPERTY:qm_juce,COMPILE_DEFINITIONS>)

if(NOT QM_FUZZ)
    # What JUCE_USE_CURL needs on Linux: libcurl linked at build time.
    target_link_libraries(qm_juce PUBLIC
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

if(NOT QM_FUZZ)
    # The message loop module once more, for test programs only: with modal loops permitted,
    # tests can run the dispatch loop until a condition or a deadline. The program itself never
    # runs a modal loop. A test program links these objects before qm_juce, so they stand in
    # for that module.
    get_target_property(_qm_events_sources juce::juce_events INTERFACE_SOURCES)
    list(FILTER _qm_events_sources INCLUDE REGEX "\\.(cpp|mm)$")
    add_library(qm_juce_test_events OBJECT ${_qm_events_sources})
    target_link_libraries(qm_juce_test_events PRIVATE qm_juce)
    target_compile_definitions(qm_juce_test_events PUBLIC JUCE_MODAL_LOOPS_PERMITTED=1)
    target_compile_options(qm_juce_test_events PRIVATE -w)
endif()
