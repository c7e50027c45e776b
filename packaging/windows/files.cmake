# Run by CPack once it has staged what each component installs, before the
# installer is made: the one list of the installer's files, taken from the
# staged tree, so that whatever an install() rule adds is recorded at install
# and known to the uninstaller with nothing else to change. It writes
# tarnwick-files.nsh beside the installer's script, which includes it:
#   TARNWICK_FILES DO    !insertmacro DO component "path\in\the\folder" per file
#   TARNWICK_FOLDERS DO  !insertmacro DO "path" per folder, deepest first
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
set(out "${CPACK_TOPLEVEL_DIRECTORY}/tarnwick-files.nsh")
file(GLOB components LIST_DIRECTORIES true RELATIVE "${staged}" "${staged}/*")
set(files "")
set(folders "")
foreach(component IN LISTS components)
    if(NOT IS_DIRECTORY "${staged}/${component}")
        message(FATAL_ERROR "${staged}/${component}: the installer's files come in components")
    endif()
    file(GLOB_RECURSE paths LIST_DIRECTORIES true RELATIVE "${staged}/${component}"
         "${staged}/${component}/*")
    list(SORT paths)
    foreach(path IN LISTS paths)
        # The record is read back as plain text, a name a line.
        if(NOT path MATCHES "^[A-Za-z0-9._+/ -]+$")
            message(FATAL_ERROR "the installer cannot record the name ${path}")
        endif()
        string(REPLACE "/" "\\" name "${path}")
        if(IS_DIRECTORY "${staged}/${component}/${path}")
            list(APPEND folders "${name}")
        else()
            string(APPEND files "  !insertmacro \${DO} ${component} \"${name}\"\n")
        endif()
    endforeach()
endforeach()
if(files STREQUAL "")
    message(FATAL_ERROR "nothing staged in ${staged}")
endif()
list(SORT folders)
list(REVERSE folders)
set(folder_lines "")
foreach(name IN LISTS folders)
    string(APPEND folder_lines "  !insertmacro \${DO} \"${name}\"\n")
endforeach()
file(WRITE "${out}" "; Made by packaging/windows/files.cmake from the staged install.\n"
     "!macro TARNWICK_FILES DO\n${files}!macroend\n"
     "!macro TARNWICK_FOLDERS DO\n${folder_lines}!macroend\n")
