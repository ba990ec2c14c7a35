# Where an install puts the plug-in bundles, worked out when installing,
# since `cmake --install build --prefix P` may name another prefix than the
# one configured. Included by the install rules and by the uninstall script.
#
# A per-user prefix (one whose last part is .local, as ~/.local) puts them
# beside it, where hosts look for a user's plug-ins: ~/.vst3 and ~/.lv2. Any
# other prefix (/usr, /usr/local, /opt/x, a scratch folder) uses PREFIX/lib/vst3
# and PREFIX/lib/lv2, where hosts look for the system's.
function(cordivox_plugin_dirs prefix vst3Var lv2Var)
    get_filename_component(prefix "${prefix}" ABSOLUTE)
    get_filename_component(last "${prefix}" NAME)
    if(last STREQUAL ".local")
        get_filename_component(home "${prefix}" DIRECTORY)
        set(${vst3Var} "${home}/.vst3" PARENT_SCOPE)
        set(${lv2Var} "${home}/.lv2" PARENT_SCOPE)
    else()
        set(${vst3Var} "${prefix}/lib/vst3" PARENT_SCOPE)
        set(${lv2Var} "${prefix}/lib/lv2" PARENT_SCOPE)
    endif()
endfunction()

# Appends to `recordFile` every folder on the way to each of `dirs` that does
# not exist yet (DESTDIR included): the folders this install creates, which
# uninstall may remove again once they are empty. Folders already named in the
# record stay, so a second install over the first keeps the first's.
function(cordivox_record_new_dirs recordFile)
    set(created "")
    if(EXISTS "${recordFile}")
        file(STRINGS "${recordFile}" created)
    endif()
    foreach(dir IN LISTS ARGN)
        set(d "$ENV{DESTDIR}${dir}")
        while(NOT EXISTS "${d}" AND NOT IS_DIRECTORY "${d}")
            list(APPEND created "${d}")
            get_filename_component(parent "${d}" DIRECTORY)
            if(parent STREQUAL d)
                break()
            endif()
            set(d "${parent}")
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES created)
    list(JOIN created "\n" text)
    file(WRITE "${recordFile}" "${text}\n")
endfunction()
