# Our own code builds warning-free at this level. JUCE's module sources, which
# are compiled into the same library, keep JUCE's own settings.
set(CORDIVOX_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wunused)

function(cordivox_enable_warnings target)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CORDIVOX_WARNING_FLAGS}>)
endfunction()

function(cordivox_enable_warnings_on_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${CORDIVOX_WARNING_FLAGS}")
endfunction()
