# Debian ships JUCE 7 as a CMake package; the system codecs (flac, vorbis, ogg)
# come in through pkg-config inside it.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE leaves out the bundled codec sources and expects the system
# libraries instead.
pkg_check_modules(SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)

if(CORDIVOX_FFT STREQUAL "FFTW")
    # juce::dsp::FFT picks FFTW at run time when it is linked statically in.
    pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
endif()

# Everything that links the project's code (tests, tools, benchmarks) needs the
# module headers and the same macro set as the plug-in's shared code, without
# compiling the modules again.
function(cordivox_use_core target)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Cordivox,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Cordivox,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE Cordivox)
    cordivox_enable_warnings(${target})
endfunction()
