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

# kavolin_library(name SOURCES... [DEPS ...]): one static library per subsystem folder.
function(kavolin_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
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
