# xq_add_library(<target> <folder>)
# One static library from every .cpp of a folder. Files named *_win32.cpp
# hold the Windows implementation of a concern and *_portable.cpp its
# native one; each build takes only its own. A folder without sources yet
# gives an interface library, so that targets can name it already.
function(xq_add_library target folder)
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "_portable\\.cpp$")
    else()
        list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
    endif()
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${folder})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${folder})
    endif()
endfunction()

# The link scope to use with a library made by xq_add_library.
function(xq_link target scope)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_link_libraries(${target} INTERFACE ${ARGN})
    else()
        target_link_libraries(${target} ${scope} ${ARGN})
    endif()
endfunction()
