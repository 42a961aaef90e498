# CTest tests that look at the built korvel library from the outside, as the engine's loader and
# a player's machine do: which symbols it exports, which shared libraries it needs, and whether
# the extension descriptor at the top of the tree names the entry symbol and the library file.
# The checks themselves are in check_library.cmake.

set(korvel_check_script ${CMAKE_CURRENT_LIST_DIR}/check_library.cmake)
set(korvel_check_arguments
    -DLIBRARY=$<TARGET_FILE:korvel>
    -DEXPORT=vehicle_visual_library_init)

if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "objdump not found (CMAKE_OBJDUMP); the library checks need it")
endif()

if(WIN32)
    list(APPEND korvel_check_arguments -DFORMAT=PE -DOBJDUMP=${CMAKE_OBJDUMP}
        -DPLATFORM=windows.x86_64)
else()
    if(NOT CMAKE_NM)
        message(FATAL_ERROR "nm not found (CMAKE_NM); the library checks need it")
    endif()
    # The C and C++ runtime, and with the sanitizers their runtimes; nothing else.
    set(korvel_allowed_needed
        "libc\\.so\\.[0-9]+" "libm\\.so\\.[0-9]+" "libstdc\\+\\+\\.so\\.[0-9]+"
        "libgcc_s\\.so\\.[0-9]+" "ld-linux-x86-64\\.so\\.[0-9]+")
    if(KORVEL_SANITIZE)
        list(APPEND korvel_allowed_needed "libasan\\.so\\.[0-9]+" "libubsan\\.so\\.[0-9]+")
    endif()
    string(JOIN "|" korvel_allowed_needed ${korvel_allowed_needed})
    list(APPEND korvel_check_arguments -DFORMAT=ELF -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP}
        "-DALLOWED=${korvel_allowed_needed}" -DPLATFORM=linux.x86_64)
endif()

add_test(NAME korvel_library_exports
    COMMAND ${CMAKE_COMMAND} -DCHECK=exports ${korvel_check_arguments} -P ${korvel_check_script})
add_test(NAME korvel_library_imports
    COMMAND ${CMAKE_COMMAND} -DCHECK=imports ${korvel_check_arguments} -P ${korvel_check_script})
add_test(NAME korvel_extension_descriptor
    COMMAND ${CMAKE_COMMAND} -DCHECK=descriptor ${korvel_check_arguments}
        -DDESCRIPTOR=${PROJECT_SOURCE_DIR}/korvel.gdextension -P ${korvel_check_script})
set_tests_properties(korvel_library_exports korvel_library_imports korvel_extension_descriptor
    PROPERTIES LABELS library_checks)

unset(korvel_check_script)
unset(korvel_check_arguments)
unset(korvel_allowed_needed)
