# CORDIVOX_SANITIZERS: "address,undefined" or "thread"; applied to every target
# including the JUCE modules, so the whole process is instrumented.
set(CORDIVOX_SANITIZERS "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")
if(CORDIVOX_SANITIZERS)
    add_compile_options(-fsanitize=${CORDIVOX_SANITIZERS} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${CORDIVOX_SANITIZERS})
    if(CORDIVOX_SANITIZERS MATCHES "undefined")
        # Undefined behaviour stops the test that caused it instead of
        # scrolling past as a warning in a passing run.
        add_compile_options(-fno-sanitize-recover=undefined)
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            # Runtime suppressions cannot stop a fatal check, so reports inside
            # JUCE are left out at compile time (each with its reason there).
            # ccache hashes the list's path, not its content: a copy named
            # after its checksum makes an edited list recompile everything.
            # (scripts/sanitizers.sh hands ccache the content instead, so
            # clones, whose paths differ, share objects.)
            set(ignorelist ${CMAKE_SOURCE_DIR}/tests/sanitizers/ubsan-ignorelist.txt)
            file(MD5 ${ignorelist} ignorelistChecksum)
            set(ignorelistCopy ${CMAKE_BINARY_DIR}/ubsan-ignorelist-${ignorelistChecksum}.txt)
            configure_file(${ignorelist} ${ignorelistCopy} COPYONLY)
            add_compile_options(-fsanitize-ignorelist=${ignorelistCopy})
        endif()
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # clang links the sanitizer runtime into executables only; the plug-in
        # modules take its symbols from the instrumented host that loads them,
        # so JUCE's --no-undefined must not refuse them at link time.
        function(_cordivox_plugin_modules_take_the_hosts_runtime)
            foreach(module Cordivox_VST3 Cordivox_LV2)
                if(TARGET ${module})
                    target_link_options(${module} PRIVATE -Wl,-z,undefs)
                endif()
            endforeach()
        endfunction()
        cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _cordivox_plugin_modules_take_the_hosts_runtime)
    endif()
endif()

# CORDIVOX_FUZZ: the libFuzzer harnesses (tests/fuzz). Every target gets the
# coverage instrumentation libFuzzer steers by, so the sanitizer build can host
# the harnesses without a second full build of the JUCE modules.
option(CORDIVOX_FUZZ "Build the libFuzzer harnesses (clang only)" OFF)
if(CORDIVOX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "CORDIVOX_FUZZ needs clang (libFuzzer); configure with CC=clang CXX=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Seconds a GoogleTest case may run. Instrumented builds run many times
# slower: the learned tracker's hostile-input table, 15 s in a release
# build, ran past 600 s under AddressSanitizer on a loaded two-core machine.
if(CORDIVOX_SANITIZERS)
    set(CORDIVOX_TEST_TIMEOUT 1800)
else()
    set(CORDIVOX_TEST_TIMEOUT 600)
endif()
