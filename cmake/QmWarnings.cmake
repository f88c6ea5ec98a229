# Strict warnings for our own targets only: JUCE's sources have warnings of their own
# under g++ 12, so -Werror never reaches qm_juce_core or qm_juce_gui.
function(qm_strict_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
        -Woverloaded-virtual -Wcast-align -Wunused -Wformat=2)
    if(QM_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
