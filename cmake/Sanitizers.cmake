# CORDIVOX_SANITIZERS: "address,undefined" or "thread"; applied to every target
# including the JUCE modules, so the whole process is instrumented.
set(CORDIVOX_SANITIZERS "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")
if(CORDIVOX_SANITIZERS)
    add_compile_options(-fsanitize=${CORDIVOX_SANITIZERS} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${CORDIVOX_SANITIZERS})
endif()
