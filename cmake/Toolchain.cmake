# Language level, warnings and sanitizers for every target of the project.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Relative relocations packed into a bitmap: the library's 10,000 pointers into itself then take 2 KiB of
# relocation data in place of 250 KiB, read at every start of a process. Toolchains or C libraries without the
# format leave it out.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" REMUXO_LINKER_PACKS_RELOCATIONS)
if(REMUXO_LINKER_PACKS_RELOCATIONS)
    add_link_options(-Wl,-z,pack-relative-relocs)
endif()

add_compile_options(-Wall -Wextra -Werror)
# Records are filled with designated initializers, and what is left out is meant to be zero.
add_compile_options(-Wno-missing-field-initializers)

if(REMUXO_SANITIZE)
    add_compile_options(-fsanitize=${REMUXO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${REMUXO_SANITIZE})
endif()

# Declares one of the inner libraries: Include/ is all that its users can see, and Src/ is its own.
# Each folder below adds its files with target_sources().
function(remuxo_add_library name)
    add_library(${name} STATIC)
    target_include_directories(${name} PUBLIC Include PRIVATE Src)
endfunction()
