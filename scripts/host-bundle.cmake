# Makes the host folder that Connect to Host uploads: the host program, the shared libraries
# it loads that a bare Debian machine with ssh lacks (Qt and what Qt needs), the plugins the
# host loads, a qt.conf pointing Qt at them, and one archive of all of it.
#   cmake -DHOST=<host program> -DPLUGINS=<plugin files, separated by |> -DOUT=<folder>
#         [-DSTRIP=<strip program>] -P host-bundle.cmake
# The program finds lib/ through its own run path; each plugin goes to plugins/<its folder>/.

foreach(var HOST PLUGINS OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "host-bundle.cmake: ${var} is not set")
    endif()
endforeach()

# Libraries every Debian 12 machine reachable over ssh has: the C and C++ runtimes and the
# libraries of the base system and of OpenSSH. Shipping them would only add bytes, and the C
# runtime must be the machine's own.
set(system_libraries
    "^ld-linux" "^libc\\.so" "^libm\\.so" "^libdl\\.so" "^libpthread\\.so" "^librt\\.so"
    "^libresolv\\.so" "^libstdc\\+\\+\\.so" "^libgcc_s\\.so" "^libz\\.so" "^libzstd\\.so"
    "^liblzma\\.so" "^liblz4\\.so" "^libsystemd\\.so" "^libgcrypt\\.so" "^libgpg-error\\.so"
    "^libcap\\.so" "^libpcre2-8\\.so" "^libmd\\.so" "^libbsd\\.so" "^libselinux\\.so"
    "^libudev\\.so" "^libssl\\.so" "^libcrypto\\.so" "^libgssapi_krb5\\.so" "^libkrb5\\.so"
    "^libk5crypto\\.so" "^libkrb5support\\.so" "^libcom_err\\.so" "^libkeyutils\\.so")

string(REPLACE "|" ";" PLUGINS "${PLUGINS}")

# The libraries are looked up afresh each time, so a library that left the build does
# not linger in the folder.
file(REMOVE_RECURSE "${OUT}/lib" "${OUT}/plugins")
file(MAKE_DIRECTORY "${OUT}/lib")

file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${HOST}"
    MODULES ${PLUGINS}
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    CONFLICTING_DEPENDENCIES_PREFIX conflict)
if(unresolved)
    message(FATAL_ERROR "host-bundle.cmake: libraries not found: ${unresolved}")
endif()
# A library reachable under two folders (/lib and /usr/lib on merged systems) is one file.
foreach(name IN LISTS conflict_FILENAMES)
    list(GET conflict_${name} 0 first)
    list(APPEND resolved "${first}")
endforeach()

set(shipped 0)
foreach(library IN LISTS resolved)
    get_filename_component(name "${library}" NAME)
    set(keep TRUE)
    foreach(pattern IN LISTS system_libraries)
        if(name MATCHES "${pattern}")
            set(keep FALSE)
            break()
        endif()
    endforeach()
    if(keep)
        # Under the name the loader asks for, with the content of the file it names.
        file(REAL_PATH "${library}" real)
        file(COPY_FILE "${real}" "${OUT}/lib/${name}")
        math(EXPR shipped "${shipped} + 1")
    endif()
endforeach()

foreach(plugin IN LISTS PLUGINS)
    get_filename_component(folder "${plugin}" DIRECTORY)
    get_filename_component(kind "${folder}" NAME)
    get_filename_component(name "${plugin}" NAME)
    file(MAKE_DIRECTORY "${OUT}/plugins/${kind}")
    file(COPY_FILE "${plugin}" "${OUT}/plugins/${kind}/${name}")
endforeach()

file(WRITE "${OUT}/qt.conf" "[Paths]\nPrefix = .\nPlugins = plugins\n")

# The archive is made from a folder of its own, where the program is stripped as the
# package strips the copy beside it: the upload carries no symbol tables (what a backtrace
# reads stays in the dynamic symbols).
get_filename_component(program "${HOST}" NAME)
set(stage "${OUT}/upload")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY_FILE "${HOST}" "${stage}/${program}")
if(DEFINED STRIP AND NOT STRIP STREQUAL "")
    execute_process(COMMAND "${STRIP}" "${stage}/${program}" RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
        message(FATAL_ERROR "host-bundle.cmake: stripping the host program failed")
    endif()
endif()
file(COPY "${OUT}/qt.conf" "${OUT}/lib" "${OUT}/plugins" DESTINATION "${stage}")

# Written beside and renamed, so a stopped build never leaves a cut-short archive behind.
file(REMOVE "${OUT}/vorlix-host.tar.gz.part")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar czf ../vorlix-host.tar.gz.part -- "${program}" qt.conf lib plugins
    WORKING_DIRECTORY "${stage}"
    RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
    message(FATAL_ERROR "host-bundle.cmake: packing the host folder failed")
endif()
file(RENAME "${OUT}/vorlix-host.tar.gz.part" "${OUT}/vorlix-host.tar.gz")
file(REMOVE_RECURSE "${stage}")
file(SIZE "${OUT}/vorlix-host.tar.gz" bytes)
message(STATUS "Host archive: ${bytes} bytes, ${shipped} libraries")
