# Warnings and sanitizers shared by every target.

# QV_OPT_FLAGS replaces the optimisation and debug flags of the build type (scripts/build.sh
# sets them per flavour).
set(QV_OPT_FLAGS "" CACHE STRING "Optimisation and debug flags in place of the build type's")
if(QV_OPT_FLAGS)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" qv_build_type)
    set(CMAKE_C_FLAGS_${qv_build_type} "${QV_OPT_FLAGS}")
    set(CMAKE_CXX_FLAGS_${qv_build_type} "${QV_OPT_FLAGS}")
endif()
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

if(QV_SANITIZE AND QV_TSAN)
    message(FATAL_ERROR "QV_SANITIZE and QV_TSAN cannot be combined")
endif()
if(QV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(QV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QV_FUZZ needs clang (CXX=clang++)")
    endif()
    # Libraries get coverage and sanitizers; the fuzz targets add libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(QV_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # Every target takes the timed-lock shim (see the file).
    add_library(qv_tsan_shims INTERFACE)
    target_sources(qv_tsan_shims INTERFACE ${CMAKE_CURRENT_LIST_DIR}/tsan_clocklock.cpp)
    link_libraries(qv_tsan_shims)
endif()

find_package(Threads REQUIRED)
