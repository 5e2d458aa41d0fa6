# Checks the product DLL's import and export tables: no compiler runtime
# DLL beside it, and exactly the four COM entry points, undecorated.
#   cmake -DDLL=<path> -DOBJDUMP=<objdump> -P check_dll_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line ${imports})
    string(REPLACE "DLL Name: " "" name "${line}")
    string(TOLOWER "${name}" lname)
    if(lname MATCHES "^lib(gcc|stdc|winpthread)")
        message(FATAL_ERROR "the DLL needs a compiler runtime DLL: ${name}")
    endif()
    message(STATUS "imports ${name}")
endforeach()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]*\\[[ 0-9]+\\][^\n]*\n)+)" table "${dump}")
string(REGEX MATCHALL "\\] [A-Za-z_@0-9]+" names "${CMAKE_MATCH_1}")
list(TRANSFORM names REPLACE "\\] " "")
list(SORT names)
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "exports are '${names}', expected '${expected}'")
endif()
message(STATUS "exports ${names}")
