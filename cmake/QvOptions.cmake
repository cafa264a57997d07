# Warnings and sanitizers shared by every target.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

if(QV_SANITIZE AND QV_TSAN)
    message(FATAL_ERROR "QV_SANITIZE and QV_TSAN cannot be combined")
endif()
if(QV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(QV_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QV_BUILD_FUZZ needs clang (scripts/build.sh fuzz)")
    endif()
    # Coverage for libFuzzer everywhere; only the fuzz targets link its main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(QV_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)
