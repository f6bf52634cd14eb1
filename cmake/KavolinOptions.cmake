# Compiler settings shared by every project target.  Third-party code (GoogleTest,
# Google Benchmark) keeps its own flags; only targets passed to kavolin_target() get ours.

add_library(kavolin_options INTERFACE)
target_compile_options(kavolin_options INTERFACE -Wall -Wextra)
if(KAVOLIN_WERROR)
    target_compile_options(kavolin_options INTERFACE -Werror)
endif()
target_include_directories(kavolin_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(KAVOLIN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(KAVOLIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KAVOLIN_FUZZ needs clang (use the 'fuzz' preset)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

# The table of layers, cmake/layers.txt: KAVOLIN_SUBSYSTEMS lists the folders of src/ from the
# bottom up, KAVOLIN_LAYER_<folder> the folders each builds on directly.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/layers.txt _kavolin_layer_lines)
set(KAVOLIN_SUBSYSTEMS "")
foreach(_line IN LISTS _kavolin_layer_lines)
    string(REGEX REPLACE "#.*" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
        continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" _words "${_line}")
    list(POP_FRONT _words _folder)
    list(APPEND KAVOLIN_SUBSYSTEMS ${_folder})
    set(KAVOLIN_LAYER_${_folder} ${_words})
endforeach()

# kavolin_layer_check(folder DEPS...): stops the configuration when a library of `folder`
# links a project library of a layer that the table does not put below it.
function(kavolin_layer_check folder)
    set(below "")
    set(todo ${KAVOLIN_LAYER_${folder}})
    while(todo)
        list(POP_FRONT todo used)
        if(NOT used IN_LIST below)
            list(APPEND below ${used})
            list(APPEND todo ${KAVOLIN_LAYER_${used}})
        endif()
    endwhile()
    foreach(dep IN LISTS ARGN)
        if(dep MATCHES "^kv_([a-z]+)$" AND NOT CMAKE_MATCH_1 STREQUAL folder
           AND NOT CMAKE_MATCH_1 IN_LIST below)
            message(FATAL_ERROR "src/${folder} links ${dep}, a layer that cmake/layers.txt "
                                "does not put below it")
        endif()
    endforeach()
endfunction()

# kavolin_library(name SOURCES... [DEPS ...]): one static library per subsystem folder.
function(kavolin_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    kavolin_layer_check(${folder} ${ARG_DEPS})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC kavolin_options ${ARG_DEPS})
endfunction()

# kavolin_test(name SOURCES... DEPS ...): one GoogleTest executable per subsystem.
function(kavolin_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
