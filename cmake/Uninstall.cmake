# cmake -DRECORDS=DIR -P Uninstall.cmake   (the `uninstall` target)
#
# Removes every file the last install wrote (DIR/cordivox_installed_files.txt,
# one path a line), then every folder that installs created
# (DIR/cordivox_installed_dirs.txt) and that is left empty, deepest first.
# Nothing else is touched: a folder that existed before the install, or that
# holds anything else now, stays. CORDIVOX_INSTALL_RECORDS in the environment
# names another DIR, as it does for the install.

if(DEFINED ENV{CORDIVOX_INSTALL_RECORDS})
    set(RECORDS "$ENV{CORDIVOX_INSTALL_RECORDS}")
endif()
set(FILES_RECORD "${RECORDS}/cordivox_installed_files.txt")
set(DIRS_RECORD "${RECORDS}/cordivox_installed_dirs.txt")

if(NOT EXISTS "${FILES_RECORD}")
    message(FATAL_ERROR "Nothing to uninstall: ${FILES_RECORD} is missing (no install from this build folder).")
endif()

file(STRINGS "${FILES_RECORD}" files)
set(missing 0)
foreach(f IN LISTS files)
    if(EXISTS "${f}" OR IS_SYMLINK "${f}")
        message(STATUS "Removing: ${f}")
        file(REMOVE "${f}")
        if(EXISTS "${f}" OR IS_SYMLINK "${f}")
            message(FATAL_ERROR "cannot remove ${f}")
        endif()
    elseif(NOT f STREQUAL "")
        message(STATUS "Already gone: ${f}")
        math(EXPR missing "${missing} + 1")
    endif()
endforeach()

set(kept "")
if(EXISTS "${DIRS_RECORD}")
    file(STRINGS "${DIRS_RECORD}" dirs)
    # A child's path is longer than its parent's: longest first empties the
    # deepest folders before their parents are tried.
    set(keyed "")
    foreach(d IN LISTS dirs)
        if(NOT d STREQUAL "")
            string(LENGTH "${d}" n)
            math(EXPR n "100000 + ${n}")
            list(APPEND keyed "${n}|${d}")
        endif()
    endforeach()
    list(SORT keyed COMPARE NATURAL ORDER DESCENDING)
    foreach(entry IN LISTS keyed)
        string(REGEX REPLACE "^[0-9]+\\|" "" d "${entry}")
        if(NOT IS_DIRECTORY "${d}" OR IS_SYMLINK "${d}")
            continue()
        endif()
        # rmdir removes a folder only when it is empty.
        execute_process(COMMAND rmdir "${d}" RESULT_VARIABLE notEmpty OUTPUT_QUIET ERROR_QUIET)
        if(notEmpty)
            list(APPEND kept "${d}")
        else()
            message(STATUS "Removing folder: ${d}")
        endif()
    endforeach()
    # Folders still holding something keep their record, for a later uninstall.
    list(JOIN kept "\n" text)
    if(kept)
        file(WRITE "${DIRS_RECORD}" "${text}\n")
    else()
        file(REMOVE "${DIRS_RECORD}")
    endif()
endif()
file(REMOVE "${FILES_RECORD}")

if(missing GREATER 0)
    message(STATUS "${missing} installed file(s) were already gone.")
endif()
