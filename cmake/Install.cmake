# Install, uninstall and the Debian package.
#
#   cmake --install build                    per-user: ~/.local/bin, ~/.local/share,
#                                            ~/.vst3, ~/.lv2 (the default prefix)
#   cmake --install build --prefix /usr      system-wide: /usr/bin, /usr/share,
#                                            /usr/lib/vst3, /usr/lib/lv2
#   cmake --build build --target uninstall   removes what the last install wrote
#   cd build && cpack -G DEB                 cordivox_VERSION-1_ARCH.deb (prefix /usr)
#
# Where the bundles go is decided when installing (cmake/InstallLayout.cmake).

include(GNUInstallDirs)

# Installing (and cpack) copies what is built and builds nothing: a package
# made in the tests would otherwise first build every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CORDIVOX_APP_ID "org.cordivox.Cordivox") # desktop entry and icon name
set(CORDIVOX_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(CORDIVOX_MAN_DIR "${PROJECT_SOURCE_DIR}/docs/man")
set(CORDIVOX_STAGED_DIR "${CMAKE_BINARY_DIR}/packaging")
# What the last install wrote, for uninstall: its files (a copy of CMake's
# install_manifest.txt, which every cpack run overwrites with the package's
# staging files) and the folders installs created.
# The environment variable CORDIVOX_INSTALL_RECORDS names another folder for
# them (the install tests, which must not touch a real install's records).
set(CORDIVOX_RECORD_DIR_CODE [[
set(cordivoxRecords "${CMAKE_BINARY_DIR}")
if(DEFINED ENV{CORDIVOX_INSTALL_RECORDS})
    set(cordivoxRecords "$ENV{CORDIVOX_INSTALL_RECORDS}")
endif()
]])
string(REPLACE "\${CMAKE_BINARY_DIR}" "${CMAKE_BINARY_DIR}" CORDIVOX_RECORD_DIR_CODE "${CORDIVOX_RECORD_DIR_CODE}")
# cpack installs into a staging folder under _CPack_Packages; that is no
# install to remember.
set(CORDIVOX_IS_PACKAGE_STAGING [[ "$ENV{DESTDIR}" MATCHES "/_CPack_Packages/" ]])

# Manual pages and the Debian changelog go compressed, as Debian installs
# them; -n leaves the time out of the header, so the bytes depend on the text only.
set(compressed "")
foreach(source IN ITEMS "${CORDIVOX_MAN_DIR}/cordivox.1" "${CORDIVOX_MAN_DIR}/cordivox-transcribe.1"
                        "${CORDIVOX_PACKAGING_DIR}/debian/changelog")
    get_filename_component(name "${source}" NAME)
    if(name STREQUAL "changelog")
        set(name "changelog.Debian")
    endif()
    set(target "${CORDIVOX_STAGED_DIR}/${name}.gz")
    add_custom_command(OUTPUT "${target}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CORDIVOX_STAGED_DIR}"
        COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh "${source}" "${target}"
        DEPENDS "${source}"
        VERBATIM)
    list(APPEND compressed "${target}")
endforeach()
add_custom_target(cordivox_install_docs ALL DEPENDS ${compressed})

# Everything the rules below write lives under these folders (relative to
# the prefix; the bundles' folders are added when installing).
set(CORDIVOX_INSTALL_SUBDIRS
    "${CMAKE_INSTALL_BINDIR}"
    "${CMAKE_INSTALL_DATADIR}/applications"
    "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
    "${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps"
    "${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps"
    "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps"
    "${CMAKE_INSTALL_MANDIR}/man1"
    "${CMAKE_INSTALL_DATADIR}/doc/cordivox")

# Every plug-in bundle as "built folder|where it goes" (the destination is
# decided when installing, hence escaped): "Cordivox" and "Cordivox Hex" (six
# inputs, one per string) in each format.
set(CORDIVOX_BUNDLE_PAIRS
    "\"$<TARGET_FILE_DIR:Cordivox_VST3>/../..|\${cordivoxVst3Dir}\""
    "\"$<TARGET_FILE_DIR:Cordivox_LV2>|\${cordivoxLv2Dir}\""
    "\"$<TARGET_FILE_DIR:CordivoxHex_VST3>/../..|\${cordivoxVst3Dir}\""
    "\"$<TARGET_FILE_DIR:CordivoxHex_LV2>|\${cordivoxLv2Dir}\"")
string(REPLACE ";" " " CORDIVOX_BUNDLE_PAIRS "${CORDIVOX_BUNDLE_PAIRS}")

# First rule: note the folders this install is about to create, before any
# of them exists.
install(CODE "
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallLayout.cmake\")
cordivox_plugin_dirs(\"\${CMAKE_INSTALL_PREFIX}\" cordivoxVst3Dir cordivoxLv2Dir)
set(cordivoxDirs \"\")
foreach(sub IN ITEMS ${CORDIVOX_INSTALL_SUBDIRS})
    list(APPEND cordivoxDirs \"\${CMAKE_INSTALL_PREFIX}/\${sub}\")
endforeach()
foreach(pair IN ITEMS ${CORDIVOX_BUNDLE_PAIRS})
    string(REPLACE \"|\" \";\" pair \"\${pair}\")
    list(GET pair 0 bundle)
    list(GET pair 1 destination)
    get_filename_component(bundle \"\${bundle}\" ABSOLUTE)
    get_filename_component(bundleName \"\${bundle}\" NAME)
    list(APPEND cordivoxDirs \"\${destination}/\${bundleName}\")
    file(GLOB_RECURSE inner LIST_DIRECTORIES true RELATIVE \"\${bundle}\" \"\${bundle}/*\")
    foreach(entry IN LISTS inner)
        if(IS_DIRECTORY \"\${bundle}/\${entry}\")
            list(APPEND cordivoxDirs \"\${destination}/\${bundleName}/\${entry}\")
        endif()
    endforeach()
endforeach()
${CORDIVOX_RECORD_DIR_CODE}
if(NOT (${CORDIVOX_IS_PACKAGE_STAGING}))
    cordivox_record_new_dirs(\"\${cordivoxRecords}/cordivox_installed_dirs.txt\" \${cordivoxDirs})
endif()
")

install(TARGETS cordivox-transcribe RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The bundles and the app, whose files are not a target's own output:
# copied as they are, stripped when the install strips (install/strip, cpack).
install(CODE "
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallLayout.cmake\")
cordivox_plugin_dirs(\"\${CMAKE_INSTALL_PREFIX}\" cordivoxVst3Dir cordivoxLv2Dir)
set(cordivoxLibraries \"\")
foreach(pair IN ITEMS ${CORDIVOX_BUNDLE_PAIRS})
    string(REPLACE \"|\" \";\" pair \"\${pair}\")
    list(GET pair 0 bundle)
    list(GET pair 1 destination)
    get_filename_component(bundle \"\${bundle}\" ABSOLUTE)
    get_filename_component(bundleName \"\${bundle}\" NAME)
    file(INSTALL DESTINATION \"\${destination}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS FILES \"\${bundle}\")
    file(GLOB_RECURSE libraries \"\$ENV{DESTDIR}\${destination}/\${bundleName}/*.so\")
    list(APPEND cordivoxLibraries \${libraries})
endforeach()
file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" TYPE PROGRAM
     FILES \"$<TARGET_FILE:Cordivox_Standalone>\" RENAME cordivox)
if(CMAKE_INSTALL_DO_STRIP)
    foreach(file IN LISTS cordivoxLibraries ITEMS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/cordivox\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${file}\" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR \"cannot strip \${file}\")
        endif()
    endforeach()
endif()
")

install(FILES "${CORDIVOX_PACKAGING_DIR}/linux/${CORDIVOX_APP_ID}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CORDIVOX_PACKAGING_DIR}/linux/${CORDIVOX_APP_ID}.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size IN ITEMS 48 128 256)
    install(FILES "${CORDIVOX_PACKAGING_DIR}/linux/${CORDIVOX_APP_ID}-${size}.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
        RENAME "${CORDIVOX_APP_ID}.png")
endforeach()
install(FILES "${CORDIVOX_STAGED_DIR}/cordivox.1.gz" "${CORDIVOX_STAGED_DIR}/cordivox-transcribe.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CORDIVOX_PACKAGING_DIR}/debian/copyright" "${CORDIVOX_STAGED_DIR}/changelog.Debian.gz"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/cordivox")

# Last rule: the files this install wrote, every rule's.
install(CODE "
${CORDIVOX_RECORD_DIR_CODE}
if(NOT (${CORDIVOX_IS_PACKAGE_STAGING}))
    # CMake's list leaves DESTDIR out; the record holds where the files are.
    list(TRANSFORM CMAKE_INSTALL_MANIFEST_FILES PREPEND \"\$ENV{DESTDIR}\" OUTPUT_VARIABLE cordivoxFiles)
    list(JOIN cordivoxFiles \"\\n\" cordivoxFiles)
    file(WRITE \"\${cordivoxRecords}/cordivox_installed_files.txt\" \"\${cordivoxFiles}\\n\")
endif()
")

# Removes every file the last install wrote, then the folders installs
# created that are left empty; nothing else.
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DRECORDS=${CMAKE_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
    VERBATIM)

# The Debian package: the same install rules under /usr.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "cordivox")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Cordivox")
set(CPACK_PACKAGE_CONTACT "Cordivox <contact@cordivox.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time guitar to MIDI converter (app, VST3 and LV2 plug-ins)")
set(CPACK_PACKAGE_DESCRIPTION
    "Cordivox turns an electric guitar into MIDI in real time: note-on, note-off
and optional pitch bend on one channel, for a synth, a DAW or any MIDI port.
It tracks one note at a time (Mono) or up to four (Poly, experimental).
.
This package holds the standalone app (cordivox) with its desktop entry, the
VST3 and LV2 plug-ins, and cordivox-transcribe, which runs the same processor
over audio files (WAV, AIFF, FLAC, OGG, MP3) and writes MIDI files.
.
The plug-ins come twice: \"Cordivox\" for a guitar's mono or stereo signal,
and \"Cordivox Hex\" with six inputs for a divided (hexaphonic) pickup, one
input per string and each string's notes on their own MIDI channel.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# The packaging tools find the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries with dlopen, which dpkg-shlibdeps cannot see:
# without them the app and the plug-ins' windows do not open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
# The app opens JACK the same way, only when it is chosen as the audio device.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://cordivox.org")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
